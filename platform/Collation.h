#pragma once
// Locale-aware comparison of texts ignoring letter case (the user's default locale).

#include "platform/Types.h"

namespace platform {

// Negative, zero or positive as a is less than, equal to or greater than b.
int CompareIgnoringCase(const UnicodeString& a, const UnicodeString& b);

} // namespace platform
