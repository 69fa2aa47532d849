// Checks find_name against a plain search over random buffers, names, counts
// and buffer ends. Buffer and name sit in heap blocks of exactly their size,
// so AddressSanitizer reports any read past either end.
#include "entry.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The search spelled out: every start below count, byte by byte, and no
// candidate that would run past the buffer's end.
const unsigned char* reference(const unsigned char* buffer, const unsigned char* name, std::int32_t count,
                               int name_length, std::int32_t buffer_length)
{
    if (name_length < 0)
        return nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        if (static_cast<std::int64_t>(i) + name_length > buffer_length)
            return nullptr;
        int j = 0;
        while (j < name_length && buffer[i + j] == name[j])
            ++j;
        if (j == name_length)
            return buffer + i;
    }
    return nullptr;
}

} // namespace

// Input: name length (0 to 31) and whether to lift the name out of the buffer,
// a 16-bit signed count, the name's offset, then the name's own bytes (when not
// lifted) followed by the buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const int name_length = data[0] & 31;
    const bool lifted = (data[0] & 32) != 0;
    const auto count = static_cast<std::int16_t>(data[1] | data[2] << 8);
    const std::size_t offset = data[3];
    data += 4;
    size -= 4;

    const std::size_t own = lifted ? 0 : std::min<std::size_t>(static_cast<std::size_t>(name_length), size);
    const std::size_t buffer_length = size - own;
    auto buffer = std::make_unique<unsigned char[]>(buffer_length);
    std::memcpy(buffer.get(), data + own, buffer_length);
    auto name = std::make_unique<unsigned char[]>(static_cast<std::size_t>(name_length));
    for (int j = 0; j < name_length; ++j) {
        std::size_t from = lifted ? offset + static_cast<std::size_t>(j) : static_cast<std::size_t>(j);
        const unsigned char* source = lifted ? buffer.get() : data;
        std::size_t limit = lifted ? buffer_length : own;
        name[static_cast<std::size_t>(j)] = from < limit ? source[from] : 'S';
    }

    const auto length = static_cast<std::int32_t>(buffer_length);
    const unsigned char* got =
        find_name(buffer.get(), reinterpret_cast<const char*>(name.get()), count, name_length, length);
    if (got != reference(buffer.get(), name.get(), count, name_length, length))
        std::abort();
    return 0;
}
