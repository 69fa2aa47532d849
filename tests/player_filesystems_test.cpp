// The three programs on real file systems, each a small image made and
// mounted for its case: exFAT and FAT through FUSE, which take no links,
// NTFS through ntfs-3g, and btrfs and xfs from a loop device, where the
// kernel's copy may share extents. On each natively, and on exFAT and NTFS
// under wine through a drive letter: a first patch and a second, a
// restore, the free space the window asks for against what the run
// writes, and a disk too full for the run.
#include "case_name.hpp"
#include "player_harness.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct file_system {
    const char* name;
    bool links;      // takes hard links, so the backup is the old archive's own file
    bool under_wine; // tried under wine too, through a drive letter
    const char* package;
    std::uintmax_t size; // of the image, which stays sparse where nothing is written
    const char* make;    // makes the file system in {image}
    const char* mount;   // mounts {device} on {dir}
    bool fuse;
    bool loop;    // needs a loop device
    bool losetup; // attached to one here first, which {device} then names; else {device} is the image
    bool shares_extents = false; // the kernel's copy shares the old archive's blocks with the new one
};

void PrintTo(const file_system& f, std::ostream* os)
{
    *os << f.name;
}

// mkfs.xfs refuses less than 300 MB and mkfs.btrfs less than 109 MiB. FAT is
// what mkfs.vfat makes at 64 MiB, FAT16: fusefat tells no size at all for a
// FAT32 volume (statfs gives 0 blocks, 0 free).
const file_system file_systems[] = {
    {"exFAT", false, true, "exfatprogs and exfat-fuse", 64 * mib, "mkfs.exfat {image}",
     "mount.exfat-fuse {device} {dir}", true, true, true},
    {"FAT", false, false, "dosfstools and fusefat", 64 * mib, "mkfs.vfat {image}",
     "fusefat -o rw+ {device} {dir}", true, false, false},
    {"NTFS", true, true, "ntfs-3g", 64 * mib, "mkntfs -F -Q {image}", "ntfs-3g {device} {dir}", true, false,
     false},
    {"btrfs", true, false, "btrfs-progs", 128 * mib, "mkfs.btrfs -q {image}", "mount -o loop {device} {dir}",
     false, true, false, true},
    {"xfs", true, false, "xfsprogs", 300 * mib, "mkfs.xfs -q {image}", "mount -o loop {device} {dir}", false,
     true, false, true},
};

std::vector<file_system> tried_here()
{
    std::vector<file_system> tried;
    for (const file_system& f : file_systems)
        if (!windows || f.under_wine)
            tried.push_back(f);
    return tried;
}

// The paths here are the suite's own temporary folders, with no quote in them.
std::string shell_word(const fs::path& p)
{
    return "'" + p.string() + "'";
}

// What a shell command wrote, and whether it ended with 0.
std::pair<bool, std::string> run_shell(const std::string& command)
{
    std::FILE* out = popen((command + " < /dev/null 2>&1").c_str(), "r");
    if (out == nullptr)
        return {false, "popen failed"};
    std::string text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
        text.append(chunk, n);
    const int status = pclose(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return {status == 0, text};
}

bool installed(const std::string& command_line)
{
    const std::string program = command_line.substr(0, command_line.find(' '));
    return run_shell("command -v " + program).first;
}

// A file system made in an image and mounted for as long as the object
// lives; unmounted, and its loop device detached, however the case ends.
class mounted_image {
  public:
    mounted_image(const file_system& f, const fs::path& image, const fs::path& where) : where_(where)
    {
        fs::create_directory(where);
        why_not_ = refusal(f);
        if (!why_not_.empty())
            return;
        write_bytes(image, {});
        fs::resize_file(image, f.size);
        const auto [made, said] = run_shell(replaced(f.make, "{image}", shell_word(image)));
        if (!made) {
            why_not_ = std::string("cannot make ") + f.name + " in an image: " + said;
            return;
        }
        std::string device = shell_word(image);
        if (f.losetup) {
            const auto [attached, loop] = run_shell("losetup -f --show " + shell_word(image));
            if (!attached) {
                why_not_ = "cannot attach a loop device: " + loop;
                return;
            }
            loop_ = loop;
            device = shell_word(loop);
        }
        const auto [mounted, why] =
            run_shell(replaced(replaced(f.mount, "{device}", device), "{dir}", shell_word(where)));
        mounted_ = mounted && run_shell("mountpoint -q " + shell_word(where)).first;
        if (!mounted_)
            why_not_ = std::string("cannot mount ") + f.name + " here: " + why;
    }
    ~mounted_image()
    {
        // A FUSE daemon or wine's server may still hold a file for a moment.
        if (mounted_ && !run_shell("umount " + shell_word(where_)).first)
            run_shell("umount -l " + shell_word(where_));
        if (!loop_.empty())
            run_shell("losetup -d " + loop_);
    }
    mounted_image(const mounted_image&) = delete;
    mounted_image& operator=(const mounted_image&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

  private:
    static std::string refusal(const file_system& f)
    {
        if (geteuid() != 0)
            return std::string("mounting ") + f.name + " needs root";
        for (const char* command : {f.make, f.mount})
            if (!installed(command))
                return std::string(command).substr(0, std::string(command).find(' ')) +
                       " is not installed (Debian: " + f.package + ")";
        if (f.fuse && access("/dev/fuse", R_OK | W_OK) != 0)
            return std::string("no /dev/fuse here, which ") + f.name + " through FUSE needs";
        if (f.loop && access("/dev/loop-control", R_OK | W_OK) != 0)
            return std::string("no loop devices here, which ") + f.name + " needs";
        return {};
    }

    fs::path where_;
    std::string loop_;
    bool mounted_ = false;
    std::string why_not_;
};

ino_t inode_of(const fs::path& file)
{
    struct stat s {};
    return stat(file.c_str(), &s) == 0 ? s.st_ino : 0;
}

// Leaves about free bytes free on folder's disk, with a filler beside the
// game folder, allocated without writing it where the file system can and
// written with zeros where it cannot, and adjusted until what is free is
// within a few blocks of free. What is free then.
std::uintmax_t leave_free(const fs::path& folder, std::uintmax_t free)
{
    const fs::path filler = folder.parent_path() / "filler";
    fs::remove(filler);
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot make " + filler.string());
    const bytes zeros(mib, 0);
    off_t size = 0;
    for (int round = 0; round < 6; ++round) {
        // btrfs counts the blocks of removed files free only once they are
        // written out.
        syncfs(fd);
        const auto now = static_cast<std::int64_t>(fs::space(folder).available);
        const std::int64_t wanted = std::max<std::int64_t>(0, size + (now - static_cast<std::int64_t>(free)));
        const off_t next = static_cast<off_t>(wanted / 4096 * 4096);
        if (std::abs(now - static_cast<std::int64_t>(free)) < 16 * 1024 || next == size)
            break;
        if (next < size) {
            if (ftruncate(fd, next) != 0)
                break;
        } else if (fallocate(fd, 0, size, next - size) != 0) {
            for (off_t at = size; at < next;) {
                const auto n = static_cast<std::size_t>(std::min<off_t>(next - at, static_cast<off_t>(mib)));
                if (pwrite(fd, zeros.data(), n, at) != static_cast<ssize_t>(n))
                    break;
                at += static_cast<off_t>(n);
            }
        }
        size = next;
    }
    syncfs(fd);
    close(fd);
    return fs::space(folder).available;
}

class real_disk : public player, public testing::WithParamInterface<file_system> {
  protected:
    static constexpr std::uintmax_t margin = mib, slack = 256 * 1024;
    fs::path mount_point = dir / "disk";
    fs::path folder = mount_point / "Game folder";
    fs::path named = folder; // the folder as the programs are started there
    std::unique_ptr<mounted_image> disk;
    std::unique_ptr<folder_name> drive;
    int one_at_a_time = -1;

    void SetUp() override
    {
        player::SetUp();
        // Wine tells every folder of a Linux mount by volume serial number 0
        // and its inode, and the folders made first on fresh images of one
        // kind have equal inodes: to the window's lock, the game folders of
        // two such cases at once would be one folder. So under wine these
        // cases take turns, across the test processes that ctest runs.
        if (windows) {
            const fs::path turns = fs::temp_directory_path() / "archive_patcher_filesystems_under_wine.lock";
            one_at_a_time = open(turns.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(one_at_a_time, 0);
            ASSERT_EQ(flock(one_at_a_time, LOCK_EX), 0);
        }
        disk = std::make_unique<mounted_image>(GetParam(), dir / "disk.img", mount_point);
        if (!disk->mounted())
            GTEST_SKIP() << disk->why_not();
        fs::create_directory(folder);
        for (const auto& [from, to] : {std::pair<fs::path, std::string>{RUN_PROGRAM, run_program},
                                       {RESTORE_PROGRAM, restore_program},
                                       {patcher_words().back(), patcher_program}}) {
            // Copied by its bytes: FAT through FUSE keeps no permission bits,
            // and refuses the copy that would set them.
            write_bytes(folder / to, read_bytes(from));
            std::error_code kept_none;
            fs::permissions(folder / to, fs::perms::owner_all, fs::perm_options::add, kept_none);
        }
        // Like the game's: the entry points at a PNG, among members of
        // megabytes; the picture is large enough that half of it is more
        // than a disk's rounding.
        original = make_archive({{"title.png", png_header(640, 480)},
                                 {"STG_Player01.png", png_header(32, 32)},
                                 {"bgm/stage1.ogg", noise(static_cast<std::size_t>(4 * mib), 3)}});
        name_at = original.name_at[1];
        replacement = png_header(32, 32);
        const bytes pixels = noise(384 * 1024, 4);
        replacement.insert(replacement.end(), pixels.begin(), pixels.end());
        if (windows) {
            drive = wine_drive(mount_point);
            named = drive->name() / "Game folder";
        }
    }
    void TearDown() override
    {
        drive.reset();
        disk.reset();
        if (one_at_a_time >= 0)
            close(one_at_a_time);
    }

    run_result in_folder(const std::string& program, const how& h) { return start(named, program, h); }

    // A file of the folder written as a new one: fusefat refuses writes to
    // a file it has truncated, as a player's copy over ru.png would do.
    void write_afresh(const std::string& name, const bytes& content)
    {
        fs::remove(folder / name);
        write_bytes(folder / name, content);
    }
    void lay_out_afresh()
    {
        write_afresh("ru_vek.dat", original.content);
        write_afresh("ru.png", replacement);
    }

    // The backup is the old archive's own file on a disk that takes links,
    // a copy elsewhere; either way the backup and the new archive are each
    // a file of one name.
    void expect_backup_made(ino_t old_archive)
    {
        struct stat archive {};
        struct stat backup {};
        ASSERT_EQ(stat((folder / "ru_vek.dat").c_str(), &archive), 0);
        ASSERT_EQ(stat((folder / "ru_vek.dat.bak").c_str(), &backup), 0);
        EXPECT_EQ(archive.st_nlink, 1u);
        EXPECT_EQ(backup.st_nlink, 1u);
        EXPECT_EQ(backup.st_ino == old_archive, GetParam().links)
            << (GetParam().links ? "the backup is a copy on a disk that takes links"
                                 : "the backup is not a copy on a disk without links");
    }

    // What a first patch writes: the new archive, and the backup's copy on
    // a disk without links.
    std::uintmax_t first_patch_writes() const
    {
        const std::uintmax_t a = original.content.size();
        return (GetParam().links ? 0 : a) + a + replacement.size();
    }
    // Whether the window can tell that the disk takes links: not through
    // FUSE, which may be any file system, nor under wine, which names every
    // disk NTFS. Where it cannot, it counts a copy of the archive for the
    // backup, which the run may not need.
    bool window_sees_links() const { return GetParam().links && !GetParam().fuse && !windows; }
    // What the window asks for, the margin aside.
    std::uintmax_t window_counts() const
    {
        const std::uintmax_t a = original.content.size();
        return (window_sees_links() ? 0 : a) + a + replacement.size();
    }
    // Whether the run needs all the window counts: btrfs and XFS share the
    // old archive's extents with the new one, so that the run fits in far
    // less there.
    bool run_needs_what_the_window_counts() const
    {
        return window_counts() == first_patch_writes() && !GetParam().shares_extents;
    }
};

// A player's history on the disk: a first patch, a second on top of it with
// another picture, and the backup put back. Each patch leaves the backup the
// old archive's own file where the disk takes links, a copy where it has
// none.
TEST_P(real_disk, patches_twice_and_restores)
{
    lay_out_afresh();
    ino_t old_archive = inode_of(folder / "ru_vek.dat");
    how h;
    h.answers = "1\r\n";
    run_result r = in_folder(run_program, h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
    expect_patched(folder, original.content, replacement);
    expect_backup_made(old_archive);

    const bytes once = patched(original.content, name_at, replacement);
    bytes second = png_header(32, 32);
    const bytes pixels = noise(200 * 1024, 5);
    second.insert(second.end(), pixels.begin(), pixels.end());
    write_afresh("ru.png", second);
    old_archive = inode_of(folder / "ru_vek.dat");
    h.russian = true;
    h.answers = "2\r\n";
    r = in_folder(run_program, h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::patch_done_on_top)) << r.output;
    expect_patched(folder, once, second);
    expect_backup_made(old_archive);

    h.russian = false;
    h.answers = "1\r\n";
    r = in_folder(restore_program, h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_TRUE(says(r, message::restore_done)) << r.output;
    EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), once);
    EXPECT_EQ(read_bytes(folder / "ru_vek.dat.bak"), once);
    EXPECT_EQ(names_in(folder), (names{patcher_program, restore_program, "ru.png", "ru_vek.dat",
                                       "ru_vek.dat.bak", run_program}));
}

// The window's free-space figure is what the run writes at most, and a
// margin: with room for that, it asks and the run succeeds; a little short
// of it, it refuses with the figures, and where the run needs all of it
// (no shared extents, and the window knows whether the disk links), the
// patcher started alone there indeed finds no room and changes nothing.
TEST_P(real_disk, free_space_asked_for_is_what_the_run_writes)
{
    const std::uintmax_t writes = window_counts();
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "room for the run and the margin, Russian"
                             : "room for the run and the margin");
        fs::remove(folder / "ru_vek.dat.bak");
        lay_out_afresh();
        const ino_t old_archive = inode_of(folder / "ru_vek.dat");
        const std::uintmax_t available = leave_free(folder, writes + margin + slack);
        ASSERT_GE(available, writes + margin) << "the disk could not be filled to the figure";
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        const run_result r = in_folder(run_program, h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, message::patch_done_first)) << r.output;
        expect_patched(folder, original.content, replacement);
        expect_backup_made(old_archive);
    }
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "a little short of the run, Russian" : "a little short of the run");
        fs::remove(folder / "ru_vek.dat.bak");
        lay_out_afresh();
        const std::uintmax_t available = leave_free(folder, writes - slack);
        ASSERT_LT(available, writes) << "the disk could not be filled to the figure";
        const std::vector<std::string> before = snapshot(folder);
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        const run_result r = in_folder(run_program, h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(is_wrapped(text_of(r, no_room(writes + margin, available)), r.output));
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
        if (!run_needs_what_the_window_counts())
            continue;
        const run_result alone = run_patcher(folder);
        EXPECT_EQ(exit_code(alone), 1) << "the patcher found room where the window said there was none";
        EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), original.content);
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
    }
}

// A second patch on a disk with room for less than half the picture: the
// patcher alone ends with 1 and leaves every file as it was, the backup of
// the original first of all; the window refuses before its question.
TEST_P(real_disk, a_nearly_full_disk_keeps_every_file)
{
    lay_out_afresh();
    ASSERT_EQ(exit_code(run_patcher(folder)), 0);
    const bytes once = patched(original.content, name_at, replacement);
    leave_free(folder, replacement.size() / 2);
    const std::vector<std::string> before = snapshot(folder);
    const run_result r = run_patcher(folder);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
    EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), once);
    EXPECT_EQ(read_bytes(folder / "ru_vek.dat.bak"), original.content);

    how h;
    h.answers = "2\r\n";
    const run_result w = in_folder(run_program, h);
    EXPECT_EQ(exit_code(w), 1) << w.output;
    EXPECT_TRUE(says_any(w, message::disk_full)) << w.output;
    EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
    EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), once);
    EXPECT_EQ(read_bytes(folder / "ru_vek.dat.bak"), original.content);
}

INSTANTIATE_TEST_SUITE_P(on, real_disk, testing::ValuesIn(tried_here()),
                         [](const testing::TestParamInfo<file_system>& p) {
                             return case_name(p.param.name);
                         });

} // namespace
