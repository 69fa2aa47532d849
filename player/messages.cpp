#include "messages.hpp"

#include <cstdio>

const text nothing_changed = {"Nothing was changed.", "Ничего не изменено."};
const text cancelled = {"Cancelled. Nothing was changed.", "Отменено. Ничего не изменено."};
const text no_own_folder = {
    "This program cannot tell which folder it was started from. Nothing was changed.",
    "Программа не может определить, из какой папки её запустили. Ничего не изменено."};

std::string fill(std::string text, const char* key, const std::string& value)
{
    const std::string marker = std::string("{") + key + "}";
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

std::string words(const window& w, const text& t)
{
    std::string s = w.russian ? t.russian : t.english;
    s = fill(s, "patcher", program_file("archive_patcher"));
    s = fill(s, "restore", program_file("restore_archive"));
    s = fill(s, "run", program_file("run_archive_patcher"));
    return fill(s, "self", program_file(w.program));
}

std::string size_text(const window& w, std::int64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (w.russian ? " байт" : " bytes");
    const char* english[] = {"KB", "MB", "GB", "TB"};
    const char* russian[] = {"КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    for (; value >= 1024 && unit < 3; ++unit)
        value /= 1024;
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", value);
    std::string s = number;
    if (w.russian)
        for (char& c : s)
            if (c == '.')
                c = ',';
    return s + " " + (w.russian ? russian[unit] : english[unit]);
}

namespace {

const text put_files_in_game_folder = {
    "Put all the files that came with this program into the game folder, the\n"
    "folder that holds ru_vek.dat, and start {run} from there.",
    "Скопируйте все файлы из скачанного архива в папку игры — ту, где лежит\n"
    "ru_vek.dat, — и запустите {run} оттуда."};

const text no_patcher = {"{patcher} is not in the same folder as this program.\n",
                         "Рядом с этой программой нет {patcher}.\n"};

const text in_zip = {"This program was started from inside the zip. Windows then runs it from a\n"
                     "temporary copy, where it cannot reach your game.\n"
                     "Extract the zip first: right-click it, choose \"Extract All...\" and extract\n"
                     "it into the game folder, the folder that holds ru_vek.dat. Then start {run}\n"
                     "from there.",
                     "Программа запущена прямо из архива zip. В этом случае Windows запускает её\n"
                     "из временной копии, откуда до игры не добраться.\n"
                     "Сначала распакуйте архив: щёлкните по нему правой кнопкой мыши, выберите\n"
                     "«Извлечь все...» и укажите папку игры — ту, где лежит ru_vek.dat. Затем\n"
                     "запустите {run} оттуда."};

const text in_temporary = {"This program was started from a temporary folder:\n  {folder}\n"
                           "Files there can vanish at any time, and the game is not there.\n",
                           "Программа запущена из временной папки:\n  {folder}\n"
                           "Файлы оттуда могут исчезнуть в любой момент, да и игры там нет.\n"};

const text no_archive = {"There is no ru_vek.dat in this folder, so it is not the game folder:\n  {folder}\n",
                         "В этой папке нет ru_vek.dat, значит, это не папка игры:\n  {folder}\n"};

const text no_picture = {"There is no ru.png in this folder. Put your picture here, named ru.png, then\n"
                         "start {run} again.",
                         "В этой папке нет ru.png. Положите сюда свою картинку под именем ru.png и\n"
                         "запустите {run} ещё раз."};

const text double_ending_windows = {
    "Your picture is named ru.png.png: Windows hid the ending .png and it was typed\n"
    "once more. Rename it to ru.png if Explorer shows file name extensions, or to\n"
    "just ru if it hides them, then start {run} again.",
    "Ваша картинка называется ru.png.png: Windows скрыла окончание .png, и его\n"
    "набрали ещё раз. Переименуйте файл: если Проводник показывает расширения —\n"
    "в ru.png, если скрывает — просто в ru. Затем снова запустите {run}."};

const text double_ending = {"Your picture is named ru.png.png. Rename it to ru.png, then start {run} again.",
                            "Ваша картинка называется ru.png.png. Переименуйте её в ru.png и запустите {run} "
                            "ещё раз."};

const text paint_windows = {"open it in Paint and save it as a PNG picture named ru.png, then start {run}\n"
                            "again.",
                            "откройте её в Paint и сохраните в формате PNG под именем ru.png, затем\n"
                            "запустите {run} ещё раз."};

const text paint = {"open it in an image editor and save it as a PNG picture named ru.png, then\n"
                    "start {run} again.",
                    "откройте её в графическом редакторе и сохраните в формате PNG под именем\n"
                    "ru.png, затем запустите {run} ещё раз."};

const text other_format = {"Your picture is {name}, not a PNG picture named ru.png. Renaming it is not\n"
                           "enough: ",
                           "Ваша картинка — {name}, а нужна картинка PNG под именем ru.png. Одного\n"
                           "переименования мало: "};

const text picture_empty = {"ru.png is empty (0 bytes). Put your picture here as ru.png again, then start\n"
                            "{run} again.",
                            "Файл ru.png пустой (0 байт). Положите картинку сюда ещё раз под именем ru.png\n"
                            "и запустите {run} снова."};

const text picture_not_png = {"ru.png is not a PNG picture, though it is named like one.\n"
                              "Renaming a picture does not change what it is: ",
                              "Файл ru.png — не картинка PNG, хотя и называется так: начало файла не\n"
                              "такое, как у любого файла PNG.\n"
                              "От переименования формат картинки не меняется: "};

const text archive_too_large = {
    "ru_vek.dat is {size}, and {patcher} cannot patch an archive of 2 GB or more.",
    "ru_vek.dat занимает {size}, а {patcher} не может изменить архив размером 2 ГБ "
    "и больше."};

const text picture_too_large = {
    "ru.png is {size}, and {patcher} cannot add a picture of 2 GB or more.\n"
    "Use a smaller picture.",
    "ru.png занимает {size}, а {patcher} не может добавить картинку размером 2 ГБ\n"
    "и больше. Возьмите картинку поменьше."};

const text both_too_large = {"ru_vek.dat and ru.png are {size} together: the patched archive would reach\n"
                             "2 GB, more than {patcher} can write. Use a smaller picture.",
                             "Вместе ru_vek.dat и ru.png занимают {size}: изменённый архив дорос бы до\n"
                             "2 ГБ, а больше {patcher} записать не может. Возьмите картинку поменьше."};

const text no_member = {"ru_vek.dat holds no STG_Player01.png, so it is not the game archive this\n"
                        "program is made for. Check that this is the game's own ru_vek.dat.",
                        "В ru_vek.dat нет STG_Player01.png — это не тот архив игры, для которого\n"
                        "сделана программа. Проверьте, что это родной ru_vek.dat игры."};

const text archive_cut = {"ru_vek.dat is cut short: the entry of STG_Player01.png points past the end of\n"
                          "the file. An earlier run may have been stopped part way.\n"
                          "If ru_vek.dat.bak is here, start {restore} to put it back, then start {run}\n"
                          "again. Otherwise put back your own copy of ru_vek.dat, or reinstall the game.",
                          "Файл ru_vek.dat обрезан: запись STG_Player01.png указывает за его конец.\n"
                          "Возможно, прошлый запуск прервали на полпути.\n"
                          "Если рядом есть ru_vek.dat.bak, запустите {restore}, чтобы вернуть его, а\n"
                          "затем снова {run}. Если нет, верните свою копию ru_vek.dat или\n"
                          "переустановите игру."};

const text spoiled_patch = {"ru_vek.dat looks patched before, but it does not match ru_vek.dat.bak: one of\n"
                            "the two is damaged, or ru_vek.dat.bak comes from another copy of the game.\n"
                            "Patching now would replace ru_vek.dat.bak, perhaps your only original, so\n"
                            "nothing is done. Keep both files. If ru_vek.dat.bak is this game's original,\n"
                            "start {restore} to put it back; otherwise put back your own copy of\n"
                            "ru_vek.dat, or reinstall the game.",
                            "ru_vek.dat похож на уже изменённый, но не совпадает с ru_vek.dat.bak: один из\n"
                            "них повреждён, или ru_vek.dat.bak взят от другой копии игры. Если сейчас\n"
                            "вставить картинку, ru_vek.dat.bak будет перезаписан, а это, возможно, ваш\n"
                            "единственный оригинал, поэтому программа ничего не делает. Сохраните оба\n"
                            "файла. Если ru_vek.dat.bak —\n"
                            "оригинал этой игры, запустите {restore}, чтобы вернуть его; если нет,\n"
                            "верните свою копию ru_vek.dat или переустановите игру."};

const text picture_differs = {
    "ru_vek.dat was patched before with a picture as large as ru.png, but its end\n"
    "does not hold ru.png: either it holds another picture of the same size, or\n"
    "its end is damaged.\n"
    "Start {restore} to put the original back from ru_vek.dat.bak, then start\n"
    "{run} again.",
    "В ru_vek.dat уже вставлена картинка того же размера, что и ru.png, но в конце\n"
    "архива лежит не ru.png: либо это другая картинка того же размера, либо конец\n"
    "архива повреждён.\n"
    "Запустите {restore}, чтобы вернуть оригинал из ru_vek.dat.bak, а затем снова\n"
    "{run}."};

const text unreadable = {"{name} cannot be read; the disk may be failing. Close the game and other\n"
                         "programs, then start {self} again.",
                         "Не удаётся прочитать {name}: возможно, диск неисправен. Закройте игру и\n"
                         "другие программы и запустите {self} снова."};

const text read_only_windows = {
    "ru_vek.dat is marked read-only, so it cannot be changed. Right-click it,\n"
    "choose Properties, clear \"Read-only\", click OK, then start {self} again.",
    "У файла ru_vek.dat стоит атрибут «Только чтение», поэтому изменить его нельзя.\n"
    "Щёлкните файл правой кнопкой мыши, выберите «Свойства», снимите флажок\n"
    "«Только чтение», нажмите «ОК» и запустите {self} снова."};

const text read_only = {"ru_vek.dat is read-only, so it cannot be changed. Make it writable\n"
                        "(chmod u+w ru_vek.dat), then start {self} again.",
                        "Файл ru_vek.dat доступен только для чтения, поэтому изменить его нельзя.\n"
                        "Разрешите запись в него (chmod u+w ru_vek.dat) и запустите {self} снова."};

const text held = {"ru_vek.dat is in use by another program, most likely the running game. Close\n"
                   "the game, and its launcher if it has one, then start {self} again.",
                   "ru_vek.dat занят другой программой — скорее всего, запущенной игрой. Закройте\n"
                   "игру (и её лаунчер, если он есть) и запустите {self} снова."};

const text no_rights_windows = {
    "This account may not change files in this folder:\n  {folder}\n"
    "That is usual under C:\\Program Files for an account without administrator\n"
    "rights. Either copy the whole game folder to a folder of your own, such as\n"
    "C:\\Games, and use the copy from then on; or right-click {self} and\n"
    "choose \"Run as administrator\".",
    "У этой учётной записи нет прав на изменение файлов в папке:\n  {folder}\n"
    "Так обычно бывает в C:\\Program Files, если у вас нет прав администратора.\n"
    "Либо скопируйте всю папку игры в свою папку, например в C:\\Games, и дальше\n"
    "пользуйтесь копией; либо щёлкните по {self} правой кнопкой мыши и выберите\n"
    "«Запуск от имени администратора»."};

const text no_rights = {"You may not change files in this folder:\n  {folder}\n"
                        "Ask its owner for write access, or copy the game to a folder of your own\n"
                        "and use the copy from then on.",
                        "У вас нет прав на изменение файлов в папке:\n  {folder}\n"
                        "Попросите владельца дать вам право записи или скопируйте игру в свою папку\n"
                        "и дальше пользуйтесь копией."};

const text disk_full = {"There is not enough free space on this disk: {self} needs {needed}, and\n"
                        "{free} is free. Free up at least {short}, then start {self} again.",
                        "На диске не хватает места: программе нужно {needed}, а свободно {free}.\n"
                        "Освободите ещё хотя бы {short} и запустите {self} снова."};

const text no_backup = {
    "There is no ru_vek.dat.bak in this folder, so there is nothing to put back:\n  {folder}",
    "В этой папке нет ru_vek.dat.bak — возвращать нечего:\n  {folder}"};

const text backup_unsound = {"ru_vek.dat.bak is not a whole game archive, so it is not put back: ",
                             "ru_vek.dat.bak — не целый архив игры, поэтому возвращать его нельзя: "};

const text unsound_details[] = {
    {"it is\nempty (0 bytes).", "он\nпустой (0 байт)."},
    {"it\nholds no STG_Player01.png.", "в нём\nнет STG_Player01.png."},
    {"it is\ncut short, and its entry of STG_Player01.png points past its end.",
     "он\nобрезан: запись STG_Player01.png указывает за его конец."},
};

const text backup_unsound_advice = {
    "\nPutting it back would break the game. Keep ru_vek.dat as it is, or put back\n"
    "your own copy of it.",
    "\nС ним игра перестала бы работать. Оставьте ru_vek.dat как есть или верните\n"
    "свою копию."};

const text temporary_blocked = {
    "{name} in this folder is not an ordinary file (it may be a folder), so it\n"
    "cannot be cleared away. The programs need that name for a temporary file.\n"
    "Move {name} out of the game folder or delete it, then start {self} again.",
    "{name} в этой папке — не обычный файл (возможно, это папка), поэтому убрать\n"
    "его не получится, а это имя нужно программе для временного файла.\n"
    "Переместите {name} из папки игры или удалите его и запустите {self} снова."};

std::string with_folder(const window& w, const text& t, const game_folder& game)
{
    return fill(words(w, t), "folder", folder_for_display(game.folder));
}

std::string misnamed(const window& w, const finding& f)
{
    if (f.name == "ru.png.png")
        return words(w, on_windows ? double_ending_windows : double_ending);
    return fill(words(w, other_format), "name", f.name) + words(w, on_windows ? paint_windows : paint);
}

std::string with_sizes(const window& w, const finding& f)
{
    std::string s = fill(words(w, disk_full), "needed", size_text(w, f.needed));
    s = fill(s, "free", size_text(w, f.available));
    return fill(s, "short", size_text(w, f.needed - f.available));
}

// Causes that the player fixes by moving the program's files.
std::string placement_text(const window& w, const finding& f, const game_folder& game)
{
    const text* t = f.cause == cause_no_patcher     ? &no_patcher
                    : f.cause == cause_in_zip       ? &in_zip
                    : f.cause == cause_in_temporary ? &in_temporary
                                                    : &no_archive;
    std::string s = with_folder(w, *t, game);
    return f.cause == cause_in_zip ? s : s + words(w, put_files_in_game_folder);
}

std::string picture_text(const window& w, const finding& f)
{
    switch (f.cause) {
    case cause_no_picture:
        return words(w, no_picture);
    case cause_picture_misnamed:
        return misnamed(w, f);
    case cause_picture_empty:
        return words(w, picture_empty);
    default:
        return words(w, picture_not_png) + words(w, on_windows ? paint_windows : paint);
    }
}

const text* archive_text(int cause)
{
    switch (cause) {
    case cause_no_member:
        return &no_member;
    case cause_archive_cut:
        return &archive_cut;
    case cause_spoiled_patch:
        return &spoiled_patch;
    case cause_picture_differs:
        return &picture_differs;
    case cause_read_only:
        return on_windows ? &read_only_windows : &read_only;
    case cause_held:
        return &held;
    default:
        return nullptr;
    }
}

} // namespace

std::string cause_text(const window& w, const finding& f, const game_folder& game)
{
    switch (f.cause) {
    case cause_no_patcher:
    case cause_in_zip:
    case cause_in_temporary:
    case cause_no_archive:
        return placement_text(w, f, game);
    case cause_no_picture:
    case cause_picture_misnamed:
    case cause_picture_empty:
    case cause_picture_not_png:
        return picture_text(w, f);
    case cause_archive_too_large:
    case cause_picture_too_large:
    case cause_both_too_large:
        return fill(words(w, f.cause == cause_archive_too_large   ? archive_too_large
                             : f.cause == cause_picture_too_large ? picture_too_large
                                                                  : both_too_large),
                    "size", size_text(w, f.needed));
    case cause_unreadable:
        return fill(words(w, unreadable), "name", f.name);
    case cause_temporary_blocked:
        return fill(words(w, temporary_blocked), "name", f.name);
    case cause_no_rights:
        return with_folder(w, on_windows ? no_rights_windows : no_rights, game);
    case cause_disk_full:
        return with_sizes(w, f);
    case cause_no_backup:
        return with_folder(w, no_backup, game);
    case cause_backup_unsound:
        return words(w, backup_unsound) + words(w, unsound_details[f.detail]) +
               words(w, backup_unsound_advice);
    default:
        break;
    }
    const text* t = archive_text(f.cause);
    return t != nullptr ? words(w, *t) : std::string();
}

namespace {

const text archive_lines[] = {
    {"ru_vek.dat is as it was before this run.", "ru_vek.dat такой же, каким был до запуска."},
    {"ru_vek.dat holds your picture: it is the archive as it was, with ru.png added.",
     "В ru_vek.dat ваша картинка: это прежний архив с добавленным ru.png."},
    {"ru_vek.dat is gone.", "Файла ru_vek.dat больше нет."},
    {"ru_vek.dat is damaged: it is neither as it was nor patched ({now} now; it\n"
     "was {before}, and patched it would be {patched}).",
     "ru_vek.dat повреждён: он не совпадает ни с прежним, ни с правильно\n"
     "изменённым архивом (сейчас {now}; было {before}, а после замены должно было\n"
     "стать {patched})."},
};

const text backup_lines[] = {
    {"ru_vek.dat.bak is as it was before this run.", "ru_vek.dat.bak такой же, каким был до запуска."},
    {"ru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this run.",
     "ru_vek.dat.bak — полная копия ru_vek.dat в том виде, каким он был до запуска."},
    {"There is no ru_vek.dat.bak.", "Файла ru_vek.dat.bak нет."},
    {"ru_vek.dat.bak is not a whole copy of ru_vek.dat as it was.",
     "ru_vek.dat.bak — не полная копия прежнего ru_vek.dat."},
};

const text advice_nothing_to_undo = {
    "Nothing needs to be put back. Start {self} again; if this happens again,\n"
    "leave the files as they are and ask for help.",
    "Возвращать ничего не нужно. Запустите {self} ещё раз; если это повторится,\n"
    "ничего не трогайте и обратитесь за помощью."};

const text advice_patched = {"The game should show your picture. If it does not start, start {restore}.",
                             "Игра должна показывать вашу картинку. Если она не запускается, запустите "
                             "{restore}."};

const text advice_patched_no_copy = {
    "The game should show your picture, but no whole copy of the archive as it was\n"
    "is kept here: keep a copy of the game's original ru_vek.dat of your own.",
    "Игра должна показывать вашу картинку, но целой копии прежнего архива здесь нет:\n"
    "сохраните у себя копию оригинального ru_vek.dat."};

const text advice_restore = {"Do not start the game with this ru_vek.dat. Start {restore} to put\n"
                             "ru_vek.dat.bak back, then start {run} again.",
                             "Не запускайте игру с этим ru_vek.dat. Запустите {restore}, чтобы вернуть\n"
                             "ru_vek.dat.bak, а затем снова {run}."};

const text advice_no_copy = {"Do not start the game with this ru_vek.dat. No whole copy of it is left here:\n"
                             "put back your own copy of ru_vek.dat, or reinstall the game.",
                             "Не запускайте игру с этим ru_vek.dat. Целой копии здесь не осталось: верните\n"
                             "свою копию ru_vek.dat или переустановите игру."};

const text& advice(const disk_after& after)
{
    const bool copy_kept = after.backup == backup_copy_of_archive || after.backup == backup_as_before;
    if (after.archive == archive_as_before)
        return advice_nothing_to_undo;
    if (after.archive == archive_patched)
        return after.backup == backup_copy_of_archive ? advice_patched : advice_patched_no_copy;
    return copy_kept ? advice_restore : advice_no_copy;
}

// Exact counts, as a file cut short by a few bytes must not look whole.
std::string byte_count(const window& w, std::int64_t bytes)
{
    return std::to_string(bytes) + (w.russian ? " байт" : " bytes");
}

} // namespace

std::string disk_text(const window& w, const disk_after& after, const patch_input& input)
{
    std::string s = words(w, archive_lines[after.archive]);
    s = fill(s, "now", byte_count(w, after.archive_length));
    s = fill(s, "before", byte_count(w, input.archive.length));
    s = fill(s, "patched", byte_count(w, input.archive.length + input.picture.length));
    return s + "\n" + words(w, backup_lines[after.backup]) + "\n" + words(w, advice(after));
}

void tell(const window& w, const std::string& text)
{
    say(w, text + "\n");
}

void tell(const window& w, const text& t)
{
    tell(w, words(w, t));
}

int refuse(const window& w, const finding& f, const game_folder& game)
{
    tell(w, cause_text(w, f, game));
    tell(w, nothing_changed);
    return 1;
}

const text seconds_passed = {"  {seconds} s", "  {seconds} с"};

std::string seconds_text(const window& w, unsigned seconds)
{
    return fill(words(w, seconds_passed), "seconds", std::to_string(seconds));
}

const text reading_files = {"Reading the files: {percent}%, {done} of {total} ({name})",
                            "Чтение файлов: {percent}%, {done} из {total} ({name})"};
const text checking_on_disk = {"Checking the files on disk: {percent}%, {done} of {total} ({name})",
                               "Проверка файлов на диске: {percent}%, {done} из {total} ({name})"};

std::string reading_text(const window& w, const text& step, const progress& p)
{
    std::string s = fill(words(w, step), "percent", std::to_string(percent_read(p)));
    s = fill(s, "done", size_text(w, p.done < p.total ? p.done : p.total));
    s = fill(s, "total", size_text(w, p.total));
    return fill(s, "name", p.name);
}
