// archive_patcher: makes ru_vek.dat serve ru.png in place of its member
// STG_Player01.png. It saves a byte copy as ru_vek.dat.bak, appends ru.png to
// the archive and points the member's directory entry at the appended bytes.
// Nothing is printed; the exit status is 0 on success and 1 on any failure.

#include "entry.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;
using byte_buffer = std::unique_ptr<unsigned char[]>;

// Not zero-filled: every byte is overwritten by a read before it is used.
byte_buffer allocate(std::int32_t n)
{
    return byte_buffer(new (std::nothrow) unsigned char[static_cast<size_t>(n)]);
}

bool read_all(std::FILE* f, unsigned char* buffer, std::int32_t n)
{
    return n == 0 || std::fread(buffer, static_cast<size_t>(n), 1, f) == 1;
}

bool close_read(file_handle& f)
{
    return std::fclose(f.release()) == 0;
}

bool sync_to_disk(std::FILE* f)
{
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

// Makes a newly created name in the current folder last across a power cut.
// Some file systems cannot flush a folder at all; that is no reason to fail.
void sync_current_folder()
{
#ifndef _WIN32
    int fd = open(".", O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
#endif
}

// Writes n bytes and closes the stream, true only if every byte reached the
// disk. A full disk or an I/O error often surfaces only when the stream's
// buffer is flushed or the file is closed, so each of those steps is checked,
// and the stream is closed even after an earlier step has failed.
bool write_and_close(file_handle& f, const unsigned char* buffer, std::int32_t n)
{
    std::FILE* raw = f.release();
    bool ok = n == 0 || std::fwrite(buffer, static_cast<size_t>(n), 1, raw) == 1;
    ok = std::fflush(raw) == 0 && ok;
    ok = ok && sync_to_disk(raw);
    return std::fclose(raw) == 0 && ok;
}

// 64-bit seeks and positions, so that a file of 2 GiB or more is told as
// such rather than failing or wrapping in a 32-bit long.
int seek_to(std::FILE* f, int whence)
{
#ifdef _WIN32
    return _fseeki64(f, 0, whence);
#else
    return fseeko(f, 0, whence);
#endif
}

long long position(std::FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

// The size of the file behind f, which is left at its start; -1 if it cannot
// be told or does not fit a signed 32-bit count.
std::int32_t get_file_size(std::FILE* f)
{
    if (seek_to(f, SEEK_END) != 0)
        return -1;
    long long end = position(f);
    if (seek_to(f, SEEK_SET) != 0 || end < 0 || end > INT32_MAX)
        return -1;
    return static_cast<std::int32_t>(end);
}

#ifdef _WIN32
BOOL WINAPI finish_the_run_first(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // A closed window, a logoff or a shutdown ends the process as soon as a
    // handler returns, or about 5 seconds later. Not returning lets the run
    // finish and exit with its own status within that time.
    Sleep(INFINITE);
    return TRUE;
}
#endif

// From the backup's first byte on, an interruption would leave a temporary
// file behind or the archive torn, so Ctrl+C, Ctrl+Break, a closed console
// window and the termination signals wait. They wait until the process ends,
// not just until the archive is closed, because the status must then tell
// what is on disk; a signal still pending at the exit is dropped with the
// process. Should holding them fail, the run goes on unprotected rather than
// end with 1 after its backup.
void hold_off_interruptions()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(finish_the_run_first, TRUE);
#else
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, nullptr);
#endif
}

// Whether the archive may be patched: its entry lies inside it, and if it is
// laid out as a patch of the backup, it is one. A backup that is there but
// cannot be read is no reason to go on, as the run would replace it.
bool sound_archive(const unsigned char* combined, std::int32_t a, std::int32_t p, std::int32_t r)
{
    const byte_source archive = memory_source(combined, a);
    const byte_source picture = memory_source(combined + a, r);
    file_handle bak(std::fopen("ru_vek.dat.bak", "rb"));
    if (!bak)
        return errno == ENOENT && judge_archive(archive, p, nullptr, &picture) == archive_unpatched;
    const std::int32_t b = get_file_size(bak.get());
    const byte_source backup = file_source(bak.get(), b);
    const int state = b < 0 ? archive_unreadable : judge_archive(archive, p, &backup, &picture);
    return close_read(bak) && (state == archive_unpatched || state == archive_patch_of_backup);
}

// Whether the archive may be rewritten at all (read-only, a folder the account
// may not write, a game holding it without write sharing), asked with an open
// for update that neither truncates nor writes.
bool can_rewrite_archive()
{
    file_handle f(std::fopen("ru_vek.dat", "r+b"));
    return f && close_read(f);
}

// Puts the finished temporary backup in place of the older one in one step,
// so that the folder holds either backup whole, never a part of one. The C
// runtime's rename will not replace an existing file on Windows.
bool put_backup_in_place()
{
#ifdef _WIN32
    return MoveFileExA("ru_vek.dat.bak.tmp", "ru_vek.dat.bak",
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename("ru_vek.dat.bak.tmp", "ru_vek.dat.bak") == 0;
#endif
}

// The older backup may be the player's only original: it is replaced only by
// a whole copy that has reached the disk, and is left as it was otherwise. A
// temporary file left by an earlier run is overwritten, never trusted.
bool replace_backup(const unsigned char* archive, std::int32_t a)
{
    file_handle tmp(std::fopen("ru_vek.dat.bak.tmp", "wb"));
    if (!tmp)
        return false;
    if (!write_and_close(tmp, archive, a) || !put_backup_in_place()) {
        std::remove("ru_vek.dat.bak.tmp");
        return false;
    }
    sync_current_folder();
    return true;
}

int patch_run()
{
    file_handle png(std::fopen("ru.png", "rb"));
    if (!png)
        return 1;
    std::int32_t r = get_file_size(png.get());
    if (r < 0)
        return 1;
    byte_buffer replacement = allocate(r);
    if (!replacement || !read_all(png.get(), replacement.get(), r) || !close_read(png))
        return 1;

    file_handle dat(std::fopen("ru_vek.dat", "rb"));
    if (!dat)
        return 1;
    std::int32_t a = get_file_size(dat.get());
    std::int32_t t = joined_length(a, r);
    if (a < 0 || t < 0)
        return 1;
    byte_buffer combined = allocate(t);
    if (!combined || !read_all(dat.get(), combined.get(), a) || !close_read(dat))
        return 1;
    if (r > 0)
        std::memcpy(combined.get() + a, replacement.get(), static_cast<size_t>(r));

    // Every reason to refuse is found before the backup is touched, so that a
    // refused run leaves an older backup, perhaps the only original, as it was.
    const unsigned char* match = find_name(combined.get(), "STG_Player01.png", a, 16, t);
    if (match == nullptr)
        return 1;
    std::int32_t p = static_cast<std::int32_t>(match - combined.get());
    if (!sound_archive(combined.get(), a, p, r) || !can_rewrite_archive())
        return 1;

    // The archive is truncated only once its backup is whole on disk.
    hold_off_interruptions();
    if (!replace_backup(combined.get(), a))
        return 1;

    unsigned char original_fields[8];
    std::memcpy(original_fields, combined.get() + p + 17, 8);
    unsigned char field[5];
    std::memcpy(combined.get() + p + 17, u32_to_le_bytes(static_cast<std::uint32_t>(a), field), 4);
    std::memcpy(combined.get() + p + 21, u32_to_le_bytes(static_cast<std::uint32_t>(r), field), 4);

    file_handle out(std::fopen("ru_vek.dat", "wb"));
    if (!out)
        return 1;
    if (write_and_close(out, combined.get(), t))
        return 0;

    // The archive is truncated or half written: put its old bytes back from
    // memory. If that fails too, the backup still holds them.
    std::memcpy(combined.get() + p + 17, original_fields, 8);
    file_handle again(std::fopen("ru_vek.dat", "wb"));
    if (again)
        write_and_close(again, combined.get(), a);
    return 1;
}

} // namespace

int main(int, char**, char**)
{
    try {
        return patch_run();
    } catch (...) {
        return 1;
    }
}
