#pragma once
// Code lengths of a prefix code for the symbols' frequencies, no longer than a limit,
// and the canonical codes for them in the order bzip2's decoder expects.

#include <cstddef>
#include <cstdint>

namespace publish {

// lengths[i] for every symbol in [0, count), count >= 2; a symbol of frequency 0 still
// gets a code. No length exceeds maxLength; count must fit in 2^maxLength.
void MakeCodeLengths(const uint32_t* frequencies, size_t count, unsigned maxLength, uint8_t* lengths);

// Canonical codes: shorter codes first, equal lengths in symbol order.
void AssignCanonicalCodes(const uint8_t* lengths, size_t count, uint32_t* codes);

} // namespace publish
