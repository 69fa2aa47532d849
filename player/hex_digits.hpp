// The folder's lock names the folder by its identity in hex, on Windows in
// a wide name and on Linux in a narrow one: one way of writing the digits
// for both.
#pragma once

#include <cstdint>

// Appends the last digits hex digits of value to to, lowercase.
template <class text> void add_hex(text& to, std::uint64_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        to += static_cast<typename text::value_type>("0123456789abcdef"[(value >> shift) & 0xF]);
}
