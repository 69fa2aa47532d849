// Shared by the end-to-end and fault suites: fixtures in a fresh folder, and
// the patcher started there as a separate process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

bytes to_bytes(const std::string& s);
// All bytes of a string literal, embedded NULs included, without the final NUL.
template <std::size_t N> bytes literal(const char (&s)[N])
{
    return bytes(s, s + N - 1);
}
bytes read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const bytes& content);
std::uint32_t le32_at(const bytes& b, std::size_t at);
// The archive and the replacement, as the player puts them in the folder.
void lay_out(const std::filesystem::path& dir, const bytes& dat, const bytes& png);
std::vector<std::string> names_in(const std::filesystem::path& dir);
// Each entry of a folder with its kind and size, and its bytes where they fit
// in memory comfortably; sparse files of gigabytes are compared by size. A
// link is shown as a link, with where it points, never followed.
std::vector<std::string> snapshot(const std::filesystem::path& dir);

struct member {
    std::string name;
    bytes content;
};

// A small archive: a magic, an entry count, then one directory entry per
// member (name, NUL, little-endian offset and length), then the members' data.
struct archive {
    bytes content;
    std::vector<std::size_t> name_at; // where each member's name starts
};
archive make_archive(const std::vector<member>& members);

// What the archive must hold after one complete run over `before`, whose
// entry's name starts at name_at.
bytes patched(const bytes& before, std::size_t name_at, const bytes& replacement);

// A typical archive with the patched member among others; its contents hold
// "\r\n", 0x1A and 0x00, which a text-mode stream would mangle.
archive sample_archive();
bytes sample_replacement();

class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A small file system of its own (tmpfs), mounted over a new folder for as
// long as the object lives: a disk that really fills up, for the Windows
// build as well. Mounting needs root; mounted() tells whether it worked.
class small_disk {
  public:
    small_disk(const std::filesystem::path& where, std::uintmax_t size);
    ~small_disk();
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// What the suites' fixtures start from: a fresh folder, and the typical
// archive and replacement with the position of the patched entry's name.
struct sample_folder {
    temp_dir dir;
    archive original = sample_archive();
    bytes replacement = sample_replacement();
    std::size_t name_at = original.name_at[1];
};

struct run_result {
    int status;         // as waitpid gives it
    std::string output; // all that the program wrote to stdout and stderr
    // For the player's programs, how it was started: in Russian or not, and
    // its file name, which its messages name as {self}.
    bool russian = false;
    std::string program;
};

// A command of words started in dir, with nothing on its standard input and
// the interruption signals at their defaults, whatever the test runner had.
// child_setup runs in the child just before exec. The output goes to an
// unnamed file outside dir, so that dir holds nothing but what the program
// itself made. The destructor kills a process not yet waited for.
class child_process {
  public:
    child_process(const std::filesystem::path& dir, const std::vector<std::string>& words,
                  const std::function<void()>& child_setup = {});
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    bool running();
    // What the process has written so far.
    std::string output_so_far() const;
    run_result wait();

  private:
    int pid_ = -1;
    std::FILE* out_ = nullptr;
};

// Polls reached every 10 ms for up to 20 s; whether it became true.
bool wait_until(const std::function<bool()>& reached);

// Runs the command of words in dir and waits for it.
run_result run_in(const std::filesystem::path& dir, const std::vector<std::string>& words,
                  const std::function<void()>& child_setup = {});

// The words that start the patcher with args: the launcher's, the program's
// path, then args. The program is ARCHIVE_PATCHER_EXE, started through the
// words of ARCHIVE_PATCHER_LAUNCHER (wine, for the Windows build); either
// variable, when unset, falls back to what the build was configured with.
std::vector<std::string> patcher_words(const std::vector<std::string>& args = {});
// Runs the patcher in dir with args. child_setup runs in the child just
// before exec, for resource limits and signals.
run_result run_patcher(const std::filesystem::path& dir, const std::vector<std::string>& args = {},
                       const std::function<void()>& child_setup = {});
// Fails the test for each line of a program's output, between line ends and
// carriage returns, that is wider than a console's 80 columns leave for text:
// width code points.
void expect_lines_fit(const std::string& output, std::size_t width = 79);
// The exit code, or -1 for a process killed by a signal.
int exit_code(const run_result& r);
// The words of ARCHIVE_PATCHER_LAUNCHER, or of the configured launcher.
std::vector<std::string> launcher_words();
bool under_launcher();

bool strace_missing();
// The words of program under strace, each of the system calls in calls (as
// strace's -e trace= names them) held for delay microseconds at its entry,
// or at its exit with at_exit; with path, only the calls on that file; with
// first_only, only the first call of each kind. So that a test certainly
// acts while the program waits there. LeakSanitizer cannot work under
// ptrace; in a sanitized build it would fail the run.
std::vector<std::string> with_calls_held(const std::string& calls, long delay, bool at_exit,
                                         const std::vector<std::string>& program,
                                         const std::filesystem::path& path = {}, bool first_only = false);
