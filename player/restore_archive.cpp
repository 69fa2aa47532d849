// restore_archive: puts ru_vek.dat.bak back as ru_vek.dat in its own folder,
// when the backup is a whole archive and the player says so, and checks the
// result on disk. The backup is kept. Exit status: 0 restored and checked, 1
// nothing changed, 2 the archive on disk is not the backup.

#include "checks.hpp"
#include "folder_lock.hpp"
#include "messages.hpp"
#include "showing.hpp"
#include "window.hpp"

namespace {

int restore_run(const window& w)
{
    const path_string folder = own_folder();
    if (folder.empty()) {
        tell(w, message::no_own_folder);
        return 1;
    }
    const folder_lock lock(folder);
    if (lock.state() != lock_state::held)
        return refuse_unlocked(w, lock.state());
    const game_folder game = locate_game(folder);
    restore_input input;
    // An answer holds only for the files it was given to: they are judged and
    // asked about again for as long as they change while the question is on
    // screen.
    for (;;) {
        input = restore_input{};
        const finding f = showing(w, message::reading_files,
                                  [&](progress* p) { return check_before_restore(game, &input, p); });
        if (f.cause != cause::none)
            return refuse(w, f);
        if (input.archive == archive_beside_backup::same) {
            tell(w, message::already_the_backup);
            tell(w, message::nothing_changed);
            return 1;
        }
        tell(w, restore_intro(w, input.archive));
        if (ask(w, render(w, message::restore_question), 1) != 1) {
            tell(w, message::cancelled);
            return 1;
        }
        if (still_as_judged(game, input))
            break;
        tell(w, message::files_changed);
    }
    const restore_result result = showing(
        w, message::putting_back, [&](progress* p) { return put_backup_back(game, input.backup, p); });
    int status = 0;
    if (result == restore_result::restored)
        tell(w, message::restore_done);
    else
        status = tell_not_put_back(w, result);
    // What a killed run left, this program's or the patcher's, is named
    // after either end, as the window names it after the patcher.
    tell_leftovers(w, game);
    return status;
}

} // namespace

int main()
{
    try {
        const window w = open_window("restore_archive");
        const int status = restore_run(w);
        pause_before_closing(w, wrap(render(w, message::press_enter_to_close)));
        tell_if_output_lost(w, wrap(render(w, message::output_lost)));
        return status;
    } catch (...) {
        return 2;
    }
}
