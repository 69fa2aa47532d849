/*
 * Tests the search for a member's name in an archive, the verdicts on an archive against its
 * backup and picture, the check that an entry points at a PNG, and small helpers for lengths,
 * bytes and hex digits. Tables of cases drive the larger tests, and bytes that a case changes are
 * built anew for it. Where the tested code reads through byte_source, classes here serve bytes
 * from memory and can fail a read on demand, so that a failed read can be told from an answer. The
 * tests share only constants and helpers without state, so they may run in any order.
 */
#include "entry.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The find_name calls for this name pass its length, 16, by hand, and the tables' positions are
// counted from it, so a name of another length means recounting them.
constexpr const char* kName = "STG_Player01.png";

// count limits where a match may start, not how far it may reach: with a count of 11 the name at
// 10 is found, although it runs on to byte 25.
struct find_case {
    const char* what;
    std::string buffer;
    std::int32_t count;
    int expected; // position, or -1 for no match
};

// All bytes of a string literal, embedded NULs included.
template <std::size_t N> std::string s(const char (&text)[N])
{
    // N includes the literal's closing NUL, which is dropped here. Building from a plain char
    // pointer would stop at the first embedded NUL instead. The 26 characters of the entry literal
    // below become 25 bytes.
    return std::string(text, N - 1);
}

std::vector<find_case> find_cases()
{
    // 25 bytes: the 16 of the name, a NUL, and two four-byte numbers with the lowest byte first.
    const std::string entry = s("STG_Player01.png\0\x10\0\0\0\x20\0\0\0");
    const std::string tail = s("\0\0\0\0");
    // Counts and positions are sums of the pieces' lengths. In "twice, the lower wins" the buffer
    // is 2 + 25 + 2 + 25 = 54 bytes; where only the middle differs, the true name starts at 70 +
    // 16 + 50 = 136. Changing one piece shifts the numbers that depend on it.
    return {
        {"name at 0", entry, 25, 0},
        {"twice, the lower wins", "ab" + entry + "cd" + entry, 54, 2},
        {"longer name beginning with it", "xyz" + s("STG_Player01.png.bak\0") + tail, 28, 3},
        {"at the end of a longer name", s("data/STG_Player01.png\0") + tail, 26, 5},
        {"overlapping candidates", "STG_STG_Player01.png" + tail, 24, 4},
        {"a near miss first", "STG_Player01.pnG" + entry, 41, 16},
        {"other letter case", s("stg_player01.PNG\0") + tail, 21, -1},
        {"runs on past count", "0123456789STG_Player01.png", 11, 10},
        {"starts only at count", "0123456789STG_Player01.png", 10, -1},
        {"only after count", "0123456789STG_Player01.png", 5, -1},
        {"count of 0", entry, 0, -1},
        {"negative count", entry, -5, -1},
        {"buffer ends inside the candidate", "abcdSTG_Player01.pn", 19, -1},
        {"empty buffer", "", 1, -1},
        {"buffer exactly the name", kName, 1, 0},
        {"buffer exactly the name, count 2", kName, 2, 0},
        {"buffer one byte longer, count 2", "xSTG_Player01.png", 2, 1},
        {"buffer one byte longer, count 1", "xSTG_Player01.png", 1, -1},
        // Long buffers, searched many start positions at a time.
        {"far in", std::string(1000, 'x') + entry, 1025, 1000},
        {"first and last bytes agree, middle differs",
         std::string(70, 'S') + "STG_Player02.png" + std::string(50, 'g') + entry, 161, 136},
        {"among the last few starts", std::string(140, 'S') + entry, 165, 140},
        {"count ends mid-buffer just before it", std::string(80, 'g') + entry + std::string(100, 'S'), 80,
         -1},
        {"count ends mid-buffer just after it", std::string(80, 'g') + entry + std::string(100, 'S'), 81, 80},
        {"in the upper half of a whole step", std::string(40, 'x') + entry + std::string(200, 'x'), 265, 40},
        {"in the lower half of a later step", std::string(70, 'x') + entry + std::string(200, 'x'), 295, 70},
        {"second-to-last byte differs, in a whole step",
         std::string(40, 'x') + "STG_Player01.pXg" + std::string(60, 'x') + entry + std::string(100, 'x'),
         241, 116},
        {"second-to-last byte differs, among the last starts", "STG_Player01.pXg" + entry, 41, 16},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in find_case's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const find_case& c, std::ostream* os)
{
    *os << c.what;
}

class find_name_table : public testing::TestWithParam<find_case> {};

TEST_P(find_name_table, finds_lowest_start_below_count)
{
    const find_case& c = GetParam();
    // Sized exactly, so that a read past its end shows under the sanitizers.
    auto buffer = std::make_unique<unsigned char[]>(c.buffer.size());
    // For the empty buffer this copies nothing, and the search is then given a length of 0 with a
    // count of 1.
    std::memcpy(buffer.get(), c.buffer.data(), c.buffer.size());
    const unsigned char* found =
        find_name(buffer.get(), kName, c.count, 16, static_cast<std::int32_t>(c.buffer.size()));
    // The -1 has to be handled apart, as adding it to the buffer's start would point before the
    // array.
    if (c.expected < 0)
        EXPECT_EQ(found, nullptr);
    else
        EXPECT_EQ(found, buffer.get() + c.expected);
}

// GoogleTest needs the names within a suite to differ, so two descriptions must differ in more
// than punctuation: "a, b" and "a; b" would both become "a__b".
INSTANTIATE_TEST_SUITE_P(cases, find_name_table, testing::ValuesIn(find_cases()),
                         [](const testing::TestParamInfo<find_case>& p) { return case_name(p.param.what); });

TEST(find_name, count_beyond_the_buffer_is_bounded_by_its_end)
{
    // 17 bytes: the name from position 2 on with only its last byte absent. A search that went by
    // the count of 1000 alone would have to read past the vector to decide.
    const std::string text = "xxSTG_Player01.pn";
    std::vector<unsigned char> buffer(text.begin(), text.end());
    EXPECT_EQ(find_name(buffer.data(), kName, 1000, 16, static_cast<std::int32_t>(buffer.size())), nullptr);
    // Now the name ends exactly where the buffer does. push_back may move the bytes, so
    // buffer.data() is asked for again afterwards.
    buffer.push_back('g');
    EXPECT_EQ(find_name(buffer.data(), kName, 1000, 16, static_cast<std::int32_t>(buffer.size())),
              buffer.data() + 2);
}

// Names shorter than the member's take their own paths through the search.
TEST(find_name, short_names_at_the_boundaries)
{
    // The array has one byte only so that there is a real address to compare with; the length
    // passed is 0.
    const unsigned char empty[1] = {0};
    EXPECT_EQ(find_name(empty, "", 1, 0, 0), empty) << "an empty name matches at the first start";
    EXPECT_EQ(find_name(empty, "", 0, 0, 0), nullptr) << "but not with no start to try";
    const unsigned char text[] = {'x', 'S', 'T', 'S', 'T'};
    EXPECT_EQ(find_name(text, "S", 5, 1, 5), text + 1);
    // A count of 1 allows start 0 alone, and the 'S' stands at 1.
    EXPECT_EQ(find_name(text, "S", 1, 1, 5), nullptr);
    EXPECT_EQ(find_name(text, "ST", 5, 2, 5), text + 1);
    EXPECT_EQ(find_name(text, "ST", 2, 2, 2), nullptr) << "its last byte would lie past the buffer";
    // Start 2 needs bytes 2 and 3, which a length of 4 just covers, although the count of 5 goes
    // beyond that length.
    EXPECT_EQ(find_name(text, "TS", 5, 2, 4), text + 2);
}

// The chunked search must give find_name's answer over the archive with the
// picture behind it, wherever the name stands against the 1 MiB chunks.
TEST(find_member, gives_the_whole_buffer_search_across_chunk_edges)
{
    constexpr std::size_t mib = std::size_t{1} << 20;
    // A name that starts on the archive's last byte needs 15 more bytes from the picture, so the
    // picture must not be shorter than that.
    const std::string png(20, 'p');
    struct {
        const char* what;
        std::size_t archive_length;
        // At mib - 7, seven bytes of the name lie before the chunk's edge and nine behind it; at
        // mib - 16 the name ends right on the edge.
        std::size_t at; // where the name is put, in the archive and picture joined
    } cases[] = {
        {"before the first chunk's edge", mib + 100, mib - 16},
        {"across the first chunk's edge", mib + 100, mib - 7},
        {"at the second chunk's first byte", mib + 100, mib},
        {"among the last 15 bytes, into the picture", mib + 20, mib + 8},
        {"at the last start, all but a byte in the picture", 2 * mib, 2 * mib - 1},
        {"only in the picture", mib + 20, mib + 20},
        {"short archive, into the picture", 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> joined(c.archive_length + png.size(), 'x');
        std::memcpy(joined.data() + c.at, kName, 16);
        const auto a = static_cast<std::int64_t>(c.archive_length);
        // Both sources are made from the one buffer, split at archive_length, so find_member gets
        // in two parts the bytes that find_name gets whole.
        const memory_bytes archive(joined.data(), a);
        const memory_bytes picture(joined.data() + c.archive_length, static_cast<std::int64_t>(png.size()));
        // The count is the archive's length and the buffer's length that of both: a match must
        // start in the archive but may end in the picture.
        const unsigned char* whole = find_name(joined.data(), kName, static_cast<std::int32_t>(a), 16,
                                               static_cast<std::int32_t>(joined.size()));
        const std::int64_t expected = whole == nullptr ? -1 : whole - joined.data();
        EXPECT_EQ(find_member(archive, picture), expected);
        // Checks the yardstick itself, so that both searches agreeing on a wrong position is
        // noticed too. A name starting at archive_length belongs to the picture and gives -1.
        EXPECT_EQ(expected, c.at < c.archive_length ? static_cast<std::int64_t>(c.at) : -1);
    }
}

TEST(find_member, tells_a_failed_read_from_no_match)
{
    const unsigned char bytes[] = "xxSTG_Player01.png\0\0\0\0\0\0\0\0\0";
    // Its length of 40 leaves room for the name, so the search has to read and meets the failure.
    struct failing_source final : byte_source {
        failing_source() : byte_source(40) {}
        bool read(std::int64_t, unsigned char*, std::int32_t) const override { return false; }
    } failing;
    EXPECT_EQ(find_member(failing, memory_bytes(bytes, 0)), -2);
    // Only the "xx" before the name is within the length of 2 and the picture is empty, so nothing
    // can match, and that is -1 rather than -2.
    EXPECT_EQ(find_member(memory_bytes(bytes, 2), memory_bytes(bytes, 0)), -1);
}

// A backup and the archive one run makes of it: the entry's eight field
// bytes re-pointed at the picture appended behind the backup's bytes.
struct judged_patch {
    std::vector<unsigned char> backup, archive, picture;
    // One position serves both files, because the picture is appended behind the backup's bytes
    // and moves nothing before it.
    std::int64_t name_at;
};

// The backup is 8 + 25 + 16 = 49 bytes and the picture 12, so the archive has 61 bytes and its
// fields are set to 49 and 12: the picture starts where the backup ends and reaches the archive's
// last byte.
judged_patch one_patch()
{
    const std::string head = s("ARCH\x01\0\0\0");
    const std::string entry = s("STG_Player01.png\0\x2a\0\0\0\x04\0\0\0");
    const std::string backup = head + entry + "abcdefghijklmnop";
    const std::string picture = "\x89PNG picture";
    judged_patch p;
    p.backup.assign(backup.begin(), backup.end());
    p.picture.assign(picture.begin(), picture.end());
    p.archive = p.backup;
    p.archive.insert(p.archive.end(), p.picture.begin(), p.picture.end());
    p.name_at = static_cast<std::int64_t>(head.size());
    // Written into the archive's copy alone; the backup keeps its old fields, which is the one
    // difference a patch may show in the backup's part.
    encode_fields({static_cast<std::uint32_t>(backup.size()), static_cast<std::uint32_t>(picture.size())},
                  p.archive.data() + p.name_at + offset_field_at);
    return p;
}

// Only the eight field bytes may differ from the backup in a patch of it:
// one more byte on either side taken as theirs would let a patched archive
// that is not the backup's bytes be patched again, and copied over the one
// good backup.
TEST(judge_archive, a_patch_differs_from_its_backup_in_the_eight_field_bytes_alone)
{
    const struct {
        const char* what;
        // As -1 is the marker for no change, the byte right before the name cannot be a case here.
        // -8 reaches the file's first byte because the name stands at 8.
        std::int64_t changed; // from the name's first byte; -1: nothing changed
        archive_state expected;
    } cases[] = {
        {"the backup with the picture appended", -1, archive_state::patched_before},
        {"the name's last byte", member_name_length - 1, archive_state::unlike_backup},
        {"the byte right before the fields", offset_field_at - 1, archive_state::unlike_backup},
        {"the first field byte", offset_field_at, archive_state::patched_before},
        {"the last field byte", offset_field_at + fields_length - 1, archive_state::patched_before},
        {"the byte right after the fields", offset_field_at + fields_length, archive_state::unlike_backup},
        {"the backup's first byte", -8, archive_state::unlike_backup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        judged_patch p = one_patch();
        if (c.changed != -1) {
            const auto at = static_cast<std::size_t>(p.name_at + c.changed);
            // A changed field byte is changed in the backup too: the archive's
            // own fields are the ones the patch set.
            std::vector<unsigned char>& changed =
                c.changed >= offset_field_at && c.changed < offset_field_at + fields_length ? p.backup
                                                                                            : p.archive;
            // XOR with a value other than 0 gives a different byte whatever stood there, so no
            // case can pass because its change did nothing.
            changed[at] ^= 0x5a;
        }
        const memory_bytes archive(p.archive.data(), static_cast<std::int64_t>(p.archive.size()));
        const memory_bytes backup(p.backup.data(), static_cast<std::int64_t>(p.backup.size()));
        const memory_bytes picture(p.picture.data(), static_cast<std::int64_t>(p.picture.size()));
        EXPECT_EQ(judge_archive(archive, p.name_at, &backup, &picture), c.expected);
        // Without a picture the verdict rests on the archive and the backup alone, and it must
        // come out the same, since no case here alters the picture.
        EXPECT_EQ(judge_archive(archive, p.name_at, &backup, nullptr), c.expected);
    }
}

// The bytes of one file of a judged patch, or a read of them that fails.
class judged_bytes final : public byte_source {
  public:
    // The base is constructed before the members, so length already holds the vector's size when
    // bytes_ is made from it.
    judged_bytes(const std::vector<unsigned char>& b, bool fails)
        : byte_source(static_cast<std::int64_t>(b.size())), bytes_(b.data(), length), fails_(fails)
    {
    }
    bool read(std::int64_t at, unsigned char* out, std::int32_t n) const override
    {
        // A failing source returns before reading, so out is left as it was.
        return !fails_ && bytes_.read(at, out, n);
    }

  private:
    memory_bytes bytes_;
    bool fails_;
};

// Each state the judgement gives, from the smallest change to one patch that
// shows it. A read that fails is never taken for a verdict on the bytes.
TEST(judge_archive, gives_each_state_from_what_the_files_hold)
{
    enum class failing { none, archive, backup, picture };
    // Unchanged, with all three files readable, the patch is patched_before, so another verdict
    // comes from the case's one difference. Dropping the last byte leaves 60 where the fields ask
    // for 49 + 12 = 61, hence cut_short. Changing p.picture leaves the copy inside the archive as
    // it was, hence other_picture.
    const struct {
        const char* what;
        std::function<void(judged_patch&)> change;
        bool with_backup, with_picture;
        failing read;
        archive_state expected;
    } cases[] = {
        {"the backup itself, never patched", [](judged_patch& p) { p.archive = p.backup; }, true, true,
         failing::none, archive_state::unpatched},
        {"a patch with no backup beside it", [](judged_patch&) {}, false, true, failing::none,
         archive_state::unpatched},
        {"the backup with the picture appended", [](judged_patch&) {}, true, true, failing::none,
         archive_state::patched_before},
        {"a patch judged with no picture about to be appended", [](judged_patch&) {}, true, false,
         failing::none, archive_state::patched_before},
        {"cut inside the entry's fields",
         [](judged_patch& p) {
             p.archive.resize(static_cast<std::size_t>(p.name_at + entry_length_in_bytes - 1));
         },
         true, true, failing::none, archive_state::cut_short},
        {"a name before the archive's start", [](judged_patch& p) { p.name_at = -1; }, true, true,
         failing::none, archive_state::cut_short},
        {"cut one byte short of the entry's end", [](judged_patch& p) { p.archive.pop_back(); }, true, true,
         failing::none, archive_state::cut_short},
        {"laid out as a patch, one byte of the backup's part changed",
         [](judged_patch& p) { p.archive[1] ^= 0x5a; }, true, true, failing::none,
         archive_state::unlike_backup},
        {"laid out as a patch, the picture's last byte another",
         [](judged_patch& p) { p.picture.back() ^= 0x01; }, true, true, failing::none,
         archive_state::other_picture},
        {"the archive's entry cannot be read", [](judged_patch&) {}, true, true, failing::archive,
         archive_state::unreadable},
        {"the backup cannot be read", [](judged_patch&) {}, true, true, failing::backup,
         archive_state::unreadable},
        {"the picture cannot be read", [](judged_patch&) {}, true, true, failing::picture,
         archive_state::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        judged_patch p = one_patch();
        c.change(p);
        // The sources take each vector's address and size when they are built, so they must come
        // after the change; built earlier, a shortened archive would still report 61 bytes.
        const judged_bytes archive(p.archive, c.read == failing::archive);
        const judged_bytes backup(p.backup, c.read == failing::backup);
        const judged_bytes picture(p.picture, c.read == failing::picture);
        // A null pointer means that the file is not there. With no backup even a patch's bytes are
        // judged unpatched.
        EXPECT_EQ(judge_archive(archive, p.name_at, c.with_backup ? &backup : nullptr,
                                c.with_picture ? &picture : nullptr),
                  c.expected);
    }
}

// An archive whose entry points at the eight bytes behind it, and a read of
// it that fails where it touches [fails_from, fails_to).
class shaped_archive final : public byte_source {
  public:
    shaped_archive(const std::string& b, std::int64_t fails_from, std::int64_t fails_to)
        : byte_source(static_cast<std::int64_t>(b.size())), bytes_(b), from_(fails_from), to_(fails_to)
    {
    }
    bool read(std::int64_t at, unsigned char* out, std::int32_t n) const override
    {
        // Two half-open ranges overlap when each starts before the other ends. With [34, 35)
        // failing, eight bytes read at 27 end at 35 and fail, while four bytes read there end at
        // 31 and succeed.
        if (at < to_ && at + n > from_)
            return false;
        // Nothing here checks the range: the caller must keep at and n within the length given to
        // the base.
        std::memcpy(out, bytes_.data() + at, static_cast<std::size_t>(n));
        return true;
    }

  private:
    std::string bytes_;
    std::int64_t from_, to_;
};

// The shape that tells the member's entry from its name standing elsewhere:
// the whole signature, not its first four bytes ("\x89PNG" also begins
// other files' bytes and text about PNGs), and a read that fails is never
// taken for a verdict either way.
TEST(shape_of_entry, is_a_png_by_its_whole_signature_and_never_by_a_failed_read)
{
    // The name part is 2 + 16 + 1 = 19 bytes, and the eight field bytes bring the entry's end to
    // 27, the value of data_at. A change to the "xx" has to be carried into both constants.
    const std::string name = s("xxSTG_Player01.png\0"), signature = s("\x89PNG\r\n\x1a\n");
    constexpr std::int64_t name_at = 2, data_at = 27; // the bytes right behind the entry
    const auto entry = [&](std::uint32_t offset, std::uint32_t length) {
        unsigned char fields[fields_length];
        encode_fields({offset, length}, fields);
        // Built from a pair of pointers because the fields hold zero bytes, at which a C string
        // would end.
        return name + std::string(fields, fields + fields_length);
    };
    // Used for both limits it makes an empty range below 0, so no read from position 0 on touches
    // it.
    constexpr std::int64_t never = -1;
    // The full archive is 27 + 8 + 4 = 39 bytes, so a length of 12 ends exactly at its end and 13
    // goes one byte past. The failing byte 22 lies within the fields, at 19 to 26; byte 34 is the
    // signature's last, which a look at its first four bytes alone would miss.
    const struct {
        const char* what;
        std::string archive;
        std::int64_t fails_from, fails_to;
        entry_shape expected;
    } cases[] = {
        {"the whole signature", entry(27, 12) + signature + "IHDR", never, never, entry_shape::png},
        {"its first four bytes alone", entry(27, 12) + s("\x89PNG\0\0\0\0IHDR"), never, never,
         entry_shape::other},
        {"its last byte another", entry(27, 12) + s("\x89PNG\r\n\x1a\r") + "IHDR", never, never,
         entry_shape::other},
        {"fewer than eight bytes pointed at", entry(27, 7) + signature, never, never, entry_shape::other},
        {"pointed at past the archive's end", entry(27, 13) + signature + "IHDR", never, never,
         entry_shape::other},
        {"the entry's fields past the archive's end", entry(27, 12).substr(0, 26), never, never,
         entry_shape::other},
        {"the entry cannot be read", entry(27, 12) + signature + "IHDR", name_at + 20, name_at + 21,
         entry_shape::unreadable},
        {"the bytes it points at cannot be read", entry(27, 12) + signature + "IHDR", data_at + 7,
         data_at + 8, entry_shape::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shape_of_entry(shaped_archive(c.archive, c.fails_from, c.fails_to), name_at), c.expected);
    }
}

TEST(joined_length, is_minus_one_from_2_gib_on)
{
    constexpr std::int64_t two_gib = std::int64_t{1} << 31;
    // The largest sum allowed is 2^31 - 1: two_gib - 7 + 6 gives just that, and one more gives -1.
    // A negative length has to be refused for itself, since -1 + 5 = 4 would look like a good sum.
    const struct {
        std::int64_t a, r;
        std::int32_t expected;
    } cases[] = {
        {0, 0, 0},
        {5, 6, 11},
        {two_gib - 7, 6, INT32_MAX},
        {two_gib - 6, 6, -1},
        {two_gib / 2, two_gib / 2, -1},
        {INT32_MAX, INT32_MAX, -1},
        {two_gib, 0, -1},
        {0, two_gib, -1},
        {-1, 5, -1},
        {5, -1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined_length(c.a, c.r), c.expected) << c.a << " + " << c.r;
}

TEST(u32_to_le_bytes, writes_least_significant_first_then_a_zero)
{
    // 258 is 1 * 256 + 2, so its bytes are 2, 1, 0, 0. The values with the top bit set would show
    // a shift that carries the sign along.
    struct {
        std::uint32_t value;
        unsigned char expected[4];
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {258, {2, 1, 0, 0}},
        {0xFFFFFFFFu, {255, 255, 255, 255}},
        {0xA1B2C3D4u, {0xD4, 0xC3, 0xB2, 0xA1}},
        {0x80000000u, {0, 0, 0, 0x80}},
    };
    for (const auto& c : cases) {
        unsigned char out[6];
        // The fill is neither 0 nor an expected byte, so the zero at out[4] must have been written
        // by the call, and out[5] shows whether it went too far.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(u32_to_le_bytes(c.value, out), out);
        EXPECT_EQ(std::memcmp(out, c.expected, 4), 0) << c.value;
        EXPECT_EQ(out[4], 0) << c.value;
        EXPECT_EQ(out[5], 0xEE) << "wrote past the five bytes for " << c.value;
    }
}

TEST(hex_digit_value, digits_in_three_ranges_others_unchanged)
{
    // '/' and ':' stand right beside '0' to '9' in ASCII, '@' right before 'A' and '`' right
    // before 'a', so a range one too wide is caught. A character that is no digit comes back as
    // its own code, 'g' as 103; code 0 gives 0 just as '0' does, so the result alone cannot tell
    // those two apart.
    struct {
        int c;
        int expected;
    } cases[] = {
        {'0', 0},  {'9', 9},   {'a', 10},  {'f', 15},  {'A', 10},  {'F', 15}, {'g', 103},
        {'G', 71}, {'/', '/'}, {':', ':'}, {'`', '`'}, {'@', '@'}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_digit_value(c.c), c.expected) << static_cast<char>(c.c);
}

} // namespace
