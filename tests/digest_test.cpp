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
// whole and in pieces of odd sizes that straddle those edges. From the
// buffer's start each digest is also XXH3's own: where the build has no
// SSE2 code the two codes are one, and only the known values check it.
// They are XXH3_64bits over the same bytes, computed once by the build
// machine's libxxhash 0.8.1 (Debian's libxxhash0) and again by its header
// with XXH_VECTOR=XXH_SCALAR, which agree.
TEST(digest, both_codes_agree_on_odd_lengths_however_fed)
{
    const std::vector<unsigned char> bytes = noise_of(std::size_t{chunk_length} + 4096);
    const struct {
        std::size_t n;
        std::uint64_t from_the_start; // XXH3's digest of the first n bytes
    } lengths[] = {
        {1, 0x8C40219A46B9F81Bu},     {3, 0xE06900CA2FE0CD71u},
        {15, 0x45FA30E8104D3046u},    {16, 0x58B2C60C19A5BCE8u},
        {17, 0x4C44AAAE8CB3C446u},    {63, 0x3804E489173E9F23u},
        {64, 0xFD000700024D1925u},    {65, 0x94A00FB0B0CA34CEu},
        {127, 0x4A2144ADA16B10F9u},   {128, 0xFBA35598E311399Fu},
        {129, 0x96CC93C8CCB5F4ACu},   {239, 0x9F1F3835E9C05945u},
        {240, 0xEE5465A9DB5643C1u},   {241, 0xED6C556491388C90u},
        {255, 0x499777A1CE07D772u},   {256, 0x9E490108640CDE75u},
        {257, 0xD62D81D083FFAF8Fu},   {1023, 0xC3478CA1C93707F1u},
        {1024, 0xB5AA99D25ACD0F6Au},  {1025, 0x4C892CF76F1BFD11u},
        {4095, 0xCE453861FE620CFAu},  {4097, 0x3142CF5D7391625Cu},
        {65537, 0x44C3E657BECE9C07u}, {std::size_t{chunk_length} + 7, 0x2D82AC4C1A895B33u},
    };
    const std::size_t pieces[] = {1, 7, 13, 255, 1021, 65535};
    for (std::size_t start : {std::size_t{0}, std::size_t{1}}) {
        for (const auto& [n, known] : lengths) {
            SCOPED_TRACE(testing::Message() << n << " bytes from " << start);
            const unsigned char* b = bytes.data() + start;
            const std::uint64_t whole = digest_of(b, n, digest_code::plain, n);
            if (start == 0) {
                EXPECT_EQ(whole, known) << "not XXH3's digest";
            }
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
