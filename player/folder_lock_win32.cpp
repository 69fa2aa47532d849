// The Windows side of folder_lock.hpp.
#include "folder_lock.hpp"

#include "hex_digits.hpp"

#include <cstdint>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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
