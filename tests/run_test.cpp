// The patcher as a user starts it: in a folder of fixtures, checking the exit
// status, the output and every byte of every file afterwards.
#include "harness.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using names = std::vector<std::string>;
const names all_three = {"ru.png", "ru_vek.dat", "ru_vek.dat.bak"};

class folder : public testing::Test, protected sample_folder {
  protected:
    void lay_out(const bytes& dat, const bytes& png) { ::lay_out(dir.path(), dat, png); }
    bytes file(const char* name) const { return read_bytes(dir / name); }
    void expect_failed_with_nothing_printed(const run_result& r)
    {
        EXPECT_EQ(exit_code(r), 1);
        EXPECT_EQ(r.output, "");
    }
};

class complete_run : public folder, public testing::WithParamInterface<names> {};

TEST_P(complete_run, appends_the_replacement_and_repoints_the_entry)
{
    lay_out(original.content, replacement);
    run_result r = run_patcher(dir.path(), GetParam());
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(r.output, "");
    bytes after = file("ru_vek.dat");
    EXPECT_EQ(after, patched(original.content, name_at, replacement));
    EXPECT_EQ(le32_at(after, name_at + 17), original.content.size());
    EXPECT_EQ(le32_at(after, name_at + 21), replacement.size());
    EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
    EXPECT_EQ(file("ru.png"), replacement);
    EXPECT_EQ(names_in(dir.path()), all_three);
}

INSTANTIATE_TEST_SUITE_P(arguments, complete_run,
                         testing::Values(names{}, names{"--help"}, names{"other.dat", "-v", "x y"}));

// The backup is the old archive's own file under a new name, not a copy of
// it, and the new archive a file of its own: no other name reaches either.
TEST_F(folder, the_backup_is_the_old_archive_itself)
{
    lay_out(original.content, replacement);
    struct stat old_archive {
    }, backup{}, archive{};
    ASSERT_EQ(stat((dir / "ru_vek.dat").c_str(), &old_archive), 0);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    ASSERT_EQ(stat((dir / "ru_vek.dat.bak").c_str(), &backup), 0);
    ASSERT_EQ(stat((dir / "ru_vek.dat").c_str(), &archive), 0);
    EXPECT_EQ(backup.st_ino, old_archive.st_ino);
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_NE(archive.st_ino, old_archive.st_ino);
    EXPECT_EQ(archive.st_nlink, 1u);
    EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
}

TEST_F(folder, empty_replacement_points_the_entry_at_the_end_with_length_zero)
{
    lay_out(original.content, {});
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    bytes after = file("ru_vek.dat");
    EXPECT_EQ(after, patched(original.content, name_at, {}));
    EXPECT_EQ(le32_at(after, name_at + 17), original.content.size());
    EXPECT_EQ(le32_at(after, name_at + 21), 0u);
    EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
}

TEST_F(folder, replacement_content_is_not_examined)
{
    bytes not_an_image = literal("STG_Player01.png\0\0\0\0\0\0\0\0\0\r\n\x1a");
    lay_out(original.content, not_an_image);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    EXPECT_EQ(file("ru_vek.dat"), patched(original.content, name_at, not_an_image));
}

TEST_F(folder, each_run_appends_again_and_backs_up_the_result_before_it)
{
    lay_out(original.content, replacement);
    bytes before = original.content;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
        bytes after = file("ru_vek.dat");
        EXPECT_EQ(after, patched(before, name_at, replacement));
        EXPECT_EQ(after.size(), original.content.size() + static_cast<std::size_t>(run) * replacement.size());
        EXPECT_EQ(le32_at(after, name_at + 17), before.size());
        EXPECT_EQ(file("ru_vek.dat.bak"), before);
        before = after;
    }
}

// Whatever an older backup holds, a sound archive beside it is patched and the
// backup replaced, even one exactly as long as the entry's offset says.
TEST_F(folder, unrelated_older_backup_of_any_size_is_replaced_whole)
{
    const std::size_t a = original.content.size();
    const std::size_t sizes[] = {0,    1, le32_at(original.content, name_at + 17), a, a + replacement.size(),
                                 4 * a};
    for (std::size_t size : sizes) {
        SCOPED_TRACE("backup of " + std::to_string(size) + " bytes");
        lay_out(original.content, replacement);
        write_bytes(dir / "ru_vek.dat.bak", bytes(size, 'Z'));
        ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
        EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
        EXPECT_EQ(file("ru_vek.dat"), patched(original.content, name_at, replacement));
    }
}

TEST_F(folder, undone_with_the_backup_then_patched_again)
{
    lay_out(original.content, replacement);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    write_bytes(dir / "ru_vek.dat", file("ru_vek.dat.bak"));
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    EXPECT_EQ(file("ru_vek.dat"), patched(original.content, name_at, replacement));
    EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
}

// The player's own copy of the original put back after two runs: the backup
// beside it is the once-patched archive, longer than the original.
TEST_F(folder, original_restored_beside_a_newer_longer_backup_is_patched)
{
    lay_out(original.content, replacement);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    ASSERT_GT(file("ru_vek.dat.bak").size(), original.content.size());
    write_bytes(dir / "ru_vek.dat", original.content);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    EXPECT_EQ(file("ru_vek.dat"), patched(original.content, name_at, replacement));
    EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
}

TEST_F(folder, another_picture_on_the_second_run_is_appended_and_served)
{
    lay_out(original.content, replacement);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    const bytes once = file("ru_vek.dat");
    for (const bytes& other : {literal("\x89PNG shorter"), bytes(3 * replacement.size(), 'p')}) {
        write_bytes(dir / "ru_vek.dat", once);
        write_bytes(dir / "ru.png", other);
        ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
        EXPECT_EQ(file("ru_vek.dat"), patched(once, name_at, other));
        EXPECT_EQ(file("ru_vek.dat.bak"), once);
    }
}

TEST_F(folder, name_in_a_longer_entry_name_is_patched_at_its_first_byte)
{
    archive a = make_archive({{"other.png", to_bytes("abc")}, {"old/STG_Player01.png", to_bytes("def")}});
    lay_out(a.content, replacement);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    EXPECT_EQ(file("ru_vek.dat"), patched(a.content, a.name_at[1] + 4, replacement));
}

TEST_F(folder, missing_replacement_fails_and_writes_nothing)
{
    write_bytes(dir / "ru_vek.dat", original.content);
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_EQ(file("ru_vek.dat"), original.content);
    EXPECT_EQ(names_in(dir.path()), names{"ru_vek.dat"});
}

TEST_F(folder, missing_archive_fails_and_writes_nothing)
{
    write_bytes(dir / "ru.png", replacement);
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_EQ(names_in(dir.path()), names{"ru.png"});
}

// Archives the run must refuse to rewrite: it fails and changes nothing, so
// neither a backup is made nor an older one replaced.
struct refusal {
    const char* what;
    bytes archive;
    bytes replacement;
};

std::vector<refusal> refusals()
{
    const bytes png = sample_replacement();
    bytes fields_cut = literal("RVK1\1\0\0\0STG_Player01.png\0\x10\0\0\0\x04\0\0");
    bytes name_cut = to_bytes("RVK1\x01\x02STG_Player01");
    bytes rest_of_name = literal(".png\0\0\0\0\0\0\0\0\0");
    return {
        {"no such name", make_archive({{"STG_Player02.png", to_bytes("x")}}).content, png},
        {"name in other letter case", make_archive({{"stg_player01.png", to_bytes("x")}}).content, png},
        {"name only in the replacement", make_archive({{"a.png", to_bytes("x")}}).content,
         literal("STG_Player01.png\0\0\0\0\0\0\0\0\0")},
        {"empty archive", {}, png},
        {"fields cut off by the end of the archive", fields_cut, png},
        {"name running on into the replacement", name_cut, rest_of_name},
    };
}

void PrintTo(const refusal& c, std::ostream* os)
{
    *os << c.what;
}

class refused : public folder, public testing::WithParamInterface<refusal> {};

TEST_P(refused, changes_nothing)
{
    const refusal& c = GetParam();
    lay_out(c.archive, c.replacement);
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_EQ(file("ru_vek.dat"), c.archive);
    EXPECT_EQ(file("ru.png"), c.replacement);
    EXPECT_EQ(names_in(dir.path()), (names{"ru.png", "ru_vek.dat"}));

    const bytes older = original.content;
    write_bytes(dir / "ru_vek.dat.bak", older);
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_EQ(file("ru_vek.dat"), c.archive);
    EXPECT_EQ(file("ru_vek.dat.bak"), older);
}

INSTANTIATE_TEST_SUITE_P(archives, refused, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<refusal>& p) { return case_name(p.param.what); });

// A temporary backup left by a run that was killed is never trusted: the next
// run writes its own in its place, and a good run leaves none behind.
TEST_F(folder, leftover_temporary_backup_is_overwritten_and_gone_after_a_good_run)
{
    const std::size_t a = original.content.size();
    for (std::size_t size : {std::size_t{0}, a / 2, 3 * a}) {
        SCOPED_TRACE("leftover of " + std::to_string(size) + " bytes");
        lay_out(original.content, replacement);
        write_bytes(dir / "ru_vek.dat.bak", bytes(a, 'B'));
        write_bytes(dir / "ru_vek.dat.bak.tmp", bytes(size, 'T'));
        ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
        EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
        EXPECT_EQ(file("ru_vek.dat"), patched(original.content, name_at, replacement));
        EXPECT_EQ(names_in(dir.path()), all_three);
    }
}

// Archives that are damaged, refused with or without a backup beside them:
// patching one would copy it over the backup, perhaps the only original.
struct damage {
    const char* what;
    bytes archive;
    bytes backup; // empty: none
};

void PrintTo(const damage& c, std::ostream* os)
{
    *os << c.what;
}

void put_le32(bytes& b, std::size_t at, std::size_t value)
{
    for (std::size_t k = 0; k < 4; ++k)
        b[at + k] = static_cast<unsigned char>(value >> (8 * k));
}

std::vector<damage> damaged_archives()
{
    const archive a = sample_archive();
    const std::size_t p = a.name_at[1], size = a.content.size();
    const bytes png = sample_replacement();
    const bytes once = patched(a.content, p, png);

    bytes past_end = a.content;
    put_le32(past_end, p + 17, size - 4);
    bytes at_backup_length = a.content;
    put_le32(at_backup_length, p + 17, size);
    // The first match is the one inside the longer name, where the bytes
    // behind it are the rest of that name.
    const bytes orig_first =
        make_archive({{"old/STG_Player01.png.orig", to_bytes("abc")}, {"STG_Player01.png", to_bytes("def")}})
            .content;

    // A patch of the backup as a power cut can leave it: full length, with
    // some of its blocks not what was written.
    bytes zero_block = once, flipped = once, stale = once, zero_tail = once;
    std::fill(zero_block.begin() + 4, zero_block.begin() + 20, 0);
    flipped[size - 3] ^= 0x01;
    std::copy(once.begin(), once.begin() + 8, stale.begin() + static_cast<std::ptrdiff_t>(p + 30));
    std::fill(zero_tail.begin() + static_cast<std::ptrdiff_t>(size), zero_tail.end(), 0);
    bytes fields_zeroed = once;
    std::fill(fields_zeroed.begin() + static_cast<std::ptrdiff_t>(p + 17),
              fields_zeroed.begin() + static_cast<std::ptrdiff_t>(p + 25), 0);
    put_le32(fields_zeroed, p + 17, size);
    put_le32(fields_zeroed, p + 21, png.size());
    bytes name_spoiled = once;
    name_spoiled[p - 1] ^= 0x20;

    return {
        {"entry past the end, no backup", past_end, {}},
        {"entry past the end, an unrelated backup", past_end, bytes(40, 'Z')},
        {"entry past the end, a backup of the offset's length", at_backup_length, a.content},
        {"first match inside a longer name pointing past the end", orig_first, {}},
        {"patch of the backup with a zero block", zero_block, a.content},
        {"patch of the backup with one byte flipped", flipped, a.content},
        {"patch of the backup with a stale block", stale, a.content},
        {"patch of the backup with a zero tail", zero_tail, a.content},
        {"patch of the backup with a byte before the entry changed", name_spoiled, a.content},
    };
}

class damaged : public folder, public testing::WithParamInterface<damage> {};

TEST_P(damaged, is_refused_and_every_file_kept)
{
    const damage& c = GetParam();
    lay_out(c.archive, replacement);
    if (!c.backup.empty())
        write_bytes(dir / "ru_vek.dat.bak", c.backup);
    const std::vector<std::string> before = snapshot(dir.path());
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(archives, damaged, testing::ValuesIn(damaged_archives()),
                         [](const testing::TestParamInfo<damage>& p) { return case_name(p.param.what); });

// A faithful patch of the backup, with another picture of the same length in
// ru.png: its last bytes are not that picture, and a patch whose appended
// bytes were lost cannot be told from it, so it is refused.
TEST_F(folder, patch_with_another_picture_of_the_same_length_is_refused)
{
    const bytes once = patched(original.content, name_at, replacement);
    bytes other = replacement;
    other[5] ^= 0x40;
    lay_out(once, other);
    write_bytes(dir / "ru_vek.dat.bak", original.content);
    const std::vector<std::string> before = snapshot(dir.path());
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
}

// An archive whose rewrite stopped part way, beside the whole backup that the
// same run wrote: the first `kept` bytes of the patched archive. A second run
// must refuse it and leave both files as they are, or the backup, the only
// whole original left, would be replaced by the torn archive.
struct torn {
    std::string what;
    bytes original;
    std::size_t name_at;
    std::size_t kept;
};

void PrintTo(const torn& c, std::ostream* os)
{
    *os << c.what;
}

// The directory near the archive's end, behind the members' data and before
// a few bytes of padding.
archive directory_last()
{
    archive a;
    a.content = literal("RVK1\2\0\0\0title-data....PNG-old-player-bytes");
    const bytes entries = literal("title.png\0\x08\0\0\0\x0a\0\0\0"
                                  "STG_Player01.png\0\x16\0\0\0\x14\0\0\0\0\0\0");
    a.name_at = {a.content.size(), a.content.size() + 18};
    a.content.insert(a.content.end(), entries.begin(), entries.end());
    return a;
}

std::vector<torn> torn_archives()
{
    const std::size_t r = sample_replacement().size();
    std::vector<torn> cases;
    const std::pair<const char*, archive> layouts[] = {{"directory first", sample_archive()},
                                                       {"directory last", directory_last()}};
    for (const auto& [layout, a] : layouts) {
        const std::size_t size = a.content.size(), p = a.name_at[1];
        const std::pair<const char*, std::size_t> tears[] = {
            {"empty", 0},
            {"one byte", 1},
            {"inside the name", p + 8},
            {"inside the fields", p + 20},
            {"right after the entry", p + 25},
            {"half the archive", size / 2},
            {"one byte short of the archive", size - 1},
            {"the archive's length", size},
            {"one byte of the picture", size + 1},
            {"half the picture", size + r / 2},
            {"one byte short", size + r - 1},
        };
        for (const auto& [tear, kept] : tears)
            cases.push_back({std::string(layout) + ", " + tear, a.content, p, kept});
    }
    return cases;
}

class torn_archive : public folder, public testing::WithParamInterface<torn> {};

TEST_P(torn_archive, beside_its_backup_is_refused_and_both_are_kept)
{
    const torn& c = GetParam();
    const bytes whole = patched(c.original, c.name_at, replacement);
    const bytes left(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.kept));
    lay_out(left, replacement);
    write_bytes(dir / "ru_vek.dat.bak", c.original);
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_EQ(file("ru_vek.dat"), left);
    EXPECT_EQ(file("ru_vek.dat.bak"), c.original);
    EXPECT_EQ(names_in(dir.path()), all_three);
}

INSTANTIATE_TEST_SUITE_P(tears, torn_archive, testing::ValuesIn(torn_archives()),
                         [](const testing::TestParamInfo<torn>& p) { return case_name(p.param.what); });

} // namespace
