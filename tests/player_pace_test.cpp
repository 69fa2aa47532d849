// The window at the disk's pace: the progress line on a terminal and none on
// a pipe, the free space a run needs, and restore's progress line.
#include "player_harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- The status line --------------------------------------------------------

// On a terminal the checks before the question and after the patcher show
// how far they have read on one line, rewritten in place and cleared when
// they are done; on a pipe nothing of it is written.
TEST_F(player, progress_shows_on_a_terminal_and_not_on_a_pipe)
{
    unpack(game);
    const archive big = make_archive({{"STG_Player01.png", png_header(16, 16)},
                                      {"bgm/stage1.ogg", noise(static_cast<std::size_t>(3 * mib), 5)}});
    name_at = big.name_at[0];
    const bytes png = png_header(16, 16);
    for (bool russian : {false, true}) {
        for (bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(terminal ? "terminal" : "pipe") + (russian ? ", Russian" : ""));
            if (terminal && windows)
                continue; // wine's console is not the terminal it was started on
            lay_out(game, big.content, png);
            fs::remove(game / "ru_vek.dat.bak");
            how h;
            h.russian = russian;
            h.answers = "1\n";
            const run_result r = on_streams(game, run_program, h, terminal, elsewhere, player_temp);
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
            expect_patched(game, big.content, png);
            const std::string before = lead_of(r, message::reading_files),
                              after = lead_of(r, message::checking_on_disk);
            if (!terminal) {
                EXPECT_FALSE(says(r, before) || says(r, after)) << r.output;
                EXPECT_EQ(count_of(r.output, "\r"), count_of(r.output, "\r\n")) << r.output;
                continue;
            }
            for (const std::string& step : {before, after}) {
                // Every MiB read is a whole percent more, so the line is
                // rewritten several times, on the same line, and the last
                // shows all of it read.
                const std::size_t first = r.output.find(step), last = r.output.rfind(step);
                ASSERT_NE(first, std::string::npos) << r.output;
                EXPECT_GE(count_of(r.output, step), 3u) << r.output;
                const std::size_t end = r.output.find('\n', last);
                const std::string line = r.output.substr(first, end - first);
                EXPECT_EQ(line.find('\n'), std::string::npos) << line;
                EXPECT_NE(line.find(step + "100%"), std::string::npos) << line;
                EXPECT_NE(line.find("ru_vek.dat"), std::string::npos) << line;
                // Cleared: what comes next starts on a line of blanks.
                EXPECT_NE(line.find("\r        "), std::string::npos) << line;
            }
        }
    }
}

// While the patcher runs, the line on a terminal counts its seconds, woken
// by the clock as well as by the patcher's end, and is cleared once it ends.
TEST_F(player, seconds_line_counts_while_the_patcher_runs)
{
    if (windows)
        GTEST_SKIP() << "wine's console is not the terminal it was started on";
    unpack(game, with::stand_in);
    put_sample(game);
    const fs::path go = elsewhere / "the patcher may end";
    how h;
    h.answers = "1\n";
    h.variables = {{"STAND_IN_WAIT_FOR", go.string()}};
    std::thread ender([&] {
        if (wait_until([&] { return fs::exists(game / "stand-in waiting"); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        write_bytes(go, {});
    });
    const run_result r = on_streams(game, run_program, h, true, elsewhere, player_temp);
    ender.join();
    EXPECT_TRUE(fs::exists(game / "stand-in ran"));
    const std::size_t one = r.output.find(std::string("\r  1 ") + second_noun.english_one),
                      two = r.output.find(std::string("\r  2 ") + second_noun.english_many);
    ASSERT_NE(one, std::string::npos) << r.output;
    ASSERT_NE(two, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\n', one), r.output.find('\n', two)) << r.output;
    EXPECT_NE(r.output.find("\r" + std::string(11, ' ') + "\r", two), std::string::npos) << r.output;
    // The stand-in changed nothing, and the check on disk says so.
    EXPECT_TRUE(says(r, message::archive_as_before)) << r.output;
}

// ---- The checks on several threads ------------------------------------------

// The checks hash the archive in 1 MiB leaves on several threads and look
// for the entry in each leaf as it is read: a name that starts five bytes
// before a leaf's edge and ends after it is found there, as the patcher
// finds it, in an archive of several leaves, and not the name's later place.
// The restore's checks look so in the backup and in the archive: at the
// later place the backup would be cut short, and the archive no patch of it.
TEST_F(player, finds_a_name_across_the_edge_of_the_leaves_it_hashes)
{
    unpack(game);
    constexpr std::size_t across = (std::size_t{1} << 20) - 5;
    std::vector<member> members;
    std::size_t at = 8;
    while (at < across) {
        const std::size_t left = across - at - 9;
        const std::size_t length = left > 2000 ? 1015 : left;
        members.push_back({std::string(length, static_cast<char>('a' + members.size() % 26)), {}});
        at += length + 9;
    }
    members.push_back({"STG_Player01.png", png_header(16, 16)});
    // The name again further on, in a member's data, where a search that
    // missed the first would stop.
    bytes data = noise(static_cast<std::size_t>(3 * mib), 7);
    const std::string again = "STG_Player01.png";
    std::copy(again.begin(), again.end(), data.begin() + static_cast<std::ptrdiff_t>(mib));
    members.push_back({"bgm/stage1.ogg", data});
    const archive big = make_archive(members);
    ASSERT_EQ(big.name_at[members.size() - 2], across);
    const bytes png = png_header(16, 16);
    lay_out(game, big.content, png);
    name_at = across;
    how h;
    h.answers = "1\n";
    const run_result r = start(game, run_program, h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
    expect_patched(game, big.content, png);
    const run_result back = restore(h);
    EXPECT_EQ(exit_code(back), 0) << back.output;
    EXPECT_TRUE(says(back, "ru_vek.dat is ru_vek.dat.bak with a picture added")) << back.output;
    EXPECT_EQ(read_bytes(game / "ru_vek.dat"), big.content);
}

// ---- The window at the disk's pace -----------------------------------------

class disk_pace : public player {
  protected:
    static constexpr std::uintmax_t margin = 1u << 20;
    const archive big = make_archive({{"STG_Player01.png", png_header(16, 16)},
                                      {"bgm/stage1.ogg", noise(static_cast<std::size_t>(4 * mib), 9)}});
    bytes picture = png_header(32, 32);

    // Leaves about free bytes free on folder's disk, with a filler file
    // beside the game folder; what is free then.
    static std::uintmax_t leave_free(const fs::path& folder, std::uintmax_t free)
    {
        const std::uintmax_t now = fs::space(folder).available;
        if (now > free)
            write_bytes(folder.parent_path() / "filler", bytes((now - free) / 4096 * 4096, 0));
        return fs::space(folder).available;
    }

    // The window in folder, laid out afresh with about free bytes free:
    // asked and cancelled where that is enough, else refused with the
    // figures of a run whose backup takes needed bytes besides. With
    // other_name, the archive gets a second name there, which costs no room.
    void expect_space_judged(const fs::path& folder, std::uintmax_t free, std::uintmax_t backup_bytes,
                             const fs::path& other_name = {})
    {
        for (bool russian : {false, true}) {
            SCOPED_TRACE(russian ? "Russian" : "English");
            fs::remove(folder.parent_path() / "filler");
            if (!other_name.empty())
                fs::remove(other_name);
            lay_out(folder, big.content, picture);
            if (!other_name.empty())
                fs::create_hard_link(folder / "ru_vek.dat", other_name);
            const std::uintmax_t available = leave_free(folder, free);
            const std::uintmax_t needed = backup_bytes + big.content.size() + picture.size() + margin;
            const std::vector<std::string> before = snapshot(folder);
            how h;
            h.russian = russian;
            h.answers = "\r\n";
            const run_result r = start(folder, run_program, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
            if (available >= needed) {
                EXPECT_TRUE(says(r, message::cancelled)) << r.output;
                continue;
            }
            EXPECT_TRUE(is_wrapped(text_of(r, no_room(needed, available)), r.output));
        }
    }
};

// Where the disk takes links, the backup is the old archive under a second
// name and costs no space: the new archive and the margin are enough. Under
// wine the window cannot tell what the disk takes, so there it counts the
// backup's copy as well, and refuses with that figure.
TEST_F(disk_pace, free_space_counts_a_linked_backup_as_nothing)
{
    const small_disk disk(dir / "tmpfs", 64 * mib);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (the suite needs root for that)";
    const fs::path folder = dir / "tmpfs" / "Game folder";
    fs::create_directory(folder);
    unpack(folder);
    const std::uintmax_t a = big.content.size(), r = picture.size();
    const std::uintmax_t linked = a + r + margin, copied = 2 * a + r + margin;
    for (const std::uintmax_t free : {linked + 128 * 1024, copied + 128 * 1024, linked - 128 * 1024}) {
        SCOPED_TRACE(testing::Message() << free << " bytes free");
        expect_space_judged(folder, free, windows ? a : 0);
    }
}

// Where the archive's file has another name, a second hard link elsewhere
// or ru_vek.dat.bak already (as a run killed between its two renames leaves
// it), the patcher copies the backup, as a link would let that name write
// into it: the window counts the copy on a disk that takes links, and
// refuses one with room for the link alone, with the figures of the copy.
TEST_F(disk_pace, free_space_counts_the_copy_of_an_archive_with_another_name)
{
    const small_disk disk(dir / "tmpfs", 64 * mib);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (the suite needs root for that)";
    // A folder one deeper than the other case's: under wine both tmpfs show
    // the same volume serial number, and a fresh tmpfs numbers its files
    // alike, so the two cases' folders, run at once, would be one to the lock.
    const fs::path folder = dir / "tmpfs" / "Games" / "Game folder";
    fs::create_directories(folder);
    unpack(folder);
    const std::uintmax_t a = big.content.size(), r = picture.size();
    const std::uintmax_t linked = a + r + margin, copied = 2 * a + r + margin;
    for (const fs::path& other : {dir / "tmpfs" / "ru_vek.dat", folder / "ru_vek.dat.bak"}) {
        for (const std::uintmax_t free : {linked + 128 * 1024, copied + 128 * 1024}) {
            SCOPED_TRACE(testing::Message() << other << ", " << free << " bytes free");
            expect_space_judged(folder, free, a, other);
        }
    }
}

// FAT32 takes no links, so the backup is a copy of the archive, written
// beside the new one: the window counts both.
TEST_F(disk_pace, free_space_counts_the_backups_copy_on_fat32)
{
    if (std::system("command -v mkfs.vfat > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "mkfs.vfat is not installed (Debian: dosfstools)";
    const fs::path image = dir / "fat32.img", mounted = dir / "fat32";
    fs::create_directory(mounted);
    const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.vfat -F 32 '" +
                             image.string() + "' > /dev/null 2>&1 && mount -o loop '" + image.string() +
                             "' '" + mounted.string() + "' 2> /dev/null";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP()
            << "cannot mount a FAT32 image here (it needs root, a loop device and the kernel's vfat)";
    struct unmount {
        fs::path where;
        ~unmount() { std::system(("umount -l '" + where.string() + "'").c_str()); }
    } unmounted{mounted};
    const fs::path folder = mounted / "Game folder";
    fs::create_directory(folder);
    unpack(folder);
    const std::uintmax_t a = big.content.size(), r = picture.size();
    for (const std::uintmax_t free : {a + r + margin + 128 * 1024, 2 * a + r + margin + 128 * 1024}) {
        SCOPED_TRACE(testing::Message() << free << " bytes free");
        expect_space_judged(folder, free, a);
    }
}

// restore_archive shows the window's progress line, on one line rewritten in
// place and cleared, while it reads the files before its question and while
// it copies the backup back and checks it; on a pipe nothing of it.
TEST_F(disk_pace, restore_shows_its_progress_on_a_terminal_and_not_on_a_pipe)
{
    unpack(game);
    name_at = big.name_at[0];
    for (bool russian : {false, true}) {
        for (bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(terminal ? "terminal" : "pipe") + (russian ? ", Russian" : ""));
            if (terminal && windows)
                continue; // wine's console is not the terminal it was started on
            lay_out(game, patched(big.content, name_at, picture), picture);
            write_bytes(game / "ru_vek.dat.bak", big.content);
            how h;
            h.russian = russian;
            h.answers = "1\n";
            const run_result r = on_streams(game, restore_program, h, terminal, elsewhere, player_temp);
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_TRUE(says(r, message::restore_done)) << r.output;
            EXPECT_EQ(read_bytes(game / "ru_vek.dat"), big.content);
            EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), big.content);
            const std::string before = lead_of(r, message::reading_files),
                              copy = lead_of(r, message::putting_back);
            if (!terminal) {
                EXPECT_FALSE(says(r, before) || says(r, copy)) << r.output;
                EXPECT_EQ(count_of(r.output, "\r"), count_of(r.output, "\r\n")) << r.output;
                continue;
            }
            for (const std::string& step : {before, copy}) {
                const std::size_t first = r.output.find(step), last = r.output.rfind(step);
                ASSERT_NE(first, std::string::npos) << r.output;
                EXPECT_GE(count_of(r.output, step), 3u) << r.output;
                const std::size_t end = r.output.find('\n', last);
                const std::string line = r.output.substr(first, end - first);
                EXPECT_EQ(line.find('\n'), std::string::npos) << line;
                EXPECT_NE(line.find(step + "100%"), std::string::npos) << line;
                EXPECT_NE(line.find("ru_vek.dat"), std::string::npos) << line;
                EXPECT_NE(line.find("\r        "), std::string::npos) << line;
            }
        }
    }
}

} // namespace
