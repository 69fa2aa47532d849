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
    EXPECT_TRUE(says(r, "ru_vek.dat is ru_vek.dat.bak with a picture added")) << r.output;
    EXPECT_TRUE(
        says(r, "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk). ru_vek.dat.bak is kept."))
        << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
    EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), original.content);
    EXPECT_EQ(names_in(game), (names{patcher_program, restore_program, "ru.png", "ru_vek.dat",
                                     "ru_vek.dat.bak", run_program}));
    const std::vector<std::string> restored = snapshot(game);
    r = restore(h);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_TRUE(says(r, "ru_vek.dat is already the same as ru_vek.dat.bak")) << r.output;
    EXPECT_TRUE(snapshot(game) == restored);

    // A missing archive is made again; one that is no patch of the backup
    // is replaced all the same, after a word of warning.
    fs::remove(game / "ru_vek.dat");
    h.russian = true;
    r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "Файла ru_vek.dat здесь нет")) << r.output;
    EXPECT_TRUE(says(r, "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске)."))
        << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);

    write_bytes(game / "ru_vek.dat",
                make_archive({{"STG_Player01.png", to_bytes("another version")}}).content);
    h.russian = false;
    r = restore(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, "Note: ru_vek.dat is not ru_vek.dat.bak with a picture added.")) << r.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
}

// A temporary name left linked to the backup, or to a file outside the game
// folder, is cleared, never written through: the backup and that file keep
// every byte, and the restore goes on.
TEST_F(restores, clear_a_link_left_under_the_temporary_name)
{
    temp_dir outside;
    write_bytes(outside / "precious", to_bytes("a file of the player's"));
    for (const fs::path& target : {fs::path("ru_vek.dat.bak"), outside / "precious"}) {
        SCOPED_TRACE("linked to " + target.string());
        ASSERT_EQ(exit_code(run_patcher(game)), 0);
        const bytes backup = read_bytes(game / "ru_vek.dat.bak");
        fs::create_symlink(target, game / "ru_vek.dat.restore.tmp");
        how h;
        h.answers = "1\r\n";
        const run_result r = restore(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), backup);
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), backup);
        EXPECT_EQ(read_bytes(outside / "precious"), to_bytes("a file of the player's"));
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
    EXPECT_TRUE(
        says(r, "Could not put ru_vek.dat.bak back in place of ru_vek.dat, so ru_vek.dat is as it was."))
        << r.output;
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
        const std::string english =
            "This puts ru_vek.dat.bak back as ru_vek.dat. ru_vek.dat.bak itself is kept.\n"
            "ru_vek.dat is damaged: it is cut short, and its entry for STG_Player01.png points past its end. "
            "Putting ru_vek.dat.bak back mends it.\n"
            "Close the game first.\n"
            "Type 1 and press Enter to put ru_vek.dat.bak back; press Enter alone to cancel: \n"
            "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk). ru_vek.dat.bak is kept.\n";
        const std::string russian_text =
            "Программа вернёт ru_vek.dat.bak на место ru_vek.dat. Сам ru_vek.dat.bak останется.\n"
            "ru_vek.dat повреждён: он обрезан, и запись о STG_Player01.png указывает за его конец. Если "
            "вернуть "
            "ru_vek.dat.bak, архив снова станет целым.\n"
            "Сначала закройте игру.\n"
            "Чтобы вернуть ru_vek.dat.bak, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "
            "\n"
            "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске). ru_vek.dat.bak "
            "сохранён.\n";
        EXPECT_TRUE(is_wrapped(russian ? russian_text : english, r.output));
        write_bytes(game / "ru_vek.dat", patched(original.content, name_at, replacement));
    }
}

// The whole exchange when an answer is not understood: the window says so
// and what to type, then takes the next answer, or cancels at the end of
// input.
TEST_F(restores, ask_again_after_an_answer_not_understood)
{
    const std::string english =
        "This puts ru_vek.dat.bak back as ru_vek.dat. ru_vek.dat.bak itself is kept.\n"
        "ru_vek.dat is ru_vek.dat.bak with a picture added: putting the backup back takes that picture out "
        "of the game.\n"
        "Close the game first.\n"
        "Type 1 and press Enter to put ru_vek.dat.bak back; press Enter alone to cancel: \n"
        "That answer was not understood. Type 1 and press Enter, or press Enter alone to cancel: \n";
    const std::string russian_text =
        "Программа вернёт ru_vek.dat.bak на место ru_vek.dat. Сам ru_vek.dat.bak останется.\n"
        "ru_vek.dat — это ru_vek.dat.bak с добавленной картинкой: если вернуть ru_vek.dat.bak на место, из "
        "игры пропадёт только эта картинка.\n"
        "Сначала закройте игру.\n"
        "Чтобы вернуть ru_vek.dat.bak, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: \n"
        "Ответ не распознан. Введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: \n";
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
            std::string expected = russian ? russian_text : english;
            if (then_1)
                expected += russian
                                ? "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске). "
                                  "ru_vek.dat.bak сохранён.\n"
                                : "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk). "
                                  "ru_vek.dat.bak is kept.\n";
            else
                expected += russian ? "Отменено. Ничего не изменено.\n" : "Cancelled. Nothing was changed.\n";
            EXPECT_EQ(exit_code(r), then_1 ? 0 : 1) << r.output;
            EXPECT_TRUE(is_wrapped(expected, r.output));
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
        const std::string tail =
            russian ? "Ответ не распознан. Введите 1 или 2 и нажмите Enter; чтобы отменить, просто нажмите "
                      "Enter: \nОтменено. Ничего не изменено.\n"
                    : "That answer was not understood. Type 1 or 2 and press Enter, or press Enter alone to "
                      "cancel: \nCancelled. Nothing was changed.\n";
        const std::size_t at = r.output.find(russian ? "Ответ не распознан" : "That answer");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_TRUE(is_wrapped(tail, r.output.substr(at)));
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
        EXPECT_TRUE(says(r, "Cancelled. Nothing was changed.")) << r.output;
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
    }
}

} // namespace
