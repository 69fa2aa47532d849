// The patcher as a user starts it: in a folder of fixtures, checking the exit
// status, the output and every byte of every file afterwards.
#include "harness.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using names = std::vector<std::string>;
const names all_three = {"ru.png", "ru_vek.dat", "ru_vek.dat.bak"};

class folder : public testing::Test {
  protected:
    temp_dir dir;
    archive original = sample_archive();
    bytes replacement = sample_replacement();
    std::size_t name_at = original.name_at[1];

    void lay_out(const bytes& dat, const bytes& png)
    {
        write_bytes(dir / "ru_vek.dat", dat);
        write_bytes(dir / "ru.png", png);
    }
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

TEST_F(folder, second_run_appends_again_and_backs_up_the_first_result)
{
    lay_out(original.content, replacement);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    bytes once = file("ru_vek.dat");
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    bytes twice = file("ru_vek.dat");
    EXPECT_EQ(twice, patched(once, name_at, replacement));
    EXPECT_EQ(twice.size(), original.content.size() + 2 * replacement.size());
    EXPECT_EQ(le32_at(twice, name_at + 17), original.content.size() + replacement.size());
    EXPECT_EQ(le32_at(twice, name_at + 21), replacement.size());
    EXPECT_EQ(file("ru_vek.dat.bak"), once);
}

TEST_F(folder, existing_longer_backup_is_replaced_whole)
{
    lay_out(original.content, replacement);
    write_bytes(dir / "ru_vek.dat.bak", bytes(4 * original.content.size(), 'Z'));
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    EXPECT_EQ(file("ru_vek.dat.bak"), original.content);
    EXPECT_EQ(file("ru_vek.dat"), patched(original.content, name_at, replacement));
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

// Archives the run must refuse to rewrite: it fails, the backup it made holds
// the archive, and the archive itself is untouched.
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

TEST_P(refused, leaves_the_archive_untouched)
{
    const refusal& c = GetParam();
    lay_out(c.archive, c.replacement);
    expect_failed_with_nothing_printed(run_patcher(dir.path()));
    EXPECT_EQ(file("ru_vek.dat"), c.archive);
    EXPECT_EQ(file("ru_vek.dat.bak"), c.archive);
    EXPECT_EQ(file("ru.png"), c.replacement);
    EXPECT_EQ(names_in(dir.path()), all_three);
}

INSTANTIATE_TEST_SUITE_P(archives, refused, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<refusal>& p) { return case_name(p.param.what); });

} // namespace
