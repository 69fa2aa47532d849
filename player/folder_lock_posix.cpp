// The POSIX side of folder_lock.hpp.
#include "folder_lock.hpp"

#include "hex_digits.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A unix socket bound to a name in the abstract namespace made of the
// folder's device and inode, in *fd while it is held.
lock_state bind_name(const struct stat& folder, int* fd)
{
    std::string name(1, '\0');
    name += "archive_patcher.folder.";
    add_hex(name, static_cast<std::uint64_t>(folder.st_dev), 16);
    name += '.';
    add_hex(name, static_cast<std::uint64_t>(folder.st_ino), 16);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, name.size());
    *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0)
        return lock_state::not_lockable;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(*fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        return lock_state::held;
    const lock_state state = errno == EADDRINUSE ? lock_state::held_elsewhere : lock_state::not_lockable;
    close(*fd);
    *fd = -1;
    return state;
}

// The folder opened and flock'd, or -1 where it cannot be opened or takes
// no flock; *elsewhere tells that another process holds its flock.
int flock_folder(const path_string& folder, bool* elsewhere)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    *elsewhere = errno == EWOULDBLOCK;
    close(fd);
    return -1;
}

} // namespace

// The folder is held in two ways. The socket's name needs no right on the
// folder, but is seen only in one network namespace: a window that a
// sandbox starts in a namespace of its own binds the same name again. A
// flock on the folder itself is seen by every process of the machine,
// whatever its namespaces, but needs the folder opened for reading (flock
// refuses a descriptor opened with O_PATH), which fails on one the account
// may write and enter but not list. So both are taken where the folder
// opens, and the socket alone where it does not, or where its file system
// takes no flock on it (NFS makes a flock a lock on the file's bytes, and
// an exclusive one needs the file opened for writing), as the lock was
// before. The flock comes first, so that of two windows started at once
// one always goes on. Neither is a file: nothing is written anywhere, and
// each ends with its last descriptor, this window's or the patcher's.
folder_lock::folder_lock(const path_string& folder)
{
    bool elsewhere = false;
    folder_ = flock_folder(folder, &elsewhere);
    // The socket is named for the very folder flock'd, where it opened.
    struct stat s {};
    if (elsewhere)
        state_ = lock_state::held_elsewhere;
    else if ((folder_ >= 0 ? fstat(folder_, &s) : stat(folder.c_str(), &s)) == 0)
        state_ = bind_name(s, &socket_);
    if (state_ != lock_state::held && folder_ >= 0) {
        close(folder_);
        folder_ = -1;
    }
}

folder_lock::~folder_lock()
{
    if (socket_ >= 0)
        close(socket_);
    if (folder_ >= 0)
        close(folder_);
}

bool folder_lock::hand_on_at_exec() const
{
    for (int fd : {socket_, folder_})
        if (fd >= 0 && fcntl(fd, F_SETFD, 0) != 0)
            return false;
    return true;
}
