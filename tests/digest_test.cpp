// The digest's kinds of code: the plain one, which any x86 processor runs,
// the SSE2 one and the AVX2 one, each chosen where the processor (and for
// AVX2 the system) runs it. All must give the same digest of the same
// bytes, however they are fed, or a check would call a sound file changed
// on one machine and not on another.
#include "digest.hpp"
#include "entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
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

// Every code this processor and system run: the plain one, and each up to
// the best (a processor with AVX2 has SSE2).
std::vector<digest_code> codes_here()
{
    std::vector<digest_code> codes = {digest_code::plain};
    for (digest_code code : {digest_code::sse2, digest_code::avx2})
        if (code <= best_digest_code())
            codes.push_back(code);
    return codes;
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
    for (digest_code code : codes_here())
        EXPECT_EQ(digest_of(nullptr, 0, code, 1), 0x2D06800538D394C2u);
}

// Lengths on and beside each of XXH3's own edges (16, 128 and 240 bytes, a
// stripe of 64, its buffer of 256, a block of 1024), a chunk of the window's
// and more, from a start one byte into the buffer as well as on it, fed
// whole and in pieces of odd sizes that straddle those edges. From the
// buffer's start each digest is also XXH3's own, whichever code made it.
// They are XXH3_64bits over the same bytes, computed once by the build
// machine's libxxhash 0.8.1 (Debian's libxxhash0) and again by its header
// with XXH_VECTOR=XXH_SCALAR, which agree.
TEST(digest, every_code_agrees_on_odd_lengths_however_fed)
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
    for (digest_code code : codes_here()) {
        for (std::size_t start : {std::size_t{0}, std::size_t{1}}) {
            for (const auto& [n, known] : lengths) {
                SCOPED_TRACE(testing::Message()
                             << "code " << static_cast<int>(code) << ", " << n << " bytes from " << start);
                const unsigned char* b = bytes.data() + start;
                const std::uint64_t whole = digest_of(b, n, code, n);
                EXPECT_EQ(whole, digest_of(b, n, digest_code::plain, n));
                if (start == 0) {
                    EXPECT_EQ(whole, known) << "not XXH3's digest";
                }
                for (std::size_t piece : pieces) {
                    if (piece >= n || (piece < 13 && n > 65537))
                        continue;
                    EXPECT_EQ(digest_of(b, n, code, piece), whole) << "in pieces of " << piece;
                }
            }
        }
    }
}

// What the window hashes with is the best code the processor runs; a digest
// started without naming one uses it, and so does a file's. The compiler's
// own test of AVX2, which asks the system too, tells what is best here.
TEST(digest, starts_with_the_best_code)
{
    digest d{};
    digest_start(d);
    EXPECT_EQ(d.code, best_digest_code());
    file_digest f{};
    file_digest_start(f);
    EXPECT_EQ(f.leaf.code, best_digest_code());
    EXPECT_EQ(f.leaves.code, best_digest_code());
#if defined(__i386__) || defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_EQ(best_digest_code(), digest_code::avx2);
    } else if (__builtin_cpu_supports("sse2")) {
        EXPECT_EQ(best_digest_code(), digest_code::sse2);
    }
#endif
}

// ---- The file's digest over its leaves -------------------------------------

std::uint64_t fed_in_pieces(const std::vector<unsigned char>& b, std::size_t n, std::size_t piece)
{
    file_digest d{};
    file_digest_start(d);
    for (std::size_t at = 0; at < n; at += piece)
        file_digest_add(d, b.data() + at, n - at < piece ? n - at : piece);
    return file_digest_value(d);
}

// The first `before` bytes fed in order, the rest by hash_leaves on its
// threads; the bytes it counted, in *counted.
std::uint64_t by_leaves(const std::vector<unsigned char>& b, std::size_t n, std::size_t before,
                        leaf_look* look = nullptr, std::int64_t* counted = nullptr)
{
    file_digest d{};
    file_digest_start(d);
    file_digest_add(d, b.data(), before);
    progress shown;
    const memory_bytes source(b.data(), static_cast<std::int64_t>(n));
    EXPECT_TRUE(hash_leaves(source, static_cast<std::int64_t>(before), static_cast<std::int64_t>(n), d, look,
                            &shown, "file"));
    if (counted != nullptr)
        *counted = shown.done;
    return file_digest_value(d);
}

constexpr std::size_t leaf = leaf_length;
// Lengths on and beside the leaves' edges, and of several dozen leaves.
constexpr std::size_t leaf_lengths[] = {0,        1,        leaf - 1,     leaf,
                                        leaf + 1, 2 * leaf, 5 * leaf + 3, 40 * leaf + 7};

// The same bytes give the same digest however they are fed: in order in
// pieces that straddle the leaves' edges, or by leaves on several threads
// from a start on an edge or inside a leaf; and every byte is counted once.
TEST(file_digest, same_bytes_same_digest_however_fed_and_threaded)
{
    const std::vector<unsigned char> bytes = noise_of(40 * leaf + 7);
    for (std::size_t n : leaf_lengths) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        const std::uint64_t whole = fed_in_pieces(bytes, n, n + 1);
        EXPECT_EQ(fed_in_pieces(bytes, n, 4097), whole);
        for (std::size_t before : {std::size_t{0}, std::size_t{1000}, leaf}) {
            if (before > n)
                continue;
            std::int64_t counted = 0;
            EXPECT_EQ(by_leaves(bytes, n, before, nullptr, &counted), whole) << "from " << before;
            EXPECT_EQ(counted, static_cast<std::int64_t>(n - before)) << "from " << before;
        }
    }
}

// A block of noise again and again, length bytes in all: a file longer than
// memory would hold, whose period is no whole number of leaves, so that no
// two leaves near each other are alike.
class repeated_bytes final : public byte_source {
  public:
    repeated_bytes(const std::vector<unsigned char>& block, std::int64_t n) : byte_source(n), block_(block) {}
    bool read(std::int64_t at, unsigned char* out, std::int32_t n) const override
    {
        const auto period = static_cast<std::int64_t>(block_.size());
        for (std::int32_t done = 0; done < n;) {
            const std::int64_t in = (at + done) % period;
            const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(n - done, period - in));
            std::memcpy(out + done, block_.data() + in, static_cast<std::size_t>(piece));
            done += piece;
        }
        return true;
    }

  private:
    const std::vector<unsigned char>& block_;
};

// Past the leaves the threads are handed at once, the values of one batch
// come before those of the next, whatever the threads' order.
TEST(file_digest, the_same_past_a_batch_of_leaves)
{
    const std::vector<unsigned char> block = noise_of(leaf + 13);
    const std::int64_t n = std::int64_t{batch_leaves} * leaf_length + 2 * leaf_length + 7;
    const repeated_bytes source(block, n);
    file_digest fed{};
    file_digest_start(fed);
    std::vector<unsigned char> piece(leaf + 4097);
    for (std::int64_t at = 0; at < n; at += static_cast<std::int64_t>(piece.size())) {
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(n - at, static_cast<std::int64_t>(piece.size())));
        ASSERT_TRUE(source.read(at, piece.data(), count));
        file_digest_add(fed, piece.data(), static_cast<std::size_t>(count));
    }
    file_digest threaded{};
    file_digest_start(threaded);
    progress shown;
    EXPECT_TRUE(hash_leaves(source, 0, n, threaded, nullptr, &shown, "file"));
    EXPECT_EQ(file_digest_value(threaded), file_digest_value(fed));
    EXPECT_EQ(shown.done, n);
}

// One byte changed anywhere, two leaves swapped or a byte more each change
// the digest.
TEST(file_digest, any_change_to_the_bytes_changes_it)
{
    const std::size_t n = 5 * leaf + 3;
    const std::vector<unsigned char> bytes = noise_of(n);
    const std::uint64_t original = by_leaves(bytes, n, 0);
    for (std::size_t at : {std::size_t{0}, leaf - 1, leaf, 3 * leaf + 12345, n - 1}) {
        std::vector<unsigned char> changed = bytes;
        changed[at] ^= 1;
        EXPECT_NE(by_leaves(changed, n, 0), original) << "byte " << at;
        EXPECT_NE(fed_in_pieces(changed, n, 4097), original) << "byte " << at;
    }
    std::vector<unsigned char> swapped = bytes;
    std::swap_ranges(swapped.begin(), swapped.begin() + leaf, swapped.begin() + leaf);
    EXPECT_NE(by_leaves(swapped, n, 0), original);
    std::vector<unsigned char> longer = bytes;
    longer.push_back(0);
    EXPECT_NE(by_leaves(longer, n + 1, 0), original);
    EXPECT_NE(by_leaves(bytes, n - 1, 0), original);
}

// A look sees each leaf once with the bytes after it that it asked for,
// where the file has them; what it returns is kept in the file's order, and
// a byte it changes is hashed as changed.
class recording_look final : public leaf_look {
  public:
    recording_look() : leaf_look(15) {}
    std::int64_t look(std::int64_t at, unsigned char* bytes, std::int32_t n,
                      std::int32_t available) const override
    {
        bytes[0] = 0;
        return at * 1000000 + std::int64_t{n} * 100 + (available - n);
    }
    void keep(std::int64_t at, std::int64_t seen) override { kept.emplace_back(at, seen); }
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;
};

TEST(file_digest, looks_at_each_leaf_in_order_and_hashes_what_it_changed)
{
    const std::size_t n = 40 * leaf + 7;
    const std::vector<unsigned char> bytes = noise_of(n);
    recording_look look;
    const std::uint64_t seen = by_leaves(bytes, n, 1000, &look);
    std::vector<unsigned char> zeroed = bytes;
    std::vector<std::pair<std::int64_t, std::int64_t>> wanted;
    for (std::size_t at = 1000; at < n; at = at < leaf ? leaf : at + leaf) {
        const std::size_t end = at < leaf ? leaf : at + leaf < n ? at + leaf : n;
        const std::size_t extra = n - end < 15 ? n - end : 15;
        wanted.emplace_back(at, static_cast<std::int64_t>(at) * 1000000 +
                                    static_cast<std::int64_t>(end - at) * 100 +
                                    static_cast<std::int64_t>(extra));
        zeroed[at] = 0;
    }
    EXPECT_EQ(look.kept, wanted);
    EXPECT_EQ(seen, fed_in_pieces(zeroed, n, n));
}

} // namespace
