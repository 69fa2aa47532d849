// Stands in for the patcher beside the player's programs and the helpers: it
// leaves a file named "stand-in ran" in its folder, so that a test sees
// whether it was started at all. With STAND_IN_BACKUP set it copies ru_vek.dat
// to ru_vek.dat.bak, as the patcher's backup; with STAND_IN_CUT=N it then cuts
// ru_vek.dat down to its first N bytes, as a run stopped part way would leave
// it; with STAND_IN_APPEND set it appends ru.png to ru_vek.dat but leaves the
// entry as it was, a patch of the right length that does not serve it; with
// STAND_IN_LEAVE set it puts ru_vek.dat.left, and ru_vek.dat.bak.left where
// there is one, in place of ru_vek.dat and ru_vek.dat.bak: whatever a test
// wants a patcher to leave, byte for byte; with STAND_IN_LINK set it first
// moves ru_vek.dat to ru_vek.dat.bak, so that the backup is the very file the
// archive was, as a patcher leaves it that makes its backup a second name of
// the old archive. STAND_IN_CHANGE_FIRST=name, before all of that, and
// STAND_IN_CHANGE_LAST=name, after it, change four bytes in the middle of that
// file in place and put its last-write time back, as another program may
// while the patcher starts, while it copies or just after it ends: the
// file's identity, length and time stay as they were. It ends with the exit code that STAND_IN_EXIT_CODE
// gives (decimal or 0x hex, negative allowed), 0 when unset; on Linux, STAND_IN_SIGNAL=N ends it by that
// signal instead, as a crash would. With STAND_IN_WAIT_FOR=path it first waits, for up to a minute, until a
// file is there: a patcher that is still at work when the test likes. While it waits it keeps a file named
// "stand-in waiting" in its folder, and when it finds one there already, from another stand-in, it leaves
// "two patchers at once".
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Appends the whole of the file name to bytes.
bool read_whole(const char* name, std::vector<char>& bytes)
{
    std::FILE* in = std::fopen(name, "rb");
    if (in == nullptr)
        return false;
    char c[4096];
    for (std::size_t n; (n = std::fread(c, 1, sizeof c, in)) > 0;)
        bytes.insert(bytes.end(), c, c + n);
    const bool read = std::ferror(in) == 0;
    return std::fclose(in) == 0 && read;
}

// The first keep bytes of ru_vek.dat, or all of them when keep is -1, with
// ru.png behind them when append is set, as the file to_name.
bool copy_archive(const char* to_name, long long keep, bool append = false)
{
    std::vector<char> head;
    if (!read_whole("ru_vek.dat", head) || (keep >= 0 && static_cast<std::size_t>(keep) > head.size()) ||
        (append && !read_whole("ru.png", head)))
        return false;
    if (keep >= 0)
        head.resize(static_cast<std::size_t>(keep));
    std::FILE* out = std::fopen(to_name, "wb");
    if (out == nullptr)
        return false;
    const bool written = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    return std::fclose(out) == 0 && written;
}

// Replaces to_name with the bytes of from_name, which is then removed.
bool put_in_place(const char* from_name, const char* to_name)
{
    std::vector<char> bytes;
    if (!read_whole(from_name, bytes))
        return false;
    std::FILE* out = std::fopen(to_name, "wb");
    if (out == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written && std::remove(from_name) == 0;
}

// Four bytes in the middle of the file name changed in place, its last-write
// time put back.
bool change_middle(const char* name)
{
    const unsigned char four[4] = {0xde, 0xad, 0xbe, 0xef};
#ifdef _WIN32
    HANDLE f = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    FILETIME written{};
    DWORD n = 0;
    bool done = GetFileSizeEx(f, &size) && GetFileTime(f, nullptr, nullptr, &written);
    LARGE_INTEGER middle{};
    middle.QuadPart = size.QuadPart / 2;
    done = done && SetFilePointerEx(f, middle, nullptr, FILE_BEGIN) && WriteFile(f, four, 4, &n, nullptr) &&
           n == 4 && SetFileTime(f, nullptr, nullptr, &written);
    return CloseHandle(f) && done;
#else
    const int fd = open(name, O_RDWR);
    if (fd < 0)
        return false;
    struct stat was {};
    bool done = fstat(fd, &was) == 0 && pwrite(fd, four, 4, was.st_size / 2) == 4;
    const timespec times[2] = {was.st_atim, was.st_mtim};
    done = done && futimens(fd, times) == 0;
    return close(fd) == 0 && done;
#endif
}

bool exists(const char* name)
{
    std::FILE* f = std::fopen(name, "rb");
    return f != nullptr && std::fclose(f) == 0;
}

bool make_file(const char* name)
{
    std::FILE* f = std::fopen(name, "wb");
    return f != nullptr && std::fclose(f) == 0;
}

void pause_a_little()
{
#ifdef _WIN32
    Sleep(10);
#else
    usleep(10000);
#endif
}

bool wait_for(const char* name)
{
    if (exists("stand-in waiting") && !make_file("two patchers at once"))
        return false;
    if (!make_file("stand-in waiting"))
        return false;
    for (int tries = 0; tries < 6000 && !exists(name); ++tries)
        pause_a_little();
    return std::remove("stand-in waiting") == 0;
}

[[noreturn]] void end_with(const char* code)
{
    const long long value = code == nullptr ? 0 : std::strtoll(code, nullptr, 0);
#ifdef _WIN32
    ExitProcess(static_cast<UINT>(value));
#else
    if (const char* signal = std::getenv("STAND_IN_SIGNAL")) {
        std::signal(std::atoi(signal), SIG_DFL);
        raise(std::atoi(signal));
    }
    _exit(static_cast<int>(value));
#endif
}

} // namespace

int main()
{
    if (!make_file("stand-in ran"))
        return 3;
    if (const char* name = std::getenv("STAND_IN_WAIT_FOR"))
        if (!wait_for(name))
            return 3;
    if (const char* name = std::getenv("STAND_IN_CHANGE_FIRST"))
        if (!change_middle(name))
            return 3;
    if (std::getenv("STAND_IN_LINK") != nullptr) {
        std::remove("ru_vek.dat.bak");
        if (std::rename("ru_vek.dat", "ru_vek.dat.bak") != 0)
            return 3;
    }
    if (std::getenv("STAND_IN_BACKUP") != nullptr && !copy_archive("ru_vek.dat.bak", -1))
        return 3;
    if (const char* cut = std::getenv("STAND_IN_CUT"))
        if (!copy_archive("ru_vek.dat", std::atoll(cut)))
            return 3;
    if (std::getenv("STAND_IN_APPEND") != nullptr && !copy_archive("ru_vek.dat", -1, true))
        return 3;
    if (std::getenv("STAND_IN_LEAVE") != nullptr) {
        if (!put_in_place("ru_vek.dat.left", "ru_vek.dat"))
            return 3;
        if (std::FILE* backup = std::fopen("ru_vek.dat.bak.left", "rb")) {
            if (std::fclose(backup) != 0 || !put_in_place("ru_vek.dat.bak.left", "ru_vek.dat.bak"))
                return 3;
        }
    }
    if (const char* name = std::getenv("STAND_IN_CHANGE_LAST"))
        if (!change_middle(name))
            return 3;
    end_with(std::getenv("STAND_IN_EXIT_CODE"));
}
