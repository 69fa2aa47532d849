#include "folder_lock.hpp"

#include <cstdint>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <cstddef>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

template <class text> void add_hex(text& to, std::uint64_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        to += static_cast<typename text::value_type>("0123456789abcdef"[(value >> shift) & 0xF]);
}

} // namespace

#ifdef _WIN32

namespace {

// The folder's volume serial number and file index, which every drive
// letter, junction, symlink, share or 8.3 name of it has in common. No
// access is asked for: a folder the account may not list has them too.
bool folder_identity(const path_string& folder, std::wstring* key)
{
    HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    if (CloseHandle(handle) == 0 || !known)
        return false;
    add_hex(*key, info.dwVolumeSerialNumber, 8);
    *key += L'.';
    add_hex(*key, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow, 16);
    return true;
}

} // namespace

// A named mutex in this session's namespace, which lives as long as a
// process holds a handle to it: this window's and the patcher's, which
// inherits it.
folder_lock::folder_lock(const path_string& folder)
{
    std::wstring name = L"Local\\archive_patcher.folder.";
    if (!folder_identity(folder, &name))
        return;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    mutex_ = CreateMutexW(&inherited, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (mutex_ == nullptr) {
        // A window started with other rights, such as "Run as administrator",
        // holds one that this account may not open.
        state_ = error == ERROR_ACCESS_DENIED ? lock_state::held_elsewhere : lock_state::not_lockable;
        return;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
        state_ = lock_state::held_elsewhere;
        return;
    }
    state_ = lock_state::held;
}

folder_lock::~folder_lock()
{
    if (mutex_ != nullptr)
        CloseHandle(mutex_);
}

#else

// A unix socket bound to a name in the abstract namespace made of the
// folder's device and inode. Binding needs no right on the folder, unlike
// flock, which needs the folder opened for reading and so fails on one the
// account may write and enter but not list. The name is no file: nothing
// is written anywhere, and it is gone with the last descriptor of the
// socket, this window's or the patcher's.
folder_lock::folder_lock(const path_string& folder)
{
    struct stat s {};
    if (stat(folder.c_str(), &s) != 0)
        return;
    std::string name(1, '\0');
    name += "archive_patcher.folder.";
    add_hex(name, static_cast<std::uint64_t>(s.st_dev), 16);
    name += '.';
    add_hex(name, static_cast<std::uint64_t>(s.st_ino), 16);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, name.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        state_ = lock_state::held;
        return;
    }
    state_ = errno == EADDRINUSE ? lock_state::held_elsewhere : lock_state::not_lockable;
    close(fd_);
    fd_ = -1;
}

folder_lock::~folder_lock()
{
    if (fd_ >= 0)
        close(fd_);
}

#endif
