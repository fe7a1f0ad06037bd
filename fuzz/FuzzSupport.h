#pragma once
// Shared by the fuzz targets: boxes that cost nothing, and a way to report a broken
// invariant as a finding.

#include "platform/MessageBox.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

// Answers every message box with OK at once; the boxes themselves are not the subject.
inline void SilenceMessageBoxes()
{
    platform::SetMessageBoxHandler([](const UnicodeString&, const UnicodeString&, unsigned) { return platform::IDOK; });
}

// A result the code promises but did not deliver: abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

} // namespace fuzzing
