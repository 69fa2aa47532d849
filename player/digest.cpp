/*
 * Hashes a file as it is read, with one of two XXH3 builds chosen when the digest starts. The
 * choice is kept in the digest, because later calls must use the build that laid out its state. A
 * search may read through hashed_bytes first; hash_to_end then digests only what is left.
 */
#include "digest.hpp"

#include "whole_file.hpp"
#include "xxh3_code.hpp"

digest_code best_digest_code()
{
#ifdef DIGEST_SSE2
    if (__builtin_cpu_supports("sse2"))
        return digest_code::sse2;
#endif
    return digest_code::plain;
}

void digest_start(digest& d)
{
    digest_start(d, best_digest_code());
}

void digest_start(digest& d, digest_code code)
{
#ifdef DIGEST_SSE2
    d.code = code;
    if (code == digest_code::sse2) {
        xxh3_sse2::start(d.state);
        return;
    }
#endif
    // Records plain even if sse2 was asked for in a build without it.
    d.code = digest_code::plain;
    xxh3_plain::start(d.state);
}

void digest_add(digest& d, const unsigned char* bytes, std::size_t n)
{
#ifdef DIGEST_SSE2
    if (d.code == digest_code::sse2) {
        xxh3_sse2::add(d.state, bytes, n);
        return;
    }
#endif
    xxh3_plain::add(d.state, bytes, n);
}

std::uint64_t digest_value(const digest& d)
{
#ifdef DIGEST_SSE2
    if (d.code == digest_code::sse2)
        return xxh3_sse2::value(d.state);
#endif
    return xxh3_plain::value(d.state);
}

bool hashed_bytes::read(std::int64_t at, unsigned char* out, std::int32_t n) const
{
    if (!file_bytes(h_.file, h_.length).read(at, out, n))
        return false;
    // With hashed_to at 100, a read of 50 bytes at 80 digests the last 30, from out + 20, and
    // moves hashed_to to 130.
    if (at <= h_.hashed_to && at + n > h_.hashed_to) {
        const std::int64_t fresh = at + n - h_.hashed_to;
        digest_add(h_.sum, out + (h_.hashed_to - at), static_cast<std::size_t>(fresh));
        h_.hashed_to = at + n;
        count_read(h_.shown, h_.name, fresh);
    }
    return true;
}

hashed_file start_hashing(std::FILE* file, std::int64_t length, progress* shown, const char* name)
{
    hashed_file h;
    h.file = file;
    h.length = length;
    h.shown = shown;
    h.name = name;
    digest_start(h.sum);
    return h;
}

bool hash_to_end(hashed_file& h)
{
    constexpr std::int32_t chunk = chunk_length;
    const page_buffer buffer = chunk_buffer();
    if (!buffer)
        return false;
    const hashed_bytes source(h);
    while (h.hashed_to < h.length) {
        const std::int64_t left = h.length - h.hashed_to;
        // Reading at hashed_to itself makes every successful read advance it, which ends the loop.
        if (!source.read(h.hashed_to, buffer.get(), left < chunk ? static_cast<std::int32_t>(left) : chunk))
            return false;
    }
    return true;
}
