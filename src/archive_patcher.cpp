// archive_patcher: makes ru_vek.dat serve ru.png in place of its member
// STG_Player01.png. It keeps the old archive as ru_vek.dat.bak, appends
// ru.png to the archive and points the member's directory entry at the
// appended bytes. The new archive is written whole under a temporary name,
// the backup made under one as a second name of the old archive (a copy
// where the file system has no links), and each is put in place in one
// step. Nothing is printed; the exit status is 0 on success and 1 on any
// failure.

#include "entry.hpp"
#include "names.hpp"
#include "whole_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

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

// From the backup's link on, an interruption would leave a temporary name
// behind, or a new backup beside the old archive, so Ctrl+C, Ctrl+Break,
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
    path_string picture = in_folder({}, picture_name);
    path_string archive = in_folder({}, archive_name);
    path_string backup = in_folder({}, backup_name);
    path_string backup_temporary = in_folder({}, backup_temporary_name);
    path_string archive_temporary = in_folder({}, archive_temporary_name);
};

// An input of the run, open for the checks and again for the copies, and
// what it was when opened.
struct input {
    owned_file file;
    file_state state;
};

// Opens an input of less than 2 GiB.
bool open_run_input(const path_string& path, input* in)
{
    in->file = open_input(path);
    return in->file && state_of(in->file.get(), &in->state) && joined_length(in->state.length, 0) >= 0;
}

// The inputs are closed whenever the run puts a name in place or clears one:
// on Windows a file that the run's own handle holds open may not be renamed
// over, under any of its names, and a run that was killed leaves a second
// name of the archive behind.
bool close_inputs(input& dat, input& png)
{
    const bool archive_closed = close_read(dat.file);
    return close_read(png.file) && archive_closed;
}

// Whether the archive may be patched: its entry lies inside it, and if it is
// laid out as a patch of the backup, it is one. A backup that is there but
// cannot be read is no reason to go on, as the run would replace it.
bool sound_archive(const run_files& files, const byte_source& archive, std::int64_t p,
                   const byte_source& picture)
{
    bool missing = false;
    owned_file bak = open_input(files.backup, &missing);
    if (!bak)
        return missing && judge_archive(archive, p, nullptr, &picture) == archive_state::unpatched;
    file_state b;
    if (!state_of(bak.get(), &b))
        return false;
    const file_bytes backup(bak.get(), b.length);
    const archive_state state = judge_archive(archive, p, &backup, &picture);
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

bool same_file(const file_state& x, const file_state& y)
{
    return x.volume == y.volume && x.index == y.index;
}

bool unchanged(std::FILE* f, const file_state& before)
{
    file_state now;
    return state_of(f, &now) && same_file(now, before) && now.length == before.length &&
           now.written == before.written;
}

// Opens an input again, which must be the very file that the checks read,
// unchanged since.
bool reopen(const path_string& path, input* in)
{
    in->file = open_input(path);
    return in->file && unchanged(in->file.get(), in->state);
}

// The backup's temporary name made afresh: a second name of the archive
// read, which the run never writes, so that it costs no copy (*linked). A
// file for a copy serves where the file system has no links, and where the
// archive's file has names besides (a link under ru_vek.dat, or another
// hard link), through which it could still be written after the run.
bool stage_backup(staged_file& backup, const run_files& files, const file_state& read, bool* linked)
{
    const link_result made = stage_link(backup, files.archive, files.backup_temporary, files.backup);
    if (made == link_result::failed)
        return false;
    file_state link;
    *linked = made == link_result::made && state_of(files.backup_temporary, &link) && same_file(link, read) &&
              link.names == 2;
    return *linked || stage_file(backup, files.backup_temporary, files.backup, false);
}

// A backup that is no link is a copy of the archive, flushed to disk.
bool copy_backup(staged_file& backup, bool linked, const input& dat)
{
    return linked || (copy_into(backup, 0, dat.file.get(), dat.state.length) && finish_staged(backup));
}

// Whether the new archive holds the name and the new fields at p, and
// neither input was written while it was copied.
bool as_copied(staged_file& out, const input& dat, const input& png, std::int64_t p,
               const unsigned char* fields)
{
    unsigned char entry[entry_length_in_bytes];
    return read_staged(out, p, entry, sizeof entry) &&
           std::memcmp(entry, member_name, member_name_length) == 0 &&
           std::memcmp(entry + offset_field_at, fields, fields_length) == 0 &&
           unchanged(dat.file.get(), dat.state) && unchanged(png.file.get(), png.state);
}

// The new archive under its temporary name, flushed to disk: the archive's
// bytes and the picture's, copied by the system, then the entry's eight
// field bytes on their own.
bool write_patched(staged_file& out, const input& dat, const input& png, std::int64_t p)
{
    const std::int64_t a = dat.state.length, r = png.state.length;
    unsigned char fields[fields_length];
    encode_fields(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(r), fields);
    return copy_into(out, 0, dat.file.get(), a) && copy_into(out, a, png.file.get(), r) &&
           write_at(out, p + offset_field_at, fields, sizeof fields) && as_copied(out, dat, png, p, fields) &&
           finish_staged(out);
}

int patch_run()
{
    const run_files files;
    input png, dat;
    if (!open_run_input(files.picture, &png) || !open_run_input(files.archive, &dat) ||
        joined_length(dat.state.length, png.state.length) < 0)
        return 1;

    // Every reason to refuse is found before anything is written, so that a
    // refused run leaves an older backup, perhaps the only original, as it was.
    const file_bytes archive(dat.file.get(), dat.state.length);
    const file_bytes picture(png.file.get(), png.state.length);
    const std::int64_t p = find_member(archive, picture);
    if (p < 0 || !sound_archive(files, archive, p, picture) || !can_write(files) || !close_inputs(dat, png))
        return 1;

    // The temporary names are made with the inputs closed, and the inputs
    // opened again as the files the checks read. The backup replaces the
    // older one only once the new archive is whole on disk, so that a failure
    // before (a full disk, a file size limit) keeps the older backup. Should
    // the archive's own rename fail, the backup is a whole copy of the
    // archive as it still is.
    hold_off_interruptions();
    staged_file backup, patched;
    bool linked = false;
    if (!stage_backup(backup, files, dat.state, &linked) ||
        !stage_file(patched, files.archive_temporary, files.archive, true) || !reopen(files.picture, &png) ||
        !reopen(files.archive, &dat))
        return 1;
    if (!copy_backup(backup, linked, dat) || !write_patched(patched, dat, png, p) || !close_inputs(dat, png))
        return 1;
    return move_staged(backup) && move_staged(patched) ? 0 : 1;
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
