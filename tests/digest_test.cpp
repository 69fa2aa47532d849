// The digest's two kinds of code: the plain one, which any x86 processor
// runs, and the SSE2 one, chosen where the processor has it. Both must give
// the same digest of the same bytes, however they are fed, or a check would
// call a sound file changed on one machine and not on another.
#include "digest.hpp"
#include "entry.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> noise_of(std::size_t n)
{
    std::vector<unsigned char> b(n);
    std::uint32_t x = 2463534242u;
    for (unsigned char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<unsigned char>(x);
    }
    return b;
}

// The digest of n bytes fed in pieces of piece bytes (the last shorter).
std::uint64_t digest_of(const unsigned char* bytes, std::size_t n, digest_code code, std::size_t piece)
{
    digest d{};
    digest_start(d, code);
    for (std::size_t at = 0; at < n; at += piece)
        digest_add(d, bytes + at, n - at < piece ? n - at : piece);
    return digest_value(d);
}

TEST(digest, of_nothing_is_xxh3s)
{
    for (digest_code code : {digest_code::plain, best_digest_code()})
        EXPECT_EQ(digest_of(nullptr, 0, code, 1), 0x2D06800538D394C2u);
}

// Lengths on and beside each of XXH3's own edges (16, 128 and 240 bytes, a
// stripe of 64, its buffer of 256, a block of 1024), a chunk of the window's
// and more, from a start one byte into the buffer as well as on it, fed
// whole and in pieces of odd sizes that straddle those edges.
TEST(digest, both_codes_agree_on_odd_lengths_however_fed)
{
    const std::vector<unsigned char> bytes = noise_of(std::size_t{chunk_length} + 4096);
    const std::size_t lengths[] = {1,   3,    15,   16,   17,   63,   64,    65,
                                   127, 128,  129,  239,  240,  241,  255,   256,
                                   257, 1023, 1024, 1025, 4095, 4097, 65537, std::size_t{chunk_length} + 7};
    const std::size_t pieces[] = {1, 7, 13, 255, 1021, 65535};
    for (std::size_t start : {std::size_t{0}, std::size_t{1}}) {
        for (std::size_t n : lengths) {
            SCOPED_TRACE(testing::Message() << n << " bytes from " << start);
            const unsigned char* b = bytes.data() + start;
            const std::uint64_t whole = digest_of(b, n, digest_code::plain, n);
            EXPECT_EQ(digest_of(b, n, digest_code::sse2, n), whole);
            for (std::size_t piece : pieces) {
                if (piece >= n || (piece < 13 && n > 65537))
                    continue;
                EXPECT_EQ(digest_of(b, n, digest_code::plain, piece), whole) << "in pieces of " << piece;
                EXPECT_EQ(digest_of(b, n, digest_code::sse2, piece), whole) << "in pieces of " << piece;
            }
        }
    }
}

// What the window hashes with is the best code the processor runs; a digest
// started without naming one uses it.
TEST(digest, starts_with_the_best_code)
{
    digest d{};
    digest_start(d);
    EXPECT_EQ(d.code, best_digest_code());
#if defined(__i386__) || defined(__x86_64__)
    if (__builtin_cpu_supports("sse2")) {
        EXPECT_EQ(best_digest_code(), digest_code::sse2);
    }
#endif
}

} // namespace
