// The game folder's paths and the programs' file names.
#include "checks.hpp"

#include "names.hpp"

#include <string>

// The messages fill in program names through this too, so the name the player reads matches the
// file looked for.
std::string program_file(const char* program)
{
    return on_windows ? std::string(program) + ".exe" : std::string(program);
}

game_folder locate_game(const path_string& folder)
{
    game_folder game;
    game.folder = folder;
    game.archive = in_folder(folder, archive_name);
    game.backup = in_folder(folder, backup_name);
    game.picture = in_folder(folder, picture_name);
    game.restore_temporary = in_folder(folder, restore_temporary_name);
    // The temporary string lives until the full expression ends, so the pointer from c_str() stays
    // valid throughout the call.
    game.patcher = in_folder(folder, program_file("archive_patcher").c_str());
    return game;
}
