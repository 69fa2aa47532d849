// archive_patcher: makes ru_vek.dat serve ru.png in place of its member
// STG_Player01.png. It saves a byte copy as ru_vek.dat.bak, appends ru.png to
// the archive and points the member's directory entry at the appended bytes.
// Both files it writes are written whole under a temporary name and put in
// place in one step. Nothing is printed; the exit status is 0 on success and
// 1 on any failure.

#include "entry.hpp"
#include "whole_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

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
// file behind, or a new backup beside the old archive, so Ctrl+C, Ctrl+Break,
// a closed console window and the termination signals wait. They wait until
// the process ends, not just until the archive is in place, because the
// status must then tell what is on disk; a signal still pending at the exit
// is dropped with the process. Should holding them fail, the run goes on
// unprotected rather than end with 1 after its backup.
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

// The files of the run, in the current folder.
struct run_files {
    path_string picture = in_folder({}, "ru.png");
    path_string archive = in_folder({}, "ru_vek.dat");
    path_string backup = in_folder({}, "ru_vek.dat.bak");
    path_string backup_temporary = in_folder({}, "ru_vek.dat.bak.tmp");
    path_string archive_temporary = in_folder({}, "ru_vek.dat.tmp");
};

// Reads a whole input file of at most 2 GiB less extra bytes into a new
// buffer of its length plus extra; -1 in *n when it cannot.
byte_buffer read_input(const path_string& path, std::int32_t extra, std::int32_t* n)
{
    *n = -1;
    owned_file f = open_input(path);
    if (!f)
        return {};
    const std::int32_t size = get_file_size(f.get());
    const std::int32_t total = joined_length(size, extra);
    if (size < 0 || total < 0)
        return {};
    byte_buffer buffer = allocate(total);
    if (!buffer || !read_all(f.get(), buffer.get(), size) || !close_read(f))
        return {};
    *n = size;
    return buffer;
}

// Whether the archive may be patched: its entry lies inside it, and if it is
// laid out as a patch of the backup, it is one. A backup that is there but
// cannot be read is no reason to go on, as the run would replace it.
bool sound_archive(const run_files& files, const unsigned char* combined, std::int32_t a, std::int32_t p,
                   std::int32_t r)
{
    const byte_source archive = memory_source(combined, a);
    const byte_source picture = memory_source(combined + a, r);
    bool missing = false;
    owned_file bak = open_input(files.backup, &missing);
    if (!bak)
        return missing && judge_archive(archive, p, nullptr, &picture) == archive_unpatched;
    const std::int32_t b = get_file_size(bak.get());
    const byte_source backup = file_source(bak.get(), b);
    const int state = b < 0 ? archive_unreadable : judge_archive(archive, p, &backup, &picture);
    return close_read(bak) && may_patch(state);
}

// Whether the run may write under a temporary name: nothing stands there,
// or a file it may remove. A folder or a link to one is never removed.
bool usable_temporary(const path_string& path)
{
    const temporary_name found = look_at_temporary(path);
    return found == temporary_name::free || found == temporary_name::clearable;
}

// Whether every file the run would write can be written: the archive and an
// older backup may be replaced (a read-only backup, which a player may have
// marked to keep it, is refused here on every system rather than by a
// failed rename on Windows after the new backup is written), and the
// temporary names are usable. Asked without writing anything.
bool can_write(const run_files& files)
{
    const bool backup_replaceable = look_at_temporary(files.backup) == temporary_name::free ||
                                    may_replace(files.backup) == replace_access::allowed;
    return may_replace(files.archive) == replace_access::allowed && backup_replaceable &&
           usable_temporary(files.backup_temporary) && usable_temporary(files.archive_temporary);
}

// The file at target is replaced only by a whole copy of the n bytes that has
// reached the disk, and is left as it was otherwise, with no temporary file.
bool replace_whole(const path_string& temporary, const path_string& target, bool like_target,
                   const unsigned char* bytes, std::int32_t n)
{
    staged_file file;
    return stage_file(file, temporary, target, like_target) &&
           write_staged(file, bytes, static_cast<std::size_t>(n)) && put_in_place(file);
}

int patch_run()
{
    const run_files files;
    std::int32_t r = -1, a = -1;
    byte_buffer replacement = read_input(files.picture, 0, &r);
    if (r < 0)
        return 1;
    byte_buffer combined = read_input(files.archive, r, &a);
    if (a < 0)
        return 1;
    const std::int32_t t = a + r;
    if (r > 0)
        std::memcpy(combined.get() + a, replacement.get(), static_cast<size_t>(r));

    // Every reason to refuse is found before anything is written, so that a
    // refused run leaves an older backup, perhaps the only original, as it was.
    const unsigned char* match = find_name(combined.get(), member_name, a, member_name_length, t);
    if (match == nullptr)
        return 1;
    const auto p = static_cast<std::int32_t>(match - combined.get());
    if (!sound_archive(files, combined.get(), a, p, r) || !can_write(files))
        return 1;

    // The archive is replaced only once its backup is whole on disk. Should
    // that fail, the backup is a whole copy of the archive as it still is.
    hold_off_interruptions();
    if (!replace_whole(files.backup_temporary, files.backup, false, combined.get(), a))
        return 1;
    encode_fields(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(r),
                  combined.get() + p + offset_field_at);
    return replace_whole(files.archive_temporary, files.archive, true, combined.get(), t) ? 0 : 1;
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
