// What the window says after the patcher ran, judged by what is on disk and
// not by the patcher's exit code: a patcher that cannot start, stand-ins that
// lie, the check on disk byte by byte, the faults the suites must catch, and
// the check after the run.
#include "player_harness.hpp"

#include "case_name.hpp"
#include "messages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- A patcher that cannot start ---------------------------------------------

struct unstartable {
    const char* what;
    std::function<void(const fs::path& patcher)> make;
    message said; // after the line that the patch has begun
    bool under_wine;
};

// A patcher that never ran changed nothing: the window says why it could not
// start, in its own words, and ends with 1.
TEST_F(player, patcher_that_cannot_start_changes_nothing)
{
    const unstartable table[] = {
        {"no execute permission",
         [](const fs::path& patcher) {
             fs::permissions(patcher, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
         },
         message::not_started_not_allowed, false},
        {"no program at all",
         [](const fs::path& patcher) {
             write_bytes(patcher, to_bytes("not a program\n"));
             fs::permissions(patcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
         },
         system_row(message::not_started_damaged_windows, message::not_started_damaged), true},
    };
    for (const unstartable& u : table) {
        if (windows && !u.under_wine)
            continue; // Windows runs a file whatever its execute bits
        for (bool russian : {false, true}) {
            SCOPED_TRACE(std::string(u.what) + (russian ? ", Russian" : ""));
            fs::remove_all(game);
            fs::create_directory(game);
            unpack(game);
            put_sample(game);
            u.make(game / patcher_program);
            const std::vector<std::string> before = snapshot(game);
            how h;
            h.russian = russian;
            h.answers = "1\r\n";
            const run_result r = run_window(h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
            const paragraph said = {u.said, {}};
            const std::string from = output_from(r, said);
            ASSERT_FALSE(from.empty()) << r.output;
            EXPECT_TRUE(is_wrapped(text_of(r, {said, {message::nothing_changed, {}}}), from));
        }
    }
}

// ---- A patcher that lies ----------------------------------------------------

struct lie {
    const char* what;
    std::vector<std::pair<std::string, std::string>> variables;
    int status;
    paragraphs told; // what the window must say about the disk (a fill-in left out is any)
    bool russian = false;
    std::vector<message> not_told = {}; // whatever their fill-ins
};

void PrintTo(const lie& l, std::ostream* os)
{
    *os << l.what;
}

// The rows that call ru_vek.dat damaged after a run.
const std::vector<message> calls_it_damaged = {message::archive_changed,
                                               message::archive_changed_at_patched_length,
                                               message::archive_changed_at_old_length};

// Whether the window said that the patch is done, in any of its ways: the
// first line of each is enough.
bool says_done(const run_result& r)
{
    for (message m :
         {message::patch_done_first, message::patch_done_after_putting_back, message::patch_done_on_top})
        if (says(r, first_line(text_of(r, m))))
            return true;
    return false;
}

std::vector<lie> lies()
{
    const paragraph done_but = {windows ? message::stopped_before_done : message::claimed_done, {}};
    const paragraph crash = {system_row(message::abnormal_exit_code, message::abnormal_signal),
                             {{"code", windows ? "0xC0000005" : "11"}}};
    const std::pair<std::string, std::string> crash_variable =
        windows ? std::pair<std::string, std::string>{"STAND_IN_EXIT_CODE", "0xC0000005"}
                : std::pair<std::string, std::string>{"STAND_IN_SIGNAL", "11"};
    const std::vector<std::pair<std::string, std::string>> cut = {{"STAND_IN_EXIT_CODE", "1"},
                                                                  {"STAND_IN_CUT", "40"}};
    // An archive cut to 40 bytes is neither of the lengths it had or would have.
    const paragraph cut_archive = {message::archive_changed, {count_fill("now", 40, byte_noun)}};
    return {
        // Under Windows a patcher ended from outside before it wrote can end
        // with 0, and ours never ends so otherwise.
        {"done without writing",
         {{"STAND_IN_EXIT_CODE", "0"}},
         2,
         {done_but,
          {message::archive_as_before, {}},
          {system_row(message::as_they_were_extract_windows, message::as_they_were_extract), {}}}},
        {"done after the backup alone",
         {{"STAND_IN_EXIT_CODE", "0"}, {"STAND_IN_BACKUP", "1"}},
         2,
         {done_but, {message::archive_as_before, {}}, {message::backup_copy, {}}}},
        // Still a whole archive on its own, as another program may leave it:
        // not what a run makes, but not damaged either.
        {"done with the picture appended but the entry not re-pointed",
         {{"STAND_IN_EXIT_CODE", "0"}, {"STAND_IN_BACKUP", "1"}, {"STAND_IN_APPEND", "1"}},
         2,
         {{message::changed_meanwhile, {}}, {message::archive_other_whole, {}}, {message::backup_copy, {}}},
         false,
         calls_it_damaged},
        {"nothing changed after cutting the archive short",
         cut,
         2,
         {{message::claimed_nothing, {}},
          cut_archive,
          {message::backup_missing, {}},
          {message::advice_no_copy, {}}}},
        {"the same in Russian",
         cut,
         2,
         {{message::claimed_nothing, {}}, cut_archive, {message::backup_missing, {}}},
         true},
        {"a crash", {crash_variable}, 2, {crash, {message::archive_as_before, {}}}},
        // Honest, as a disk that fills up at the new archive leaves it.
        {"a refusal after a whole new backup",
         {{"STAND_IN_EXIT_CODE", "1"}, {"STAND_IN_BACKUP", "1"}},
         1,
         {{message::refused_backup_made, {}}},
         false,
         {message::nothing_changed}},
        // The one honest stand-in: a refusal that the disk confirms.
        {"a refusal that changed nothing",
         {{"STAND_IN_EXIT_CODE", "1"}},
         1,
         {{message::refused, {}}, {message::nothing_changed, {}}}},
    };
}

class stand_in : public player, public testing::WithParamInterface<lie> {};

// Only a check on disk that passes may say that it is done or that nothing
// was changed; anything else is 2, with what is on disk and what to do.
TEST_P(stand_in, is_judged_by_the_disk_not_its_exit_code)
{
    const lie& l = GetParam();
    unpack(game, with::stand_in);
    put_sample(game);
    how h;
    h.answers = "1\r\n";
    h.russian = l.russian;
    h.variables = l.variables;
    const run_result r = run_window(h);
    EXPECT_TRUE(fs::exists(game / "stand-in ran"));
    EXPECT_EQ(exit_code(r), l.status) << r.output;
    for (const paragraph& p : l.told)
        EXPECT_TRUE(says_any(r, p.key, p.fills)) << row_of(p.key).key << " in:\n" << r.output;
    for (message m : l.not_told)
        EXPECT_FALSE(says_any(r, m)) << row_of(m).key << " in:\n" << r.output;
    EXPECT_FALSE(says_done(r)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(lies, stand_in, testing::ValuesIn(lies()),
                         [](const testing::TestParamInfo<lie>& p) { return case_name(p.param.what); });

// The player chose to put the backup back first; the patcher then refused.
// The window says what did change, not that nothing did.
TEST_F(player, a_refusal_after_putting_the_backup_back_says_that_it_was_put_back)
{
    unpack(game, with::stand_in);
    lay_out(game, patched(original.content, name_at, replacement), replacement);
    write_bytes(game / "ru_vek.dat.bak", original.content);
    how h;
    h.answers = "1\r\n";
    h.variables = {{"STAND_IN_EXIT_CODE", "1"}};
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(
        says(r, text_of(r, message::only_put_back) + "\n" + text_of(r, message::refused_backup_fresh)))
        << r.output;
    EXPECT_FALSE(says(r, message::nothing_changed)) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
}

// A file the check after the run cannot read (the game started meanwhile) is
// one it cannot judge: never called damaged, and the advice is to look again.
TEST(texts, a_file_the_check_cannot_read_is_never_called_damaged)
{
    patch_input input;
    input.archive = {true, 1000, 1};
    input.picture = {true, 10, 2};
    disk_after after;
    after.archive = archive_after::unreadable;
    after.backup = backup_after::copy_of_archive;
    after.archive_length = 1010;
    window english;
    english.program = "run_archive_patcher";
    window russian = english;
    russian.russian = true;
    const paragraphs said = {
        {message::archive_unreadable, {}}, {message::backup_copy, {}}, {message::advice_check_again, {}}};
    EXPECT_EQ(disk_text(english, after, input), render(english, said));
    EXPECT_EQ(disk_text(russian, after, input), render(russian, said));
}

// ---- The check on disk, byte by byte ----------------------------------------

// What the stand-in leaves of a run: the archive patched or as it was, and
// one of the two files with one byte changed, or a byte shorter or longer.
struct left_fault {
    std::string what;
    bool patch = true;      // the archive patched, as the stand-in claims (0), else as it was (1)
    bool in_backup = false; // the fault is in the backup, not the archive
    std::int64_t at = -1;   // the byte changed
    int length_change = 0;  // in place of a changed byte
};

// The window reads every file in 1 MiB chunks, and the patched archive's two
// parts as two digests, so the changed bytes stand at each edge of those.
std::vector<left_fault> faults_left(std::int64_t a, std::int64_t total, std::int64_t fields_at)
{
    std::vector<left_fault> all = {
        {"a patched archive one byte short", true, false, -1, -1},
        {"a patched archive one byte long", true, false, -1, 1},
        {"an archive as it was, one byte short", false, false, -1, -1},
        {"an archive as it was, one byte long", false, false, -1, 1},
        {"a backup one byte short", true, true, -1, -1},
        {"a backup one byte long", true, true, -1, 1},
        {"the new offset field", true, false, fields_at},
        {"the new length field's last byte", true, false, fields_at + 7},
    };
    for (std::int64_t at : {std::int64_t{0}, mib - 1, mib, mib + 1, 2 * mib - 1, 2 * mib, a - 1, a,
                            a + mib - 1, a + mib, total - 1})
        all.push_back({"the patched archive's byte " + std::to_string(at), true, false, at});
    for (std::int64_t at : {std::int64_t{0}, mib - 1, mib, 2 * mib, a - 1}) {
        all.push_back({"the unchanged archive's byte " + std::to_string(at), false, false, at});
        all.push_back({"the backup's byte " + std::to_string(at), true, true, at});
    }
    return all;
}

void apply(const left_fault& f, bytes& b)
{
    if (f.at >= 0)
        b[static_cast<std::size_t>(f.at)] ^= 0x01;
    else if (f.length_change < 0)
        b.pop_back();
    else
        b.push_back(0);
}

// The check after the patcher passes only what a complete run leaves, byte
// for byte: one byte changed anywhere, or one too few or too many, is 2 with
// the file named that is not as it should be.
TEST_F(player, check_on_disk_catches_one_byte_anywhere)
{
    unpack(game, with::stand_in);
    bytes png = png_header(16, 16);
    const bytes rest = noise(static_cast<std::size_t>(mib + mib / 2), 7);
    png.insert(png.end(), rest.begin(), rest.end());
    const archive big =
        make_archive({{"STG_Player01.png", png_header(16, 16)},
                      {"bgm/stage1.ogg", noise(static_cast<std::size_t>(2 * mib + mib / 2), 3)}});
    name_at = big.name_at[0];
    const bytes good = patched(big.content, name_at, png);
    const auto a = static_cast<std::int64_t>(big.content.size());
    const auto total = static_cast<std::int64_t>(good.size());
    ASSERT_GT(a, 2 * mib + 1);
    ASSERT_GT(total - a, mib + 1);

    std::vector<left_fault> cases = {{"nothing: a complete run"}};
    for (const left_fault& f : faults_left(a, total, static_cast<std::int64_t>(name_at) + 17))
        cases.push_back(f);
    for (const left_fault& f : cases) {
        SCOPED_TRACE(f.what);
        lay_out(game, big.content, png);
        fs::remove(game / "ru_vek.dat.bak");
        bytes archive_left = f.patch ? good : big.content, backup_left = big.content;
        const bool faulty = f.at >= 0 || f.length_change != 0;
        if (faulty)
            apply(f, f.in_backup ? backup_left : archive_left);
        write_bytes(game / "ru_vek.dat.left", archive_left);
        write_bytes(game / "ru_vek.dat.bak.left", backup_left);
        how h;
        h.answers = "1\r\n";
        h.variables = {{"STAND_IN_LEAVE", "1"}, {"STAND_IN_EXIT_CODE", f.patch ? "0" : "1"}};
        const run_result r = run_window(h);
        ASSERT_TRUE(fs::exists(game / "stand-in ran")) << r.output;
        ASSERT_EQ(read_bytes(game / "ru_vek.dat"), archive_left);
        if (!faulty) {
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
            continue;
        }
        EXPECT_EQ(exit_code(r), 2) << r.output;
        EXPECT_FALSE(says_done(r)) << r.output;
        // An archive still whole on its own that is not what a run makes (the
        // archive as it was with a byte changed, or the patch with one more)
        // was written by another program, and is told as such.
        const bool whole_left = !f.in_backup && (!f.patch || f.length_change > 0);
        if (f.in_backup) {
            EXPECT_TRUE(says(r, message::archive_patched)) << r.output;
            EXPECT_TRUE(says(r, message::backup_changed)) << r.output;
        } else if (whole_left) {
            EXPECT_TRUE(says(r, message::archive_other_whole)) << r.output;
            EXPECT_TRUE(says(r, message::backup_copy)) << r.output;
            for (message m : calls_it_damaged)
                EXPECT_FALSE(says_any(r, m)) << row_of(m).key << " in:\n" << r.output;
        } else {
            // Damaged at the patched length, it is told so in words; at
            // another, with the three lengths.
            const auto now = static_cast<std::int64_t>(archive_left.size());
            const fill_in now_fill = count_fill("now", now, byte_noun);
            const paragraph damaged = now == total
                                          ? paragraph{message::archive_changed_at_patched_length, {now_fill}}
                                          : paragraph{message::archive_changed,
                                                      {now_fill, count_fill("before", a, byte_noun),
                                                       count_fill("patched", total, byte_noun)}};
            EXPECT_TRUE(says(r, damaged.key, damaged.fills)) << r.output;
            EXPECT_TRUE(says(r, message::backup_copy)) << r.output;
        }
    }
}

// ---- Faults the suites must catch ------------------------------------------

// Every complete run writes a new backup, a copy of the archive it patched. A
// patcher that skips it and says 0 has left a backup older than the run
// believes (one picture older, after a patch on top): only a backup that is a
// copy of the archive as it was may be called done.
TEST_F(player, a_patch_that_kept_the_older_backup_is_not_done)
{
    const bytes once = patched(original.content, name_at, replacement);
    const bytes unlike = make_archive({{"STG_Player01.png", to_bytes("another version")}}).content;
    const struct {
        const char* what;
        const bytes &archive, &backup;
        const char* answer;
        bool russian;
    } cases[] = {
        {"a patch on top", once, original.content, "2", false},
        {"a patch on top, in Russian", once, original.content, "2", true},
        {"a first patch beside an unlike backup", original.content, unlike, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool russian = c.russian;
        fs::remove_all(game);
        fs::create_directory(game);
        unpack(game, with::stand_in);
        lay_out(game, c.archive, replacement);
        write_bytes(game / "ru_vek.dat.bak", c.backup);
        write_bytes(game / "ru_vek.dat.left", patched(c.archive, name_at, replacement));
        how h;
        h.russian = russian;
        h.answers = std::string(c.answer) + "\r\n";
        h.variables = {{"STAND_IN_LEAVE", "1"}, {"STAND_IN_EXIT_CODE", "0"}};
        const run_result r = run_window(h);
        ASSERT_TRUE(fs::exists(game / "stand-in ran")) << r.output;
        EXPECT_EQ(exit_code(r), 2) << r.output;
        const paragraphs expected = {{message::claimed_done, {}},
                                     {message::archive_patched, {}},
                                     {message::backup_as_before, {}},
                                     {message::advice_patched_no_copy, {}}};
        const std::string from = output_from(r, expected.front());
        EXPECT_FALSE(from.empty()) << r.output;
        if (!from.empty()) {
            EXPECT_TRUE(is_wrapped(text_of(r, expected), from));
        }
        EXPECT_FALSE(says_done(r)) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), c.backup);
    }
}

// The copy of the backup put in place is read back whole and compared with
// the backup before either program says that it is back: a byte that changed
// on disk meanwhile (a failing disk, another program writing the archive) is
// told as such, never as done. The length alone would not show it.
TEST_F(player, a_backup_put_back_is_compared_with_the_backup_on_disk)
{
    if (windows)
        GTEST_SKIP() << "wine's server renames the file, out of strace's sight";
    if (strace_missing())
        GTEST_SKIP() << "needs strace";
    const bytes once = patched(original.content, name_at, replacement);
    const struct {
        std::string program;
        bool russian;
    } cases[] = {{restore_program, false}, {restore_program, true}, {run_program, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (c.russian ? ", Russian" : ""));
        fs::remove_all(game);
        fs::create_directory(game);
        unpack(game, with::stand_in);
        lay_out(game, once, replacement);
        write_bytes(game / "ru_vek.dat.bak", original.content);
        const fs::path answers = elsewhere / "answers";
        write_bytes(answers, to_bytes("1\r\n"));
        how h;
        h.russian = c.russian;
        // Each rename is held once it is done: time to change the file put in
        // place before the program reads it back.
        child_process run(
            elsewhere,
            with_calls_held("rename,renameat,renameat2", 1500000, true, {(game / c.program).string()}),
            set_up_for(h, [=] {
                const int fd = open(answers.c_str(), O_RDONLY);
                if (fd < 0 || dup2(fd, 0) < 0)
                    _exit(127);
            }));
        ASSERT_TRUE(wait_until([&] {
            std::error_code ec;
            return fs::file_size(game / "ru_vek.dat", ec) == original.content.size();
        })) << "the backup was never put in place";
        bytes spoiled = original.content;
        spoiled[spoiled.size() / 2] ^= 0x01;
        write_bytes(game / "ru_vek.dat", spoiled);
        const run_result r = spoken(run.wait(), h, c.program);
        EXPECT_EQ(exit_code(r), 2) << r.output;
        EXPECT_FALSE(fs::exists(game / "stand-in ran")) << r.output;
        const paragraph wrong = {message::backup_put_back_wrong, {}};
        const std::string from = output_from(r, wrong);
        ASSERT_FALSE(from.empty()) << r.output;
        EXPECT_TRUE(is_wrapped(text_of(r, {wrong}), from));
        EXPECT_FALSE(says_done(r) || says(r, message::restore_done) || says(r, message::restored_first))
            << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
        fs::remove(answers);
    }
}

// The window's own output is checked: messages lost to a full disk behind a
// redirection are told on the error stream at the end. The exit status stays
// the files' own, here a patch and a restore, both checked on disk.
TEST_F(player, messages_that_cannot_be_written_are_told_on_the_error_stream)
{
    unpack(game);
    put_sample(game);
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.limits = [] {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0)
                _exit(127);
        };
        run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(is_wrapped(text_of(r, {{message::output_lost, {}}}), r.output));
        expect_patched(game, original.content, replacement);
        r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(is_wrapped(text_of(r, {{message::output_lost, {}}}), r.output));
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    }
}

// ---- The check after the run ---------------------------------------------------

// Writes four bytes into the middle of a file in place, then puts its
// last-write time back: its length, time and first and last 64 KiB are as
// they were, and so is its identity.
void change_middle_unseen(const fs::path& path)
{
    struct stat was {};
    ASSERT_EQ(stat(path.c_str(), &was), 0);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const unsigned char four[4] = {0xde, 0xad, 0xbe, 0xef};
    const off_t middle = was.st_size / 2;
    ASSERT_EQ(pwrite(fd, four, 4, middle), 4);
    ASSERT_EQ(close(fd), 0);
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bytes with_middle_changed(bytes b)
{
    const unsigned char four[4] = {0xde, 0xad, 0xbe, 0xef};
    std::copy(four, four + 4, b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2));
    return b;
}

// An archive larger than the two 64 KiB ends of its mark, and than the
// checks' chunks, so that a terminal sees each file on the status line.
archive archive_with_a_middle()
{
    return make_archive({{"STG_Player01.png", png_header(16, 16)},
                         {"bgm/stage1.ogg", noise(static_cast<std::size_t>(3 * mib), 9)}});
}

// The notes of the window's run, after its question and after the patch:
// none is said where nothing is to note.
const std::vector<message> notes = {message::patched_without_backup, message::backup_unlike_archive,
                                    message::archive_changed_note, message::picture_changed_note};

bool says_a_note(const run_result& r)
{
    return std::any_of(notes.begin(), notes.end(), [&](message m) { return says_any(r, m); });
}

// The rows that call ru_vek.dat damaged after a run, or send the player to
// reinstall the game.
std::vector<message> damage_told()
{
    std::vector<message> all = calls_it_damaged;
    all.insert(all.end(), {message::advice_no_copy, message::advice_no_copy_missing});
    return all;
}

// A change in place while the question is on screen, its last-write time put
// back, keeps the file's identity, length, time and ends, but not its change
// time, which no other program can put back: the files are judged and asked
// about again, and the patch is made of the file as it is now.
TEST_F(player, a_change_in_place_during_the_question_is_seen_by_its_change_time)
{
    unpack(game);
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    const bytes png = png_header(16, 16);
    const bytes changed = with_middle_changed(big.content);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        lay_out(game, big.content, png);
        fs::remove(game / "ru_vek.dat.bak");
        how h;
        h.russian = russian;
        h.answers = "1\r\n1\r\n";
        h.while_asking = [&] { change_middle_unseen(game / "ru_vek.dat"); };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, message::files_changed)) << r.output;
        EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
        EXPECT_FALSE(says_a_note(r)) << r.output;
        expect_patched(game, changed, png);
    }
}

// A change that the marks miss, made after the window's answer and before the
// patcher reads the files (on a disk that keeps no change time, during the
// question too): the patch goes ahead on the changed file and is whole, the
// backup the very file it replaced. The window says so, says that the file
// changed, and never calls it damaged.
TEST_F(player, a_change_the_marks_miss_is_told_as_a_change_not_as_damage)
{
    unpack(game, with::stand_in);
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    bytes large_png = png_header(16, 16);
    const bytes pixels = noise(static_cast<std::size_t>(mib / 2), 4);
    large_png.insert(large_png.end(), pixels.begin(), pixels.end());
    const struct {
        const char* file;
        message note;
    } cases[] = {{"ru_vek.dat", message::archive_changed_note}, {"ru.png", message::picture_changed_note}};
    for (const auto& c : cases) {
        const bool archive_changed = std::string(c.file) == "ru_vek.dat";
        const bytes archive_now = archive_changed ? with_middle_changed(big.content) : big.content;
        const bytes png_now = archive_changed ? large_png : with_middle_changed(large_png);
        for (bool russian : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (russian ? ", Russian" : ""));
            lay_out(game, big.content, large_png);
            fs::remove(game / "ru_vek.dat.bak");
            write_bytes(game / "ru_vek.dat.left", patched(archive_now, name_at, png_now));
            how h;
            h.russian = russian;
            h.answers = "1\r\n";
            h.variables = {
                {"STAND_IN_CHANGE_FIRST", c.file}, {"STAND_IN_LINK", "1"}, {"STAND_IN_LEAVE", "1"}};
            const run_result r = run_window(h);
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, text_of(r, message::patch_done_first) + "\n" + text_of(r, c.note)))
                << r.output;
            for (message m : damage_told())
                EXPECT_FALSE(says_any(r, m)) << row_of(m).key << " in:\n" << r.output;
            // One note, once.
            EXPECT_EQ(count_of(one_line(r.output), one_line(text_of(r, c.note))), 1u) << r.output;
            for (message m : notes) {
                if (m != c.note) {
                    EXPECT_FALSE(says_any(r, m)) << row_of(m).key << " in:\n" << r.output;
                }
            }
            expect_patched(game, archive_now, png_now);
        }
    }
}

// A whole archive that another program changed in place, its time put back,
// after the window read it, beside a patcher that ended with 1 and touched
// nothing: judged on its own, it is a whole archive that is not the one read,
// told as a change, with or without a backup beside it; never called
// damaged, and no advice to put a backup back over the other program's
// change.
TEST_F(player, a_whole_archive_changed_after_the_window_read_it_is_not_called_damaged)
{
    unpack(game, with::stand_in);
    const archive big = archive_with_a_middle();
    const bytes png = png_header(16, 16);
    for (bool with_backup : {false, true}) {
        for (bool in_russian : {false, true}) {
            SCOPED_TRACE(std::string(with_backup ? "a backup beside it" : "no backup") +
                         (in_russian ? ", Russian" : ""));
            lay_out(game, big.content, png);
            fs::remove(game / "ru_vek.dat.bak");
            if (with_backup)
                write_bytes(game / "ru_vek.dat.bak", big.content);
            how h;
            h.russian = in_russian;
            h.answers = "1\r\n";
            h.variables = {{"STAND_IN_CHANGE_FIRST", "ru_vek.dat"}, {"STAND_IN_EXIT_CODE", "1"}};
            const run_result r = run_window(h);
            EXPECT_EQ(exit_code(r), 2) << r.output;
            const paragraphs expected = {{message::changed_meanwhile, {}},
                                         {message::archive_other_whole, {}},
                                         {with_backup ? message::backup_copy : message::backup_missing, {}},
                                         {message::advice_check_again, {}}};
            const std::string from = output_from(r, expected.front());
            ASSERT_FALSE(from.empty()) << r.output;
            EXPECT_TRUE(is_wrapped(text_of(r, expected), from));
            EXPECT_EQ(read_bytes(game / "ru_vek.dat"), with_middle_changed(big.content));
            EXPECT_EQ(fs::exists(game / "ru_vek.dat.bak"), with_backup);
        }
    }
}

// A file put in place of the archive under its name, with the same length,
// time and ends: its identity tells it, before the patch, and the question
// is asked again for it.
TEST_F(player, a_file_replaced_under_the_same_name_is_seen_before_the_patch)
{
    unpack(game);
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    const bytes changed = with_middle_changed(big.content);
    const bytes png = png_header(16, 16);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        lay_out(game, big.content, png);
        fs::remove(game / "ru_vek.dat.bak");
        how h;
        h.russian = russian;
        h.answers = "1\r\n1\r\n";
        h.while_asking = [&] {
            const fs::path archive = game / "ru_vek.dat", other = game / "ru_vek.dat.other";
            struct stat was {};
            ASSERT_EQ(stat(archive.c_str(), &was), 0);
            write_bytes(other, changed);
            const timespec times[2] = {was.st_atim, was.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
            fs::rename(other, archive);
        };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, message::files_changed)) << r.output;
        EXPECT_FALSE(says(r, message::archive_changed_note)) << r.output;
        EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
        expect_patched(game, changed, png);
    }
}

// A patcher that makes its backup a second name of the old archive leaves
// the very file the window read under the backup's name, with its identity,
// length and last-write time, and so does another program that writes into
// it in place and puts its time back, while the patcher copies the archive
// or just after it ends. Only the backup's bytes tell the two apart, so it is
// read in full whatever it is, as is the new archive: a run is done only
// where the disk shows a whole patch over a whole original. On a terminal
// the check's line names each file it reads.
TEST_F(player, a_backup_that_is_the_archive_read_is_judged_by_its_bytes)
{
    unpack(game, with::stand_in);
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    const bytes png = png_header(16, 16);
    const bytes good = patched(big.content, name_at, png);
    bytes wrong = good;
    wrong[big.content.size() + 3] ^= 1;
    const paragraphs backup_changed = {{message::claimed_done, {}},
                                       {message::archive_patched, {}},
                                       {message::backup_changed, {}},
                                       {message::advice_patched_no_copy, {}}};
    struct linked_case {
        const char* what;
        bytes left;
        bool backup_changed; // in place, after the link and the new archive's copy
        bool russian;
        int status;
        paragraphs said;
    };
    const std::vector<linked_case> cases = {
        {"a whole run", good, false, false, 0, {{message::patch_done_first, {}}}},
        {"the picture appended with a byte changed",
         wrong,
         false,
         false,
         2,
         {{message::archive_changed_at_patched_length,
           {count_fill("now", static_cast<std::int64_t>(wrong.size()), byte_noun)}}}},
        {"the backup changed in place", good, true, false, 2, backup_changed},
        {"the backup changed in place, in Russian", good, true, true, 2, backup_changed},
    };
    for (const linked_case& c : cases) {
        for (bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (terminal ? ", on a terminal" : ""));
            if (terminal && (windows || c.russian))
                continue; // wine's console is not the terminal it was started on
            lay_out(game, big.content, png);
            fs::remove(game / "ru_vek.dat.bak");
            write_bytes(game / "ru_vek.dat.left", c.left);
            how h;
            h.answers = "1\n";
            h.russian = c.russian;
            h.variables = {{"STAND_IN_LINK", "1"}, {"STAND_IN_LEAVE", "1"}};
            if (c.backup_changed)
                h.variables.emplace_back("STAND_IN_CHANGE_LAST", "ru_vek.dat.bak");
            const run_result r = on_streams(game, run_program, h, terminal, elsewhere, player_temp);
            EXPECT_EQ(exit_code(r), c.status) << r.output;
            const std::string from = output_from(r, c.said.front());
            ASSERT_FALSE(from.empty()) << r.output;
            if (c.backup_changed) {
                EXPECT_TRUE(is_wrapped(text_of(r, c.said), from));
            } else {
                EXPECT_TRUE(says(r, c.said.front().key, c.said.front().fills)) << r.output;
            }
            EXPECT_FALSE(says_a_note(r)) << r.output;
            if (c.status != 0) {
                EXPECT_FALSE(says_done(r)) << r.output;
            }
            EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"),
                      c.backup_changed ? with_middle_changed(big.content) : big.content);
            EXPECT_EQ(read_bytes(game / "ru_vek.dat"), c.left);
            if (terminal) {
                for (const char* name : {"ru_vek.dat.bak", "ru_vek.dat"})
                    EXPECT_TRUE(says_any(r, message::checking_on_disk, {{"name", name}})) << name << " in:\n"
                                                                                          << r.output;
            }
        }
    }
}

// The same with the patcher itself, whose backup is the old archive under a
// second name, and another program that opens the backup for writing, writes
// into it in place and puts its time back: while the patcher still holds the
// archive against writers (its renames held under strace), or just after it
// ends. In the first, the patcher sees the writer and makes the backup a
// copy first, so the write lands in a file that no name holds, and the run
// is done; in the second nothing keeps the writer out, and the window,
// reading the backup, does not say that it is done.
TEST_F(player, a_backup_written_into_by_another_program_is_done_only_where_it_is_whole)
{
    if (windows)
        GTEST_SKIP() << "the test starts the patcher from a shell script, which a Windows window cannot run";
    const archive big = archive_with_a_middle();
    name_at = big.name_at[0];
    const bytes png = png_header(16, 16);
    const struct {
        const char* what;
        bool while_held;
    } cases[] = {{"just after the patcher ends", false}, {"while the patcher holds the archive", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.while_held && strace_missing())
            GTEST_SKIP() << "needs strace to hold the patcher's renames";
        fs::remove_all(game);
        fs::create_directory(game);
        unpack(game, with::nothing);
        // The patcher under strace, each rename held for a second and a half
        // once it is done; or the patcher, and then a wait until the test has
        // written into the backup, before its status is passed on.
        std::string script = "#!/bin/sh\n";
        if (c.while_held) {
            script += "exec";
            for (const std::string& word :
                 with_calls_held("rename,renameat,renameat2", 1500000, true, patcher_words()))
                script += " '" + word + "'";
            script += "\n";
        } else {
            script += "'" + patcher_words().back() +
                      "'\nstatus=$?\n: > 'patcher ended'\n"
                      "while [ ! -e 'backup changed' ]; do sleep 0.05; done\nexit $status\n";
        }
        write_bytes(game / patcher_program, to_bytes(script));
        fs::permissions(game / patcher_program, fs::perms::owner_all);
        lay_out(game, big.content, png);
        struct stat was {};
        ASSERT_EQ(stat((game / "ru_vek.dat").c_str(), &was), 0);
        const fs::path answers = elsewhere / "answers";
        write_bytes(answers, to_bytes("1\r\n"));
        child_process run(elsewhere, words_for(game, run_program), set_up_for(how{}, [=] {
                              const int fd = open(answers.c_str(), O_RDONLY);
                              if (fd < 0 || dup2(fd, 0) < 0)
                                  _exit(127);
                          }));
        ASSERT_TRUE(wait_until([&] {
            struct stat now {};
            return (c.while_held || fs::exists(game / "patcher ended")) &&
                   stat((game / "ru_vek.dat.bak").c_str(), &now) == 0 && now.st_ino == was.st_ino;
        })) << "the backup never became the old archive";
        change_middle_unseen(game / "ru_vek.dat.bak");
        write_bytes(game / "backup changed", {});
        const run_result r = spoken(run.wait(), how{}, run_program);
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), patched(big.content, name_at, png));
        if (c.while_held) {
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
            EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), big.content);
            continue;
        }
        EXPECT_EQ(exit_code(r), 2) << r.output;
        EXPECT_FALSE(says_done(r)) << r.output;
        EXPECT_TRUE(
            says(r, text_of(r, message::archive_patched) + "\n" + text_of(r, message::backup_changed)))
            << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), with_middle_changed(big.content));
    }
}

} // namespace
