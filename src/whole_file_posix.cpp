// The POSIX side of src/whole_file.cpp: files opened, held, staged and
// renamed through their descriptors.
#include "file_records.hpp"
#include "whole_file.hpp"
#include "whole_file_platform.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder_of(const path_string& path)
{
    const std::size_t end = path.rfind('/');
    return end == std::string::npos ? "." : path.substr(0, end + 1);
}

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

// FAT32 and exFAT refuse a link with EPERM, as does the kernel for a file of
// another account where links are protected; a copy serves there.
bool no_links_here(int error)
{
    return error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// Where the kernel cannot copy between the two files, as between some file
// systems, the buffer serves.
bool kernel_cannot_copy(int error)
{
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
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

file_state state_from(const struct stat& s)
{
    file_state state;
    state.exists = true;
    state.regular = S_ISREG(s.st_mode);
    state.folder = S_ISDIR(s.st_mode);
    state.length = s.st_size;
    state.written = std::int64_t{s.st_mtim.tv_sec} * 1000000000 + s.st_mtim.tv_nsec;
    state.changed = std::int64_t{s.st_ctim.tv_sec} * 1000000000 + s.st_ctim.tv_nsec;
    state.volume = s.st_dev;
    state.index = s.st_ino;
    state.names = static_cast<std::uint32_t>(s.st_nlink);
    return state;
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

bool state_of(std::FILE* f, file_state* state)
{
    struct stat s {};
    if (fstat(fileno(f), &s) != 0)
        return false;
    *state = state_from(s);
    return true;
}

bool state_of(const path_string& path, file_state* state)
{
    struct stat s {};
    if (lstat(path.c_str(), &s) != 0)
        return false;
    *state = state_from(s);
    return true;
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

bool stage_file(staged_file& file, const path_string& temporary, const path_string& target, bool like_target)
{
    if (!begin_staging(file, temporary, target, "stage_file"))
        return false;
    struct stat s {};
    const bool keep_mode = like_target && stat(target.c_str(), &s) == 0;
    const int fd =
        open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : 0666);
    if (fd < 0)
        return false;
    file.temporary_ = temporary;
    if (!state_of(temporary, &file.made_) || (keep_mode && !take_mode(fd, s.st_mode & 07777))) {
        close(fd);
        return false;
    }
    file.stream_ = fdopen(fd, "w+b");
    if (file.stream_ == nullptr) {
        close(fd);
        return false;
    }
    file.stage_ = staged_file::stage::writing;
    return true;
}

link_result make_link(const path_string& existing, const path_string& temporary)
{
    if (link(existing.c_str(), temporary.c_str()) == 0)
        return link_result::made;
    return no_links_here(errno) ? link_result::not_here : link_result::failed;
}

bool copy_into(staged_file& file, std::int64_t at, std::FILE* from, std::int64_t from_at, std::int64_t n)
{
    if (!in_stage(file, {staged_file::stage::writing}, "copy_into") || std::fflush(file.stream_) != 0)
        return false;
    off_t in = static_cast<off_t>(from_at), out = static_cast<off_t>(at);
    for (std::int64_t left = n; left > 0;) {
        const std::int64_t step = left < written_ahead ? left : written_ahead;
        const off_t start = out;
        const ssize_t done =
            copy_file_range(fileno(from), &in, fileno(file.stream_), &out, static_cast<std::size_t>(step), 0);
        if (done > 0 && !send_on(fileno(file.stream_), start, done))
            return false;
        if (done > 0)
            left -= done;
        else if (done < 0 && errno == EINTR)
            continue;
        else // an input that ended early, or no copy by the kernel here
            return done < 0 && kernel_cannot_copy(errno) &&
                   copy_through_buffer(from, in, file.stream_, out, left);
    }
    return true;
}

bool move_name_aside(const path_string& from, const path_string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    sync_folder_of(to);
    return true;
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

bool sync_to_disk(std::FILE* f)
{
    return fsync(fileno(f)) == 0;
}

bool move_into_place(const path_string& from, const path_string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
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

bool remove_name(const path_string& path)
{
    return unlink(path.c_str()) == 0;
}
