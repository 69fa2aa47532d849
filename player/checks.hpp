// What the player's programs look at before anything is written, and what
// they check on disk afterwards. Whether an archive is damaged or patched
// before is judged by judge_archive alone, as the patcher judges it.
#pragma once

#include "entry.hpp"
#include "progress.hpp"
#include "texts.hpp"
#include "whole_file.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Program file names: "restore_archive" is restore_archive.exe on Windows.
std::string program_file(const char* program);

// The files of the game folder, which is the folder of the program itself.
struct game_folder {
    path_string folder, archive, backup, picture, patcher;
    path_string restore_temporary; // the restored archive, before it is put in place
};
game_folder locate_game(const path_string& folder);

// What stops a run before anything is written.
enum class cause {
    none,
    no_patcher,
    in_zip,
    in_temporary,
    no_archive,
    no_picture,
    picture_misnamed,
    picture_empty,
    picture_not_png,
    archive_too_large,
    picture_too_large,
    both_too_large,
    no_member,
    archive_cut,
    spoiled_patch,
    picture_differs,
    unreadable,
    read_only,
    held,
    no_rights,
    disk_full,
    no_backup,
    backup_unsound,
    temporary_blocked,
    not_a_file,          // a folder, a FIFO or a device under the name of a file read
    backup_too_large,    // a backup of 2 GiB or more, which the patcher cannot read
    backup_read_only,    // the backup, which a patch replaces, is marked read-only
    backup_held,         // another program holds the backup against its replacement (Windows)
    file_no_rights,      // the folder takes new files, but the file named may not be changed
    not_owner,           // a sticky folder keeps the file named for its owner (Linux)
    stray_name,          // the name first stands before the entry, where no entry is
    entry_not_a_picture, // the only entries of the name point at no PNG
    read_denied,         // the file named may not be read by this account
};

// What a check found that stops a run, and what the window says of it: the
// message with its fill-ins, named where the cause is found, one paragraph
// or a short list of them (the cause, then what to do).
struct finding {
    ::cause cause = ::cause::none;
    paragraphs text;
};

// A file as it was read: its length and digest.
struct file_print {
    bool exists = false;
    std::int64_t length = 0;
    std::uint64_t sum = 0;
};

// What a file looks like from outside, taken before it is read and again after
// the player has answered: its state (which file it is, its length, when it
// was last written and last changed) and a hash of its first and last
// 64 KiB, all through one handle. Cheap whatever the file's size, and
// enough to tell that another program or window has changed the file since,
// or put another file under its name, even with its time of writing put
// back, where the system keeps a time of change. A change that keeps all of
// these (on a disk without that time) is told by the check after the run.
// Where the file cannot be opened, its state is looked up by name, and
// knows neither which file it is nor its time of the last change.
struct file_mark {
    file_state state;
    bool readable = false;
    std::uint64_t sample = 0;
};
// Whether two marks are alike: a file there in both or in neither, the same
// file, of the same length and times of writing and of the last change (see
// file_state: valid as no link is made between two marks), readable alike,
// with ends that hash alike.
inline bool operator==(const file_mark& x, const file_mark& y)
{
    return x.state.exists == y.state.exists && same_file(x.state, y.state) &&
           x.state.length == y.state.length && x.state.written == y.state.written &&
           x.state.changed == y.state.changed && x.readable == y.readable && x.sample == y.sample;
}
file_mark mark_of(const path_string& path);

struct png_size {
    bool known = false;
    std::uint32_t width = 0, height = 0;
};

// What the patcher is about to read, as the checks before it read it.
struct patch_input {
    file_print archive, backup, picture;
    std::int64_t name_at = -1;
    entry_fields fields;
    archive_state state = archive_state::unpatched;
    // The picture the entry points at now, and the game's own one: for an
    // archive patched before, the backup's; otherwise the same. Where that
    // one looks added by an earlier patch, the game's own is not known.
    png_size current, own, replacement;
    // The entry points at the archive's last bytes, as a patch leaves it,
    // and no backup here is the archive as it was before that patch.
    bool entry_at_end = false;
    file_mark archive_mark, picture_mark, backup_mark;
    // Whether the free space was counted for a backup that the patcher makes
    // as a second name of the archive, not a copy.
    bool backup_linked = false;
};
// How the patcher will make its backup, by its own test: whether another
// program holds the archive open for writing (the run is refused then), and
// whether the backup will be a second name of the archive rather than a copy.
struct backup_way {
    bool writing = false, linked = false;
};
backup_way way_of_backup(const game_folder& game);

// With shown, the bytes read are counted there as the checks go.
finding check_before_patch(const game_folder& game, patch_input* input, progress* shown = nullptr);
// Whether the files are still those the checks judged.
bool still_as_judged(const game_folder& game, const patch_input& input);

// After a run that the patcher refused though the checks before it found
// nothing: the reason the folder shows now, if any, as the checks before the
// question would name it, with the file sizes the run read.
finding look_again(const game_folder& game, const patch_input& input);

// A file that a run writes under a temporary or helper name and that was
// left in the folder; the next run clears it.
struct leftover {
    std::string name;
    std::int64_t size = 0;
    bool helper = false; // under a helper name, which no run clears
};
std::vector<leftover> temporaries_left(const game_folder& game);

// What ru_vek.dat.bak is beside the archive about to be patched.
enum class backup_beside_archive { missing, same, other };
backup_beside_archive backup_beside(const patch_input& input);

// What ru_vek.dat is, beside the backup about to be put back.
enum class archive_beside_backup { missing, same, patch_of_backup, cut, other };
struct restore_input {
    file_print backup;
    archive_beside_backup archive = archive_beside_backup::other;
    file_mark archive_mark, backup_mark;
};
// With shown, the bytes read are counted there as the checks go.
finding check_before_restore(const game_folder& game, restore_input* input, progress* shown = nullptr);
bool still_as_judged(const game_folder& game, const restore_input& input);

// The archive and the backup after a run, each judged on its own first (the
// backup a whole archive, the archive that backup with a picture appended and
// its entry set), and only then beside what the window read.
// unreadable: the check could not read it (the game may hold it), so it
// cannot tell what it is. changed: not a whole archive, or not what the run
// makes of one. patched_changed: the backup with ru.png appended, where the
// backup or the picture is not what the window read before its question;
// other_whole: a whole archive, but neither as read nor what the run makes:
// in both, the files changed while the question was on screen.
enum class archive_after { as_before, patched, missing, changed, unreadable, patched_changed, other_whole };
enum class backup_after { as_before, copy_of_archive, missing, changed, unreadable, other_whole };
struct disk_after {
    archive_after archive = archive_after::changed;
    backup_after backup = backup_after::changed;
    std::int64_t archive_length = 0;
    bool picture_as_read = true; // the picture appended is ru.png as the window read it
};
disk_after look_after_patch(const game_folder& game, const patch_input& input, progress* shown = nullptr);

// Copies the backup beside the archive, flushes it and puts it in place of
// the archive in one step; the backup is kept. With shown, the bytes of the
// copy and of the check after it are counted there.
// unchecked: put in place, but the check could not read it back; no_space:
// not done, and the disk was full when the copy failed.
enum class restore_result { restored, not_done, no_space, left_wrong, unchecked };
restore_result put_backup_back(const game_folder& game, const file_print& backup, progress* shown = nullptr);
