// The window's question and the patches it leads to: folders named as players
// name them, the answers typed, a picture of another size, an archive patched
// before, a backup unlike the archive, and files that change while the
// question is on screen.
#include "player_harness.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- Patches ----------------------------------------------------------------

struct good_patch {
    const char* folder;
    bool russian;
};

void PrintTo(const good_patch& p, std::ostream* os)
{
    *os << "\"" << p.folder << "\"" << (p.russian ? " (Russian)" : "");
}

class patches : public player, public testing::WithParamInterface<good_patch> {};

// Folders named as players name them, with what cmd and the C runtime would
// expand or split on, started from another folder; the window's own files
// and the player's are all that is left.
TEST_P(patches, complete_verified_in_any_folder)
{
    const fs::path folder = dir / GetParam().folder;
    fs::create_directory(folder);
    unpack(folder);
    put_sample(folder);
    how h;
    h.russian = GetParam().russian;
    h.answers = "1\r\n";
    const run_result r = start(folder, run_program, h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(folder, original.content, replacement);
    EXPECT_EQ(names_in(folder), (names{patcher_program, restore_program, "ru.png", "ru_vek.dat",
                                       "ru_vek.dat.bak", run_program}));
    EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
    run_result in_other_language = r;
    in_other_language.russian = !r.russian;
    EXPECT_FALSE(says(r, message::press_enter_to_close) ||
                 says(in_other_language, message::press_enter_to_close))
        << "waited on a pipe";
}

INSTANTIATE_TEST_SUITE_P(folders, patches,
                         testing::Values(good_patch{"Game folder", false}, good_patch{"Игры & 100% !", true},
                                         good_patch{"R&D %PATH% !x! 50%", false}),
                         [](const testing::TestParamInfo<good_patch>& p) {
                             return "folder_" + std::to_string(p.index) + (p.param.russian ? "_ru" : "_en");
                         });

// ---- Answers ----------------------------------------------------------------

struct typed {
    const char* what;
    std::string answers;
    int status;          // 0 patched, 1 cancelled
    bool not_understood; // the window said so and asked again
};

// Only 1, with any spaces and tabs around it, patches; Enter alone, blanks
// alone and the end of input cancel; anything else is not understood and
// asked again, here until the input ends. A line of megabytes is read whole.
TEST_F(player, answer_is_1_enter_alone_or_asked_again)
{
    unpack(game);
    const std::string megabytes(5 << 20, 'x');
    const typed table[] = {
        {"nothing, the end of input", "", 1, false},
        {"Enter alone", "\r\n", 1, false},
        {"a bare line end", "\n", 1, false},
        {"blanks alone", " \t \r\n", 1, false},
        {"2 where only 1 is asked", "2\r\n", 1, true},
        {"a letter", "y\r\n", 1, true},
        {"11", "11\r\n", 1, true},
        {"0", "0\r\n", 1, true},
        {"two digits with a space", "1 1\r\n", 1, true},
        {"a digit and letters", "2abc\r\n", 1, true},
        {"Cyrillic", "да\r\n", 1, true},
        {"a line of 5 MiB", megabytes + "\r\n", 1, true},
        {"1 followed by 5 MiB", "1" + megabytes + "\r\n", 1, true},
        {"a space before", " 1\r\n", 0, false},
        {"a tab after", "1\t\r\n", 0, false},
        {"blanks on both sides", "\t 1  \n", 0, false},
        {"1 and 100000 spaces", "1" + std::string(100000, ' ') + "\r\n", 0, false},
        {"not understood, then 1", "2abc\r\n1\r\n", 0, true},
    };
    for (const typed& t : table) {
        SCOPED_TRACE(t.what);
        put_sample(game);
        fs::remove(game / "ru_vek.dat.bak");
        const std::vector<std::string> before = snapshot(game);
        how h;
        h.answers = t.answers;
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), t.status) << r.output;
        EXPECT_EQ(says(r, message::not_understood_1), t.not_understood) << r.output;
        if (t.status == 0) {
            expect_patched(game, original.content, replacement);
            continue;
        }
        EXPECT_TRUE(says(r, message::cancelled)) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
    how h;
    h.russian = true;
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(says(r, message::cancelled)) << r.output;
}

// A picture of another size than the one it replaces is patched only on a
// second yes; the window names both sizes.
TEST_F(player, picture_of_another_size_asks_first)
{
    unpack(game);
    // Not the archive's last member, which would look added by a patch.
    const archive small =
        make_archive({{"STG_Player01.png", png_header(16, 16)}, {"title.png", png_header(640, 480)}});
    const bytes png = png_header(32, 8);
    name_at = small.name_at[0];
    lay_out(game, small.content, png);
    const std::vector<std::string> before = snapshot(game);

    how h;
    h.answers = "\r\n1\r\n";
    run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(says(r, "Your picture is 32 x 8 pixels, but the game's own picture is 16 x 16.")) << r.output;
    EXPECT_TRUE(snapshot(game) == before);

    h.russian = true;
    h.answers = "1\r\n1\r\n";
    r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "Ваша картинка — 32 × 8 пикселей, а оригинальная картинка игры — 16 × 16."))
        << r.output;
    expect_patched(game, small.content, png);

    // Pictures of one size: only the patch is asked.
    fs::remove(game / "ru_vek.dat.bak");
    write_bytes(game / "ru_vek.dat", make_archive({{"STG_Player01.png", png_header(32, 8)}}).content);
    h.russian = false;
    h.answers = "1\r\n";
    r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_FALSE(says(r, "pixels")) << r.output;
}

// Patched before: 1 puts the original back first, so the backup stays the
// original; 2 patches on top, as the patcher alone does, and says plainly
// that the backup is replaced; no answer changes nothing.
TEST_F(player, patched_before_asks_how)
{
    unpack(game);
    bytes second = replacement;
    for (unsigned char c : to_bytes(" and a larger second picture"))
        second.push_back(c);
    const auto patched_once = [&] {
        put_sample(game);
        fs::remove(game / "ru_vek.dat.bak");
        ASSERT_EQ(exit_code(run_patcher(game)), 0);
        write_bytes(game / "ru.png", second);
    };
    const bytes once = patched(original.content, name_at, replacement);

    patched_once();
    how h;
    h.russian = true;
    h.answers = "1\r\n";
    run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::patched_before_question)) << r.output;
    EXPECT_TRUE(says(r, message::patch_done_after_putting_back)) << r.output;
    EXPECT_TRUE(says(r, message::restored_first)) << r.output;
    expect_patched(game, original.content, second);

    patched_once();
    h.russian = false;
    h.answers = "2\r\n";
    r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::patched_before_question)) << r.output;
    EXPECT_TRUE(says(r, message::patch_done_on_top)) << r.output;
    EXPECT_FALSE(says(r, message::patch_done_first)) << r.output;
    expect_patched(game, once, second);

    patched_once();
    const std::vector<std::string> before = snapshot(game);
    for (const char* answer : {"", "3\r\n"}) {
        h.answers = answer;
        r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(says(r, message::cancelled)) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
}

// A backup that is neither a copy of the archive nor the archive less a
// picture (an update of the game, or a damage the judgement cannot see) may
// be the only original: the question says plainly that it is replaced.
TEST_F(player, a_backup_unlike_the_archive_is_named_in_the_question)
{
    unpack(game);
    put_sample(game);
    write_bytes(game / "ru_vek.dat.bak",
                make_archive({{"STG_Player01.png", to_bytes("another version")}}).content);
    const std::vector<std::string> before = snapshot(game);
    for (bool russian : {false, true}) {
        how h;
        h.russian = russian;
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(says(r, message::backup_unlike_archive)) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
    // A backup that is the archive byte for byte loses nothing: no word of it.
    write_bytes(game / "ru_vek.dat.bak", original.content);
    const run_result r = run_window();
    EXPECT_TRUE(is_wrapped(
        text_of(r, {{message::patch_intro, {}}, {message::patch_ask, {}}, {message::cancelled, {}}}),
        r.output));
}

// An answer holds only for the files it was given to: files that change while
// the question is on screen are read and judged again, and asked about again.
TEST_F(player, files_changed_during_the_question_are_judged_again)
{
    unpack(game);
    put_sample(game);
    bytes second = replacement;
    second.push_back(0x42);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        fs::remove(game / "ru_vek.dat.bak");
        write_bytes(game / "ru_vek.dat", original.content);
        write_bytes(game / "ru.png", replacement);
        how h;
        h.russian = russian;
        h.answers = "1\r\n1\r\n";
        h.while_asking = [&] { write_bytes(game / "ru.png", second); };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, message::files_changed)) << r.output;
        expect_patched(game, original.content, second);
    }
}

// The game started while the question is on screen holds its archive, for
// reading alone and sharing only that (Windows), or open for writing and
// sharing everything: the window finds that out before it runs the patcher,
// and says so.
TEST_F(player, a_game_started_during_the_question_stops_the_patch)
{
    unpack(game, with::stand_in);
    put_sample(game);
    const std::vector<std::string> before = snapshot(game);
    for (game_hold hold : {game_hold::reading, game_hold::writing}) {
        SCOPED_TRACE(hold == game_hold::writing ? "open for writing" : "reading");
        if (hold == game_hold::reading && !windows)
            continue; // Linux lets a program write a file that another only reads
        std::unique_ptr<held_file> game_running;
        how h;
        h.answers = "1\r\n";
        h.while_asking = [&] {
            game_running = std::make_unique<held_file>(game, "ru_vek.dat", hold);
            ASSERT_TRUE(game_running->holding());
        };
        const run_result r = run_window(h);
        // Before the game lets the archive go, and may write into it.
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        game_running.reset();
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(says(r, message::held)) << r.output;
        EXPECT_FALSE(says(r, "damaged")) << r.output;
        EXPECT_FALSE(fs::exists(game / "stand-in ran"));
    }
}

} // namespace
