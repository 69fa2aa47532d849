// Real faults at the process level: files that are folders or full devices,
// file size limits, inputs too large for the patcher, kills in mid-write and
// at each step, file systems without links, and the order in which the
// backup and the archive reach the disk.
#include "case_name.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Large enough that the backup and the rewrite each pass BUFSIZ, so that
// stdio writes straight through as well as from its own buffer.
archive big_archive()
{
    bytes title(9000), stage(12000);
    for (std::size_t i = 0; i < title.size(); ++i)
        title[i] = static_cast<unsigned char>("\r\n\x1a\0PNG"[i % 7]);
    for (std::size_t i = 0; i < stage.size(); ++i)
        stage[i] = static_cast<unsigned char>(i * 7);
    return make_archive({{"title.png", title},
                         {"STG_Player01.png", literal("\x89PNG\r\n\x1a\n\0\0\0\0old")},
                         {"bgm/stage1.ogg", stage}});
}

bytes big_replacement()
{
    bytes b(10000);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(static_cast<std::size_t>("\x89PNG\r\n\x1a\n\0"[i % 9]) ^ (i >> 8));
    return b;
}

std::function<void()> file_size_limit(rlim_t limit, bool ignore_sigxfsz)
{
    return [=] {
        rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
        std::signal(SIGXFSZ, ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    };
}

// For its lifetime, the patcher runs under strace with each of the given
// faults injected into its system calls ("link,linkat:error=EPERM" makes a
// file system without links of any folder). LeakSanitizer cannot work under
// ptrace; in a sanitized build it would fail the traced run.
class injected {
  public:
    explicit injected(const std::vector<std::string>& faults)
    {
        std::string launcher = "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null";
        for (const std::string& f : faults)
            launcher += " -e inject=" + f;
        set_ = !faults.empty() && setenv("ARCHIVE_PATCHER_LAUNCHER", launcher.c_str(), 1) == 0;
    }
    ~injected()
    {
        if (set_)
            unsetenv("ARCHIVE_PATCHER_LAUNCHER");
    }
    injected(const injected&) = delete;
    injected& operator=(const injected&) = delete;

  private:
    bool set_ = false;
};

const char* const no_links = "link,linkat:error=EPERM";

void make_sparse(const fs::path& path, std::uintmax_t size)
{
    write_bytes(path, {});
    fs::resize_file(path, size);
}

const bytes older_backup = to_bytes("an older backup, perhaps the only original");

// A fault before the renames, which leaves the folder as it was, beside a
// status of 1 and nothing printed: the backup is put in place only once the
// new archive is whole on disk.
struct fault {
    const char* what;
    std::function<void(const fs::path&, const bytes& dat, const bytes& png)> set_up;
    std::function<void()> child_setup;
};

void PrintTo(const fault& f, std::ostream* os)
{
    *os << f.what;
}

std::vector<fault> faults()
{
    const std::size_t a = big_archive().content.size();
    const std::size_t r = big_replacement().size();
    return {
        {"backup name taken by a folder",
         [](const fs::path& d, const bytes& dat, const bytes& png) {
             lay_out(d, dat, png);
             fs::create_directory(d / "ru_vek.dat.bak");
         },
         {}},
        {"archive over the file size limit, beside an older backup",
         [](const fs::path& d, const bytes& dat, const bytes& png) {
             lay_out(d, dat, png);
             write_bytes(d / "ru_vek.dat.bak", older_backup);
         },
         file_size_limit(static_cast<rlim_t>(a - 100), true)},
        {"archive over the file size limit", lay_out, file_size_limit(static_cast<rlim_t>(a + r / 2), true)},
        {"archive over the file size limit by one byte", lay_out,
         file_size_limit(static_cast<rlim_t>(a + r - 1), true)},
        // Whoever runs it, root included, as the player's window refuses it too.
        {"archive marked read-only",
         [](const fs::path& d, const bytes& dat, const bytes& png) {
             lay_out(d, dat, png);
             fs::permissions(d / "ru_vek.dat",
                             fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         {}},
        {"replacement is a folder",
         [](const fs::path& d, const bytes& dat, const bytes&) {
             write_bytes(d / "ru_vek.dat", dat);
             fs::create_directory(d / "ru.png");
         },
         {}},
        {"archive is a folder",
         [](const fs::path& d, const bytes&, const bytes& png) {
             fs::create_directory(d / "ru_vek.dat");
             write_bytes(d / "ru.png", png);
         },
         {}},
        {"replacement of 2 GiB",
         [](const fs::path& d, const bytes& dat, const bytes&) {
             write_bytes(d / "ru_vek.dat", dat);
             make_sparse(d / "ru.png", std::uintmax_t{1} << 31);
         },
         {}},
        {"archive and replacement of 2 GiB together",
         [](const fs::path& d, const bytes&, const bytes& png) {
             make_sparse(d / "ru_vek.dat", (std::uintmax_t{1} << 31) - png.size());
             write_bytes(d / "ru.png", png);
         },
         {}},
        {"archive of 4 GiB plus one byte",
         [](const fs::path& d, const bytes&, const bytes& png) {
             make_sparse(d / "ru_vek.dat", (std::uintmax_t{1} << 32) + 1);
             write_bytes(d / "ru.png", png);
         },
         {}},
    };
}

class faulted : public testing::TestWithParam<fault> {};

TEST_P(faulted, fails_and_loses_nothing)
{
    const fault& f = GetParam();
    temp_dir dir;
    const bytes dat = big_archive().content, png = big_replacement();
    f.set_up(dir.path(), dat, png);
    const std::vector<std::string> before = snapshot(dir.path());

    run_result r = run_patcher(dir.path(), {}, f.child_setup);
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(table, faulted, testing::ValuesIn(faults()),
                         [](const testing::TestParamInfo<fault>& p) { return case_name(p.param.what); });

// With the file size limit at L and SIGXFSZ at its default, the kernel kills
// the patcher at byte L of the new archive, as a power cut would stop it.
// Wherever that falls, the archive is untouched and no backup has replaced
// anything yet, and the run must not have reported success. A player whose
// game then breaks runs the patcher again, which patches the original.
TEST(crash_points, original_survives_a_kill_in_any_write_and_a_second_run)
{
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    const std::size_t a = dat.size(), r = png.size();
    const std::vector<std::size_t> limits = {0,     1, BUFSIZ - 1, BUFSIZ,    BUFSIZ + 1, a / 2,
                                             a - 1, a, a + 1,      a + r / 2, a + r - 1};
    for (std::size_t limit : limits) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        temp_dir dir;
        lay_out(dir.path(), dat, png);
        run_result run = run_patcher(dir.path(), {}, file_size_limit(static_cast<rlim_t>(limit), false));
        EXPECT_NE(exit_code(run), 0);
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), dat);
        EXPECT_FALSE(fs::exists(dir / "ru_vek.dat.bak")) << "a backup was put in place before the archive";

        run_result again = run_patcher(dir.path());
        EXPECT_EQ(exit_code(again), 0);
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(dat, original.name_at[1], png));
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    }
    temp_dir dir;
    lay_out(dir.path(), dat, png);
    EXPECT_EQ(exit_code(run_patcher(dir.path(), {}, file_size_limit(static_cast<rlim_t>(a + r), false))), 0)
        << "a limit that fits the patched archive must not stop the run";
}

// A second run whose new archive fails part way (the limit with SIGXFSZ
// ignored: the program sees the failure) or is killed part way (at its
// default): the older backup, which holds the original, is kept byte for
// byte, and so is the archive. A temporary file is left only by a kill, and
// the next good run leaves none.
TEST(second_run_cut_short, keeps_the_older_backup_whole)
{
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    const std::size_t a = dat.size() + png.size(); // the second run's archive
    const std::size_t end = a + png.size();        // and the new archive's length
    for (bool killed : {false, true}) {
        for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{BUFSIZ}, a / 2, a, end - 1}) {
            SCOPED_TRACE((killed ? "killed at " : "failed at ") + std::to_string(limit));
            temp_dir dir;
            lay_out(dir.path(), dat, png);
            ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
            const bytes once = read_bytes(dir / "ru_vek.dat");

            run_result r = run_patcher(dir.path(), {}, file_size_limit(static_cast<rlim_t>(limit), !killed));
            EXPECT_NE(exit_code(r), 0);
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), once);
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
            if (!killed) {
                EXPECT_EQ(names_in(dir.path()),
                          (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}))
                    << "a temporary file was left";
            }

            ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), once);
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(once, original.name_at[1], png));
            EXPECT_EQ(names_in(dir.path()),
                      (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
        }
    }
}

std::uintmax_t pages(std::size_t n)
{
    return (n + 4095) / 4096;
}

struct disk_room {
    const char* what;
    bool links;
    std::uintmax_t pages; // free beside the inputs and an older backup
    bool fits;
};

void PrintTo(const disk_room& c, std::ostream* os)
{
    *os << c.what;
}

std::vector<disk_room> disk_rooms()
{
    const std::size_t a = big_archive().content.size(), r = big_replacement().size();
    return {
        {"the new archive does not fit", true, 2, false},
        {"room for the new archive alone", true, pages(a + r) + 2, true},
        {"without links, the backup's copy does not fit", false, 2, false},
        {"without links, the new archive does not fit", false, pages(a) + 2, false},
        {"without links, room for both", false, pages(a) + pages(a + r) + 2, true},
    };
}

class full_disk : public testing::TestWithParam<disk_room> {};

// Where the backup is a second name of the archive, the run needs room for
// the new archive alone. A disk that fills up on the way, at the new archive
// or at the backup's copy where there are no links, keeps the older backup
// and the archive, and leaves no temporary file.
TEST_P(full_disk, keeps_the_older_backup_when_a_file_does_not_fit)
{
    const disk_room& c = GetParam();
    if (!c.links && (under_launcher() || strace_missing()))
        GTEST_SKIP() << "needs strace, to refuse links, and a Linux build";
    const bytes dat = big_archive().content, png = big_replacement();
    temp_dir dir;
    const std::uintmax_t used = pages(dat.size()) + pages(png.size()) + pages(older_backup.size());
    small_disk disk(dir / "disk", (used + c.pages) * 4096);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root, to mount a small tmpfs";
    const fs::path game = dir / "disk";
    lay_out(game, dat, png);
    write_bytes(game / "ru_vek.dat.bak", older_backup);
    const std::vector<std::string> before = snapshot(game);
    std::vector<std::string> faults;
    if (!c.links)
        faults.push_back(no_links);
    const injected fs_without_links(faults);
    run_result r = run_patcher(game);
    EXPECT_EQ(r.output, "");
    if (!c.fits) {
        EXPECT_EQ(exit_code(r), 1);
        EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
        return;
    }
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(names_in(game), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    EXPECT_EQ(read_bytes(game / "ru_vek.dat.bak"), dat);
}

INSTANTIATE_TEST_SUITE_P(table, full_disk, testing::ValuesIn(disk_rooms()),
                         [](const testing::TestParamInfo<disk_room>& p) { return case_name(p.param.what); });

// Where the file system refuses a link in one of the ways that say it has
// none, the backup is a copy, made by the same steps; any other refusal of
// the link fails the run with nothing changed. A kernel that cannot copy
// between the files has the bytes go through the run's buffer instead.
TEST(no_links, the_backup_is_a_copy_and_other_refusals_fail)
{
    if (under_launcher() || strace_missing())
        GTEST_SKIP() << "needs strace and a Linux build";
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    const std::pair<std::string, bool> cases[] = {
        {"link,linkat:error=EPERM", true},           {"link,linkat:error=EXDEV", true},
        {"link,linkat:error=EOPNOTSUPP", true},      {"link,linkat:error=EMLINK", true},
        {"link,linkat:error=ENOSYS", true},          {"link,linkat:error=EIO", false},
        {"link,linkat:error=ENOSPC", false},         {"link,linkat:error=EACCES", false},
        {"copy_file_range:error=EXDEV", true},       {"copy_file_range:error=ENOSYS", true},
        {"copy_file_range:error=EOPNOTSUPP", true},  {"copy_file_range:error=EINVAL", true},
        {"copy_file_range:error=EIO", false},        {"copy_file_range:error=EXDEV:when=2", true},
        {"copy_file_range:error=EIO:when=2", false},
    };
    for (const auto& [fault, patches] : cases) {
        SCOPED_TRACE(fault);
        temp_dir dir;
        lay_out(dir.path(), dat, png);
        write_bytes(dir / "ru_vek.dat.bak", older_backup);
        const std::vector<std::string> before = snapshot(dir.path());
        const injected injection({fault});
        const run_result r = run_patcher(dir.path());
        EXPECT_EQ(r.output, "");
        if (!patches) {
            EXPECT_EQ(exit_code(r), 1);
            EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
            continue;
        }
        EXPECT_EQ(exit_code(r), 0);
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(dat, original.name_at[1], png));
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    }
}

// An archive of more than one of the kernel copy's 8 MiB steps, so that a
// copy refused at its second call is refused inside the archive's bytes.
// Every byte of it tells its place, so that a piece copied from or to
// another place shows.
archive two_step_archive()
{
    bytes stage((std::size_t{9} << 20) + 12345);
    for (std::size_t i = 0; i < stage.size(); ++i)
        stage[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    return make_archive(
        {{"STG_Player01.png", literal("\x89PNG\r\n\x1a\n\0\0\0\0old")}, {"bgm/stage1.ogg", stage}});
}

// A kernel that copies one step and then refuses: the buffer goes on from
// where the kernel stopped, in the archive and in the file it is copied to,
// for the new archive and for the backup's copy where there are no links.
TEST(no_links, a_copy_refused_part_way_goes_on_from_where_the_kernel_stopped)
{
    if (under_launcher() || strace_missing())
        GTEST_SKIP() << "needs strace and a Linux build";
    const archive original = two_step_archive();
    const bytes dat = original.content, png = big_replacement();
    const std::vector<std::string> cases[] = {
        {"copy_file_range:error=EXDEV:when=2"},            // the new archive's second step
        {no_links, "copy_file_range:error=EXDEV:when=2"},  // the backup's second step
        {no_links, "copy_file_range:error=ENOSYS:when=4"}, // the new archive's, after the backup's two
    };
    for (const std::vector<std::string>& faults : cases) {
        SCOPED_TRACE(testing::PrintToString(faults));
        temp_dir dir;
        lay_out(dir.path(), dat, png);
        run_result r;
        {
            const injected injection(faults);
            r = run_patcher(dir.path());
        }
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(read_bytes(dir / "ru_vek.dat") == patched(dat, original.name_at[0], png))
            << "the new archive is not the archive patched";
        EXPECT_TRUE(read_bytes(dir / "ru_vek.dat.bak") == dat) << "the backup is not the archive";
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    }
}

// A kill at each step of a second run, before the system call is made: the
// archive is the old one or the whole new one, the backup the older one or
// a whole copy of the archive, and the backup is the new one only once the
// new archive is whole on disk. The next run finishes the job and leaves no
// temporary file.
TEST(killed, at_each_step_leaves_whole_files_and_the_next_run_finishes)
{
    if (under_launcher() || strace_missing())
        GTEST_SKIP() << "needs strace and a Linux build";
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    const std::size_t p = original.name_at[1];
    const bytes once = patched(dat, p, png), twice = patched(once, p, png);
    // Each step's system call, and which one of its kind it is: the link or
    // the backup's copy, the block of the fields (the entry lies in the
    // archive's first block here, so nothing is copied before it), the rest
    // of the archive, the picture's copy, the flushes of the files, the
    // renames and the folder's flushes.
    const std::vector<std::string> with_links = {
        "link,linkat", "pwrite64",     "copy_file_range", "copy_file_range:when=2", "fsync",
        "rename",      "fsync:when=2", "rename:when=2",   "fsync:when=3",           "exit_group"};
    const std::vector<std::string> without_links = {
        "copy_file_range", "pwrite64", "copy_file_range:when=2", "copy_file_range:when=3", "fsync",
        "fsync:when=2",    "rename",   "fsync:when=3",           "rename:when=2",          "fsync:when=4",
        "exit_group"};
    for (bool links : {true, false}) {
        for (const std::string& step : links ? with_links : without_links) {
            SCOPED_TRACE(step + (links ? "" : ", without links"));
            temp_dir dir;
            lay_out(dir.path(), dat, png);
            ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
            std::vector<std::string> faults = {step + ":signal=KILL"};
            if (!links)
                faults.push_back(no_links);
            run_result r;
            {
                const injected kill(faults);
                r = run_patcher(dir.path());
            }
            const bytes archive_now = read_bytes(dir / "ru_vek.dat"),
                        backup_now = read_bytes(dir / "ru_vek.dat.bak");
            if (step != "exit_group") {
                EXPECT_NE(exit_code(r), 0);
            }
            EXPECT_TRUE(archive_now == once || archive_now == twice) << "the archive is neither old nor new";
            EXPECT_TRUE(backup_now == dat || backup_now == once) << "the backup is neither older nor whole";
            if (archive_now == twice) {
                EXPECT_EQ(backup_now, once);
            }

            ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(archive_now, p, png));
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), archive_now);
            EXPECT_EQ(names_in(dir.path()),
                      (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
        }
    }
}

// FAT through FUSE (fusefat) keeps no permission bits and refuses to set
// them (ENOSYS), has no links, and loses a write over bytes written earlier
// through the same descriptor, which that descriptor also reads back stale.
// A first patch and a second go through there all the same, each backup a
// copy.
TEST(fat_through_fuse, patches_and_patches_again)
{
    temp_dir dir;
    const fs::path image = dir / "fat.img", mounted = dir / "mounted";
    fs::create_directory(mounted);
    const run_result made = run_in(dir.path(), {"mkfs.vfat", "-C", image.string(), "8192"});
    if (exit_code(made) != 0)
        GTEST_SKIP() << "no FAT image can be made here (dosfstools): " << made.output;
    const run_result mount = run_in(dir.path(), {"fusefat", "-o", "rw+", image.string(), mounted.string()});
    if (exit_code(mount) != 0 || !wait_until([&] { return fs::exists(mounted / "."); }))
        GTEST_SKIP() << "FAT through FUSE cannot be mounted here (fusefat, /dev/fuse): " << mount.output;
    struct unmount {
        fs::path at;
        ~unmount() { run_in(at.parent_path(), {"fusermount", "-u", at.string()}); }
    } unmounted{mounted};
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    const bytes once = patched(dat, original.name_at[1], png);
    lay_out(mounted, dat, png);

    EXPECT_EQ(exit_code(run_patcher(mounted)), 0);
    EXPECT_EQ(read_bytes(mounted / "ru_vek.dat"), once);
    EXPECT_EQ(read_bytes(mounted / "ru_vek.dat.bak"), dat);
    EXPECT_EQ(exit_code(run_patcher(mounted)), 0) << "a second patch";
    EXPECT_EQ(read_bytes(mounted / "ru_vek.dat"), patched(once, original.name_at[1], png));
    EXPECT_EQ(read_bytes(mounted / "ru_vek.dat.bak"), once);
    EXPECT_EQ(names_in(mounted), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
}

// A file mounted over the archive's name cannot be renamed over: the rename
// itself fails, after both temporary files were written whole.
TEST(failed_rename, leaves_the_archive_and_no_temporary_file)
{
    temp_dir dir, elsewhere;
    const bytes dat = big_archive().content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    write_bytes(elsewhere / "archive", dat);
    if (mount((elsewhere / "archive").c_str(), (dir / "ru_vek.dat").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "needs root, to mount a file over the archive";
    run_result r = run_patcher(dir.path());
    umount2((dir / "ru_vek.dat").c_str(), MNT_DETACH);
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    EXPECT_EQ(read_bytes(elsewhere / "archive"), dat);
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
}

// The archive's own rename fails after the backup's link took the older
// backup's place, so the older backup is gone. The archive's file is never
// left under both names: the backup becomes a copy of it, by the same steps,
// and the run ends with 1; where no copy can be made or put in place, the
// backup's name is removed, and the archive keeps its bytes.
TEST(failed_rename, of_the_archive_never_leaves_its_file_under_the_backups_name)
{
    if (under_launcher() || strace_missing())
        GTEST_SKIP() << "needs strace and a Linux build";
    struct row {
        const char* what;
        std::vector<std::string> faults;
        bool backup_copied;
    };
    const row rows[] = {
        {"the archive's rename fails", {"rename:when=2:error=EIO"}, true},
        {"the backup's copy fails too",
         {"rename:when=2:error=EIO", "copy_file_range:when=3:error=EIO"},
         false},
        {"no rename goes through after the backup's", {"rename:when=2+:error=EIO"}, false},
    };
    const bytes dat = big_archive().content, png = big_replacement();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        lay_out(dir.path(), dat, png);
        write_bytes(dir / "ru_vek.dat.bak", older_backup);
        run_result run;
        {
            const injected faults(r.faults);
            run = run_patcher(dir.path());
        }
        EXPECT_EQ(exit_code(run), 1);
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), dat);
        EXPECT_EQ(fs::hard_link_count(dir / "ru_vek.dat"), 1u) << "the archive's file has another name";
        if (r.backup_copied) {
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
            EXPECT_EQ(names_in(dir.path()),
                      (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
        } else {
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat"}));
        }
    }
}

// What a player, an earlier run or another program may leave under a name
// the patcher reads or writes. The folder "outside" stands beside the game
// folder; nothing in it may change.
enum class left {
    link_outside,
    link_to_archive,
    link_to_backup,
    hard_link_to_archive,
    dangling_link,
    read_only_file,
    fifo,
    folder,
    link_to_a_device
};

struct standing {
    const char* name;
    left what;
    bool patched; // else refused with nothing changed, at once
};

void PrintTo(const standing& c, std::ostream* os)
{
    static const char* kinds[] = {"link outside",
                                  "link to the archive",
                                  "link to the backup",
                                  "hard link to the archive",
                                  "dangling link",
                                  "read-only file",
                                  "FIFO",
                                  "folder",
                                  "link to a device"};
    *os << c.name << " is a " << kinds[static_cast<int>(c.what)];
}

void leave(const fs::path& at, left what, const fs::path& outside)
{
    switch (what) {
    case left::link_outside:
        fs::create_symlink(outside / "precious", at);
        break;
    case left::link_to_archive:
        fs::create_symlink("ru_vek.dat", at);
        break;
    case left::link_to_backup:
        fs::create_symlink("ru_vek.dat.bak", at);
        break;
    case left::hard_link_to_archive:
        fs::create_hard_link(at.parent_path() / "ru_vek.dat", at);
        break;
    case left::dangling_link:
        fs::create_symlink(outside / "nothing here", at);
        break;
    case left::read_only_file:
        write_bytes(at, to_bytes("left by a run that was killed"));
        fs::permissions(at, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    case left::fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        break;
    case left::folder:
        fs::create_directory(at);
        break;
    case left::link_to_a_device:
        fs::create_symlink("/dev/zero", at);
        break;
    }
}

std::vector<standing> standings()
{
    std::vector<standing> cases;
    for (const char* temporary : {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp"}) {
        for (left what : {left::link_outside, left::link_to_archive, left::link_to_backup,
                          left::hard_link_to_archive, left::dangling_link, left::read_only_file})
            cases.push_back({temporary, what, true});
        for (left what : {left::fifo, left::folder})
            cases.push_back({temporary, what, false});
    }
    for (const char* input : {"ru.png", "ru_vek.dat", "ru_vek.dat.bak"})
        cases.push_back({input, left::fifo, false});
    cases.push_back({"ru.png", left::link_to_a_device, false});
    cases.push_back({"ru_vek.dat.bak", left::link_outside, true});
    cases.push_back({"ru_vek.dat.bak", left::hard_link_to_archive, true});
    return cases;
}

class name_taken : public testing::TestWithParam<standing> {};

// A link is removed or replaced, never written through, so nothing outside
// the folder changes and the backup holds the archive as it was; whatever
// cannot be cleared or read as a plain file is refused at once, with nothing
// changed, and never waited on.
TEST_P(name_taken, never_writes_through_it_nor_waits_on_it)
{
    const standing& c = GetParam();
    temp_dir dir, outside;
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    write_bytes(outside / "precious", to_bytes("a file of the player's, outside the game folder"));
    if (std::string(c.name) != "ru_vek.dat.bak")
        write_bytes(dir / "ru_vek.dat.bak", older_backup);
    fs::remove(dir / c.name);
    leave(dir / c.name, c.what, outside.path());
    const std::vector<std::string> before = snapshot(dir.path()), outside_before = snapshot(outside.path());

    child_process run(dir.path(), patcher_words());
    const bool ended = wait_until([&] { return !run.running(); });
    EXPECT_TRUE(ended) << "the patcher waits on " << c.name;
    const run_result r = run.wait();
    EXPECT_TRUE(snapshot(outside.path()) == outside_before) << "a file outside the folder changed";
    if (!c.patched) {
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
        return;
    }
    EXPECT_EQ(exit_code(r), 0) << r.output;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    EXPECT_FALSE(fs::is_symlink(dir / "ru_vek.dat.bak"));
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(dat, original.name_at[1], png));
}

INSTANTIATE_TEST_SUITE_P(table, name_taken, testing::ValuesIn(standings()),
                         [](const testing::TestParamInfo<standing>& p) {
                             return case_name(testing::PrintToString(p.param));
                         });

// The new archive is a new file: it takes the old one's permission bits, not
// the account's defaults.
TEST(new_archive, keeps_the_permission_bits_of_the_old_one)
{
    if (under_launcher())
        GTEST_SKIP() << "wine gives new files modes of its own; Windows keeps attributes, not modes";
    for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                           fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_all |
                               fs::perms::others_read | fs::perms::others_write}) {
        temp_dir dir;
        lay_out(dir.path(), big_archive().content, big_replacement());
        fs::permissions(dir / "ru_vek.dat", mode);
        ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
        EXPECT_EQ(fs::status(dir / "ru_vek.dat").permissions(), mode);
    }
}

// As root the patcher could write a read-only file anyway; a player cannot.
std::function<void()> as_a_player()
{
    return [] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    };
}

// A second run that may not write the archive (read-only, or under Program
// Files) refuses before the backup, which still holds the original.
TEST(second_run, on_a_read_only_archive_keeps_the_backup_of_the_original)
{
    if (under_launcher())
        GTEST_SKIP() << "wine as another user needs a prefix of that user's own; the held archive in the "
                        "Windows suite covers the .exe";
    temp_dir dir;
    const bytes dat = big_archive().content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    fs::permissions(dir.path(), fs::perms::all);
    ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    const bytes once = read_bytes(dir / "ru_vek.dat");
    fs::permissions(dir / "ru_vek.dat",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir / "ru_vek.dat.bak", fs::perms::all);

    // A copy of the program where the player's user id may start it, as the
    // build tree may lie in a folder only its owner can enter.
    temp_dir bin;
    fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(patcher_words().back(), bin / "archive_patcher");
    setenv("ARCHIVE_PATCHER_EXE", (bin / "archive_patcher").c_str(), 1);
    run_result r = run_patcher(dir.path(), {}, as_a_player());
    unsetenv("ARCHIVE_PATCHER_EXE");
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), once);
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
}

// The patcher, with every write to one file held for a second and a half
// at its start, so that a signal certainly lands while the run waits there.
std::vector<std::string> with_writes_held(const fs::path& file)
{
    return with_calls_held("write,writev,pwrite64,copy_file_range", 1500000, false, patcher_words(), file);
}

// The process that runs the program in dir: under wine that is not the one
// started, but a child of it with the program's name.
int patcher_process(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "archive_patcher")
            continue;
        if (fs::equivalent(fs::read_symlink(e.path() / "cwd", ec), dir, ec))
            return std::stoi(e.path().filename().string());
    }
    return -1;
}

struct interruption {
    const char* what;
    int signal;
    bool second_run;      // beside the backup of a first run, else beside none
    bool at_link = false; // as the backup's link is made, else at the new archive's first write
};

void PrintTo(const interruption& c, std::ostream* os)
{
    *os << c.what;
}

class interrupted : public testing::TestWithParam<interruption> {};

// From the backup's link an interruption would leave a temporary name behind,
// so the run finishes first and reports what is on disk. Only a kill stops
// it: then the archive is as it was, beside the older backup (or none, as
// before the run), and the next good run finishes the job and clears the
// temporary names away.
TEST_P(interrupted, waits_for_the_run_to_finish)
{
    const interruption& c = GetParam();
    if (strace_missing())
        GTEST_SKIP() << "needs strace";
    // Wine turns SIGINT into the console's Ctrl+C; the other signals but
    // SIGKILL end a wine process whatever the program asks for, as closing a
    // window ends it on Windows after its few seconds.
    if (under_launcher() && c.signal != SIGINT && c.signal != SIGKILL)
        GTEST_SKIP() << "wine's own handling of this signal decides";
    temp_dir dir;
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    bytes before = dat;
    if (c.second_run) {
        ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
        before = read_bytes(dir / "ru_vek.dat");
    }
    // The link is held once it is made, so that the signal comes with the
    // backup's temporary name already standing.
    const fs::path held = dir / (c.at_link ? "ru_vek.dat.bak.tmp" : "ru_vek.dat.tmp");
    child_process run(dir.path(), c.at_link ? with_calls_held("link,linkat", 1500000, true, patcher_words())
                                            : with_writes_held(held));
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        return fs::exists(held) && (c.at_link || fs::file_size(held, ec) == 0);
    })) << "the run never reached the held call";
    const int pid = patcher_process(dir.path());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
    const run_result r = run.wait();

    if (c.signal == SIGKILL) {
        EXPECT_NE(exit_code(r), 0);
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), before);
        if (c.second_run) {
            EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
        } else {
            EXPECT_FALSE(fs::exists(dir / "ru_vek.dat.bak"));
        }
        ASSERT_EQ(exit_code(run_patcher(dir.path())), 0);
    } else {
        EXPECT_EQ(exit_code(r), 0) << r.output;
    }
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(before, original.name_at[1], png));
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), before);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
}

INSTANTIATE_TEST_SUITE_P(signals, interrupted,
                         testing::Values(interruption{"SIGINT during the rewrite", SIGINT, false},
                                         interruption{"SIGTERM during the rewrite", SIGTERM, false},
                                         interruption{"SIGHUP during the rewrite", SIGHUP, false},
                                         interruption{"SIGQUIT during the rewrite", SIGQUIT, false},
                                         interruption{"SIGKILL during the rewrite", SIGKILL, false},
                                         interruption{"SIGINT during a second run", SIGINT, true},
                                         interruption{"SIGTERM during a second run", SIGTERM, true},
                                         interruption{"SIGKILL during a second run", SIGKILL, true},
                                         interruption{"SIGTERM at the backup's link", SIGTERM, false, true}),
                         [](const testing::TestParamInfo<interruption>& p) {
                             return case_name(p.param.what);
                         });

// Another program's write while the run copies: a few bytes changed in
// place of a file, and with put_back its last-write time set back as it was
// (as `touch -r` does). An input is written through a descriptor opened
// before the run starts, as a game or an editor holds it; the new archive,
// which the run makes, by one opened once the run has written it. An input
// is changed as soon as the new archive's name stands, with each write into
// it held, so before the archive's bytes are copied: just before the inputs
// are opened again, or at the first write. The new archive is changed where
// the run reads its entry back.
struct written_meanwhile {
    const char* what;
    const char* file;
    std::size_t at;
    bytes change;
    bool put_back;
    bool at_read_back;
};

void PrintTo(const written_meanwhile& c, std::ostream* os)
{
    *os << c.what;
}

// An archive of more than 1 MiB, so that a change at 1 MiB lies inside it.
archive large_archive()
{
    bytes music(3 << 20);
    for (std::size_t i = 0; i < music.size(); ++i)
        music[i] = static_cast<unsigned char>(i * 13 >> 3);
    return make_archive({{"title.png", literal("\x89PNG\r\n\x1a\n\0\0\0\0title")},
                         {"STG_Player01.png", literal("\x89PNG\r\n\x1a\n\0\0\0\0old")},
                         {"bgm/stage1.ogg", music}});
}

// Whether a read lease can be had here, as the patcher takes one on Linux to
// keep writers out. Never under wine, whose share modes no program outside
// it sees.
bool leases_here()
{
    if (under_launcher())
        return false;
    temp_dir probe;
    write_bytes(probe / "file", to_bytes("probe"));
    const int fd = open((probe / "file").c_str(), O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0)
        close(fd);
    return leased;
}

// What another program does to a file the patcher reads: 8 bytes at `at`
// written over, then the file's time of writing put back, as touch -r does.
void change_in_place(int fd, std::int64_t at)
{
    struct stat before {};
    ASSERT_EQ(fstat(fd, &before), 0);
    ASSERT_EQ(pwrite(fd, "changed!", 8, static_cast<off_t>(at)), 8);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    ASSERT_EQ(close(fd), 0);
}

ino_t inode_of(const fs::path& path)
{
    struct stat s {};
    return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

struct writer_case {
    const char* what;
    const char* file;
    bool open_before; // open for writing from before the run, else opened during it
};

void PrintTo(const writer_case& c, std::ostream* os)
{
    *os << c.what;
}

std::vector<written_meanwhile> written_meanwhile_cases()
{
    const std::size_t p = big_archive().name_at[1];
    return {
        {"ru.png changed at the same length", "ru.png", 9, to_bytes("changed"), false, false},
        {"the archive's name changed, its time put back", "ru_vek.dat", p, to_bytes("stg_"), true, false},
        {"the new archive's name changed before it is read back", "ru_vek.dat.tmp", p, to_bytes("stg_"),
         false, true},
        {"a field of the new archive changed before it is read back", "ru_vek.dat.tmp", p + 19,
         literal("\x7f"), false, true},
    };
}

// A file held open for writing by another program.
class writer {
  public:
    writer() = default;
    ~writer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    bool open(const fs::path& path)
    {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    bool is_open() const { return fd_ >= 0; }
    // Writes change at position at; with put_back, sets the file's last-write
    // time back to what it was before.
    bool write_in_place(std::size_t at, const bytes& change, bool put_back) const
    {
        struct stat before {};
        if (fstat(fd_, &before) != 0 || pwrite(fd_, change.data(), change.size(), static_cast<off_t>(at)) !=
                                            static_cast<ssize_t>(change.size()))
            return false;
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        return !put_back || futimens(fd_, times) == 0;
    }

  private:
    int fd_ = -1;
};

// n bytes of the file at path from position at, or none.
bytes bytes_at(const fs::path& path, std::size_t at, std::size_t n)
{
    bytes b(n);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    return in ? b : bytes{};
}

class written_during_the_run : public testing::TestWithParam<written_meanwhile> {};

// Whichever file another program changes while the run copies, the run sees
// it, by the inputs' marks or by reading its new entry back, and ends with
// 1: the archive as the other program left it, the older backup kept, and
// no temporary name left.
TEST_P(written_during_the_run, is_seen_and_changes_nothing)
{
    const written_meanwhile& c = GetParam();
    if (strace_missing())
        GTEST_SKIP() << "needs strace";
    if (under_launcher() && std::string(c.file) == "ru_vek.dat")
        GTEST_SKIP() << "the Windows build reads the archive's first chunk into its buffer before the first "
                        "write that can be held, so whether the change comes before those bytes are copied "
                        "is left to chance";
    temp_dir dir;
    const archive original = big_archive();
    const std::size_t p = original.name_at[1];
    bytes dat = original.content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    write_bytes(dir / "ru_vek.dat.bak", older_backup);
    // A day old, so that a write now certainly moves the time.
    for (const char* name : {"ru.png", "ru_vek.dat"})
        fs::last_write_time(dir / name, fs::last_write_time(dir / name) - std::chrono::hours(24));
    const fs::path written = dir / c.file, staged = dir / "ru_vek.dat.tmp";
    writer other_program;
    if (!c.at_read_back) {
        ASSERT_TRUE(other_program.open(written));
    }

    const bytes whole = patched(dat, p, png);
    const bytes new_fields(whole.begin() + static_cast<std::ptrdiff_t>(p + 17),
                           whole.begin() + static_cast<std::ptrdiff_t>(p + 25));
    child_process run(
        dir.path(), c.at_read_back ? with_calls_held("read,pread64", 1500000, false, patcher_words(), staged)
                                   : with_writes_held(staged));
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        if (!c.at_read_back)
            return fs::exists(staged) && fs::file_size(staged, ec) == 0;
        return fs::file_size(staged, ec) == whole.size() && bytes_at(staged, p + 17, 8) == new_fields;
    })) << "the run never reached the held call";
    if (!other_program.is_open()) {
        ASSERT_TRUE(other_program.open(written));
    }
    ASSERT_TRUE(other_program.write_in_place(c.at, c.change, c.put_back));
    const run_result r = run.wait();

    if (!c.at_read_back) {
        bytes& input = std::string(c.file) == "ru.png" ? png : dat;
        std::copy(c.change.begin(), c.change.end(), input.begin() + static_cast<std::ptrdiff_t>(c.at));
    }
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
    EXPECT_TRUE(read_bytes(dir / "ru_vek.dat") == dat) << "the archive is not as the other program left it";
    EXPECT_TRUE(read_bytes(dir / "ru.png") == png) << "ru.png is not as the other program left it";
    EXPECT_TRUE(read_bytes(dir / "ru_vek.dat.bak") == older_backup) << "the older backup was replaced";
}

INSTANTIATE_TEST_SUITE_P(table, written_during_the_run, testing::ValuesIn(written_meanwhile_cases()),
                         [](const testing::TestParamInfo<written_meanwhile>& p) {
                             return case_name(p.param.what);
                         });

class written_while_copied : public testing::TestWithParam<writer_case> {};

// Another program rewrites 8 bytes of an input while the patcher copies it
// and puts the time of writing back. A run that cannot keep that program
// out (it held the file open for writing from before, or wine's share modes
// do not reach it) sees the change by the time of the last change, which no
// program can put back, and ends with 1: the folder as that program left
// it, the older backup kept. Where a read lease keeps it out, the program
// waits in its open until the run has let the file go; a backup it would
// then write into, the archive's own file, is a copy instead, and the run
// ends with 0.
TEST_P(written_while_copied, ends_with_1_unless_the_writer_was_kept_out)
{
    const writer_case& c = GetParam();
    if (strace_missing())
        GTEST_SKIP() << "needs strace";
    temp_dir dir;
    const archive original = large_archive();
    const bytes dat = original.content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    write_bytes(dir / "ru_vek.dat.bak", older_backup);
    const bool archive_written = std::string(c.file) == "ru_vek.dat";
    const fs::path target = dir / c.file;
    const std::int64_t at = archive_written ? 1 << 20 : static_cast<std::int64_t>(png.size() / 2);
    bytes changed = read_bytes(target);
    std::copy_n("changed!", 8, changed.begin() + at);
    const ino_t archive_file = inode_of(dir / "ru_vek.dat");
    const bool kept_out = !c.open_before && leases_here();
    const int early = c.open_before ? open(target.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    ASSERT_EQ(early >= 0, c.open_before);

    const fs::path held = dir / "ru_vek.dat.tmp";
    child_process run(dir.path(), with_calls_held("write,writev,pwrite64,copy_file_range", 1500000, false,
                                                  patcher_words(), held, true));
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        return fs::exists(held) && fs::file_size(held, ec) == 0;
    })) << "the run never reached the held copy";
    std::thread writer([&] { change_in_place(early >= 0 ? early : open(target.c_str(), O_WRONLY), at); });
    const run_result r = run.wait();
    writer.join();

    EXPECT_EQ(r.output, "");
    if (kept_out) {
        EXPECT_EQ(exit_code(r), 0);
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(dat, original.name_at[1], png));
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
        EXPECT_EQ(inode_of(dir / "ru_vek.dat.bak") == archive_file, !archive_written)
            << "the backup is the archive's own file only where no one came in to write it";
        EXPECT_EQ(read_bytes(dir / "ru.png"), archive_written ? png : changed)
            << "written once the run ended";
    } else {
        EXPECT_EQ(exit_code(r), 1);
        EXPECT_EQ(read_bytes(target), changed);
        EXPECT_EQ(read_bytes(dir / (archive_written ? "ru.png" : "ru_vek.dat")), archive_written ? png : dat);
        EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), older_backup);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
}

INSTANTIATE_TEST_SUITE_P(
    table, written_while_copied,
    testing::Values(
        writer_case{"the archive, by a program that held it open from before", "ru_vek.dat", true},
        writer_case{"the archive, by a program that opens it during the copy", "ru_vek.dat", false},
        writer_case{"ru.png, by a program that held it open from before", "ru.png", true},
        writer_case{"ru.png, by a program that opens it during the copy", "ru.png", false}),
    [](const testing::TestParamInfo<writer_case>& p) { return case_name(p.param.what); });

// A second patcher that no lock keeps out (a window under another wine
// prefix) clears the run's temporary name and writes its own file there
// while the run is still writing. The run never renames a file that is not
// its own into place, nor removes the other's: it ends with 1, the archive
// and the older backup as they were, the other's file kept.
TEST(written_during_the_run, a_temporary_name_taken_over_by_another_patcher_is_left_to_it)
{
    if (under_launcher() || strace_missing())
        GTEST_SKIP() << "needs strace and a Linux build";
    temp_dir dir;
    const bytes dat = big_archive().content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    write_bytes(dir / "ru_vek.dat.bak", older_backup);
    const fs::path staged = dir / "ru_vek.dat.tmp";
    child_process run(dir.path(), with_writes_held(staged));
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        return fs::exists(staged) && fs::file_size(staged, ec) == 0;
    })) << "the run never reached the held write";
    fs::remove(staged);
    write_bytes(staged, to_bytes("the other patcher's"));
    const run_result r = run.wait();
    EXPECT_EQ(exit_code(r), 1) << r.output;
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), dat);
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), older_backup);
    EXPECT_EQ(read_bytes(staged), to_bytes("the other patcher's"));
}

// A writer that opens the archive while it is renamed, after the backup's
// link took its place: the old archive's file, which that writer would open
// once the run lets it go, is the backup's, so the backup becomes a copy
// first, and the run ends with 0.
TEST(written_while_copied, a_writer_that_comes_in_at_the_archives_rename_never_reaches_the_backup)
{
    if (under_launcher() || strace_missing() || !leases_here())
        GTEST_SKIP() << "needs strace, a Linux build and leases";
    temp_dir dir;
    const archive original = big_archive();
    const bytes dat = original.content, png = big_replacement();
    lay_out(dir.path(), dat, png);
    const ino_t archive_file = inode_of(dir / "ru_vek.dat");
    child_process run(dir.path(), with_calls_held("rename", 1500000, false, patcher_words()));
    ASSERT_TRUE(wait_until([&] {
        return inode_of(dir / "ru_vek.dat.bak") == archive_file && !fs::exists(dir / "ru_vek.dat.bak.tmp");
    })) << "the run never reached the archive's rename";
    std::thread writer([&] { change_in_place(open((dir / "ru_vek.dat").c_str(), O_WRONLY), 16); });
    const run_result r = run.wait();
    writer.join();
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat"), patched(dat, original.name_at[1], png));
    EXPECT_EQ(read_bytes(dir / "ru_vek.dat.bak"), dat);
    EXPECT_NE(inode_of(dir / "ru_vek.dat.bak"), archive_file);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ru.png", "ru_vek.dat", "ru_vek.dat.bak"}));
}

// The patcher's file system calls, as strace sees them: "open NAME FLAGS",
// "read NAME COUNT", "write NAME" (a write or a copy into it), "fsync NAME",
// "close NAME", "link FROM TO", "rename FROM TO" and "exit STATUS", in the
// order made, with the given faults injected.
std::vector<std::string> traced_run(const temp_dir& dir, const std::vector<std::string>& faults = {})
{
    temp_dir out;
    const fs::path log = out / "trace";
    // LeakSanitizer cannot work under ptrace; in a sanitized build it would
    // fail the traced run.
    std::string launcher = "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + log.string() +
                           " -e trace=openat,open,read,write,pwrite64,copy_file_range,fsync,fdatasync,close,"
                           "link,linkat,rename,renameat,renameat2,exit_group";
    for (const std::string& f : faults)
        launcher += " -e inject=" + f;
    setenv("ARCHIVE_PATCHER_LAUNCHER", launcher.c_str(), 1);
    run_result r = run_patcher(dir.path());
    unsetenv("ARCHIVE_PATCHER_LAUNCHER");
    EXPECT_EQ(r.output, "");

    static const std::regex open_call(
        R"re(open(?:at)?\((?:AT_FDCWD, )?"([^"]*)", ([A-Z_|]+).*\)\s*=\s*(\d+))re");
    static const std::regex fd_call(
        R"re(\b(read|write|pwrite64|fsync|fdatasync|close)\((\d+),?.*\)\s*=\s*(-?\d+))re");
    static const std::regex copy_call(R"re(copy_file_range\(\d+, [^,]*, (\d+),.*\)\s*=\s*\d+)re");
    static const std::regex rename_call(
        R"re((rename|link)(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)".*\)\s*=\s*0)re");
    static const std::regex exit_call(R"re(exit_group\((\d+)\))re");
    std::map<std::string, std::string> name_of_fd;
    std::vector<std::string> events;
    std::ifstream in(log);
    std::smatch m;
    bool patcher_started = false; // skip the dynamic loader's own opens
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, open_call)) {
            name_of_fd[m[3]] = m[1];
            patcher_started = patcher_started || m[1] == "ru.png";
            if (patcher_started)
                events.push_back("open " + m[1].str() + " " + m[2].str());
        } else if (patcher_started && std::regex_search(line, m, fd_call)) {
            if (m[1] == "read")
                events.push_back("read " + name_of_fd[m[2]] + " " + m[3].str());
            else if (m[1] == "write" || m[1] == "pwrite64")
                events.push_back("write " + name_of_fd[m[2]]);
            else if (m[1] == "close")
                events.push_back("close " + name_of_fd[m[2]]);
            else
                events.push_back("fsync " + name_of_fd[m[2]]);
        } else if (patcher_started && std::regex_search(line, m, copy_call)) {
            events.push_back("write " + name_of_fd[m[1]]);
        } else if (patcher_started && std::regex_search(line, m, rename_call)) {
            events.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
        } else if (std::regex_search(line, m, exit_call)) {
            events.push_back("exit " + m[1].str());
        }
    }
    return events;
}

std::ptrdiff_t first(const std::vector<std::string>& events, const std::string& event)
{
    auto at = std::find(events.begin(), events.end(), event);
    return at == events.end() ? -1 : at - events.begin();
}

std::ptrdiff_t next(const std::vector<std::string>& events, std::ptrdiff_t after, const std::string& event)
{
    if (after < 0)
        return -1;
    auto at = std::find(events.begin() + after + 1, events.end(), event);
    return at == events.end() ? -1 : at - events.begin();
}

// Whether name was opened for writing at all.
bool opened_for_writing(const std::vector<std::string>& events, const std::string& name)
{
    for (const std::string& e : events)
        if (e.rfind("open " + name + " ", 0) == 0 &&
            (e.find("O_WRONLY") != std::string::npos || e.find("O_RDWR") != std::string::npos))
            return true;
    return false;
}

// The backup is made first under its temporary name, as a second name of the
// archive or, where there are no links, as a copy that reaches the disk;
// the new archive is written under its own, created afresh and never through
// a link, and reaches the disk; the inputs are closed; only then is the
// backup renamed over the older one and the new archive over the old,
// each rename followed by the folder's flush. The archive and the backup are
// never opened for writing themselves, nor is a linked backup written.
TEST(write_order, each_file_is_whole_on_disk_before_it_replaces_the_old_one)
{
    if (under_launcher() || strace_missing())
        GTEST_SKIP() << "needs strace and a Linux build";
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "with links" : "without links");
        temp_dir dir;
        lay_out(dir.path(), big_archive().content, big_replacement());
        write_bytes(dir / "ru_vek.dat.bak", older_backup);
        const std::vector<std::string> e =
            traced_run(dir, links ? std::vector<std::string>{} : std::vector{std::string(no_links)});
        SCOPED_TRACE(testing::PrintToString(e));

        const std::string fresh = " O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC";
        std::ptrdiff_t backup_made = first(e, "link ru_vek.dat ru_vek.dat.bak.tmp");
        if (!links) {
            backup_made = next(e, first(e, "open ru_vek.dat.bak.tmp" + fresh), "write ru_vek.dat.bak.tmp");
            backup_made = next(e, backup_made, "fsync ru_vek.dat.bak.tmp");
        } else {
            EXPECT_FALSE(opened_for_writing(e, "ru_vek.dat.bak.tmp")) << "the linked backup was written";
        }
        EXPECT_GE(first(e, "open ru_vek.dat.tmp" + fresh), 0) << "the new archive was not made afresh";
        const auto archive_written = next(e, backup_made, "write ru_vek.dat.tmp");
        const auto archive_sync = next(e, archive_written, "fsync ru_vek.dat.tmp");
        const auto inputs_closed = next(e, next(e, archive_sync, "close ru_vek.dat"), "close ru.png");
        const auto backup_in_place = next(e, inputs_closed, "rename ru_vek.dat.bak.tmp ru_vek.dat.bak");
        const auto backup_folder_sync = next(e, backup_in_place, "fsync .");
        const auto archive_in_place = next(e, backup_folder_sync, "rename ru_vek.dat.tmp ru_vek.dat");
        const auto archive_folder_sync = next(e, archive_in_place, "fsync .");
        EXPECT_GE(archive_folder_sync, 0) << "a step is missing or out of order";
        EXPECT_EQ(next(e, archive_folder_sync, "exit 0"), static_cast<std::ptrdiff_t>(e.size()) - 1);
        EXPECT_FALSE(opened_for_writing(e, "ru_vek.dat")) << "the archive was written in place";
        EXPECT_FALSE(opened_for_writing(e, "ru_vek.dat.bak")) << "the older backup was written in place";
    }
}

std::size_t bytes_read(const std::vector<std::string>& events, const std::string& name)
{
    std::size_t total = 0;
    const std::string prefix = "read " + name + " ";
    for (const std::string& e : events)
        if (e.rfind(prefix, 0) == 0)
            total += std::stoul(e.substr(prefix.size()));
    return total;
}

// stdio reads a block or so when it seeks; the files' data must stay unread.
TEST(write_order, inputs_too_large_are_refused_before_they_are_read)
{
    if (under_launcher() || strace_missing())
        GTEST_SKIP() << "needs strace and a Linux build";
    for (bool replacement_too_large : {true, false}) {
        temp_dir dir;
        bytes png = big_replacement();
        if (replacement_too_large) {
            write_bytes(dir / "ru_vek.dat", big_archive().content);
            make_sparse(dir / "ru.png", std::uintmax_t{1} << 31);
        } else {
            write_bytes(dir / "ru.png", png);
            make_sparse(dir / "ru_vek.dat", (std::uintmax_t{1} << 31) - png.size());
        }
        const std::vector<std::string> e = traced_run(dir);
        SCOPED_TRACE(testing::PrintToString(e));
        EXPECT_LE(bytes_read(e, replacement_too_large ? "ru.png" : "ru_vek.dat"), 65536u);
        EXPECT_FALSE(opened_for_writing(e, "ru_vek.dat.bak.tmp"));
        EXPECT_GE(first(e, "exit 1"), 0);
    }
}

} // namespace
