// Every name that the three programs read, write or leave in the game
// folder, stated once. A temporary name added here is cleared by the
// programs that write it and looked for by the window's leftover check.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The files the player keeps: the picture put in, the game's archive, and
// the backup of it that a patch writes and restore_archive puts back.
constexpr char picture_name[] = "ru.png";
constexpr char archive_name[] = "ru_vek.dat";
constexpr char backup_name[] = "ru_vek.dat.bak";

// Names under which a file is written whole before it is put in place of
// the file it replaces. A run stopped part way can leave one; the next run
// clears it first.
constexpr char backup_temporary_name[] = "ru_vek.dat.bak.tmp";      // the patcher's backup
constexpr char archive_temporary_name[] = "ru_vek.dat.tmp";         // the patcher's new archive
constexpr char restore_temporary_name[] = "ru_vek.dat.restore.tmp"; // the backup put back

// The temporary names of each program's step: the patcher's; putting the
// backup back (restore_archive, and the window before a patch on top); both.
constexpr const char* patch_temporaries[] = {backup_temporary_name, archive_temporary_name};
constexpr const char* restore_temporaries[] = {restore_temporary_name};
constexpr const char* all_temporaries[] = {backup_temporary_name, archive_temporary_name,
                                           restore_temporary_name};
using name_list = std::span<const char* const>;

// Names a picture saved in another format, or with the ending that Windows
// hides typed once more, has in place of ru.png.
constexpr const char* misnamed_pictures[] = {"ru.png.png", "ru.jpg", "ru.jpeg", "ru.bmp", "ru.gif"};

// On Windows a leftover under a temporary name is replaced by an empty
// helper file of the run's own beside it, then deleted: the temporary's
// name, a dot and the process id, then for the next tries a dot and the
// try's number, as wine gives out process ids again. What stands under a
// helper name is never removed.
constexpr int helper_tries = 8;
std::string helper_suffix(std::uint32_t process_id, int attempt);
// Whether name is a helper name of the temporary, for any process and try.
bool is_helper_of(const std::string& name, const char* temporary);

// The window's probe of whether the folder takes new files: this, the
// process id and ".tmp", removed as it is closed.
constexpr char folder_probe_prefix[] = "archive_patcher.";
constexpr char folder_probe_suffix[] = ".tmp";
