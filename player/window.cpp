#include "window.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

bool is_console(DWORD which)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// A console takes wide text whatever its code page; a pipe or a file gets
// UTF-8 with the line ends Windows programs expect. False when not all of
// it was written.
bool write_to(DWORD which, bool console, const std::string& text)
{
    HANDLE out = GetStdHandle(which);
    DWORD done = 0;
    if (console) {
        const std::wstring wide = widen(text);
        return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr) != 0 &&
               done == wide.size();
    }
    std::string lines;
    for (char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    return WriteFile(out, lines.data(), static_cast<DWORD>(lines.size()), &done, nullptr) != 0 &&
           done == lines.size();
}

bool write_out(const window& w, const std::string& text)
{
    return write_to(STD_OUTPUT_HANDLE, w.console, text);
}

bool write_error(const std::string& text)
{
    return write_to(STD_ERROR_HANDLE, is_console(STD_ERROR_HANDLE), text);
}

// What standard input has, up to size bytes; 0 at its end. A console gives
// a line at a time.
std::size_t read_some(char* to, std::size_t size)
{
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), to, static_cast<DWORD>(size), &got, nullptr))
        return 0;
    return got;
}

#else

bool write_to(std::FILE* out, const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fflush(out) == 0 && written;
}

bool write_out(const window&, const std::string& text)
{
    return write_to(stdout, text);
}

bool write_error(const std::string& text)
{
    return write_to(stderr, text);
}

std::size_t read_some(char* to, std::size_t size)
{
    for (;;) {
        const ssize_t got = read(0, to, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return 0;
    }
}

// The first of the variables that POSIX lets decide the language of
// messages that is set.
bool russian_locale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return std::strncmp(value, "ru", 2) == 0;
    }
    return false;
}

#endif

// One line of input, without its line end and the blanks around it.
struct typed_line {
    std::string text;      // its first bytes: enough for any answer
    bool ended = false;    // it had its line end
    bool too_long = false; // more than blanks went past the bytes kept
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

void keep(typed_line& line, const std::string& bytes, std::size_t n)
{
    const std::size_t room = 64 - line.text.size();
    line.text.append(bytes, 0, n < room ? n : room);
    for (std::size_t k = room; k < n; ++k)
        line.too_long = line.too_long || !blank(bytes[k]);
}

// Reads in blocks, not a byte at a time, so that even a line of megabytes
// pasted in is read at once; what follows the line is kept for the next.
typed_line read_line(const window& w)
{
    typed_line line;
    std::string& pending = w.typed_ahead;
    char block[4096];
    for (;;) {
        if (pending.empty()) {
            const std::size_t got = read_some(block, sizeof block);
            if (got == 0)
                break;
            pending.assign(block, got);
        }
        const std::size_t end = pending.find('\n');
        keep(line, pending, end == std::string::npos ? pending.size() : end);
        if (end != std::string::npos) {
            pending.erase(0, end + 1);
            line.ended = true;
            break;
        }
        pending.clear();
    }
    const std::size_t first = line.text.find_first_not_of(" \t\r");
    const std::size_t last = line.text.find_last_not_of(" \t\r");
    line.text = first == std::string::npos ? std::string() : line.text.substr(first, last - first + 1);
    return line;
}

} // namespace

window open_window(const char* program)
{
    window w;
    w.program = program;
#ifdef _WIN32
    w.russian = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN;
    w.console = is_console(STD_OUTPUT_HANDLE);
    // A console started for a double-clicked program lists that program
    // alone; one that a command prompt or a script shares lists them too.
    DWORD processes[4];
    w.echoes = w.console && is_console(STD_INPUT_HANDLE);
    w.owns_console = w.echoes && GetConsoleProcessList(processes, 4) == 1;
#else
    w.russian = russian_locale();
    w.console = isatty(1) != 0;
    w.echoes = w.console && isatty(0) != 0;
#endif
    return w;
}

void say(const window& w, const std::string& text)
{
    if (!write_out(w, text))
        w.output_lost = true;
}

int ask_digit(const window& w, int highest)
{
    const typed_line line = read_line(w);
    // The question's line ends with the typed Enter only where the window
    // shows what is typed; else the next text would go on after it.
    if (!w.echoes || !line.ended)
        say(w, "\n");
    if (line.text.empty() && !line.too_long)
        return 0;
    const int digit = line.text.size() == 1 && !line.too_long ? line.text[0] - '0' : 0;
    return digit >= 1 && digit <= highest ? digit : answer_not_understood;
}

void pause_before_closing(const window& w, const std::string& prompt)
{
    if (!w.owns_console)
        return;
    say(w, prompt);
    read_line(w);
}

// The error stream is the last place left to tell it; should that fail
// too, nothing else can be done.
void tell_if_output_lost(const window& w, const std::string& text)
{
    if (w.output_lost)
        static_cast<void>(write_error(text + "\n"));
}

namespace {

// Characters, not bytes, of UTF-8 text: what a line takes on the screen.
std::size_t characters(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

void show_on_line(status_line& line, const std::string& text)
{
    if (!line.w->console)
        return;
    // Blanks over what a longer text showed before, then the text again, so
    // that the cursor stands at its end.
    const std::size_t width = characters(text);
    std::string shown = "\r" + text;
    if (line.width > width) {
        shown.append(line.width - width, ' ');
        shown += '\r';
        shown += text;
    }
    say(*line.w, shown);
    line.width = width;
}

void end_line(status_line& line)
{
    if (!line.w->console || line.width == 0)
        return;
    std::string blank(1, '\r');
    blank.append(line.width, ' ');
    blank += '\r';
    say(*line.w, blank);
    line.width = 0;
}

std::string folder_for_display(const path_string& folder)
{
    std::string text = to_utf8(folder);
    const bool root = text.size() <= 1 || (text.size() == 3 && text[1] == ':');
    if (!root && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

#ifdef _WIN32

path_string own_folder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            break;
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    std::wstring path(buffer.data());
    const std::size_t end = path.find_last_of(L"\\/");
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

std::string to_utf8(const path_string& path)
{
    if (path.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

#else

path_string own_folder()
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t end = path.rfind('/');
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string to_utf8(const path_string& path)
{
    return path;
}

#endif
