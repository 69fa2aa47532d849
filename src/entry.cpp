#include "entry.hpp"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HAVE_AVX2_SCAN 1
#endif

namespace {

// Candidates are the start positions at which both the name's first and its
// last byte stand. Testing the two together rejects nearly every position at
// once, also in runs of the name's own letters (all 'S', or the name less its
// last byte over and over), where testing the first byte alone finds a
// candidate everywhere. Each candidate is then compared in full, in
// ascending order, so the lowest match wins. n is at least 2, and every start
// in [p, stop) has all n bytes inside the buffer.
bool rest_matches(const unsigned char* p, const char* name, std::size_t n)
{
    return std::memcmp(p + 1, name + 1, n - 2) == 0;
}

const unsigned char* scan_bytes(const unsigned char* p, const unsigned char* stop, const char* name,
                                std::size_t n)
{
    const auto first = static_cast<unsigned char>(name[0]);
    const auto last = static_cast<unsigned char>(name[n - 1]);
    for (; p < stop; ++p)
        if (p[0] == first && p[n - 1] == last && rest_matches(p, name, n))
            return p;
    return nullptr;
}

#ifdef HAVE_AVX2_SCAN
// Bytes of the result are 0xFF where a candidate starts.
__attribute__((target("avx2"))) __m256i candidates(const unsigned char* p, __m256i first, __m256i last,
                                                   std::size_t n)
{
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last));
}

__attribute__((target("avx2"))) std::uint32_t bits(__m256i v)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

// 64 start positions a step; a step without candidates costs one test.
// Returns the match, or nullptr with *cursor at the first start that a whole
// step no longer covers.
__attribute__((target("avx2"))) const unsigned char*
scan_avx2(const unsigned char** cursor, const unsigned char* stop, const char* name, std::size_t n)
{
    const __m256i first = _mm256_set1_epi8(name[0]);
    const __m256i last = _mm256_set1_epi8(name[n - 1]);
    const unsigned char* p = *cursor;
    for (; stop - p >= 64; p += 64) {
        __m256i low = candidates(p, first, last, n);
        __m256i high = candidates(p + 32, first, last, n);
        if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high)))
            continue;
        for (std::uint64_t mask = bits(low) | std::uint64_t{bits(high)} << 32; mask != 0; mask &= mask - 1) {
            const unsigned char* candidate = p + __builtin_ctzll(mask);
            if (rest_matches(candidate, name, n))
                return candidate;
        }
    }
    *cursor = p;
    return nullptr;
}
#endif

} // namespace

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
    const unsigned char* p = buffer;
    const unsigned char* stop = buffer + starts;
    const auto n = static_cast<std::size_t>(name_length);
    if (n == 1)
        return static_cast<const unsigned char*>(std::memchr(p, name[0], static_cast<std::size_t>(starts)));
#ifdef HAVE_AVX2_SCAN
    if (__builtin_cpu_supports("avx2"))
        if (const unsigned char* found = scan_avx2(&p, stop, name, n))
            return found;
#endif
    return scan_bytes(p, stop, name, n);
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
