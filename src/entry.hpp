// Locating the directory entry of a member by its name, and encoding the
// entry's 32-bit fields.
#pragma once

#include <cstdint>

// The lowest start position i < count at which the name_length bytes of name
// stand in buffer, or nullptr when there is none. Only the start positions are
// bounded by count: a candidate may run on past it, but never past
// buffer_length, the number of bytes that buffer holds.
const unsigned char* find_name(const unsigned char* buffer, const char* name, std::int32_t count,
                               int name_length, std::int32_t buffer_length);

// Writes value's four bytes, least significant first, to out[0..3] and a zero
// to out[4]; out must hold at least five bytes. Returns out.
unsigned char* u32_to_le_bytes(std::uint32_t value, unsigned char* out);

// The value of one hexadecimal digit; any other character comes back as it is.
int hex_digit_value(int c);
