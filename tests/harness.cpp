/*
 * Builds sample archives and folders for the tests, runs programs in those folders as child
 * processes, and gathers what they print and leave behind. Contents travel as byte vectors:
 * make_archive lays out an archive, lay_out puts it on disk beside the replacement, and patched
 * computes the bytes a test can compare the result with. run_patcher goes through patcher_words
 * and run_in to a child_process, whose output collects in an unnamed temporary file until wait
 * returns it with the status. Failures of file access, fork or waitpid are thrown as
 * runtime_error, while a failed mount is only recorded.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

bytes to_bytes(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

bytes read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a write that fails only at that point, as on a full disk,
    // still shows in the check below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Reads least significant byte first: 01 02 00 00 gives 513. Each byte is widened before its
// shift, since a promoted int could overflow at 24 bits, and at() throws when fewer than four
// bytes remain.
std::uint32_t le32_at(const bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

void lay_out(const fs::path& dir, const bytes& dat, const bytes& png)
{
    write_bytes(dir / "ru_vek.dat", dat);
    write_bytes(dir / "ru.png", png);
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting lets two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> snapshot(const fs::path& dir)
{
    std::vector<std::string> entries;
    for (const std::string& name : names_in(dir)) {
        fs::path p = dir / name;
        // Appended piece by piece: g++ 12 misreads a string operator+ on a
        // literal as an overlapping copy (-Wrestrict) in optimised builds.
        std::string e = name;
        // The status is that of the entry itself, so a link to a folder or file matches neither of
        // those kinds below and its target is not read.
        const fs::file_status status = fs::symlink_status(p);
        if (fs::is_symlink(status)) {
            e += " -> ";
            e += fs::read_symlink(p).string();
        }
        if (fs::is_directory(status))
            e += '/';
        if (fs::is_fifo(status))
            e += " FIFO";
        if (fs::is_regular_file(status)) {
            e += ' ';
            e += std::to_string(fs::file_size(p));
            if (fs::file_size(p) < (1u << 20)) {
                const bytes b = read_bytes(p);
                e += ' ';
                e.append(b.begin(), b.end());
            }
        }
        entries.push_back(e);
    }
    return entries;
}

namespace {

// Keeps only the low 32 bits of value.
void put_le32(bytes& b, std::size_t value)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

} // namespace

archive make_archive(const std::vector<member>& members)
{
    archive a;
    a.content = to_bytes("RVK1");
    put_le32(a.content, members.size());
    // Offsets count from the start of the archive, so the directory's full size must be known
    // before its first entry is written. An entry takes its name plus 9 bytes: a NUL and two
    // 4-byte numbers. For sample_archive that is 8 + 18 + 25 + 23 = 74, where the first member's
    // data begins; the second's follows at 90.
    std::size_t data_at = a.content.size();
    for (const auto& m : members)
        data_at += m.name.size() + 9;
    for (const auto& m : members) {
        a.name_at.push_back(a.content.size());
        a.content.insert(a.content.end(), m.name.begin(), m.name.end());
        a.content.push_back(0);
        put_le32(a.content, data_at);
        put_le32(a.content, m.content.size());
        data_at += m.content.size();
    }
    for (const auto& m : members)
        a.content.insert(a.content.end(), m.content.begin(), m.content.end());
    return a;
}

// The replacement goes at the end and only the entry's offset and length change; the old data
// stays in place. The 17 and 21 assume a 16-character name and its NUL, as in "STG_Player01.png".
// With the samples, whose entry starts at 26, the offset becomes 126 and the length 34.
bytes patched(const bytes& before, std::size_t name_at, const bytes& replacement)
{
    bytes after = before;
    after.insert(after.end(), replacement.begin(), replacement.end());
    for (int k = 0; k < 4; ++k) {
        after[name_at + 17 + static_cast<std::size_t>(k)] =
            static_cast<unsigned char>(before.size() >> (8 * k));
        after[name_at + 21 + static_cast<std::size_t>(k)] =
            static_cast<unsigned char>(replacement.size() >> (8 * k));
    }
    return after;
}

archive sample_archive()
{
    return make_archive({
        {"title.png", literal("\x89PNG\r\n\x1a\n\0\0\0\rIHDR")},
        {"STG_Player01.png", literal("\x89PNG\r\n\x1a\n\0\0\0\0old-player\r\n")},
        {"bgm/stage1.ogg", literal("OggS\0\x02\r\n\x1a\x1a\n\r")},
    });
}

bytes sample_replacement()
{
    return literal("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10new-player\n\r\x1a\0");
}

temp_dir::temp_dir()
{
    std::string pattern = (fs::temp_directory_path() / "archive_patcher_test.XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X's in pattern with the name it chose.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    // The overload taking an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

small_disk::small_disk(const fs::path& where, std::uintmax_t size) : where_(where)
{
    fs::create_directory(where);
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

small_disk::~small_disk()
{
    if (mounted_)
        umount2(where_.c_str(), MNT_DETACH);
}

namespace {

// A variable that is set but empty still wins over built_in, so an empty launcher setting means no
// launcher at all.
const char* setting(const char* variable, const char* built_in)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? value : built_in;
}

} // namespace

std::vector<std::string> launcher_words()
{
    // Words split at whitespace alone; quotes have no special meaning.
    std::istringstream in(setting("ARCHIVE_PATCHER_LAUNCHER", DEFAULT_PATCHER_LAUNCHER));
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

bool under_launcher()
{
    return !launcher_words().empty();
}

std::vector<std::string> patcher_words(const std::vector<std::string>& args)
{
    std::vector<std::string> words = launcher_words();
    // The child changes folder before exec, so a relative path has to be resolved here, against
    // the runner's own folder.
    words.push_back(fs::absolute(setting("ARCHIVE_PATCHER_EXE", DEFAULT_PATCHER_EXE)).string());
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

run_result run_patcher(const fs::path& dir, const std::vector<std::string>& args,
                       const std::function<void()>& child_setup)
{
    return run_in(dir, patcher_words(args), child_setup);
}

run_result run_in(const fs::path& dir, const std::vector<std::string>& words,
                  const std::function<void()>& child_setup)
{
    return child_process(dir, words, child_setup).wait();
}

namespace {

// A runner started in the background, or under nohup, ignores some of these;
// the program under test must meet them as a player's shell leaves them.
void default_interruptions()
{
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        std::signal(s, SIG_DFL);
    // A blocked-signal mask survives exec just as ignored signals do, so it is cleared too.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

child_process::child_process(const fs::path& dir, const std::vector<std::string>& words,
                             const std::function<void()>& child_setup)
{
    // argv points into these strings, so copy must not change once the pointers are taken.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (auto& w : copy)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    out_ = std::tmpfile();
    if (out_ == nullptr)
        throw std::runtime_error("tmpfile failed");
    pid_ = fork();
    if (pid_ < 0) {
        // The destructor does not run for an object whose constructor throws, so the file is
        // closed by hand.
        std::fclose(out_);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        int fd = fileno(out_);
        int nothing = open("/dev/null", O_RDONLY);
        if (chdir(dir.c_str()) != 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(fd, 1) < 0 ||
            dup2(fd, 2) < 0)
            _exit(127);
        // If the runner itself had a standard descriptor closed, open may have returned 0 to 2,
        // and closing that would undo the redirection.
        if (nothing > 2)
            close(nothing);
        // Runs before child_setup, so that a test can still set its own signal handling.
        default_interruptions();
        if (child_setup)
            child_setup();
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test runner, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
}

child_process::~child_process()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr)
        std::fclose(out_);
}

// WNOWAIT leaves an ended process to be reaped by wait or the destructor. With WNOHANG, a process
// still running leaves si_pid at 0.
bool child_process::running()
{
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

std::string child_process::output_so_far() const
{
    std::string text;
    char chunk[4096];
    off_t at = 0;
    // The child shares this file's offset, so pread is used, which does not move it; seeking here
    // would make the child's next output land in the wrong place.
    for (ssize_t n; (n = pread(fileno(out_), chunk, sizeof chunk, at)) > 0; at += n)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

run_result child_process::wait()
{
    run_result r{};
    if (pid_ <= 0 || waitpid(pid_, &r.status, 0) != pid_)
        throw std::runtime_error("waitpid failed");
    // Once reaped, the pid may be reused by another process; clearing it keeps the destructor from
    // killing that one, and makes a second wait throw.
    pid_ = -1;
    r.output = output_so_far();
    return r;
}

bool wait_until(const std::function<bool()>& reached)
{
    for (int i = 0; i < 2000; ++i) {
        if (reached())
            return true;
        usleep(10000);
    }
    return false;
}

void expect_lines_fit(const std::string& output, std::size_t width)
{
    std::size_t start = 0;
    // The position one past the end counts as a line end, so a last line without a newline is
    // checked too.
    for (std::size_t at = 0; at <= output.size(); ++at) {
        if (at < output.size() && output[at] != '\n' && output[at] != '\r')
            continue;
        const std::string line = output.substr(start, at - start);
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: two Cyrillic
        // letters take four bytes but count as 2.
        const auto code_points = static_cast<std::size_t>(std::count_if(
            line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        EXPECT_LE(code_points, width) << "a line too wide for the window:\n" << line;
        start = at + 1;
    }
}

int exit_code(const run_result& r)
{
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

bool strace_missing()
{
    // The shell also returns a non-zero status when it cannot find the command.
    return std::system("strace -V >/dev/null 2>&1") != 0;
}

std::vector<std::string> with_calls_held(const std::string& calls, long delay, bool at_exit,
                                         const std::vector<std::string>& program, const fs::path& path,
                                         bool first_only)
{
    // strace's own trace goes to /dev/null, as it would otherwise mix with the program's stderr;
    // -f also holds the calls of child processes.
    std::vector<std::string> words = {"env",      "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o",
                                      "/dev/null"};
    if (!path.empty())
        words.insert(words.end(), {"-P", path.string()});
    // For calls "rename", delay 500000 and at_exit, this gives trace=rename and
    // inject=rename:delay_exit=500000.
    words.insert(words.end(), {"-e", "trace=" + calls, "-e",
                               "inject=" + calls + (at_exit ? ":delay_exit=" : ":delay_enter=") +
                                   std::to_string(delay) + (first_only ? ":when=1" : "")});
    words.insert(words.end(), program.begin(), program.end());
    return words;
}
