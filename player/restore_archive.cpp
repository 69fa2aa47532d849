// restore_archive: puts ru_vek.dat.bak back as ru_vek.dat in its own folder,
// when the backup is a whole archive and the player says so, and checks the
// result on disk. The backup is kept. Exit status: 0 restored and checked, 1
// nothing changed, 2 the archive on disk is not the backup.

#include "checks.hpp"
#include "messages.hpp"
#include "window.hpp"

#include <string>

namespace {

const text intro = {"This puts ru_vek.dat.bak back as ru_vek.dat. ru_vek.dat.bak itself is kept.",
                    "Программа вернёт ru_vek.dat.bak на место ru_vek.dat. Сам ru_vek.dat.bak\n"
                    "останется."};

const text patch_of_backup = {"ru_vek.dat is ru_vek.dat.bak with a picture added: putting the backup back\n"
                              "takes that picture out of the game.",
                              "ru_vek.dat — это ru_vek.dat.bak с добавленной картинкой: после возврата\n"
                              "картинка из игры пропадёт."};

const text not_patch_of_backup = {
    "Note: ru_vek.dat is not ru_vek.dat.bak with a picture added. It may hold other\n"
    "changes or be another version of the archive; putting the backup back\n"
    "replaces it all the same. Keep a copy of ru_vek.dat first if you may need it.",
    "Внимание: ru_vek.dat — не ru_vek.dat.bak с добавленной картинкой. Возможно,\n"
    "в нём другие изменения или это другая версия архива; при возврате он всё\n"
    "равно будет заменён. Если он может понадобиться, сначала сохраните его копию."};

const text archive_missing_text = {"There is no ru_vek.dat here: it is made again from ru_vek.dat.bak.",
                                   "Файла ru_vek.dat здесь нет: он будет создан заново из ru_vek.dat.bak."};

const text already_the_backup = {
    "ru_vek.dat is already the same as ru_vek.dat.bak: there is nothing to put back.",
    "ru_vek.dat и так совпадает с ru_vek.dat.bak — возвращать нечего."};

const text question = {"Close the game first.\n"
                       "Type 1 and press Enter to put ru_vek.dat.bak back; press Enter alone to\n"
                       "cancel: ",
                       "Сначала закройте игру.\n"
                       "Чтобы вернуть ru_vek.dat.bak, введите 1 и нажмите Enter; чтобы отменить,\n"
                       "просто нажмите Enter: "};

const text done = {"Done: ru_vek.dat is ru_vek.dat.bak again, checked on disk. ru_vek.dat.bak is\n"
                   "kept.",
                   "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak, это проверено на диске.\n"
                   "ru_vek.dat.bak сохранён."};

const text not_done = {"Could not put ru_vek.dat.bak in place of ru_vek.dat, so ru_vek.dat is as it\n"
                       "was. Close the game and other programs, then start {self} again.",
                       "Не удалось поставить ru_vek.dat.bak на место ru_vek.dat, поэтому ru_vek.dat\n"
                       "остался прежним. Закройте игру и другие программы и запустите {self} снова."};

const text left_wrong = {"ru_vek.dat was replaced, but on disk it does not match ru_vek.dat.bak: the\n"
                         "disk may be failing. ru_vek.dat.bak is kept. Do not start the game; start\n"
                         "{self} again, and if that fails too, copy ru_vek.dat.bak to another disk.",
                         "ru_vek.dat заменён, но на диске он не совпадает с ru_vek.dat.bak: возможно,\n"
                         "диск неисправен. ru_vek.dat.bak сохранён. Не запускайте игру; запустите\n"
                         "{self} ещё раз, а если и это не поможет, скопируйте ru_vek.dat.bak на другой\n"
                         "диск."};

int restore_run(const window& w)
{
    const path_string folder = own_folder();
    if (folder.empty()) {
        tell(w, no_own_folder);
        return 1;
    }
    const game_folder game = locate_game(folder);
    restore_input input;
    const finding f = check_before_restore(game, &input);
    if (f.cause != cause_none)
        return refuse(w, f, game);
    if (input.archive_same_as_backup) {
        tell(w, already_the_backup);
        tell(w, nothing_changed);
        return 1;
    }
    tell(w, intro);
    tell(w, !input.archive_exists           ? archive_missing_text
            : input.archive_patch_of_backup ? patch_of_backup
                                            : not_patch_of_backup);
    say(w, words(w, question));
    if (ask_digit(w, 1) != 1) {
        tell(w, cancelled);
        return 1;
    }
    const int result = put_backup_back(game, input.backup);
    if (result == restored) {
        tell(w, done);
        return 0;
    }
    if (result == restore_not_done) {
        tell(w, not_done);
        tell(w, nothing_changed);
        return 1;
    }
    tell(w, left_wrong);
    return 2;
}

} // namespace

int main()
{
    try {
        const window w = open_window("restore_archive");
        const int status = restore_run(w);
        pause_before_closing(w);
        return status;
    } catch (...) {
        return 2;
    }
}
