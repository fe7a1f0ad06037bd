#pragma once
// Locale-aware comparison of texts ignoring letter case (the user's default locale).

#include "platform/Types.h"

#include <optional>

namespace platform {

// Negative, zero or positive as a is less than, equal to or greater than b.
int CompareIgnoringCase(const UnicodeString& a, const UnicodeString& b);

// The order of the C locale's collator, which compares code points after folding
// case, for texts whose units are ASCII wherever they differ: -1, 0 or 1. Empty when
// two units differ and one is beyond ASCII (its folding needs the collator).
std::optional<int> CompareAsciiIgnoringCase(const UnicodeString& a, const UnicodeString& b);

// The text as names are told apart whatever the locale: NFC normalisation, then full
// Unicode case folding. Two names with the same key are one name to some player.
UnicodeString NameKey(const UnicodeString& name);

} // namespace platform
