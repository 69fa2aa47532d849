#include "whole_file.hpp"

#include "names.hpp"

#include <new>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::align_val_t page{4096};

} // namespace

void page_aligned_free::operator()(unsigned char* p) const
{
    ::operator delete(p, page);
}

page_buffer page_aligned_buffer(std::size_t n)
{
    return page_buffer(static_cast<unsigned char*>(::operator new(n, page, std::nothrow)));
}

page_buffer chunk_buffer(std::size_t beyond)
{
    return page_aligned_buffer(std::size_t{chunk_length} + beyond);
}

path_string in_folder(const path_string& folder, const char* name)
{
    path_string path = folder;
    for (const char* c = name; *c != '\0'; ++c)
        path += static_cast<path_char>(*c);
    return path;
}

// Straight into the caller's buffer, which starts on a page, rather than
// through the stream's own, which the kernel copies into more slowly.
bool file_bytes::read(std::int64_t at, unsigned char* out, std::int32_t n) const
{
    return n == 0 || read_at(file_, at, out, static_cast<std::size_t>(n));
}

bool close_read(owned_file& file)
{
    return std::fclose(file.release()) == 0;
}

bool write_staged(staged_file& file, const unsigned char* bytes, std::size_t n)
{
    return file.stream != nullptr && (n == 0 || std::fwrite(bytes, n, 1, file.stream) == 1);
}

namespace {

bool sync_to_disk(std::FILE* f)
{
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

// A full disk or an I/O error often shows only when the stream's buffer is
// flushed or the file is closed, so each step is checked, and the stream is
// closed even after an earlier step has failed.
bool close_written(std::FILE* f)
{
    bool ok = std::fflush(f) == 0;
    ok = ok && sync_to_disk(f);
    return std::fclose(f) == 0 && ok;
}

bool write_raw(std::FILE* f, std::int64_t at, const unsigned char* bytes, std::size_t n);

constexpr std::int64_t copy_chunk = chunk_length;

bool copy_through_buffer(std::FILE* from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                         std::int64_t n)
{
    const page_buffer block = chunk_buffer();
    unsigned char* buffer = block.get();
    if (buffer == nullptr)
        return false;
    for (std::int64_t done = 0; done < n;) {
        const auto step = static_cast<std::size_t>(n - done < copy_chunk ? n - done : copy_chunk);
        if (!read_at(from, from_at + done, buffer, step) || !write_raw(to, to_at + done, buffer, step))
            return false;
        done += static_cast<std::int64_t>(step);
    }
    return true;
}

} // namespace

bool write_at(staged_file& file, std::int64_t at, const unsigned char* bytes, std::size_t n)
{
    return file.stream != nullptr && std::fflush(file.stream) == 0 && write_raw(file.stream, at, bytes, n);
}

bool read_staged(staged_file& file, std::int64_t at, unsigned char* out, std::size_t n)
{
    return file.stream != nullptr && std::fflush(file.stream) == 0 && read_at(file.stream, at, out, n);
}

#ifdef _WIN32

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

file_state state_from(const BY_HANDLE_FILE_INFORMATION& i, HANDLE file)
{
    file_state s;
    s.changed = change_time(file);
    s.length = static_cast<std::int64_t>(std::uint64_t{i.nFileSizeHigh} << 32 | i.nFileSizeLow);
    s.written = static_cast<std::int64_t>(std::uint64_t{i.ftLastWriteTime.dwHighDateTime} << 32 |
                                          i.ftLastWriteTime.dwLowDateTime);
    s.volume = i.dwVolumeSerialNumber;
    s.index = std::uint64_t{i.nFileIndexHigh} << 32 | i.nFileIndexLow;
    s.names = i.nNumberOfLinks;
    return s;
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

void remove_own(const path_string& path)
{
    DeleteFileW(path.c_str());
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

} // namespace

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

// Windows has no copy made by the system that keeps the run's steps (a file
// written under a name of the run's own, flushed, then renamed), so the
// bytes go through the buffer.
bool copy_into(staged_file& file, std::int64_t at, std::FILE* from, std::int64_t from_at, std::int64_t n)
{
    return file.stream != nullptr && std::fflush(file.stream) == 0 &&
           copy_through_buffer(from, from_at, file.stream, at, n);
}

bool state_of(std::FILE* f, file_state* state)
{
    BY_HANDLE_FILE_INFORMATION i{};
    if (!GetFileInformationByHandle(handle_of(f), &i))
        return false;
    *state = state_from(i, handle_of(f));
    return true;
}

// A link under the name is looked at itself, never followed.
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
    file.target = target;
    if (!clear_temporary(temporary))
        return false;
    const DWORD attributes = like_target ? attributes_like(target) : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = create_new(temporary, attributes);
    // A link to nowhere is not seen under the name, but still stands there.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        replace_and_delete(temporary, FILE_ATTRIBUTE_NORMAL))
        h = create_new(temporary, attributes);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    file.temporary = temporary;
    if (!state_of(temporary, &file.made)) {
        CloseHandle(h);
        return false;
    }
    owned_file stream = stream_of(h, _O_RDWR, "w+b");
    file.stream = stream.release();
    return file.stream != nullptr;
}

link_result stage_link(staged_file& file, const path_string& existing, const path_string& temporary,
                       const path_string& target)
{
    file.target = target;
    if (!clear_temporary(temporary))
        return link_result::failed;
    bool made = CreateHardLinkW(temporary.c_str(), existing.c_str(), nullptr) != 0;
    // A link to nowhere is not seen under the name, but still stands there.
    if (!made && GetLastError() == ERROR_ALREADY_EXISTS &&
        replace_and_delete(temporary, FILE_ATTRIBUTE_NORMAL))
        made = CreateHardLinkW(temporary.c_str(), existing.c_str(), nullptr) != 0;
    if (!made)
        return no_links_here(GetLastError()) ? link_result::not_here : link_result::failed;
    file.temporary = temporary;
    return state_of(temporary, &file.made) ? link_result::made : link_result::failed;
}

#else

namespace {

bool clear_temporary(const path_string& path)
{
    switch (look_at_temporary(path)) {
    case temporary_name::free:
        return true;
    case temporary_name::clearable:
        return unlink(path.c_str()) == 0;
    case temporary_name::folder:
    case temporary_name::folder_link:
    case temporary_name::not_own:
    case temporary_name::blocked:
        break;
    }
    return false;
}

bool move_into_place(const path_string& from, const path_string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string folder_of(const path_string& path)
{
    const std::size_t end = path.rfind('/');
    return end == std::string::npos ? "." : path.substr(0, end + 1);
}

// A new name lasts across a power cut only once its folder is flushed. Some
// file systems cannot flush a folder at all; that is no reason to fail a run
// whose file is already in place, so the result is not checked.
void sync_folder_of(const path_string& path)
{
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void remove_own(const path_string& path)
{
    unlink(path.c_str());
}

bool write_raw(std::FILE* f, std::int64_t at, const unsigned char* bytes, std::size_t n)
{
    while (n > 0) {
        const ssize_t done = pwrite(fileno(f), bytes, n, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// Where the kernel cannot copy between the two files, as between some file
// systems, the buffer serves.
bool kernel_cannot_copy(int error)
{
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

file_state state_from(const struct stat& s)
{
    file_state state;
    state.length = s.st_size;
    state.written = std::int64_t{s.st_mtim.tv_sec} * 1000000000 + s.st_mtim.tv_nsec;
    state.changed = std::int64_t{s.st_ctim.tv_sec} * 1000000000 + s.st_ctim.tv_nsec;
    state.volume = s.st_dev;
    state.index = s.st_ino;
    state.names = static_cast<std::uint32_t>(s.st_nlink);
    return state;
}

// FAT32 and exFAT refuse a link with EPERM, as does the kernel for a file of
// another account where links are protected; a copy serves there.
bool no_links_here(int error)
{
    return error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// The copy goes in pieces, each sent on to the disk at once, so that the
// disk writes the new archive while the rest is copied, not all of it in
// the flush at the end.
constexpr std::int64_t written_ahead = std::int64_t{8} << 20;

// Where a file system cannot be asked to (EINVAL, ENOSYS, ESPIPE), the
// flush at the end writes the piece all the same.
bool send_on(int fd, off_t at, off_t n)
{
    return sync_file_range(fd, at, n, SYNC_FILE_RANGE_WRITE) == 0 || errno == EINVAL || errno == ENOSYS ||
           errno == ESPIPE;
}

} // namespace

bool read_at(std::FILE* f, std::int64_t at, unsigned char* out, std::size_t n)
{
    while (n > 0) {
        const ssize_t done = pread(fileno(f), out, n, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        out += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool copy_into(staged_file& file, std::int64_t at, std::FILE* from, std::int64_t from_at, std::int64_t n)
{
    if (file.stream == nullptr || std::fflush(file.stream) != 0)
        return false;
    off_t in = static_cast<off_t>(from_at), out = static_cast<off_t>(at);
    for (std::int64_t left = n; left > 0;) {
        const std::int64_t step = left < written_ahead ? left : written_ahead;
        const off_t start = out;
        const ssize_t done =
            copy_file_range(fileno(from), &in, fileno(file.stream), &out, static_cast<std::size_t>(step), 0);
        if (done > 0 && !send_on(fileno(file.stream), start, done))
            return false;
        if (done > 0)
            left -= done;
        else if (done < 0 && errno == EINTR)
            continue;
        else // an input that ended early, or no copy by the kernel here
            return done < 0 && kernel_cannot_copy(errno) &&
                   copy_through_buffer(from, in, file.stream, out, left);
    }
    return true;
}

bool state_of(std::FILE* f, file_state* state)
{
    struct stat s {};
    if (fstat(fileno(f), &s) != 0)
        return false;
    *state = state_from(s);
    return true;
}

// A link under the name is looked at itself, never followed.
bool state_of(const path_string& path, file_state* state)
{
    struct stat s {};
    if (lstat(path.c_str(), &s) != 0)
        return false;
    *state = state_from(s);
    return true;
}

owned_file open_input(const path_string& path, bool* missing)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (missing != nullptr)
        *missing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return {};
    struct stat s {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return {};
    }
    owned_file stream(fdopen(fd, "rb"));
    if (!stream)
        close(fd);
    return stream;
}

// The lease is taken on a descriptor of its own, opened for reading alone,
// as a read lease must be. The kernel tells a break by a signal to the
// holder, SIGIO unless the descriptor names another, and SIGIO's default is
// to end the process: a program that holds the lease while another opens
// the file would be killed part way through its run. SIGURG is named
// instead, whose default is to ignore it and which nothing here handles, so
// a break costs only the kernel's note that F_GETLEASE reads.
writers keep_writers_out(const path_string& path, writers_held_out* hold)
{
    *hold = writers_held_out{};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return writers::cannot_tell;
    if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        const bool open_for_writing = errno == EAGAIN;
        close(fd);
        return open_for_writing ? writers::writing_now : writers::cannot_tell;
    }
    hold->file_.reset(fdopen(fd, "rb"));
    if (!hold->file_) {
        close(fd);
        return writers::cannot_tell;
    }
    return writers::kept_out;
}

// A broken lease reads as F_UNLCK, the type it is being broken to, from the
// moment a writer asks until it is gone.
bool still_kept_out(const writers_held_out& hold)
{
    return hold.file() != nullptr && fcntl(fileno(hold.file()), F_GETLEASE) == F_RDLCK;
}

namespace {

// In a sticky folder (mode 1777, as /tmp), rename(2) and unlink(2) take a
// name only from the owner of the file or of the folder, or from root.
bool sticky_for_us(const path_string& path, const struct stat& file)
{
    struct stat folder {};
    if (stat(folder_of(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return false;
    const uid_t us = geteuid();
    return us != 0 && us != file.st_uid && us != folder.st_uid;
}

} // namespace

temporary_name look_at_temporary(const path_string& path)
{
    struct stat s {};
    if (lstat(path.c_str(), &s) != 0)
        return errno == ENOENT ? temporary_name::free : temporary_name::blocked;
    struct stat target {};
    if (S_ISLNK(s.st_mode) && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        return temporary_name::folder_link;
    if (S_ISDIR(s.st_mode))
        return temporary_name::folder;
    if (!S_ISREG(s.st_mode) && !S_ISLNK(s.st_mode))
        return temporary_name::blocked;
    return sticky_for_us(path, s) ? temporary_name::not_own : temporary_name::clearable;
}

replace_access may_replace(const path_string& path)
{
    struct stat s {};
    if (stat(path.c_str(), &s) != 0)
        return replace_access::not_allowed;
    if ((s.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return replace_access::read_only;
    if (access(path.c_str(), W_OK) != 0 || access(folder_of(path).c_str(), W_OK | X_OK) != 0)
        return replace_access::not_allowed;
    // A sticky folder asks who owns the name itself, a link's own owner for a
    // link.
    struct stat name {};
    if (lstat(path.c_str(), &name) != 0)
        return replace_access::not_allowed;
    return sticky_for_us(path, name) ? replace_access::not_owner : replace_access::allowed;
}

namespace {

// A file system that keeps no permission bits may also refuse to set them:
// FAT through FUSE says ENOSYS, others EPERM or EOPNOTSUPP. What matters is
// whether the new file ends with the target's bits, and the new file's own
// mode tells that whatever the file system: where it already shows them, as
// every file there shows the same, nothing is lost and the run goes on. The
// file system's type or statvfs would only be a guess from its name, since
// FUSE hides the type and statvfs has no flag for it.
bool take_mode(int fd, mode_t mode)
{
    if (fchmod(fd, mode) == 0)
        return true;
    const int error = errno;
    struct stat now {};
    return (error == ENOSYS || error == EPERM || error == EOPNOTSUPP) && fstat(fd, &now) == 0 &&
           (now.st_mode & 07777) == mode;
}

} // namespace

bool stage_file(staged_file& file, const path_string& temporary, const path_string& target, bool like_target)
{
    file.target = target;
    if (!clear_temporary(temporary))
        return false;
    struct stat s {};
    const bool keep_mode = like_target && stat(target.c_str(), &s) == 0;
    const int fd =
        open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : 0666);
    if (fd < 0)
        return false;
    file.temporary = temporary;
    if (!state_of(temporary, &file.made) || (keep_mode && !take_mode(fd, s.st_mode & 07777))) {
        close(fd);
        return false;
    }
    file.stream = fdopen(fd, "w+b");
    if (file.stream == nullptr)
        close(fd);
    return file.stream != nullptr;
}

link_result stage_link(staged_file& file, const path_string& existing, const path_string& temporary,
                       const path_string& target)
{
    file.target = target;
    if (!clear_temporary(temporary))
        return link_result::failed;
    if (link(existing.c_str(), temporary.c_str()) != 0)
        return no_links_here(errno) ? link_result::not_here : link_result::failed;
    file.temporary = temporary;
    return state_of(temporary, &file.made) ? link_result::made : link_result::failed;
}

#endif

bool backup_may_be_link(const file_state& archive, writers w)
{
    return archive.names == 1 && w == writers::kept_out;
}

staged_file::~staged_file()
{
    drop_staged(*this);
}

bool finish_staged(staged_file& file)
{
    std::FILE* raw = file.stream;
    file.stream = nullptr;
    return raw != nullptr && close_written(raw);
}

namespace {

bool names_what_was_made(const staged_file& file)
{
    file_state named;
    return state_of(file.temporary, &named) && named.volume == file.made.volume &&
           named.index == file.made.index;
}

} // namespace

bool move_staged(staged_file& file)
{
    if (file.stream != nullptr || file.temporary.empty() || !names_what_was_made(file) ||
        !move_into_place(file.temporary, file.target))
        return false;
    file.placed = true;
#ifndef _WIN32
    sync_folder_of(file.target);
#endif
    return true;
}

bool put_in_place(staged_file& file)
{
    return finish_staged(file) && move_staged(file);
}

void drop_staged(staged_file& file)
{
    if (file.stream != nullptr)
        std::fclose(file.stream);
    file.stream = nullptr;
    if (!file.placed && !file.temporary.empty() && names_what_was_made(file))
        remove_own(file.temporary);
    file.temporary.clear();
}

// A hard link is a plain name of its file, so deleting it removes that name
// alone, on Windows too.
bool remove_second_name(const path_string& path, const file_state& file)
{
    file_state named;
    if (!state_of(path, &named) || named.volume != file.volume || named.index != file.index ||
        named.names < 2)
        return false;
#ifdef _WIN32
    return DeleteFileW(path.c_str()) != 0;
#else
    return unlink(path.c_str()) == 0;
#endif
}

bool move_name_aside(const path_string& from, const path_string& to)
{
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    sync_folder_of(to);
    return true;
#endif
}
