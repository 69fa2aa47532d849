#include "entry.hpp"

#include <cstdio>
#include <cstring>

const unsigned char* find_name(const unsigned char* buffer, const char* name, std::int32_t count,
                               int name_length, std::int32_t buffer_length)
{
    if (count <= 0 || name_length < 0 || buffer_length < name_length)
        return nullptr;
    if (name_length == 0)
        return buffer;

    // Start positions past buffer_length - name_length would read past the end.
    std::int32_t last = buffer_length - name_length;
    std::int32_t starts = count - 1 < last ? count : last + 1;
    const auto first = static_cast<unsigned char>(name[0]);
    const size_t rest = static_cast<size_t>(name_length) - 1;

    // memchr skips to the next candidate first byte far faster than a byte
    // loop; each candidate is then compared in full, in ascending order.
    const unsigned char* p = buffer;
    const unsigned char* stop = buffer + starts;
    while (p < stop) {
        p = static_cast<const unsigned char*>(std::memchr(p, first, static_cast<size_t>(stop - p)));
        if (p == nullptr)
            return nullptr;
        if (std::memcmp(p + 1, name + 1, rest) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

unsigned char* u32_to_le_bytes(std::uint32_t value, unsigned char* out)
{
    char text[9];
    std::snprintf(text, sizeof text, "%.8x", static_cast<unsigned>(value));
    for (int k = 0; k < 4; ++k) {
        int byte = 16 * hex_digit_value(text[6 - 2 * k]) + hex_digit_value(text[7 - 2 * k]);
        out[k] = static_cast<unsigned char>(byte & 0xff);
    }
    out[4] = 0;
    return out;
}

int hex_digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c;
}
