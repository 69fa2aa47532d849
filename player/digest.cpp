#include "digest.hpp"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9u;

std::uint64_t rotate(std::uint64_t x, int by)
{
    return x << by | x >> (64 - by);
}

std::uint64_t word_at(const unsigned char* p)
{
    std::uint64_t w = 0;
    for (int k = 7; k >= 0; --k)
        w = w << 8 | p[k];
    return w;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t word)
{
    return rotate(lane + word * prime2, 31) * prime1;
}

// Four independent lanes of eight bytes each, so that the multiplications of
// a stripe overlap in the processor.
void add_stripe(digest& d, const unsigned char* p)
{
    for (int k = 0; k < 4; ++k)
        d.lanes[k] = round(d.lanes[k], word_at(p + 8 * k));
}

std::uint64_t avalanche(std::uint64_t h)
{
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    return h ^ h >> 32;
}

} // namespace

void digest_start(digest& d)
{
    d.lanes[0] = prime1 + prime2;
    d.lanes[1] = prime2;
    d.lanes[2] = 0;
    d.lanes[3] = 0 - prime1;
    d.held = 0;
    d.total = 0;
}

void digest_add(digest& d, const unsigned char* bytes, std::size_t n)
{
    d.total += n;
    if (d.held > 0) {
        const std::size_t take = n < 32 - d.held ? n : 32 - d.held;
        std::memcpy(d.stripe + d.held, bytes, take);
        d.held += take;
        bytes += take;
        n -= take;
        if (d.held < 32)
            return;
        add_stripe(d, d.stripe);
        d.held = 0;
    }
    for (; n >= 32; bytes += 32, n -= 32)
        add_stripe(d, bytes);
    std::memcpy(d.stripe, bytes, n);
    d.held = n;
}

std::uint64_t digest_value(const digest& d)
{
    std::uint64_t h =
        rotate(d.lanes[0], 1) + rotate(d.lanes[1], 7) + rotate(d.lanes[2], 12) + rotate(d.lanes[3], 18);
    for (int k = 0; k < 4; ++k)
        h = (h ^ round(0, d.lanes[k])) * prime1 + prime3;
    h += d.total;
    unsigned char tail[32] = {};
    std::memcpy(tail, d.stripe, d.held);
    for (std::size_t k = 0; k < d.held; k += 8)
        h = rotate(h ^ round(0, word_at(tail + k)), 27) * prime1 + prime3;
    return avalanche(h);
}

namespace {

bool read_hashing(const void* from, std::int64_t at, unsigned char* out, std::int32_t n)
{
    auto* h = static_cast<hashed_file*>(const_cast<void*>(from));
    const byte_source plain = file_source(h->file, h->length);
    if (!plain.read(plain.from, at, out, n))
        return false;
    if (at <= h->hashed_to && at + n > h->hashed_to) {
        digest_add(h->sum, out + (h->hashed_to - at), static_cast<std::size_t>(at + n - h->hashed_to));
        h->hashed_to = at + n;
    }
    return true;
}

} // namespace

hashed_file start_hashing(std::FILE* file, std::int64_t length)
{
    hashed_file h;
    h.file = file;
    h.length = length;
    digest_start(h.sum);
    return h;
}

byte_source hashing_source(hashed_file& h)
{
    return {read_hashing, &h, h.length};
}

bool hash_to_end(hashed_file& h)
{
    constexpr std::int32_t chunk = 1 << 20;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[chunk]);
    if (!buffer)
        return false;
    const byte_source source = hashing_source(h);
    while (h.hashed_to < h.length) {
        const std::int64_t left = h.length - h.hashed_to;
        if (!source.read(source.from, h.hashed_to, buffer.get(),
                         left < chunk ? static_cast<std::int32_t>(left) : chunk))
            return false;
    }
    return true;
}
