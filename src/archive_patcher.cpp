// archive_patcher: makes ru_vek.dat serve ru.png in place of its member
// STG_Player01.png. It keeps the old archive as ru_vek.dat.bak, appends
// ru.png to the archive and points the member's directory entry at the
// appended bytes. The new archive is written whole under a temporary name,
// the backup made under one as a second name of the old archive (a copy
// where the file system has no links), and each is put in place in one
// step. Nothing is printed; the exit status is 0 on success and 1 on any
// failure.

#include "entry.hpp"
#include "interruptions.hpp"
#include "names.hpp"
#include "whole_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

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
bool sound_archive(const run_files& files, const byte_source& archive, std::int64_t name_at,
                   const byte_source& picture)
{
    bool missing = false;
    owned_file bak = open_input(files.backup, &missing);
    if (!bak)
        return missing && judge_archive(archive, name_at, nullptr, &picture) == archive_state::unpatched;
    file_state b;
    if (!state_of(bak.get(), &b))
        return false;
    const file_bytes backup(bak.get(), b.length);
    const archive_state state = judge_archive(archive, name_at, &backup, &picture);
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

// Whether now is the file before was, of the same length and time of
// writing: all that can be compared across a step in which the run gave the
// file a name or took one away, which moves its time of the last change.
bool written_alike(const file_state& now, const file_state& before)
{
    return same_file(now, before) && now.length == before.length && now.written == before.written;
}

// The time of writing can be put back by the program that wrote; the time
// of the last change cannot, so both are compared, across steps in which
// the run gave the file no new name.
bool unchanged(std::FILE* f, const file_state& before)
{
    file_state now;
    return state_of(f, &now) && written_alike(now, before) && now.changed == before.changed;
}

// Opens an input again, which must be the very file that the checks read,
// unchanged since.
bool reopen(const path_string& path, input* in)
{
    in->file = open_input(path);
    return in->file && unchanged(in->file.get(), in->state);
}

// Whether a name stands for the file read: a temporary name left by a run
// killed after its link.
bool names_it(const path_string& path, const file_state& read)
{
    file_state named;
    return state_of(path, &named) && same_file(named, read);
}

// Opens the archive again once the temporary names are made. Where the run
// took a name of its file away (a leftover link under a temporary name
// cleared), its time of the last change moved, and is read again here: the
// hold, where there is one, kept writers out across that step; where there
// is none, the time of writing alone tells for that moment.
bool reopen_archive(const path_string& path, bool names_cleared, input* in)
{
    in->file = open_input(path);
    file_state now;
    if (!in->file || !state_of(in->file.get(), &now) || !written_alike(now, in->state))
        return false;
    if (names_cleared)
        in->state.changed = now.changed;
    return now.changed == in->state.changed;
}

// Whether the held file, if any, is the one the checks read.
bool holds(const writers_held_out& hold, const file_state& read)
{
    file_state held;
    return hold.file() == nullptr || (state_of(hold.file(), &held) && same_file(held, read));
}

// The backup's temporary name made afresh: a second name of the archive
// read, which the run never writes, so that it costs no copy (*linked),
// where backup_may_be_link allows and no writer has come in since the
// checks. The link moves the archive's time of the last change, which is
// read at once from the link (read->changed), so that only the moment
// between the last look and the link itself goes unwatched where no hold
// keeps writers out. A file for a copy serves where the file system has no
// links, and where a name was added meanwhile: a link made that cannot
// serve gives its name to the copy.
bool stage_backup(staged_file& backup, const run_files& files, bool may_link, file_state* read, bool* linked)
{
    *linked = false;
    link_result made = link_result::not_here;
    if (may_link) {
        made = stage_link(backup, files.archive, files.backup_temporary, files.backup);
        if (made == link_result::failed)
            return false;
        file_state link;
        *linked = made == link_result::made && state_of(files.backup_temporary, &link) &&
                  written_alike(link, *read) && link.names == 2;
        if (*linked)
            read->changed = link.changed;
    }
    if (*linked)
        return true;
    return made == link_result::made ? restage_link_as_file(backup)
                                     : stage_file(backup, files.backup_temporary, files.backup, false);
}

// A backup that is no link is a copy of the archive, flushed to disk.
bool copy_backup(staged_file& backup, bool linked, const input& dat)
{
    return linked || (copy_into(backup, 0, dat.file.get(), dat.state.length) && finish_staged(backup));
}

// The backup, a file just staged, made a copy, flushed to disk, of from:
// the archive's file read by the checks, with its length and time of
// writing. The time of the last change is read once the temporary name is
// made, which may remove a link of the run's own to it, and must not move
// while the bytes are copied.
bool copy_archive_into(staged_file& backup, std::FILE* from, const file_state& read)
{
    file_state before;
    return state_of(from, &before) && written_alike(before, read) &&
           copy_into(backup, 0, from, read.length) && finish_staged(backup) && unchanged(from, before);
}

// The backup made afresh under a temporary name as a copy of from.
bool copy_of_archive(staged_file& backup, const path_string& temporary, const run_files& files,
                     std::FILE* from, const file_state& read)
{
    return from != nullptr && stage_file(backup, temporary, files.backup, false) &&
           copy_archive_into(backup, from, read);
}

// The backup's staged link made a copy of from under the link's own name.
bool link_made_copy(staged_file& backup, std::FILE* from, const file_state& read)
{
    return from != nullptr && restage_link_as_file(backup) && copy_archive_into(backup, from, read);
}

// Whether the new archive, flushed and closed, holds the name and the new
// fields at name_at, read back through a descriptor of its own: FAT through
// FUSE gives the descriptor that wrote a file stale bytes where it wrote,
// while a fresh one reads what the disk holds.
bool entry_as_written(const staged_file& out, std::int64_t name_at, const unsigned char* fields)
{
    owned_file back = open_input(out.temporary());
    if (!back)
        return false;
    file_state now;
    unsigned char entry[entry_length_in_bytes];
    const bool as_written = state_of(back.get(), &now) && same_file(now, out.made()) &&
                            read_at(back.get(), name_at, entry, sizeof entry) &&
                            std::memcmp(entry, member_name, member_name_length) == 0 &&
                            std::memcmp(entry + offset_field_at, fields, fields_length) == 0;
    return close_read(back) && as_written;
}

// The block of the archive that holds the entry's fields, from a block
// boundary to the next one past them (or the archive's end), with the new
// fields in it, written through a buffer.
constexpr std::int64_t block = 4096;

bool write_fields_block(staged_file& out, const input& dat, std::int64_t from, std::int64_t to,
                        std::int64_t fields_at, const unsigned char* fields)
{
    unsigned char bytes[2 * block];
    const auto n = static_cast<std::size_t>(to - from);
    if (!read_at(dat.file.get(), from, bytes, n))
        return false;
    std::memcpy(bytes + (fields_at - from), fields, fields_length);
    return write_at(out, from, bytes, n);
}

// The new archive under its temporary name, flushed to disk, written from
// its start to its end and never over a byte it already holds: the
// archive's bytes up to the block of the entry's fields, that block with
// the new fields, the rest of the archive, then the picture, copied by the
// system. FAT through FUSE loses a write over bytes written earlier through
// the same descriptor. The archive's copies start and end on block
// boundaries in both files, so that file systems that share extents (btrfs,
// XFS) share the old archive's instead of writing them again. Neither
// input may have been written while it was copied.
bool write_patched(staged_file& out, const input& dat, const input& png, std::int64_t name_at)
{
    const std::int64_t archive_length = dat.state.length, picture_length = png.state.length;
    const std::int64_t fields_at = name_at + offset_field_at, fields_end = fields_at + fields_length;
    const std::int64_t from = fields_at / block * block;
    const std::int64_t to = std::min(archive_length, (fields_end + block - 1) / block * block);
    unsigned char fields[fields_length];
    encode_fields({static_cast<std::uint32_t>(archive_length), static_cast<std::uint32_t>(picture_length)},
                  fields);
    return fields_end <= archive_length && copy_into(out, 0, dat.file.get(), from) &&
           write_fields_block(out, dat, from, to, fields_at, fields) &&
           copy_into(out, to, dat.file.get(), to, archive_length - to) &&
           copy_into(out, archive_length, png.file.get(), picture_length) &&
           unchanged(dat.file.get(), dat.state) && unchanged(png.file.get(), png.state) &&
           finish_staged(out) && entry_as_written(out, name_at, fields);
}

// The archive's own rename failed after the backup's link was put in place,
// so ru_vek.dat and ru_vek.dat.bak are one file, and a program that writes
// the archive would write the backup too. The new archive's temporary file
// goes first, which frees the room a copy needs, and its name, under which
// the backup becomes a copy of the archive as it still is, held against
// writers while it is copied where that can be had. Windows neither
// replaces a file that another program holds open nor removes its name at
// once (the removal waits until that program closes it), and the game that
// kept the archive from being replaced may hold it; but it renames it. So
// where the copy cannot take the backup's name at once, that name goes
// aside to the backup's temporary name, is removed from there, and the copy
// takes the name freed. Where no copy can be made, the backup's name goes
// all the same: no backup, which the player can see, is safer than one that
// every write to the archive changes, and the archive keeps its bytes.
void unshare_backup(const run_files& files, staged_file& patched, writers_held_out& hold,
                    const file_state& read)
{
    drop_staged(patched);
    if (hold.file() == nullptr)
        keep_writers_out(files.archive, &hold);
    owned_file shared = hold.file() == nullptr ? open_input(files.archive) : owned_file{};
    staged_file copy;
    const bool copied = copy_of_archive(copy, files.archive_temporary, files,
                                        hold.file() != nullptr ? hold.file() : shared.get(), read);
#ifdef _WIN32
    hold = writers_held_out{};
    shared.reset();
#endif
    if (copied && move_staged(copy))
        return;
    if (move_name_aside(files.backup, files.backup_temporary))
        remove_second_name(files.backup_temporary, read);
    else
        remove_second_name(files.backup, read);
    if (copied)
        move_staged(copy);
}

int patch_run()
{
    const run_files files;
    // Asked before the archive is held: on Windows, whether it may be
    // replaced is asked by opening it as a writer would, which the hold
    // refuses.
    if (!can_write(files))
        return 1;

    // The archive is held against writers from before the checks read it,
    // so that where the hold lasts, nothing the run copies was written after
    // it was judged; the picture too, where it can be held. Where neither
    // can be had, the times of writing and of the last change tell.
    writers_held_out archive_hold, picture_hold;
    const writers w = keep_writers_out(files.archive, &archive_hold);
    keep_writers_out(files.picture, &picture_hold);
    input png, dat;
    if (!open_run_input(files.picture, &png) || !open_run_input(files.archive, &dat) ||
        joined_length(dat.state.length, png.state.length) < 0 || !holds(archive_hold, dat.state))
        return 1;

    // Every reason to refuse is found before anything is written, so that a
    // refused run leaves an older backup, perhaps the only original, as it was.
    const file_bytes archive(dat.file.get(), dat.state.length);
    const file_bytes picture(png.file.get(), png.state.length);
    const std::int64_t name_at = find_member(archive, picture);
    if (name_at < 0 || !sound_archive(files, archive, name_at, picture) ||
        !unchanged(dat.file.get(), dat.state) || !unchanged(png.file.get(), png.state) ||
        !close_inputs(dat, png))
        return 1;

    // The temporary names are made with the inputs closed, and the inputs
    // opened again as the files the checks read. The backup replaces the
    // older one only once the new archive is whole on disk, so that a failure
    // before (a full disk, a file size limit) keeps the older backup.
    hold_off_interruptions();
    staged_file backup, patched;
    bool linked = false;
    const bool may_link = backup_may_be_link(dat.state, w) && still_kept_out(archive_hold);
    const bool leftover_names =
        names_it(files.backup_temporary, dat.state) || names_it(files.archive_temporary, dat.state);
#ifdef _WIN32
    // Windows renames nothing over a name of a file that any handle holds
    // open, the run's own included, and a leftover name of the archive's
    // file under a temporary name (a run killed after its link) is cleared
    // so: the hold is let go for that step and taken again after it. A
    // program that writes the archive in that moment and puts its last-write
    // time back goes unseen, as the clearing moves the time of the last
    // change too. The backup is a copy there, the file having other names.
    if (leftover_names)
        archive_hold = writers_held_out{};
#endif
    if (!stage_backup(backup, files, may_link, &dat.state, &linked) ||
        !stage_file(patched, files.archive_temporary, files.archive, true))
        return 1;
#ifdef _WIN32
    if (leftover_names) {
        keep_writers_out(files.archive, &archive_hold);
        if (!holds(archive_hold, dat.state))
            return 1;
    }
#endif
    if (!reopen(files.picture, &png) || !reopen_archive(files.archive, leftover_names, &dat))
        return 1;
    if (!copy_backup(backup, linked, dat) || !write_patched(patched, dat, png, name_at))
        return 1;
    // A writer that has come in since the link waits in its open until the
    // run lets the archive go, and would then write into the backup: the
    // backup becomes a copy, made while it waits.
    if (linked && !still_kept_out(archive_hold)) {
        if (!link_made_copy(backup, archive_hold.file(), dat.state))
            return 1;
        linked = false;
    }
#ifdef _WIN32
    // A copied backup needs the hold no longer, and ru_vek.dat.bak may be a
    // name of the archive's file (a run killed between its renames), which
    // Windows would not rename over while the run holds that file.
    if (!linked)
        archive_hold = writers_held_out{};
#endif
    if (!close_inputs(dat, png) || !move_staged(backup))
        return 1;
#ifdef _WIN32
    // Windows renames nothing over a file that any handle holds open, the
    // run's own included, so writers are let in just before the archive's
    // rename. A program that opens the old archive for writing in that
    // moment makes the rename fail, and the backup becomes a copy below; one
    // that shares deletion as well may, on some systems, let the rename go
    // through and then write into the backup's file.
    archive_hold = writers_held_out{};
#endif
    if (!move_staged(patched)) {
        if (linked)
            unshare_backup(files, patched, archive_hold, dat.state);
        return 1;
    }
#ifndef _WIN32
    // A writer that came in while the archive was renamed opens the old
    // archive, now the backup's file, once the run lets it go: the backup
    // becomes a copy first. Where no copy can be made, the backup stays the
    // old archive's file, whole as the run ends, and the status still tells
    // what is on disk, the archive patched: removing the backup's name would
    // lose the only original, and 1 would say the archive was not changed.
    if (linked && !still_kept_out(archive_hold)) {
        staged_file copy;
        if (copy_of_archive(copy, files.backup_temporary, files, archive_hold.file(), dat.state))
            move_staged(copy);
    }
#endif
    return 0;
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
