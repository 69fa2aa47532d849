// The POSIX side of disk.hpp.
#include "disk.hpp"

#include "file_records.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

} // namespace

file_state look_at(const path_string& path)
{
    struct stat s {};
    if (stat(path.c_str(), &s) != 0)
        return {};
    file_state state = state_from(s);
    state.volume = state.index = 0;
    state.changed = 0;
    state.names = 0;
    return state;
}

std::vector<std::string> names_beginning(const path_string& folder, const char* prefix)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return names;
    const std::size_t n = std::strlen(prefix);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        bool ascii = true;
        for (char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii && name.compare(0, n, prefix) == 0)
            names.push_back(name);
    }
    closedir(d);
    return names;
}

bool folder_writable(const path_string& folder)
{
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool read_denied(const path_string& file)
{
    return access(file.c_str(), R_OK) != 0 && errno == EACCES;
}

std::int64_t free_bytes(const path_string& folder)
{
    struct statvfs s {};
    if (statvfs(folder.c_str(), &s) != 0)
        return -1;
    return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

// The kernel's own file systems that take links, by their magic numbers;
// FUSE may be any file system at all, NFS and SMB any server, so they and
// every type not named here count as not known. Where protected_hardlinks is
// on, as on most systems, only the file's owner, or an account that may read
// and write it, may link it.
bool known_to_link(const path_string& file)
{
    struct stat f {};
    struct statfs s {};
    if (stat(file.c_str(), &f) != 0 || statfs(file.c_str(), &s) != 0)
        return false;
    if (f.st_uid != geteuid() && access(file.c_str(), R_OK | W_OK) != 0)
        return false;
    constexpr unsigned long linking[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // XFS
        0x9123683E, // Btrfs
        0x01021994, // tmpfs
        0x858458F6, // ramfs
        0xF2F52010, // F2FS
        0x2FC12FC1, // ZFS
        0x3153464A, // JFS
        0x52654973, // ReiserFS
        0xCA451A4E, // bcachefs
        0x7366746E, // ntfs3, the kernel's NTFS
    };
    const auto type = static_cast<unsigned long>(s.f_type);
    for (const unsigned long known : linking)
        if (type == known)
            return true;
    return false;
}

unpacked_place started_from(const path_string& folder)
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string temp = real_path(tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp");
    // The root holds every folder, and is never a temporary one itself.
    if (temp == "/")
        temp = real_path("/tmp");
    if (temp.empty() || temp.back() != '/')
        temp += '/';
    std::string here = real_path(folder);
    if (here.empty() || here.back() != '/')
        here += '/';
    return here.compare(0, temp.size(), temp) == 0 ? unpacked_place::temporary : unpacked_place::ok;
}
