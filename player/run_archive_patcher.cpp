// run_archive_patcher: the player's window around archive_patcher. It looks
// inside the files before anything runs, asks, starts the patcher in its own
// folder and checks on disk what the patcher did. Exit status: 0 patched and
// checked, 1 nothing changed, 2 the files are not as they should be or the
// patcher ended in a way that cannot be trusted.

#include "checks.hpp"
#include "entry.hpp"
#include "messages.hpp"
#include "window.hpp"

#include <cstdio>
#include <string>

namespace {

const text sizes_differ = {"Your picture is {new} pixels, but the picture it replaces is {old}.\n"
                           "The game may show it stretched or cut off.\n"
                           "Type 1 and press Enter to go on anyway; press Enter alone to cancel: ",
                           "Ваша картинка — {new} пикселей, а та, которую она заменит, — {old}.\n"
                           "В игре она может оказаться растянутой или обрезанной.\n"
                           "Чтобы всё равно продолжить, введите 1 и нажмите Enter; чтобы отменить,\n"
                           "просто нажмите Enter: "};

const text patched_before = {
    "ru_vek.dat has been patched before: it is ru_vek.dat.bak with a picture added.\n"
    "  1 = first put the original back from ru_vek.dat.bak, then add this ru.png\n"
    "      to it; ru_vek.dat.bak stays the original.\n"
    "  2 = add this ru.png on top of the patched archive, as {patcher} does\n"
    "      on its own. ru_vek.dat.bak is then REPLACED by the patched archive,\n"
    "      and the original is no longer kept in this folder.\n"
    "Close the game before you go on.\n"
    "Type 1 or 2 and press Enter; press Enter alone to cancel: ",
    "ru_vek.dat уже изменялся: это ru_vek.dat.bak с добавленной картинкой.\n"
    "  1 — сначала вернуть оригинал из ru_vek.dat.bak, затем вставить в него\n"
    "      этот ru.png; в ru_vek.dat.bak останется оригинал.\n"
    "  2 — вставить ru.png поверх уже изменённого архива, как это делает сам\n"
    "      {patcher}. Тогда ru_vek.dat.bak будет ЗАМЕНЁН изменённым архивом,\n"
    "      и оригинала в этой папке больше не останется.\n"
    "Прежде чем продолжить, закройте игру.\n"
    "Введите 1 или 2 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};

const text patch_question = {"This adds ru.png to ru_vek.dat, and the game then shows it in place of\n"
                             "STG_Player01.png. First a copy of ru_vek.dat as it is now is saved as\n"
                             "ru_vek.dat.bak.{replaced}\n"
                             "Close the game before you go on.\n"
                             "Type 1 and press Enter to patch; press Enter alone to cancel: ",
                             "Программа добавит ru.png в ru_vek.dat, и игра будет показывать его вместо\n"
                             "STG_Player01.png. Перед этим копия ru_vek.dat в нынешнем виде будет\n"
                             "сохранена как ru_vek.dat.bak.{replaced}\n"
                             "Прежде чем продолжить, закройте игру.\n"
                             "Чтобы начать, введите 1 и нажмите Enter; чтобы отменить, просто нажмите\n"
                             "Enter: "};

const text backup_replaced = {" The ru_vek.dat.bak that is here now is replaced\nby that copy.",
                              " Файл ru_vek.dat.bak, который уже лежит здесь, будет\nзаменён этой копией."};

const text restoring = {"Putting the original back from ru_vek.dat.bak...",
                        "Возвращается оригинал из ru_vek.dat.bak..."};
const text restored_first = {"ru_vek.dat is the original again, checked on disk.",
                             "ru_vek.dat снова оригинальный, это проверено на диске."};
const text restore_not_done_text = {
    "Could not put ru_vek.dat.bak back in place of ru_vek.dat, so ru_vek.dat is as\n"
    "it was. Close the game and other programs, then start {self} again.",
    "Не удалось вернуть ru_vek.dat.bak на место ru_vek.dat, поэтому ru_vek.dat\n"
    "остался прежним. Закройте игру и другие программы и запустите {self} снова."};
const text restore_wrong = {"ru_vek.dat was replaced by a copy of ru_vek.dat.bak, but on disk it does not\n"
                            "match ru_vek.dat.bak: the disk may be failing. ru_vek.dat.bak is kept. Do not\n"
                            "start the game; start {restore} to try again.",
                            "ru_vek.dat заменён копией ru_vek.dat.bak, но на диске он с ней не совпадает:\n"
                            "возможно, диск неисправен. ru_vek.dat.bak сохранён. Не запускайте игру;\n"
                            "запустите {restore}, чтобы попробовать ещё раз."};
const text original_back_but = {"ru_vek.dat is the original from ru_vek.dat.bak again, but it cannot be\n"
                                "patched now:",
                                "ru_vek.dat снова оригинальный (из ru_vek.dat.bak), но изменить его сейчас\n"
                                "нельзя:"};

const text started = {"Patching ru_vek.dat. A large archive can take a minute; keep this window open\n"
                      "until it says that it is done.",
                      "Идёт замена картинки в ru_vek.dat. С большим архивом это может занять минуту;\n"
                      "не закрывайте окно, пока не появится сообщение о завершении."};

const text not_started = {"{patcher} could not be started ({error}).",
                          "Не удалось запустить {patcher} ({error})."};

const text done = {"Done: your picture is now in the game. ru_vek.dat was checked on disk.\n"
                   "ru_vek.dat.bak holds ru_vek.dat as it was before this run. Copy it somewhere\n"
                   "safe, such as your Documents folder: with it the game can always be put back\n"
                   "as it was.\n"
                   "To undo, start {restore}.",
                   "Готово: ваша картинка теперь в игре. Файл ru_vek.dat проверен на диске.\n"
                   "В ru_vek.dat.bak сохранён ru_vek.dat в том виде, каким он был до запуска.\n"
                   "Скопируйте его в надёжное место, например в папку «Документы»: с ним игру\n"
                   "всегда можно вернуть к прежнему виду. Чтобы отменить замену, запустите\n"
                   "{restore}."};

const text refused = {"{patcher} did not patch ru_vek.dat, and the check on disk confirms that\n"
                      "ru_vek.dat is as it was.{backup}\n"
                      "That happens when memory runs short, when the disk fills up during the run\n"
                      "or when the game was started meanwhile. Close the game and other programs,\n"
                      "then start {self} again.",
                      "{patcher} не изменил ru_vek.dat, и проверка на диске подтверждает, что\n"
                      "ru_vek.dat остался прежним.{backup}\n"
                      "Так бывает, если не хватило памяти, во время работы закончилось место на\n"
                      "диске или тем временем запустили игру. Закройте игру и другие программы и\n"
                      "запустите {self} снова."};
const text backup_kept = {" ru_vek.dat.bak is as it was, too.", " ru_vek.dat.bak тоже прежний."};
const text backup_fresh = {" ru_vek.dat.bak is now a whole\ncopy of it.",
                           " ru_vek.dat.bak теперь — его полная\nкопия."};

const text claimed_done = {"{patcher} reported that it was done, but the check on disk shows otherwise:",
                           "{patcher} сообщил, что всё готово, но проверка на диске показывает иное:"};
const text claimed_nothing = {"{patcher} reported that it changed nothing, but the check on disk shows\n"
                              "otherwise:",
                              "{patcher} сообщил, что ничего не менял, но проверка на диске показывает\n"
                              "иное:"};
const text abnormal = {"{patcher} did not finish normally ({how}).",
                       "{patcher} завершился нештатно ({how})."};
const text exit_code_text = {"exit code {code}", "код выхода {code}"};
const text signal_text = {"stopped by signal {code}", "остановлен сигналом {code}"};

// A check's reading on the window's status line. Only a new whole percent
// rewrites it, so that a large archive costs a hundred writes, not one for
// every chunk.
struct reading_line {
    status_line line;
    const text* step;
    int percent = -1;
};

void show_reading(const progress& p, const void* to)
{
    auto* shown = static_cast<reading_line*>(const_cast<void*>(to));
    if (percent_read(p) == shown->percent)
        return;
    shown->percent = percent_read(p);
    show_on_line(shown->line, reading_text(*shown->line.w, *shown->step, p));
}

// Runs check with a progress that shows on the status line under step.
template <class check_fn> auto showing(const window& w, const text& step, check_fn check)
{
    reading_line shown{{&w}, &step};
    progress p;
    p.show = show_reading;
    p.to = &shown;
    const auto result = check(&p);
    end_line(shown.line);
    return result;
}

std::string dimensions(const window& w, const png_size& size)
{
    return std::to_string(size.width) + (w.russian ? " × " : " x ") + std::to_string(size.height);
}

// Asked only when both are PNGs whose headers tell their sizes.
bool sizes_accepted(const window& w, const patch_input& input)
{
    if (!input.current.known || !input.replacement.known ||
        (input.current.width == input.replacement.width && input.current.height == input.replacement.height))
        return true;
    std::string q = fill(words(w, sizes_differ), "new", dimensions(w, input.replacement));
    say(w, fill(q, "old", dimensions(w, input.current)));
    return ask_digit(w, 1) == 1;
}

// 1 patch, 2 put the original back first and then patch, 0 cancel.
enum choice : int { cancel = 0, patch = 1, original_first = 2 };

int choose(const window& w, const patch_input& input)
{
    if (input.state == archive_patch_of_backup) {
        say(w, words(w, patched_before));
        const int answer = ask_digit(w, 2);
        return answer == 1 ? original_first : answer == 2 ? patch : cancel;
    }
    say(w, fill(words(w, patch_question), "replaced", input.backup.exists ? words(w, backup_replaced) : ""));
    return ask_digit(w, 1) == 1 ? patch : cancel;
}

// Puts the original back and reads the folder again, as the patcher will
// now read it. Returns the exit status when the run ends here, else -1.
int put_original_back(const window& w, const game_folder& game, patch_input* input)
{
    tell(w, restoring);
    const int result = put_backup_back(game, input->backup);
    if (result == restore_not_done) {
        tell(w, restore_not_done_text);
        tell(w, nothing_changed);
        return 1;
    }
    if (result == restore_left_wrong) {
        tell(w, restore_wrong);
        return 2;
    }
    tell(w, restored_first);
    *input = patch_input{};
    const finding f =
        showing(w, reading_files, [&](progress* p) { return check_before_patch(game, input, p); });
    if (f.cause == cause_none)
        return -1;
    tell(w, original_back_but);
    tell(w, cause_text(w, f, game));
    return 1;
}

std::string how_it_ended(const window& w, const patcher_end& end)
{
    if (!end.exited)
        return fill(words(w, signal_text), "code", std::to_string(end.code));
    char code[16];
    std::snprintf(code, sizeof code, end.code >= 0x10000 ? "0x%08X" : "%u", static_cast<unsigned>(end.code));
    return fill(words(w, exit_code_text), "code", code);
}

// Only a check that passes may say that it is done, or that nothing changed.
int report(const window& w, const patcher_end& end, const disk_after& after, const patch_input& input)
{
    const bool own_code = end.exited && (end.code == 0 || end.code == 1);
    if (own_code && end.code == 0 && after.archive == archive_patched &&
        after.backup == backup_copy_of_archive) {
        tell(w, done);
        return 0;
    }
    const bool backup_fine = after.backup == backup_copy_of_archive || after.backup == backup_as_before ||
                             (after.backup == backup_missing && !input.backup.exists);
    if (own_code && end.code == 1 && after.archive == archive_as_before && backup_fine) {
        const text* backup = after.backup == backup_as_before         ? &backup_kept
                             : after.backup == backup_copy_of_archive ? &backup_fresh
                                                                      : nullptr;
        tell(w, fill(words(w, refused), "backup", backup != nullptr ? words(w, *backup) : ""));
        tell(w, nothing_changed);
        return 1;
    }
    if (!own_code)
        tell(w, fill(words(w, abnormal), "how", how_it_ended(w, end)));
    else
        tell(w, end.code == 0 ? claimed_done : claimed_nothing);
    tell(w, disk_text(w, after, input));
    return 2;
}

int patch_run(const window& w)
{
    const path_string folder = own_folder();
    if (folder.empty()) {
        tell(w, no_own_folder);
        return 1;
    }
    const game_folder game = locate_game(folder);
    patch_input input;
    const finding f =
        showing(w, reading_files, [&](progress* p) { return check_before_patch(game, &input, p); });
    if (f.cause != cause_none)
        return refuse(w, f, game);
    const int choice = sizes_accepted(w, input) ? choose(w, input) : cancel;
    if (choice == cancel) {
        tell(w, cancelled);
        return 1;
    }
    if (choice == original_first)
        if (const int status = put_original_back(w, game, &input); status >= 0)
            return status;

    tell(w, started);
    const patcher_end end = run_and_wait(w, game.folder, game.patcher, seconds_text);
    if (!end.started) {
        tell(w, fill(words(w, not_started), "error", end.start_error));
        tell(w, nothing_changed);
        return 1;
    }
    const disk_after after =
        showing(w, checking_on_disk, [&](progress* p) { return look_after_patch(game, input, p); });
    return report(w, end, after, input);
}

} // namespace

int main()
{
    try {
        const window w = open_window("run_archive_patcher");
        const int status = patch_run(w);
        pause_before_closing(w);
        return status;
    } catch (...) {
        return 2;
    }
}
