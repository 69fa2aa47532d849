/*
 * Runs a program the way a player would and judges what it said. on_streams feeds it typed answers
 * over pipes or a pseudo-terminal and gathers its output into a run_result, from which text_of
 * takes the language and program name to render the expected message. The checks differ in
 * strictness: says folds all spacing and looks for a substring, says_any also allows unknown
 * fill-ins, and is_wrapped matches the whole output and lets lines break only at plain spaces. The
 * rest prepares inputs and surroundings: bytes, sparse files, wine drive letters and a second
 * account.
 */
#include "player_harness.hpp"

#include "messages.hpp"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a row writes where two words stay on one line: the window writes a
// space there.
const std::string glue = "\u00a0";

} // namespace

// Turns each run of spaces, line ends and glue into one space, so "a \r\n b" becomes "a b". A run
// at either end leaves one space as well; tabs are kept.
std::string one_line(const std::string& text)
{
    std::string s;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const bool glued = text.compare(k, glue.size(), glue) == 0;
        // The loop's own ++k takes the last byte of the glue; skipping its full size here would
        // swallow the character after it.
        if (glued)
            k += glue.size() - 1;
        const bool space = glued || c == ' ' || c == '\n' || c == '\r';
        if (!space)
            s += c;
        else if (s.empty() || s.back() != ' ')
            s += ' ';
    }
    return s;
}

// Takes the first letter from m to y without an entry in the prefix's dosdevices. An empty
// WINEPREFIX counts as unset, and .wine under HOME is used then.
std::unique_ptr<folder_name> wine_drive(const fs::path& folder)
{
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const fs::path devices =
        (prefix != nullptr && prefix[0] != '\0' ? fs::path(prefix)
                                                : fs::path(home != nullptr ? home : "/") / ".wine") /
        "dosdevices";
    for (char letter = 'm'; letter <= 'y'; ++letter) {
        const std::string drive = std::string(1, letter) + ":";
        std::error_code taken;
        // symlink_status looks at the link itself, so a letter whose target is gone still counts
        // as taken.
        if (fs::exists(fs::symlink_status(devices / drive, taken)))
            continue;
        try {
            return std::make_unique<folder_name>(devices / drive, folder, fs::path(drive));
        } catch (const fs::filesystem_error&) {
            // another suite took it first
        }
    }
    throw std::runtime_error("no drive letter is free in " + devices.string());
}

// Both sides are folded, so it does not matter where the window broke its lines. An empty text is
// found in any output.
bool says(const run_result& r, const std::string& text)
{
    return one_line(r.output).find(one_line(text)) != std::string::npos;
}

namespace {

voice voice_of(const run_result& r)
{
    return {r.russian, patcher_program, restore_program, run_program, r.program};
}

} // namespace

// Glued words stay glued, as the row writes them: says and is_wrapped take
// them for the space the window writes, and is_wrapped allows no line break
// there.
std::string text_of(const run_result& r, message m, const fill_ins& fills)
{
    return render(voice_of(r), m, fills);
}

// Every paragraph ends with a newline, the last one too, so is_wrapped expects the output to end
// with one.
std::string text_of(const run_result& r, const paragraphs& text)
{
    std::string s;
    for (const paragraph& p : text)
        s += text_of(r, p.key, p.fills) + "\n";
    return s;
}

bool says(const run_result& r, message m, const fill_ins& fills)
{
    return says(r, text_of(r, m, fills));
}

namespace {

// A mark that no message holds.
const std::string open_mark = "\x1f";

// Message m as the program of r says it, with fills, and each fill-in of the
// row that fills leaves open (the programs' names apart, which every row has)
// written as open_mark.
std::string with_open_marks(const run_result& r, message m, const fill_ins& fills)
{
    const std::string_view row = r.russian ? row_of(m).russian : row_of(m).english;
    // A deque keeps its strings in place as it grows. In a vector, growth would move them and
    // leave the c_str pointers already given out dangling. It must also outlive the text_of call
    // below.
    std::deque<std::string> open_keys; // what the marks' keys point at
    fill_ins all = fills;
    for (const std::string& key : keys_of(row)) {
        const bool program = key == "patcher" || key == "restore" || key == "run" || key == "self";
        const bool given =
            std::any_of(all.begin(), all.end(), [&](const fill_in& f) { return key == f.key; });
        if (!program && !given)
            all.emplace_back(open_keys.emplace_back(key).c_str(), open_mark);
    }
    return text_of(r, m, all);
}

} // namespace

// The names between braces, each once, in order of first appearance: "{a} of {b}, {a}" gives a and
// b. A brace that is not closed ends the search.
std::vector<std::string> keys_of(std::string_view text)
{
    std::vector<std::string> keys;
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
        const std::size_t end = text.find('}', at);
        if (end == std::string_view::npos)
            break;
        const std::string key(text.substr(at + 1, end - at - 1));
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    return keys;
}

// With open fill-ins, "Needs {x}, free {y}." is checked as "Needs ", then ", free ", then ".",
// each after the end of the one before. What stands in the gaps is not checked.
bool says_any(const run_result& r, message m, const fill_ins& fills)
{
    // The pieces between the fill-ins left open are looked for in order.
    const std::string text = one_line(with_open_marks(r, m, fills));
    const std::string& mark = open_mark;
    const std::string output = one_line(r.output);
    std::size_t at = 0;
    for (std::size_t from = 0; from <= text.size();) {
        // Without another mark, find gives npos and min makes it the end of the text; from then
        // passes text.size() and the loop ends after this last piece.
        const std::size_t to = std::min(text.find(mark, from), text.size());
        const std::string piece = text.substr(from, to - from);
        if (!piece.empty()) {
            at = output.find(piece, at);
            if (at == std::string::npos)
                return false;
            at += piece.size();
        }
        from = to + mark.size();
    }
    return true;
}

// The output from the line where paragraph p begins, or an empty string if it is not there. Only
// the first wrapped line is searched for, so the kind of line end after it does not matter.
std::string output_from(const run_result& r, const paragraph& p)
{
    const std::string wrapped = wrap(text_of(r, p.key, p.fills));
    const std::size_t at = r.output.find(wrapped.substr(0, wrapped.find('\n')));
    return at == std::string::npos ? std::string() : r.output.substr(at);
}

// The message up to its first fill-in other than a program's name; all of it when there is none.
std::string lead_of(const run_result& r, message m)
{
    const std::string text = with_open_marks(r, m, {});
    return text.substr(0, text.find(open_mark));
}

// Walks both texts together and succeeds only if both are used up. The text "disk is full" matches
// the output "disk\r\n  is full", but with glue after "disk" the line break there would fail.
testing::AssertionResult is_wrapped(const std::string& text, const std::string& output)
{
    std::string out;
    for (char c : output)
        if (c != '\r')
            out += c;
    std::size_t i = 0, j = 0;
    while (i < text.size() && j < out.size()) {
        if (text[i] == out[j]) {
            ++i;
            ++j;
        } else if (text.compare(i, glue.size(), glue) == 0 && out[j] == ' ') {
            i += glue.size();
            ++j;
        } else if (text[i] == ' ' && out[j] == '\n') {
            ++i;
            // Indentation after a line break belongs to the wrapping, so it is passed over without
            // a counterpart in text.
            for (++j; j < out.size() && out[j] == ' ';)
                ++j;
        } else {
            break;
        }
    }
    if (i == text.size() && j == out.size())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "expected \"" << text.substr(i, 60) << "\"\nwhere the window said \"" << out.substr(j, 60)
           << "\"\nin all of:\n"
           << output << "\nwhere it should say:\n"
           << text;
}

// The search goes on behind the inserted value, so a value that contains the key is not replaced
// again and the loop ends. The key must not be empty, since an empty one is found everywhere.
std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string with_names(std::string text, const std::string& self)
{
    text = replaced(text, "{patcher}", patcher_program);
    text = replaced(text, "{restore}", restore_program);
    text = replaced(text, "{run}", run_program);
    return replaced(text, "{self}", self);
}

// Without wine, root is all that is needed. Under wine the account also gets a prefix of its own,
// because wine refuses a prefix that belongs to another user.
player_account::player_account()
{
    if (geteuid() != 0) {
        why_not_ = "the suite runs without root, so it cannot start a program as another account";
        return;
    }
    if (!windows) {
        ready_ = true;
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "player_prefix.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chown(pattern.c_str(), 65534, 65534) != 0) {
        why_not_ = "cannot make a folder for the account's wine prefix";
        return;
    }
    // Set before wineboot runs, so that the destructor removes the folder even when the boot
    // fails.
    home_ = pattern;
    const std::string boot = "cd / && HOME='" + home_.string() + "' WINEPREFIX='" +
                             (home_ / "prefix").string() +
                             "' setpriv --reuid=65534 --regid=65534 --clear-groups wineboot -i "
                             "</dev/null >/dev/null 2>&1";
    ready_ = std::system(boot.c_str()) == 0;
    if (!ready_)
        why_not_ = "wineboot for the account's own prefix failed";
}

player_account::~player_account()
{
    // The account's wineserver is stopped first, as it works in the prefix that is removed next.
    if (windows && ready_)
        std::system(("WINEPREFIX='" + (home_ / "prefix").string() +
                     "' setpriv --reuid=65534 --regid=65534 --clear-groups wineserver -k 2>/dev/null")
                        .c_str());
    std::error_code ignored;
    if (!home_.empty())
        fs::remove_all(home_, ignored);
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// Takes two runs: cmd expands %TEMP% to a Windows path, then winepath turns that into a Unix one.
// first_line drops the line end, which would otherwise become part of the path.
fs::path wine_temp()
{
    std::vector<std::string> echo = launcher_words(), to_unix = launcher_words();
    echo.insert(echo.end(), {"cmd", "/c", "echo %TEMP%"});
    to_unix.push_back("winepath");
    to_unix.insert(to_unix.end(), {"-u", first_line(run_in("/", echo).output)});
    return first_line(run_in("/", to_unix).output);
}

bytes png_header(std::uint32_t width, std::uint32_t height)
{
    bytes b = literal("\x89PNG\r\n\x1a\n\0\0\0\rIHDR");
    // Most significant byte first, as PNG stores its numbers: 640 becomes 00 00 02 80.
    for (std::uint32_t v : {width, height})
        for (int k = 3; k >= 0; --k)
            b.push_back(static_cast<unsigned char>(v >> (8 * k)));
    const bytes rest = literal("\x08\x06\0\0\0pixels\r\n\x1a\0");
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

void lay_sample(const fs::path& f, const sample_folder& s)
{
    lay_out(f, s.original.content, s.replacement);
}

// Growing the file by resize_file makes the rest read as zeros without writing it. A size below
// that of head would cut head short.
void make_sparse(const fs::path& path, const bytes& head, std::uintmax_t size)
{
    write_bytes(path, head);
    fs::resize_file(path, size);
}

// needed already includes the spare room: a run that writes 8 MiB is passed as 9, and with 5 MiB
// free the message says 4 are short.
paragraphs no_room(std::uintmax_t needed, std::uintmax_t available)
{
    const auto n = static_cast<std::int64_t>(needed), a = static_cast<std::int64_t>(available);
    return {
        {message::disk_full,
         {size_fill("needed", n), size_fill("free", a), size_fill("spare", mib), size_fill("short", n - a)}},
        {message::nothing_changed, {}}};
}

// The same n and seed give the same bytes on every run. The top byte of the state is used because
// the low bits of such a generator repeat after short cycles.
bytes noise(std::size_t n, std::uint32_t seed)
{
    bytes b(n);
    for (unsigned char& c : b) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<unsigned char>(seed >> 24);
    }
    return b;
}

run_result on_streams(const fs::path& folder, const std::string& program, const how& h, bool terminal,
                      const fs::path& current, const fs::path& temp)
{
    std::vector<std::string> words = launcher_words();
    words.push_back((folder / program).string());
    // These pointers lead into the strings of words, which must not change from here until execvp.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (terminal) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // One descriptor serves both directions, so it is closed just once, at the end.
        in[1] = out[0] = master;
    } else if (pipe(in) != 0 || pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string terminal_name = terminal ? ptsname(out[0]) : "";
    const pid_t pid = fork();
    if (pid == 0) {
        int reads = in[0], writes = out[1];
        if (terminal) {
            // As leader of a new session the child has no controlling terminal, and the one it
            // opens next becomes that.
            setsid();
            reads = writes = open(terminal_name.c_str(), O_RDWR);
        }
        if (reads < 0 || dup2(reads, 0) < 0 || dup2(writes, 1) < 0 || dup2(writes, 2) < 0 ||
            chdir(current.c_str()) != 0)
            _exit(127);
        // The three variables cleared below would take precedence over LANG. h.variables is
        // applied later, so a case can still set any of these itself.
        setenv("LANG", h.russian ? "ru_RU.UTF-8" : "en_US.UTF-8", 1);
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            unsetenv(v);
        if (!windows)
            setenv("TMPDIR", temp.c_str(), 1);
        for (const auto& [name, value] : h.variables)
            setenv(name.c_str(), value.c_str(), 1);
        // Ignored signals stay ignored across exec, so the program would otherwise inherit what
        // the suite ignores.
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
            std::signal(s, SIG_DFL);
        execvp(argv[0], argv.data());
        // _exit leaves the suite's exit handlers and its copied, unflushed output alone in the
        // child.
        _exit(127);
    }
    if (!terminal) {
        close(in[0]);
        // While the parent held this end open, the read below would never see the end of the pipe.
        close(out[1]);
    }
    if (write(in[1], h.answers.data(), h.answers.size()) != static_cast<ssize_t>(h.answers.size()))
        ADD_FAILURE() << "the answers could not be typed";
    // On a terminal in[1] is also out[0], which is still to be read.
    if (!terminal)
        close(in[1]);
    run_result r{};
    char chunk[4096];
    // The 20 seconds limit each silence, not the whole run: any output starts the wait anew.
    for (pollfd p{out[0], POLLIN, 0}; poll(&p, 1, 20000) > 0;) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break; // the end of a pipe; a terminal whose last user closed it
        r.output.append(chunk, static_cast<std::size_t>(n));
    }
    kill(pid, SIGKILL); // only when it hung: the read above waited 20 s in vain
    waitpid(pid, &r.status, 0);
    close(out[0]);
    return spoken(r, h, program);
}

// Overlapping finds count too, as the search moves on by one character: "aa" is in "aaa" twice.
std::size_t count_of(const std::string& output, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}
