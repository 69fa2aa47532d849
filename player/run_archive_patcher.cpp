// run_archive_patcher: the player's window around archive_patcher. It looks
// inside the files before anything runs, asks, starts the patcher in its own
// folder and checks on disk what the patcher did. Exit status: 0 patched and
// checked, 1 nothing changed, 2 the files are not as they should be or the
// patcher ended in a way that cannot be trusted.

#include "checks.hpp"
#include "entry.hpp"
#include "folder_lock.hpp"
#include "messages.hpp"
#include "patcher_process.hpp"
#include "showing.hpp"
#include "window.hpp"

namespace {

bool same_size(const png_size& a, const png_size& b)
{
    return a.width == b.width && a.height == b.height;
}

// Asked only when both are PNGs whose headers tell their sizes. The picture
// is measured against the game's own, which answer 1 puts it over and which
// the game is made for; the one added last time is named beside it. Where
// the game's own is not known, against the one in the game now, which an
// earlier patch looks to have added.
bool sizes_accepted(const window& w, const patch_input& input)
{
    if (!input.replacement.known)
        return true;
    if (!input.own.known)
        return !input.current.known || same_size(input.current, input.replacement) ||
               ask(w, sizes_question_own_unknown(w, input.replacement, input.current), 1) == 1;
    if (same_size(input.own, input.replacement))
        return true;
    const png_size last =
        input.current.known && !same_size(input.current, input.own) ? input.current : png_size{};
    return ask(w, sizes_question(w, input.replacement, input.own, last), 1) == 1;
}

// What the player chose: to patch, to put the backup back first and then
// patch, or neither.
enum class choice { cancel, patch, original_first };

choice choose(const window& w, const patch_input& input)
{
    if (input.state == archive_state::patched_before) {
        const int answer = ask(w, render(w, message::patched_before_question), 2);
        return answer == 1 ? choice::original_first : answer == 2 ? choice::patch : choice::cancel;
    }
    return ask(w, patch_question(w, input), 1) == 1 ? choice::patch : choice::cancel;
}

// Reads the folder and asks, again for as long as the files change while the
// question is on screen: an answer holds only for the files it was given to.
// A refusal ends the run with its status in *status.
choice judge_and_ask(const window& w, const game_folder& game, patch_input* input, int* status)
{
    for (;;) {
        *input = patch_input{};
        const finding f = showing(w, message::reading_files,
                                  [&](progress* p) { return check_before_patch(game, input, p); });
        if (f.cause != cause::none) {
            *status = refuse(w, f);
            return choice::cancel;
        }
        const choice chosen = sizes_accepted(w, *input) ? choose(w, *input) : choice::cancel;
        if (chosen == choice::cancel) {
            tell(w, message::cancelled);
            *status = 1;
            return chosen;
        }
        if (still_as_judged(game, *input))
            return chosen;
        tell(w, message::files_changed);
    }
}

// Puts the original back and reads the folder again, as the patcher will
// now read it. Returns the exit status when the run ends here, else -1.
int put_original_back(const window& w, const game_folder& game, patch_input* input)
{
    tell(w, message::restoring);
    if (const restore_result result = showing(
            w, message::putting_back, [&](progress* p) { return put_backup_back(game, input->backup, p); });
        result != restore_result::restored)
        return tell_not_put_back(w, result);
    tell(w, message::restored_first);
    *input = patch_input{};
    const finding f =
        showing(w, message::reading_files, [&](progress* p) { return check_before_patch(game, input, p); });
    if (f.cause == cause::none)
        return -1;
    tell(w, message::original_back_but);
    tell(w, cause_text(w, f));
    return 1;
}

// The archive holds ru.png appended to the backup, which is a whole copy of
// what the patcher replaced: a whole run, even where a file changed while
// the question was on screen in a way its marks did not show.
bool whole_patch(const disk_after& after)
{
    return (after.archive == archive_after::patched && after.backup == backup_after::copy_of_archive) ||
           (after.archive == archive_after::patched_changed &&
            (after.backup == backup_after::copy_of_archive || after.backup == backup_after::other_whole));
}

// Something is not as read, and nothing the check sees is damaged or gone:
// a backup that was not there before is not there now either.
bool only_changed_meanwhile(const disk_after& after, const patch_input& input)
{
    const bool archive_whole =
        after.archive == archive_after::as_before || after.archive == archive_after::patched ||
        after.archive == archive_after::patched_changed || after.archive == archive_after::other_whole;
    const bool backup_whole = after.backup == backup_after::as_before ||
                              after.backup == backup_after::copy_of_archive ||
                              after.backup == backup_after::other_whole ||
                              (after.backup == backup_after::missing && !input.backup.exists);
    const bool not_as_read = after.archive == archive_after::patched_changed ||
                             after.archive == archive_after::other_whole ||
                             after.backup == backup_after::other_whole || !after.picture_as_read;
    return archive_whole && backup_whole && not_as_read;
}

// Only a check that passes may say that it is done, or that nothing changed.
// A refusal or a failure the checks before the question did not foresee: the
// folder is looked at again, so that the player hears what stands there now
// and which temporaries were left, not a list of guesses.
int report(const window& w, const game_folder& game, const patcher_end& end, const disk_after& after,
           const patch_input& input, patch_way way)
{
    const bool own_code = end.exited && (end.code == 0 || end.code == 1);
    if (own_code && end.code == 0 && whole_patch(after)) {
        tell(w, patch_done_text(w, way, after));
        return 0;
    }
    const bool backup_fine = after.backup == backup_after::copy_of_archive ||
                             after.backup == backup_after::as_before ||
                             (after.backup == backup_after::missing && !input.backup.exists);
    if (own_code && end.code == 1 && after.archive == archive_after::as_before && backup_fine) {
        tell(w, refused_text(w, after, input, way, looked_again_text(w, look_again(game, input))));
        tell_leftovers(w, game);
        return 1;
    }
    // Our patcher that ends with 0 has patched the archive; under Windows one
    // ended from outside before it got that far can end with 0 too.
    const bool stopped_short = after.archive == archive_after::as_before && backup_fine;
    if (!own_code)
        tell(w, abnormal_end_text(w, end));
    else if (after.archive == archive_after::unreadable || after.backup == backup_after::unreadable)
        tell(w, message::could_not_check);
    else if (only_changed_meanwhile(after, input))
        tell(w, message::changed_meanwhile);
    else if (on_windows && end.code == 0 && stopped_short)
        tell(w, message::stopped_before_done);
    else
        tell(w, end.code == 0 ? message::claimed_done : message::claimed_nothing);
    tell(w, disk_text(w, after, input, way, end));
    tell_leftovers(w, game);
    return 2;
}

int patch_run(const window& w)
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
    patch_input input;
    int status = 1;
    const choice chosen = judge_and_ask(w, game, &input, &status);
    if (chosen == choice::cancel)
        return status;
    patch_way way = input.state == archive_state::patched_before ? patch_way::on_top : patch_way::first;
    if (chosen == choice::original_first) {
        if (status = put_original_back(w, game, &input); status >= 0)
            return status;
        way = patch_way::after_putting_back;
    }

    tell(w, message::patching);
    const patcher_end end = run_and_wait(w, game.folder, game.patcher, lock, seconds_text);
    if (!end.started) {
        tell(w, not_started_text(w, end));
        tell(w, way == patch_way::after_putting_back ? message::only_put_back_nothing_else
                                                     : message::nothing_changed);
        return 1;
    }
    const disk_after after =
        showing(w, message::checking_on_disk, [&](progress* p) { return look_after_patch(game, input, p); });
    return report(w, game, end, after, input, way);
}

} // namespace

int main()
{
    try {
        const window w = open_window("run_archive_patcher");
        const int status = patch_run(w);
        pause_before_closing(w, wrap(render(w, message::press_enter_to_close)));
        tell_if_output_lost(w, wrap(render(w, message::output_lost)));
        return status;
    } catch (...) {
        return 2;
    }
}
