// What the player's programs look at before anything is written, and what
// they check on disk afterwards. Whether an archive is damaged or patched
// before is judged by judge_archive alone, as the patcher judges it.
#pragma once

#include "entry.hpp"
#include "progress.hpp"
#include "window.hpp"

#include <cstdint>
#include <string>

// The files of the game folder, which is the folder of the program itself.
struct game_folder {
    path_string folder, archive, backup, picture, patcher;
    path_string restore_temporary; // the restored archive, before it is put in place
};
game_folder locate_game(const path_string& folder);

// What stops a run before anything is written.
enum cause : int {
    cause_none = 0,
    cause_no_patcher,
    cause_in_zip,
    cause_in_temporary,
    cause_no_archive,
    cause_no_picture,
    cause_picture_misnamed,
    cause_picture_empty,
    cause_picture_not_png,
    cause_archive_too_large,
    cause_picture_too_large,
    cause_both_too_large,
    cause_no_member,
    cause_archive_cut,
    cause_spoiled_patch,
    cause_picture_differs,
    cause_unreadable,
    cause_read_only,
    cause_held,
    cause_no_rights,
    cause_disk_full,
    cause_no_backup,
    cause_backup_unsound,
    cause_temporary_blocked,
};

// Why a backup is not a whole archive.
enum unsound : int { unsound_empty = 0, unsound_no_member = 1, unsound_cut = 2 };

struct finding {
    int cause = cause_none;
    std::string name; // the file it is about, where that varies
    int detail = 0;   // unsound, for a backup
    std::int64_t needed = 0, available = 0;
};

// A file as it was read: its length and digest.
struct file_print {
    bool exists = false;
    std::int64_t length = 0;
    std::uint64_t sum = 0;
};

struct png_size {
    bool known = false;
    std::uint32_t width = 0, height = 0;
};

// What the patcher is about to read, as the checks before it read it.
struct patch_input {
    file_print archive, backup, picture;
    std::int64_t name_at = -1;
    unsigned char fields[fields_length] = {};
    int state = 0; // an archive_state
    png_size current, replacement;
};
// With shown, the bytes read are counted there as the checks go.
finding check_before_patch(const game_folder& game, patch_input* input, progress* shown = nullptr);

struct restore_input {
    file_print backup;
    bool archive_exists = false;
    bool archive_patch_of_backup = false;
    bool archive_same_as_backup = false;
};
finding check_before_restore(const game_folder& game, restore_input* input);

// The archive and the backup after a run, beside what the run read.
enum archive_after : int { archive_as_before, archive_patched, archive_missing, archive_changed };
enum backup_after : int { backup_as_before, backup_copy_of_archive, backup_missing, backup_changed };
struct disk_after {
    int archive = archive_changed, backup = backup_changed;
    std::int64_t archive_length = 0;
};
disk_after look_after_patch(const game_folder& game, const patch_input& input, progress* shown = nullptr);

// Copies the backup beside the archive, flushes it and puts it in place of
// the archive in one step; the backup is kept.
enum restore_result : int { restored, restore_not_done, restore_left_wrong };
int put_backup_back(const game_folder& game, const file_print& backup);
