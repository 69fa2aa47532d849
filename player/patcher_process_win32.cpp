// The Windows side of patcher_process.hpp.
#include "patcher_process.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Returning TRUE marks the event as handled, so the default handler, which would end this window,
// does not run. The patcher shares the console and gets the same event itself. Closing the
// console, logging off and shutdown return FALSE and take their usual course.
BOOL WINAPI leave_ctrl_c_to_the_patcher(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// Windows' own words for an error: for a Russian window in Russian alone,
// which the system has or not, so that no English shows there; else in the
// system's own language.
std::string system_words(DWORD error, bool russian)
{
    wchar_t* message = nullptr;
    const DWORD language = russian ? MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA) : 0;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in message, hence the
    // cast, and LocalFree must release it. IGNORE_INSERTS leaves marks such as %1 as they are,
    // since no arguments are given for them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, language, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring words = n > 0 && message != nullptr ? std::wstring(message, n) : std::wstring();
    if (message != nullptr)
        LocalFree(message);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!words.empty() &&
           (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    return to_utf8(words);
}

void not_started(DWORD error, bool russian, patcher_end* end)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        end->failure = start_failure::missing;
        break;
    case ERROR_ACCESS_DENIED:
        end->failure = start_failure::not_allowed;
        break;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        end->failure = start_failure::damaged;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        end->failure = start_failure::held;
        break;
    default:
        end->failure = start_failure::other;
        end->start_code = error;
        end->start_error = system_words(error, russian);
    }
}

} // namespace

patcher_end run_and_wait(const window& w, const path_string& folder, const path_string& program,
                         const folder_lock& lock,
                         std::string (*each_second)(const window& w, unsigned seconds))
{
    patcher_end end;
    // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
    // keep a path with spaces together as the first argument.
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Set before the start, so that no Ctrl+C can end this window once the patcher runs. A null
    // handler would not do: the patcher would inherit it and ignore Ctrl+C too.
    SetConsoleCtrlHandler(leave_ctrl_c_to_the_patcher, TRUE);
    // The lock's handle is the one this window makes inheritable.
    const bool inherit = lock.inherited_handle() != nullptr;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherit, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
        // The error is read before another system call can replace it.
        not_started(GetLastError(), w.russian, &end);
        SetConsoleCtrlHandler(leave_ctrl_c_to_the_patcher, FALSE);
        return end;
    }
    end.started = true;
    CloseHandle(process.hThread);
    status_line line{&w};
    unsigned seconds = 0;
    // On a console each wait that times out counts one second: a patcher that runs 2.5 seconds
    // shows 1, then 2. Elsewhere the wait has no limit and no line is shown.
    while (WaitForSingleObject(process.hProcess, w.console ? 1000 : INFINITE) == WAIT_TIMEOUT)
        show_on_line(line, each_second(w, ++seconds));
    end_line(line);
    DWORD code = 0;
    // Windows has no signals, so a crash also counts as exited, with its exception code, such as
    // 0xC0000005, as the exit code.
    end.exited = GetExitCodeProcess(process.hProcess, &code) != 0;
    end.code = code;
    CloseHandle(process.hProcess);
    SetConsoleCtrlHandler(leave_ctrl_c_to_the_patcher, FALSE);
    return end;
}
