#pragma once
// Basic types shared by the engine and the window.

#include <cstdint>
#include <string>
#include <vector>

// Texts of the window and of manifest paths are UTF-16, as on the original platform.
using UnicodeString = std::u16string;

// A list of texts indexed by number (the status texts of a language).
using TStringList = std::vector<UnicodeString>;

// Literal helper: u"..." already is a UnicodeString-compatible literal.

// 128-bit integers for products that may pass the 64-bit range.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;
