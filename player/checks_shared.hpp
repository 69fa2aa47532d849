// What the checks before the question, the check after the run and the
// restore's checks share: opening a file for the checks, its mark and its
// print, the entry's shape, the backup judged as a whole archive, and what
// stops writing in the folder. Internal to the checks' own files.
#pragma once

#include "checks.hpp"
#include "digest.hpp"
#include "disk.hpp"
#include "names.hpp"

#include <cstdint>
#include <string>
#include <vector>

constexpr std::int64_t two_gib = std::int64_t{1} << 31;
constexpr std::int64_t one_mib = std::int64_t{1} << 20;

// A finding of cause, said as the message with its fill-ins; the second, a
// list of paragraphs.
finding finding_of(::cause cause, message key, fill_ins fills = {});
finding finding_of(::cause cause, paragraphs text);
// The game folder as a fill-in, {folder}.
fill_in folder_of(const game_folder& game);
// Where the programs were started from, when it is no place to work in.
finding unpacked_refusal(const game_folder& game, unpacked_place place);
// A file that could not be read, once opened.
finding cannot_read(const char* name);

finding cannot_open(const path_string& path, const char* name);
finding not_a_file(const char* name, const file_state& state);

// A file opened once for the checks: its state, its mark and its bytes all
// come through that handle, so that they are one file's, even where another
// file is put under its name meanwhile. Where it cannot be opened, its state
// is looked up by name, to say what stands there.
struct opened_file {
    owned_file file;
    file_state state;
};
opened_file open_for_checks(const path_string& path);
bool close_checked(opened_file& o);

file_print print_of(const hashed_file& h);
finding cannot_open_archive(const game_folder& game);

finding check_entry_shape(const byte_source& archive, std::int64_t at, archive_state state);
std::int64_t member_alone(const byte_source& file);
// Hashes h's file, fresh from start_hashing, to its end on several threads, and
// searches each leaf for the member's name as it is read: the first match as
// find_member gives it with behind after the file (nothing where null). Only
// where no name lies whole inside the file is it searched again, for a name
// that runs on into behind. Where a read fails, the file is read again from
// the start in one pass, digested as the search goes and as the judgement
// reads on, so that what they find before the bytes that cannot be read is
// told as ever.
std::int64_t find_while_hashing(hashed_file& h, const byte_source* behind);
archive_state judge_backup(const byte_source& backup, std::int64_t* name_at = nullptr);
// The same, with the backup's first match already found at name_at.
archive_state judge_backup_at(const byte_source& backup, std::int64_t name_at);

file_mark mark_from(const opened_file& o);

finding check_write_access(const game_folder& game, const file_state& archive, bool backup_too = false);
std::vector<std::string> helpers_in(const game_folder& game, name_list temporaries);
finding check_temporaries(const game_folder& game, name_list names);
finding check_space(const game_folder& game, std::int64_t needed);

bool digest_whole(const path_string& path, std::int64_t length, std::uint64_t* sum, progress* shown = nullptr,
                  const char* name = "");
