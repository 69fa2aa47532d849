// restore_archive: the backup put back and kept, a run that fails part way,
// an archive cut short mended, and its question.
#include "player_harness.hpp"

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// ---- Restores ---------------------------------------------------------------

class restores : public player {
  protected:
    // Each case starts from a folder patched once by the real patcher: ru_vek.dat is the sample
    // with the picture appended, and ru_vek.dat.bak is the untouched original. The base SetUp has
    // to come first, because it makes the game folder that unpack copies the programs into. If the
    // patcher fails, the fatal assertion in SetUp keeps the case's body from running on a folder
    // that was never patched.
    void SetUp() override
    {
        player::SetUp();
        unpack(game);
        put_sample(game);
        ASSERT_EQ(exit_code(run_patcher(game)), 0);
    }
};

TEST_F(restores, put_the_backup_back_and_keep_it)
{
    how h;
    h.answers = "1\r\n";
    run_result r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::patch_of_backup)) << r.output;
    EXPECT_TRUE(says(r, message::restore_done)) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
    EXPECT_EQ(names_in(game), (names{patcher_program, restore_program, "ru.png", "ru_vek.dat",
                                     "ru_vek.dat.bak", run_program}));
    const std::vector<std::string> restored = snapshot(game);
    r = restore(h);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(says(r, message::already_the_backup)) << r.output;
    EXPECT_TRUE(snapshot(game) == restored);

    // A missing archive is made again; one that is no patch of the backup
    // is replaced all the same, after a word of warning.
    fs::remove(game / "ru_vek.dat");
    h.russian = true;
    r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::archive_made_again)) << r.output;
    EXPECT_TRUE(says(r, message::restore_done)) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);

    write_bytes(game / "ru_vek.dat",
                make_archive({{"STG_Player01.png", to_bytes("another version")}}).content);
    h.russian = false;
    r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::other_archive)) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
}

// A temporary name left linked to the backup, or to a file outside the game
// folder, is cleared, never written through: the backup and that file keep
// every byte, and the restore goes on.
TEST_F(restores, clear_a_link_left_under_the_temporary_name)
{
    temp_dir outside;
    write_bytes(outside / "precious", to_bytes("a file of the player's"));
    // The first target is a relative path, which a symlink resolves from its own folder, so it
    // names the backup inside the game folder.
    for (const fs::path& target : {fs::path("ru_vek.dat.bak"), outside / "precious"}) {
        SCOPED_TRACE("linked to " + target.string());
        // Patched anew on each pass: the restore of the pass before left the archive equal to its
        // backup, and a restore would then refuse with 1.
        ASSERT_EQ(exit_code(run_patcher(game)), 0);
        // Read from disk instead of taken from original.content, because the patcher saves the
        // archive it starts from. On the first pass SetUp has already patched that archive, so
        // this backup holds a picture too.
        const bytes backup = read_bytes(game / "ru_vek.dat.bak");
        fs::create_symlink(target, game / "ru_vek.dat.restore.tmp");
        how h;
        h.answers = "1\r\n";
        const run_result r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), backup);
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), backup);
        EXPECT_EQ(read_bytes(outside / "precious"), to_bytes("a file of the player's"));
        // symlink_status looks at the link itself. A plain exists would follow it, and would miss
        // a link left behind whose target is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(game / "ru_vek.dat.restore.tmp")));
    }
}

// A copy that cannot be finished, here for a file size limit that the backup
// is over, leaves the archive as it was and no temporary file.
TEST_F(restores, that_fail_part_way_leave_the_archive_as_it_was)
{
    if (windows)
        GTEST_SKIP() << "wine gives no way to limit the size of the files a program writes";
    // Larger than the limit; the window's own output stays well within it.
    write_bytes(
        game / "ru_vek.dat.bak",
        make_archive({{"STG_Player01.png", replacement}, {"bgm/stage2.ogg", bytes(100000, 0x4f)}}).content);
    const std::vector<std::string> before = snapshot(game);
    const rlim_t limit = 50000;
    how h;
    h.answers = "1\r\n";
    h.limits = [=] {
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
        std::signal(SIGXFSZ, SIG_IGN);
    };
    const run_result r = restore(h);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(says(r, message::backup_not_put_back)) << r.output;
    EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
}

// An archive cut short by a stopped run is named as damaged, and putting
// the backup back mends it; the whole exchange in each language.
TEST_F(restores, mend_an_archive_cut_short)
{
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        bytes cut = read_bytes(game / "ru_vek.dat");
        cut.resize(cut.size() - 5);
        write_bytes(game / "ru_vek.dat", cut);
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        const run_result r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
        EXPECT_TRUE(is_wrapped(text_of(r, {{message::restore_intro, {}},
                                           {message::cut_archive, {}},
                                           {message::restore_question, {}},
                                           {message::restore_done, {}}}),
                               r.output));
        write_bytes(game / "ru_vek.dat", patched(original.content, name_at, replacement));
    }
}

// The whole exchange when an answer is not understood: the window says so
// and what to type, then takes the next answer, or cancels at the end of
// input.
TEST_F(restores, ask_again_after_an_answer_not_understood)
{
    const bytes patched_archive = read_bytes(game / "ru_vek.dat");
    for (bool russian : {false, true}) {
        for (bool then_1 : {true, false}) {
            SCOPED_TRACE(std::string(then_1 ? "then 1" : "then the end") + (russian ? ", Russian" : ""));
            write_bytes(game / "ru_vek.dat", patched_archive);
            const std::vector<std::string> before = snapshot(game);
            how h;
            h.russian = russian;
            h.answers = then_1 ? "да\r\n1\r\n" : "2abc\r\n";
            const run_result r = restore(h);
            const paragraphs expected = {{message::restore_intro, {}},
                                         {message::patch_of_backup, {}},
                                         {message::restore_question, {}},
                                         {message::not_understood_1, {}},
                                         {then_1 ? message::restore_done : message::cancelled, {}}};
            EXPECT_EQ(exit_code(r), then_1 ? 0 : 1) << r.output;
            EXPECT_TRUE(is_wrapped(text_of(r, expected), r.output));
            if (then_1)
                EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
            else
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        }
    }

    // Where two digits are asked, the window names both.
    write_bytes(game / "ru_vek.dat", patched_archive);
    for (bool russian : {false, true}) {
        how h;
        h.russian = russian;
        h.answers = "3\r\n";
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const std::string tail = output_from(r, {message::not_understood_2, {}});
        ASSERT_FALSE(tail.empty()) << r.output;
        EXPECT_TRUE(
            is_wrapped(text_of(r, {{message::not_understood_2, {}}, {message::cancelled, {}}}), tail));
    }
}

TEST_F(restores, cancel_changes_nothing)
{
    const std::vector<std::string> before = snapshot(game);
    for (const char* answer : {"", "\r\n", "2\r\n", "yes\r\n"}) {
        SCOPED_TRACE("typed \"" + std::string(answer) + "\"");
        how h;
        h.answers = answer;
        const run_result r = restore(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(says(r, message::cancelled)) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
}

} // namespace
