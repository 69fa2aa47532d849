// The Windows side of window.cpp and window.hpp: the console's wide text,
// the user's UI language and the program's own file, by wide paths.
#include "window.hpp"
#include "window_platform.hpp"

#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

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

} // namespace

bool write_out(const window& w, const std::string& text)
{
    return write_to(STD_OUTPUT_HANDLE, w.console, text);
}

bool write_error(const std::string& text)
{
    return write_to(STD_ERROR_HANDLE, is_console(STD_ERROR_HANDLE), text);
}

// A console gives a line at a time.
std::size_t read_some(char* to, std::size_t size)
{
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), to, static_cast<DWORD>(size), &got, nullptr))
        return 0;
    return got;
}

window open_window(const char* program)
{
    window w;
    w.program = program;
    w.russian = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN;
    w.console = is_console(STD_OUTPUT_HANDLE);
    // A console started for a double-clicked program lists that program
    // alone; one that a command prompt or a script shares lists them too.
    DWORD processes[4];
    w.echoes = w.console && is_console(STD_INPUT_HANDLE);
    w.owns_console = w.echoes && GetConsoleProcessList(processes, 4) == 1;
    return w;
}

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
