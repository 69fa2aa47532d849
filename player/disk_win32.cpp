// The Windows side of disk.hpp.
#include "disk.hpp"

#include "file_records.hpp"
#include "names.hpp"

#include <cstring>
#include <cwchar>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Wine answers GetVolumeInformationW by opening the disk device behind the
// drive, and says on the console that it may not where the account cannot
// read that device, as a player's cannot; and it names every Linux file
// system NTFS, which tells nothing of links.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring long_form(const std::wstring& path)
{
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0)
        return path;
    std::wstring long_path(n, L'\0');
    const DWORD got = GetLongPathNameW(path.c_str(), long_path.data(), n);
    if (got == 0 || got >= n)
        return path;
    long_path.resize(got);
    return long_path;
}

bool starts_with_folder(const std::wstring& path, std::wstring folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return path.size() >= folder.size() && _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0;
}

} // namespace

file_state look_at(const path_string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        // Something stands there that Windows will not describe, such as a
        // FIFO that wine shows from Linux: there, but no plain file.
        const DWORD error = GetLastError();
        file_state state;
        state.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        return state;
    }
    return state_from(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
}

std::vector<std::string> names_beginning(const path_string& folder, const char* prefix)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(in_folder(folder, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    const std::size_t n = std::strlen(prefix);
    do {
        std::string name;
        for (const wchar_t* c = found.cFileName; *c != L'\0' && *c < 0x80; ++c)
            name += static_cast<char>(*c);
        if (name.size() == std::wcslen(found.cFileName) && name.compare(0, n, prefix) == 0)
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A file that removes itself when closed: the only sure way to learn
// whether this account may create files here.
bool folder_writable(const path_string& folder)
{
    const path_string probe = in_folder(folder, folder_probe_prefix) +
                              std::to_wstring(GetCurrentProcessId()) +
                              in_folder(path_string(), folder_probe_suffix);
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT;
}

// Another program that shares no reading with us is a sharing violation,
// not a denial.
bool read_denied(const path_string& file)
{
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

std::int64_t free_bytes(const path_string& folder)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return -1;
    return available.QuadPart > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(available.QuadPart);
}

// Windows 7 and later report the flag for every volume that takes links;
// XP and Vista report none, but there NTFS on a disk of this machine takes
// them. A network folder that reports no flag may be served by anything.
bool known_to_link(const path_string& file)
{
    if (under_wine())
        return false;
    std::wstring root(file.size() + 2, L'\0');
    if (!GetVolumePathNameW(file.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return false;
    root.resize(std::wcslen(root.c_str()));
    DWORD flags = 0;
    wchar_t system_name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, system_name, MAX_PATH + 1))
        return false;
    if ((flags & FILE_SUPPORTS_HARD_LINKS) != 0)
        return true;
    return std::wcscmp(system_name, L"NTFS") == 0 && GetDriveTypeW(root.c_str()) != DRIVE_REMOTE;
}

// Explorer runs a program opened inside a zip from a copy under %TEMP%,
// in a folder named after the zip.
unpacked_place started_from(const path_string& folder)
{
    std::wstring lower = folder;
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    if (lower.find(L".zip\\") != std::wstring::npos)
        return unpacked_place::zip;
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        return unpacked_place::ok;
    return starts_with_folder(long_form(folder), long_form(temp)) ? unpacked_place::temporary
                                                                  : unpacked_place::ok;
}
