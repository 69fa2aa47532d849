#include "disk.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

bool sync_to_disk(std::FILE* f)
{
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

} // namespace

bool close_written(owned_file& file)
{
    std::FILE* raw = file.release();
    bool ok = std::fflush(raw) == 0;
    ok = ok && sync_to_disk(raw);
    return std::fclose(raw) == 0 && ok;
}

bool close_read(owned_file& file)
{
    return std::fclose(file.release()) == 0;
}

#ifdef _WIN32

owned_file open_file(const path_string& path, const char* mode)
{
    std::wstring wide_mode;
    for (const char* c = mode; *c != '\0'; ++c)
        wide_mode += static_cast<wchar_t>(*c);
    return owned_file(_wfopen(path.c_str(), wide_mode.c_str()));
}

file_facts look_at(const path_string& path)
{
    file_facts facts;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return facts;
    facts.exists = true;
    facts.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts.size = static_cast<std::int64_t>(std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
    return facts;
}

// Opened as the patcher opens it, sharing everything on this side, so that
// only another program's sharing or the account's rights can stop it. A
// replacement also needs the right to delete the old file.
write_access archive_write_access(const path_string& path, bool for_replacing)
{
    const DWORD access = GENERIC_READ | GENERIC_WRITE | (for_replacing ? DELETE : 0);
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return write_access::may_write;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? write_access::held_open
                                                                             : write_access::not_allowed;
}

// A file that removes itself when closed: the only sure way to learn
// whether this account may create files here.
bool folder_writable(const path_string& folder)
{
    const path_string probe = in_folder(folder, "archive_patcher.") + std::to_wstring(GetCurrentProcessId()) +
                              in_folder(path_string(), ".tmp");
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT;
}

std::int64_t free_bytes(const path_string& folder)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return -1;
    return available.QuadPart > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(available.QuadPart);
}

namespace {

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

bool replace_file(const path_string& from, const path_string& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_file(const path_string& path)
{
    DeleteFileW(path.c_str());
}

#else

owned_file open_file(const path_string& path, const char* mode)
{
    return owned_file(std::fopen(path.c_str(), mode));
}

file_facts look_at(const path_string& path)
{
    file_facts facts;
    struct stat s {};
    if (stat(path.c_str(), &s) != 0)
        return facts;
    facts.exists = true;
    facts.regular = S_ISREG(s.st_mode);
    facts.read_only = (s.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    facts.size = static_cast<std::int64_t>(s.st_size);
    return facts;
}

// No program holds a file against writes here.
write_access archive_write_access(const path_string& path, bool)
{
    return access(path.c_str(), W_OK) == 0 ? write_access::may_write : write_access::not_allowed;
}

bool folder_writable(const path_string& folder)
{
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

std::int64_t free_bytes(const path_string& folder)
{
    struct statvfs s {};
    if (statvfs(folder.c_str(), &s) != 0)
        return -1;
    return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

namespace {

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

} // namespace

unpacked_place started_from(const path_string& folder)
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string temp = real_path(tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp");
    if (temp.empty() || temp.back() != '/')
        temp += '/';
    std::string here = real_path(folder);
    if (here.empty() || here.back() != '/')
        here += '/';
    return here.compare(0, temp.size(), temp) == 0 ? unpacked_place::temporary : unpacked_place::ok;
}

bool replace_file(const path_string& from, const path_string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    // The new name lasts across a power cut only once its folder is flushed.
    const std::size_t end = to.rfind('/');
    const std::string folder = end == std::string::npos ? "." : to.substr(0, end + 1);
    const int fd = open(folder.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

void remove_file(const path_string& path)
{
    std::remove(path.c_str());
}

#endif
