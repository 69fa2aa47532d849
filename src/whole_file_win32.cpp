// The Windows side of src/whole_file.cpp: files opened, held, staged and
// renamed through their handles, names wide.
#include "file_records.hpp"
#include "names.hpp"
#include "whole_file.hpp"
#include "whole_file_platform.hpp"

#include <fcntl.h>
#include <io.h>

namespace {

bool name_missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

HANDLE handle_of(std::FILE* f)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

OVERLAPPED at_position(std::int64_t at)
{
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    return o;
}

constexpr std::size_t most_in_one_call = std::size_t{1} << 30;

DWORD one_call(std::size_t n)
{
    return static_cast<DWORD>(n < most_in_one_call ? n : most_in_one_call);
}

// The time of the last change, which SetFileTime does not put back, comes
// from GetFileInformationByHandleEx, which Windows has from Vista on: it is
// looked up rather than imported, so that the programs still start on XP,
// where the time stays 0.
std::int64_t change_time(HANDLE file)
{
    using info_by_handle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto query = kernel != nullptr ? reinterpret_cast<info_by_handle>(reinterpret_cast<void*>(
                                               GetProcAddress(kernel, "GetFileInformationByHandleEx")))
                                         : nullptr;
    FILE_BASIC_INFO basic{};
    if (query == nullptr || !query(file, FileBasicInfo, &basic, sizeof basic))
        return 0;
    return basic.ChangeTime.QuadPart;
}

// The file systems that have no hard links say so in several ways: FAT32 and
// exFAT with ERROR_INVALID_FUNCTION, network folders with ERROR_NOT_SUPPORTED,
// ERROR_INVALID_PARAMETER or ERROR_ACCESS_DENIED. A copy serves there, and
// where the folder really may not be written the copy fails in its turn.
bool no_links_here(DWORD error)
{
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED ||
           error == ERROR_NOT_SAME_DEVICE || error == ERROR_TOO_MANY_LINKS ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

owned_file stream_of(HANDLE file, int flags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return {};
    }
    owned_file stream(_fdopen(fd, mode));
    if (!stream)
        _close(fd);
    return stream;
}

// A fresh empty file of the program's own beside name, under the first of a
// few helper names that nothing stands under: wine gives out process ids
// again, so a helper left by a run killed at that step may hold the first.
// What stands under a taken helper name is left alone, whatever it is.
bool make_helper(const path_string& name, path_string* helper)
{
    const auto id = static_cast<std::uint32_t>(GetCurrentProcessId());
    for (int tries = 0; tries < helper_tries; ++tries) {
        *helper = in_folder(name, helper_suffix(id, tries).c_str());
        HANDLE h = CreateFileW(helper->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
            return false;
    }
    return false;
}

// A fresh file of the program's own, renamed over the name, replaces what
// stands there, a link itself included; deleting through the name could
// reach the file a link points at (wine deletes that one). The fresh file
// is then deleted. A read-only file is not replaced until its own attribute
// is cleared; a link's attribute is never touched, as that could reach the
// file it points at as well.
bool replace_and_delete(const path_string& name, DWORD attributes)
{
    path_string helper;
    if (!make_helper(name, &helper))
        return false;
    bool moved = MoveFileExW(helper.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const DWORD plain = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!moved && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        SetFileAttributesW(name.c_str(), plain != 0 ? plain : FILE_ATTRIBUTE_NORMAL))
        moved = MoveFileExW(helper.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) {
        DeleteFileW(helper.c_str());
        return false;
    }
    return DeleteFileW(name.c_str()) != 0;
}

// The attributes a new file takes from the one it replaces; read-only is
// not among them, as a read-only file is never replaced.
DWORD attributes_like(const path_string& target)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const DWORD taken = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kept;
    return taken != 0 ? taken : FILE_ATTRIBUTE_NORMAL;
}

HANDLE create_new(const path_string& path, DWORD attributes)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       attributes, nullptr);
}

} // namespace

bool clear_temporary(const path_string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return name_missing(GetLastError());
    // A folder, or a link to one, is never removed: wine removes a linked
    // folder through the link, and no run needs what stands there.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    return replace_and_delete(path, attributes);
}

file_state state_from(DWORD attributes, FILETIME written, DWORD size_high, DWORD size_low)
{
    file_state s;
    s.exists = true;
    s.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.regular = !s.folder;
    s.length = static_cast<std::int64_t>(std::uint64_t{size_high} << 32 | size_low);
    s.written =
        static_cast<std::int64_t>(std::uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime);
    return s;
}

file_state state_from(const BY_HANDLE_FILE_INFORMATION& i, HANDLE file)
{
    file_state s = state_from(i.dwFileAttributes, i.ftLastWriteTime, i.nFileSizeHigh, i.nFileSizeLow);
    s.changed = change_time(file);
    s.volume = i.dwVolumeSerialNumber;
    s.index = std::uint64_t{i.nFileIndexHigh} << 32 | i.nFileIndexLow;
    s.names = i.nNumberOfLinks;
    return s;
}

owned_file open_input(const path_string& path, bool* missing)
{
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (missing != nullptr)
        *missing = file == INVALID_HANDLE_VALUE && name_missing(GetLastError());
    if (file == INVALID_HANDLE_VALUE)
        return {};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        SetLastError(ERROR_BAD_FILE_TYPE);
        return {};
    }
    return stream_of(file, _O_RDONLY, "rb");
}

bool state_of(std::FILE* f, file_state* state)
{
    BY_HANDLE_FILE_INFORMATION i{};
    if (!GetFileInformationByHandle(handle_of(f), &i))
        return false;
    *state = state_from(i, handle_of(f));
    return true;
}

bool state_of(const path_string& path, file_state* state)
{
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION i{};
    const bool got = GetFileInformationByHandle(h, &i) != 0;
    const file_state s = got ? state_from(i, h) : file_state{};
    if (!CloseHandle(h) || !got)
        return false;
    *state = s;
    return true;
}

// Opened for reading, sharing reading and deletion but not writing: the
// open fails while another handle may write, and while it is held no handle
// that may write can be opened. Deletion is shared, so that the backup's
// link, a second name of the file, can still be renamed into place.
writers keep_writers_out(const path_string& path, writers_held_out* hold)
{
    *hold = writers_held_out{};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? writers::writing_now : writers::cannot_tell;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return writers::cannot_tell;
    }
    hold->file_ = stream_of(file, _O_RDONLY, "rb");
    return hold->file_ ? writers::kept_out : writers::cannot_tell;
}

bool still_kept_out(const writers_held_out& hold)
{
    return hold.file() != nullptr;
}

bool read_at(std::FILE* f, std::int64_t at, unsigned char* out, std::size_t n)
{
    const HANDLE h = handle_of(f);
    while (n > 0) {
        OVERLAPPED o = at_position(at);
        DWORD done = 0;
        if (!ReadFile(h, out, one_call(n), &done, &o) || done == 0)
            return false;
        at += done;
        out += done;
        n -= done;
    }
    return true;
}

temporary_name look_at_temporary(const path_string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return name_missing(GetLastError()) ? temporary_name::free : temporary_name::blocked;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? temporary_name::folder_link
                                                                : temporary_name::folder;
    return temporary_name::clearable;
}

// Opened as a replacement needs it, sharing everything on this side, so
// that only another program's sharing or the account's rights can stop it.
replace_access may_replace(const path_string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return replace_access::read_only;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return replace_access::allowed;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? replace_access::held_open
                                                                             : replace_access::not_allowed;
}

bool stage_file(staged_file& file, const path_string& temporary, const path_string& target, bool like_target)
{
    if (!begin_staging(file, temporary, target, "stage_file"))
        return false;
    const DWORD attributes = like_target ? attributes_like(target) : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = create_new(temporary, attributes);
    // A link to nowhere is not seen under the name, but still stands there.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        replace_and_delete(temporary, FILE_ATTRIBUTE_NORMAL))
        h = create_new(temporary, attributes);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file.temporary_ = temporary;
    if (!state_of(temporary, &file.made_)) {
        CloseHandle(h);
        return false;
    }
    owned_file stream = stream_of(h, _O_RDWR, "w+b");
    file.stream_ = stream.release();
    if (file.stream_ == nullptr)
        return false;
    file.stage_ = staged_file::stage::writing;
    return true;
}

link_result make_link(const path_string& existing, const path_string& temporary)
{
    if (CreateHardLinkW(temporary.c_str(), existing.c_str(), nullptr) != 0)
        return link_result::made;
    // A link to nowhere is not seen under the name, but still stands there.
    if (GetLastError() == ERROR_ALREADY_EXISTS && replace_and_delete(temporary, FILE_ATTRIBUTE_NORMAL) &&
        CreateHardLinkW(temporary.c_str(), existing.c_str(), nullptr) != 0)
        return link_result::made;
    return no_links_here(GetLastError()) ? link_result::not_here : link_result::failed;
}

// Windows has no copy made by the system that keeps the run's steps (a file
// written under a name of the run's own, flushed, then renamed), so the
// bytes go through the buffer.
bool copy_into(staged_file& file, std::int64_t at, std::FILE* from, std::int64_t from_at, std::int64_t n)
{
    return in_stage(file, {staged_file::stage::writing}, "copy_into") && std::fflush(file.stream_) == 0 &&
           copy_through_buffer(from, from_at, file.stream_, at, n);
}

bool move_name_aside(const path_string& from, const path_string& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool write_raw(std::FILE* f, std::int64_t at, const unsigned char* bytes, std::size_t n)
{
    const HANDLE h = handle_of(f);
    while (n > 0) {
        OVERLAPPED o = at_position(at);
        DWORD done = 0;
        if (!WriteFile(h, bytes, one_call(n), &done, &o) || done == 0)
            return false;
        at += done;
        bytes += done;
        n -= done;
    }
    return true;
}

bool sync_to_disk(std::FILE* f)
{
    return _commit(_fileno(f)) == 0;
}

// Another program, a virus scanner most often, may hold the fresh file for
// a moment after it is closed; the move is tried again for about two
// seconds before the run gives up.
bool move_into_place(const path_string& from, const path_string& to)
{
    for (int tries = 1;; ++tries) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if (tries == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
                            error != ERROR_LOCK_VIOLATION))
            return false;
        Sleep(100);
    }
}

// Each rename is written through (MOVEFILE_WRITE_THROUGH) instead.
void sync_folder_of(const path_string&) {}

bool remove_name(const path_string& path)
{
    return DeleteFileW(path.c_str()) != 0;
}
