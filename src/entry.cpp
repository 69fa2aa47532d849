#include "entry.hpp"

#include "chunks.hpp"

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
// ascending order, so the lowest match wins. Every start in [p, stop) has all
// n bytes inside the buffer.

// Whether the bytes between the name's first and last stand at p, those two
// having been compared by the caller. Only a name of two bytes or more has
// such a middle: n - 2 would wrap below that, so a shorter one never matches
// here (find_name gives it memchr or its own answer).
bool rest_matches(const unsigned char* p, const char* name, std::size_t n)
{
    return n >= 2 && std::memcmp(p + 1, name + 1, n - 2) == 0;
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

std::int32_t joined_length(std::int64_t archive_length, std::int64_t picture_length)
{
    if (archive_length < 0 || picture_length < 0 || archive_length > INT32_MAX ||
        picture_length > INT32_MAX - archive_length)
        return -1;
    return static_cast<std::int32_t>(archive_length + picture_length);
}

namespace {

std::uint32_t le32_at(const unsigned char* b)
{
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

} // namespace

entry_fields decode_fields(const unsigned char* bytes)
{
    return {le32_at(bytes), le32_at(bytes + (length_field_at - offset_field_at))};
}

void encode_fields(entry_fields fields, unsigned char* out)
{
    unsigned char field[5];
    std::memcpy(out, u32_to_le_bytes(fields.offset, field), 4);
    std::memcpy(out + (length_field_at - offset_field_at), u32_to_le_bytes(fields.length, field), 4);
}

bool read_fields(const byte_source& source, std::int64_t name_at, entry_fields* fields)
{
    unsigned char bytes[fields_length];
    if (!source.read(name_at + offset_field_at, bytes, fields_length))
        return false;
    *fields = decode_fields(bytes);
    return true;
}

namespace {

enum class compared { same, different, unreadable };

// Whether n bytes of x from x_at equal those of y from y_at, positions of x
// in [skip_from, skip_to) aside.
compared same_bytes(const byte_source& x, std::int64_t x_at, const byte_source& y, std::int64_t y_at,
                    std::int64_t n, std::int64_t skip_from, std::int64_t skip_to)
{
    const page_buffer ys = chunk_buffer();
    if (!ys)
        return compared::unreadable;
    bool y_read = true;
    const chunk_pass pass = for_each_chunk(
        x, x_at, n, 0, [&](std::int64_t at, unsigned char* xs, std::int32_t count, std::int32_t) {
            y_read = y.read(y_at + (at - x_at), ys.get(), count);
            if (!y_read)
                return false;
            for (std::int64_t k = skip_from; k < skip_to; ++k)
                if (k >= at && k < at + count)
                    xs[k - at] = ys[static_cast<std::size_t>(k - at)];
            return std::memcmp(xs, ys.get(), static_cast<std::size_t>(count)) == 0;
        });
    if (pass == chunk_pass::whole)
        return compared::same;
    return pass == chunk_pass::stopped && y_read ? compared::different : compared::unreadable;
}

} // namespace

// An archive laid out as a patch of its backup (the entry pointing exactly at
// bytes appended behind a backup of the offset's length) is patched again
// only when it is one: a power cut can leave a file at its full length with
// zeros or stale blocks where its new bytes should be, and patching that
// would copy it over the one good backup. What follows the name in a sound
// archive is not examined, so an entry that merely points inside its archive
// passes as it always has.
archive_state judge_archive(const byte_source& archive, std::int64_t name_at, const byte_source* backup,
                            const byte_source* picture)
{
    const std::int64_t a = archive.length;
    if (name_at < 0 || name_at + entry_length_in_bytes > a)
        return archive_state::cut_short;
    unsigned char entry[entry_length_in_bytes];
    if (!archive.read(name_at, entry, entry_length_in_bytes))
        return archive_state::unreadable;
    const entry_fields fields = decode_fields(entry + offset_field_at);
    const std::int64_t offset = fields.offset, length = fields.length;
    if (offset + length > a)
        return archive_state::cut_short;
    if (backup == nullptr || backup->length != offset || offset + length != a)
        return archive_state::unpatched;

    compared same = same_bytes(archive, 0, *backup, 0, offset, name_at + offset_field_at,
                               name_at + entry_length_in_bytes);
    if (same != compared::same)
        return same == compared::unreadable ? archive_state::unreadable : archive_state::unlike_backup;
    if (picture != nullptr && picture->length == length) {
        same = same_bytes(archive, offset, *picture, 0, length, 0, 0);
        if (same != compared::same)
            return same == compared::unreadable ? archive_state::unreadable : archive_state::other_picture;
    }
    return archive_state::patched_before;
}

entry_shape shape_of_entry(const byte_source& archive, std::int64_t name_at)
{
    unsigned char entry[entry_length_in_bytes];
    if (name_at < 0 || name_at + entry_length_in_bytes > archive.length)
        return entry_shape::other;
    if (!archive.read(name_at, entry, entry_length_in_bytes))
        return entry_shape::unreadable;
    const entry_fields fields = decode_fields(entry + offset_field_at);
    const std::int64_t offset = fields.offset, length = fields.length;
    unsigned char head[sizeof png_signature];
    if (length < std::int64_t{sizeof head} || offset + length > archive.length)
        return entry_shape::other;
    if (!archive.read(offset, head, sizeof head))
        return entry_shape::unreadable;
    return std::memcmp(head, png_signature, sizeof head) == 0 ? entry_shape::png : entry_shape::other;
}

namespace {

// The archive with the picture behind it, as one run of bytes.
class joined_bytes final : public byte_source {
  public:
    joined_bytes(const byte_source& archive, const byte_source& picture)
        : byte_source(archive.length + picture.length), archive_(archive), picture_(picture)
    {
    }
    bool read(std::int64_t at, unsigned char* out, std::int32_t n) const override
    {
        std::int32_t from_archive = 0;
        if (at < archive_.length) {
            from_archive = static_cast<std::int32_t>(archive_.length - at < n ? archive_.length - at : n);
            if (!archive_.read(at, out, from_archive))
                return false;
        }
        return from_archive == n ||
               picture_.read(at + from_archive - archive_.length, out + from_archive, n - from_archive);
    }

  private:
    const byte_source& archive_;
    const byte_source& picture_;
};

} // namespace

// Only the archive's own positions are starts; the overlap of its last
// chunk runs on into the picture.
std::int64_t find_member(const byte_source& archive, const byte_source& picture)
{
    std::int64_t found = -1;
    const chunk_pass pass = for_each_chunk(
        joined_bytes(archive, picture), 0, archive.length, member_name_overlap,
        [&](std::int64_t at, unsigned char* bytes, std::int32_t count, std::int32_t available) {
            const unsigned char* hit = find_name(bytes, member_name, count, member_name_length, available);
            if (hit != nullptr)
                found = at + (hit - bytes);
            return hit == nullptr;
        });
    return pass == chunk_pass::failed ? -2 : found;
}
