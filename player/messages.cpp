#include "messages.hpp"

#include "names.hpp"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <vector>

// Texts are written as the player reads them, one paragraph to a line: the
// window wraps them after every name and figure is filled in, so that no
// line is wider than a console's 80 columns. "\u00a0" keeps two words on one
// line and is written as a space.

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

// ---- Wrapping ---------------------------------------------------------------

namespace {

const std::string glue = "\u00a0";
const std::string dash = "\u2014";

std::size_t leading_spaces(const std::string& line)
{
    const std::size_t at = line.find_first_not_of(' ');
    return at == std::string::npos ? line.size() : at;
}

// Where the continuation lines of a line start: under its text, and for a
// numbered choice, under the text after "1 =" or "1 —".
std::size_t hanging_indent(const std::string& line)
{
    const std::size_t start = leading_spaces(line);
    std::size_t at = start;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        ++at;
    for (const std::string& marker : {std::string(" = "), " " + dash + " "})
        if (at > start && line.compare(at, marker.size(), marker) == 0)
            return columns(line.substr(0, at + marker.size()));
    return start;
}

bool ends_in_digit(const std::string& word)
{
    return !word.empty() && word.back() >= '0' && word.back() <= '9';
}

// The words of a line after its indentation, each with the words that must
// not be parted from it; a space at the line's end stays with the last.
std::vector<std::string> unbreakable_words(const std::string& line)
{
    std::vector<std::string> split;
    for (std::size_t at = leading_spaces(line); at < line.size();) {
        const std::size_t end = line.find(' ', at);
        if (end != at)
            split.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (!split.empty() && line.back() == ' ')
        split.back() += ' ';
    const auto times_sign = [](const std::string& word) { return word == "x" || word == "\u00d7"; };
    std::vector<std::string> joined;
    for (std::size_t k = 0; k < split.size(); ++k) {
        const std::string& word = split[k];
        const bool stays = k > 0 && (word.compare(0, dash.size(), dash) == 0 || times_sign(word) ||
                                     ends_in_digit(split[k - 1]) || times_sign(split[k - 1]));
        if (stays)
            joined.back() += glue + word;
        else
            joined.push_back(word);
    }
    return joined;
}

std::string wrap_line(const std::string& line, std::size_t width)
{
    std::string out = line.substr(0, leading_spaces(line));
    const std::string continuation(hanging_indent(line), ' ');
    std::size_t used = out.size();
    bool line_start = true;
    for (const std::string& word : unbreakable_words(line)) {
        const std::size_t n = columns(word);
        if (!line_start && used + 1 + n > width) {
            out += "\n" + continuation;
            used = continuation.size();
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++used;
        }
        out += word;
        used += n;
        line_start = false;
    }
    return out;
}

} // namespace

std::size_t columns(const std::string& line)
{
    std::size_t n = 0;
    for (char c : line)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string wrap(const std::string& text, std::size_t width)
{
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        out += wrap_line(text.substr(at, end == std::string::npos ? std::string::npos : end - at), width);
        if (end == std::string::npos)
            break;
        out += '\n';
        at = end + 1;
    }
    // Copied piece by piece, which g++ 12 does not misread as an
    // overlapping copy in Release builds, as it does replace().
    std::string spaced;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t next = out.find(glue, at);
        spaced.append(out, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos)
            break;
        spaced += ' ';
        at = next + glue.size();
    }
    return spaced;
}

// ---- Counts and sizes -------------------------------------------------------

const noun byte_noun = {"byte", "bytes", "байт", "байта", "байт"};
const noun pixel_noun = {"pixel", "pixels", "пиксель", "пикселя", "пикселей"};
const noun second_noun = {"second", "seconds", "секунда", "секунды", "секунд"};
const noun byte_noun_after_in = {"byte", "bytes", "байте", "байтах", "байтах"};

const char* noun_form(const window& w, std::int64_t n, const noun& u)
{
    if (!w.russian)
        return n == 1 ? u.english_one : u.english_many;
    const std::int64_t last = n % 10, last_two = n % 100;
    if (last == 1 && last_two != 11)
        return u.russian_one;
    if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14))
        return u.russian_few;
    return u.russian_many;
}

std::string count_text(const window& w, std::int64_t n, const noun& u)
{
    return std::to_string(n) + " " + noun_form(w, n, u);
}

// The unit goes up once a figure would reach 1000, so that no figure has four
// digits before its point, and a whole figure shows no ".0".
std::string size_text(const window& w, std::int64_t bytes)
{
    if (bytes < 1000)
        return count_text(w, bytes, byte_noun);
    const char* english[] = {"KB", "MB", "GB", "TB"};
    const char* russian[] = {"КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    for (; value >= 999.95 && unit < 3; ++unit)
        value /= 1024;
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", value);
    std::string s = number;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    if (w.russian)
        for (char& c : s)
            if (c == '.')
                c = ',';
    return s + " " + (w.russian ? russian[unit] : english[unit]);
}

void tell(const window& w, const std::string& text)
{
    say(w, wrap(text) + "\n");
}

void tell(const window& w, const text& t)
{
    tell(w, words(w, t));
}

namespace {

const text not_understood_1 = {
    "That answer was not understood. Type 1 and press Enter, or press Enter alone to cancel: ",
    "Ответ не распознан. Введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};
const text not_understood_2 = {
    "That answer was not understood. Type 1 or 2 and press Enter, or press Enter alone to cancel: ",
    "Ответ не распознан. Введите 1 или 2 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};

} // namespace

// A mistyped answer is asked again, never taken for a cancel: only Enter
// alone or the end of input cancels. A question is wrapped a column short,
// so that the digit typed after it still fits on its line: in the last
// column a console moves the cursor on, and an empty line follows.
int ask(const window& w, const std::string& question, int highest)
{
    say(w, wrap(question, question_width));
    for (;;) {
        const int answer = ask_digit(w, highest);
        if (answer != answer_not_understood)
            return answer;
        say(w, wrap(words(w, highest == 1 ? not_understood_1 : not_understood_2), question_width));
    }
}

// ---- Both programs ----------------------------------------------------------

const text nothing_changed = {"Nothing was changed.", "Ничего не изменено."};
const text cancelled = {"Cancelled. Nothing was changed.", "Отменено. Ничего не изменено."};
const text another_window = {
    "Another window of {run} or {restore} is already open for this folder, or {patcher} started by a "
    "window that was closed is still at work there. Finish in that window or close it, or wait a minute "
    "for {patcher} to finish, then start {self} again.",
    "Для этой папки уже открыто другое окно — {run} или {restore}, — или в ней всё ещё работает "
    "{patcher}, запущенный из уже закрытого окна. Закончите работу в том окне или закройте его либо "
    "подождите минуту, пока {patcher} не завершится, а затем снова запустите {self}."};

namespace {

// Wine, too, cannot open a folder whose Linux permissions do not let the
// account list it.
const text not_lockable_windows = {
    "This program cannot lock this folder, and without the lock a second window of {run} or {restore} "
    "could work in it at the same time, so it stops here. That happens on some network disks, and in a "
    "folder whose list of files this account may not see. Copy the game folder to a disk of this "
    "computer, into a folder you have full access to, and start {self} from there.",
    "Программе не удалось заблокировать эту папку, а без блокировки в ней одновременно могло бы работать "
    "второе окно {run} или {restore}, поэтому программа завершает работу. Так бывает на некоторых сетевых "
    "дисках, а также в папке, содержимое которой вашей учётной записи просматривать запрещено. "
    "Скопируйте папку игры на диск этого компьютера, в папку, к которой у вас есть полный доступ, и "
    "запустите {self} оттуда."};
const text not_lockable = {
    "This program cannot lock this folder, and without the lock a second window of {run} or {restore} "
    "could work in it at the same time, so it stops here. That happens where local sockets are not "
    "allowed, as in some sandboxes: start {self} outside of one.",
    "Программе не удалось заблокировать эту папку, а без блокировки в ней одновременно могло бы работать "
    "второе окно {run} или {restore}, поэтому программа завершает работу. Так бывает там, где запрещены "
    "локальные сокеты, например в некоторых песочницах: запустите {self} вне песочницы."};

} // namespace

int refuse_unlocked(const window& w, lock_state state)
{
    if (state == lock_state::held_elsewhere)
        tell(w, another_window);
    else
        tell(w, on_windows ? not_lockable_windows : not_lockable);
    tell(w, nothing_changed);
    return 1;
}

const text no_own_folder = {
    "This program cannot tell which folder it was started from. Nothing was changed.",
    "Программа не может определить, из какой папки её запустили. Ничего не изменено."};

namespace {

const text put_files_in_game_folder = {
    "Put all the files that came with this program into the game folder, the folder that holds "
    "ru_vek.dat, and start {self} from there.",
    "Скопируйте все файлы из скачанного zip-файла в папку игры — ту, где лежит ru_vek.dat, — и "
    "запустите {self} оттуда."};

// What the player downloaded, to extract the programs from again; the
// Russian in the genitive, after «из».
const text downloaded_file_windows = {"the zip file you downloaded", "скачанного zip-файла"};
const text downloaded_file = {"the file you downloaded", "скачанного файла"};

std::string with_download(const window& w, const text& t)
{
    return fill(words(w, t), "download", words(w, on_windows ? downloaded_file_windows : downloaded_file));
}

const text no_patcher = {"{patcher} is not in the same folder as this program.",
                         "Рядом с этой программой нет {patcher}."};

const text in_zip = {
    "This program was started from inside the zip file. Windows then runs it from a temporary copy, "
    "where it cannot reach your game.\n"
    "Extract the zip file first: right-click it, choose \"Extract All...\" and extract it into the game "
    "folder, the folder that holds ru_vek.dat. Then start {self} from there.",
    "Программа запущена прямо из zip-файла. В этом случае Windows запускает её из временной копии, "
    "откуда до игры не добраться.\n"
    "Сначала распакуйте zip-файл: щёлкните по нему правой кнопкой мыши, выберите «Извлечь все...» и "
    "укажите папку игры — ту, где лежит ru_vek.dat. Затем запустите {self} оттуда."};

const text in_temporary = {
    "This program was started from a temporary folder:\n  {folder}\n"
    "Files there can vanish at any time, and a game is seldom installed there.",
    "Программа запущена из временной папки:\n  {folder}\n"
    "Файлы оттуда могут исчезнуть в любой момент, да и игры туда обычно не устанавливают."};

const text no_archive = {"There is no ru_vek.dat in this folder, so it is not the game folder:\n  {folder}",
                         "В этой папке нет ru_vek.dat, значит, это не папка игры:\n  {folder}"};

const text no_archive_backup_here = {
    "There is no ru_vek.dat in this folder, but ru_vek.dat.bak here is a whole game archive. Start "
    "{restore} to put it back as ru_vek.dat, then start {run} again.",
    "В этой папке нет ru_vek.dat, но лежащий здесь ru_vek.dat.bak — целый архив игры. Запустите "
    "{restore}, чтобы вернуть его на место ru_vek.dat, а затем снова запустите {run}."};

const text no_picture = {
    "There is no ru.png in this folder. Put your picture here, named ru.png, then start {run} again.",
    "В этой папке нет ru.png. Положите сюда свою картинку под именем ru.png и запустите {run} ещё раз."};

const text double_extension_windows = {
    "Your picture is named ru.png.png: Windows hid its extension .png, and it was typed once more. "
    "Rename it to ru.png if Explorer shows file name extensions, or to just ru if it hides them, then "
    "start {run} again.",
    "Ваша картинка называется ru.png.png: Windows скрыла расширение .png, и его набрали ещё раз. "
    "Переименуйте файл: если Проводник показывает расширения — в ru.png, если скрывает — просто в ru. "
    "Затем снова запустите {run}."};

const text double_extension = {
    "Your picture is named ru.png.png. Rename it to ru.png, then start {run} again.",
    "Ваша картинка называется ru.png.png. Переименуйте её в ru.png и запустите {run} ещё раз."};

const text paint_windows = {
    "open it in Paint and save it as a PNG picture named ru.png, then start {run} again.",
    "откройте её в Paint и сохраните в формате PNG под именем ru.png, затем запустите {run} ещё раз."};

const text paint = {"open it in an image editor and save it as a PNG picture named ru.png, then start "
                    "{run} again.",
                    "откройте её в графическом редакторе и сохраните в формате PNG под именем ru.png, "
                    "затем запустите {run} ещё раз."};

const text other_format = {
    "Your picture is {name}, not a PNG picture named ru.png. Renaming it is not enough: ",
    "Ваша картинка — {name}, а нужна картинка PNG под именем ru.png. Одного переименования мало: "};

const text picture_empty = {
    "ru.png is empty (0 bytes). Save your picture here as ru.png once more, then start {run} again.",
    "Файл ru.png пустой (0 байт). Положите картинку сюда ещё раз под именем ru.png и запустите {run} "
    "снова."};

const text picture_not_png = {"ru.png is named like a PNG picture, but the file is in another format.\n"
                              "Renaming a picture does not change its format: ",
                              "Файл ru.png называется как картинка PNG, но сам он в другом формате.\n"
                              "От переименования формат картинки не меняется: "};

const text archive_too_large = {
    "ru_vek.dat is {archive}, and {patcher} cannot patch an archive of 2 GB or more.",
    "ru_vek.dat занимает {archive}, а {patcher} не может изменить архив размером 2 ГБ и больше."};

const text picture_too_large = {
    "ru.png is {picture}, and {patcher} cannot add a picture of 2 GB or more. Use a smaller picture.",
    "ru.png занимает {picture}, а {patcher} не может добавить картинку размером 2 ГБ и больше. Возьмите "
    "картинку поменьше."};

const text both_too_large = {
    "ru_vek.dat ({archive}) and ru.png ({picture}) are {size} together, so the patched archive would "
    "reach 2 GB, and {patcher} cannot write an archive that large. Use a smaller picture.",
    "ru_vek.dat ({archive}) и ru.png ({picture}) вместе занимают {size}, так что изменённый архив "
    "достиг бы 2 ГБ, а такой большой архив {patcher} записать не может. Возьмите картинку поменьше."};

const text no_member = {
    "ru_vek.dat holds no STG_Player01.png, so it is not the game archive this program is made for. "
    "Check that this is the game's own ru_vek.dat.",
    "В ru_vek.dat нет STG_Player01.png — это не тот архив игры, для которого сделана программа. "
    "Проверьте, что это оригинальный ru_vek.dat игры."};

const text archive_empty = {
    "ru_vek.dat is empty (0 bytes): the game's archive is gone from it. Put back your own copy of "
    "ru_vek.dat, or reinstall the game.",
    "Файл ru_vek.dat пустой (0 байт): архива игры в нём больше нет. Верните свою копию ru_vek.dat или "
    "переустановите игру."};

const text archive_empty_backup_here = {
    "ru_vek.dat is empty (0 bytes), but ru_vek.dat.bak here is a whole game archive. Start {restore} to "
    "put it back in place of ru_vek.dat, then start {run} again.",
    "Файл ru_vek.dat пустой (0 байт), но лежащий здесь ru_vek.dat.bak — целый архив игры. Запустите "
    "{restore}, чтобы вернуть его на место ru_vek.dat, а затем снова запустите {run}."};

const text no_member_backup_here = {
    "ru_vek.dat holds no STG_Player01.png: it may be damaged. ru_vek.dat.bak here is a whole "
    "game archive. Start {restore} to put it back in place of ru_vek.dat, then start {run} again.",
    "В ru_vek.dat нет STG_Player01.png: возможно, файл повреждён. Лежащий здесь "
    "ru_vek.dat.bak — целый архив игры. Запустите {restore}, чтобы вернуть его на место ru_vek.dat, а "
    "затем снова запустите {run}."};

const text archive_cut = {"ru_vek.dat is damaged: it is cut short, and its entry for STG_Player01.png "
                          "points past its end. An earlier run may have been stopped part way.\n",
                          "Файл ru_vek.dat повреждён: он обрезан, и запись о STG_Player01.png указывает "
                          "за его конец. Возможно, прошлый запуск прервали на полпути.\n"};

const text stray_name = {
    "ru_vek.dat names STG_Player01.png first inside the archive's data, {at} from the start of the file; "
    "the directory entry for it comes only after that, {entry} from the start. {patcher} re-points the bytes "
    "after the first place of "
    "the name, so here it would change the wrong bytes: another part of the archive would change, and the "
    "game would still show its own picture. This program cannot patch this archive.",
    "В ru_vek.dat имя STG_Player01.png впервые встречается внутри данных архива, в {at} от начала "
    "файла, а запись о нём в оглавлении архива стоит дальше, в {entry} от начала. {patcher} меняет байты "
    "сразу после "
    "первого вхождения имени, поэтому здесь он изменил бы не те байты: изменилась бы другая часть "
    "архива, а игра по-прежнему показывала бы свою картинку. Этот архив программа изменить не может."};

const text entry_not_a_picture = {
    "The entry for STG_Player01.png in ru_vek.dat does not point at a PNG picture, and no later "
    "STG_Player01.png in the archive does. In the archive this program is made for, STG_Player01.png is a "
    "PNG picture, so this is most likely another version of the archive, and the program cannot tell "
    "which bytes to change. Check that this is the game's own ru_vek.dat.",
    "Запись о STG_Player01.png в ru_vek.dat указывает не на картинку PNG, и дальше в архиве нет другой "
    "записи о STG_Player01.png, указывающей на картинку PNG. В том архиве, для которого сделана "
    "программа, STG_Player01.png — картинка PNG, так что, скорее всего, перед вами другая версия архива, "
    "и программа не может определить, какие байты менять. Проверьте, что это оригинальный ru_vek.dat "
    "игры."};

const text cut_backup_here = {
    "ru_vek.dat.bak is here. Start {restore} to put it back, then start {run} again.",
    "Рядом лежит ru_vek.dat.bak. Запустите {restore}, чтобы вернуть его, а затем снова запустите {run}."};

const text cut_backup_unsound = {
    "ru_vek.dat.bak here is not a whole game archive either, so it cannot be put back. Put back your own "
    "copy of ru_vek.dat, or reinstall the game.",
    "Лежащий здесь ru_vek.dat.bak — тоже не целый архив игры, поэтому вернуть его нельзя. Верните свою "
    "копию ru_vek.dat или переустановите игру."};

const text cut_no_backup = {
    "There is no ru_vek.dat.bak here, so put back your own copy of ru_vek.dat, or reinstall the game.",
    "Файла ru_vek.dat.bak здесь нет, поэтому верните свою копию ru_vek.dat или переустановите игру."};

const text spoiled_patch = {
    "ru_vek.dat looks as if it had been patched before, but it does not match ru_vek.dat.bak. One of the two "
    "is damaged, "
    "or ru_vek.dat.bak comes from another copy of the game. Patching now would replace ru_vek.dat.bak, "
    "perhaps your only original, so nothing is done. Keep both files. If ru_vek.dat.bak is this game's "
    "original, start {restore} to put it back; otherwise put back your own copy of ru_vek.dat, or "
    "reinstall the game.",
    "ru_vek.dat выглядит так, будто его уже изменяли, но он не совпадает с ru_vek.dat.bak. Один из них "
    "повреждён, или "
    "ru_vek.dat.bak взят из другой копии игры. Если сейчас вставить картинку, ru_vek.dat.bak будет "
    "перезаписан, а это, возможно, ваш единственный оригинал, поэтому программа ничего не делает. "
    "Сохраните оба файла. Если ru_vek.dat.bak — оригинал этой игры, запустите {restore}, чтобы вернуть "
    "его; если нет, верните свою копию ru_vek.dat или переустановите игру."};

const text picture_differs = {
    "ru_vek.dat was patched before with a picture of the same file size as ru.png ({size}), but its end "
    "does not hold ru.png. Either it holds another picture of that file size, or its end is damaged.\n"
    "Start {restore} to put ru_vek.dat.bak back, then start {run} again.",
    "В ru_vek.dat уже вставлена картинка того же объёма, что и ru.png ({size}), но в конце архива лежит "
    "не ru.png. Либо это другая картинка того же объёма, либо конец архива повреждён.\n"
    "Запустите {restore}, чтобы вернуть ru_vek.dat.bak на место, а затем снова запустите {run}."};

const text unreadable = {
    "{name} cannot be read. Another program may be holding it open, such as the game or an antivirus, "
    "or the disk may be failing. Close the game and other programs, then start {self} again.",
    "Не удаётся прочитать {name}. Возможно, его держит открытым другая программа, например игра или "
    "антивирус, или же диск неисправен. Закройте игру и другие программы и запустите {self} снова."};

const text picture_unreadable = {
    "ru.png cannot be read. Another program may be holding it open, most likely the image editor you "
    "made it in, or the disk may be failing. Close that program, then start {self} again.",
    "Не удаётся прочитать ru.png. Возможно, его держит открытым другая программа — скорее всего, "
    "графический редактор, в котором вы его делали, — или же диск неисправен. Закройте эту программу и "
    "запустите {self} снова."};

const text read_denied_windows = {
    "This account may not read {name}: the permissions of {name} do not allow it. Either right-click "
    "{self} and choose \"Run as administrator\"; or ask an administrator of this computer to let this "
    "account read {name} (in its \"Properties\", on the \"Security\" tab).",
    "У этой учётной записи нет прав на чтение {name}: этого не позволяют разрешения самого {name}. Либо "
    "щёлкните по {self} правой кнопкой мыши и выберите «Запуск от имени администратора», либо попросите "
    "администратора этого компьютера разрешить вашей учётной записи чтение {name} (в окне «Свойства» "
    "файла, на вкладке «Безопасность»)."};

const text read_denied_text = {
    "You may not read {name}: its owner or its permissions do not let you. Ask its owner to let you read "
    "it (chmod\u00a0a+r\u00a0{name}), then start {self} again.",
    "У вас нет прав на чтение {name}: читать его вам не позволяют владелец файла или права доступа. "
    "Попросите владельца разрешить вам чтение (chmod\u00a0a+r\u00a0{name}) и запустите {self} снова."};

const text folder_named_like_a_file = {
    "{name} in this folder is a folder, not a file, so it cannot be read. Rename it or move it out of "
    "the game folder, then start {self} again.",
    "{name} в этой папке — не файл, а папка, поэтому прочитать её нельзя. Переименуйте её или "
    "переместите из папки игры и запустите {self} снова."};

const text special_file = {
    "{name} in this folder is not an ordinary file (it may be a pipe or a device), so it is not read. "
    "Put the real {name} in its place, then start {self} again.",
    "{name} в этой папке — не обычный файл (возможно, канал или устройство), поэтому программа его не "
    "читает. Положите на его место настоящий {name} и запустите {self} снова."};

const text backup_too_large = {
    "ru_vek.dat.bak here is {size}, and {patcher} cannot read a file of 2 GB or more, nor does it "
    "replace a backup it cannot read. Move ru_vek.dat.bak to another folder (keep it if it may be your "
    "original), then start {self} again.",
    "ru_vek.dat.bak здесь занимает {size}. Файл размером 2 ГБ и больше {patcher} прочитать не может, а "
    "копию, которую не смог прочитать, заменять не станет. Переместите ru_vek.dat.bak в другую папку "
    "(сохраните его, если это может быть оригинал) и запустите {self} снова."};

const text read_only_windows = {
    "ru_vek.dat is marked read-only, so it cannot be changed. Right-click it, choose \"Properties\", "
    "clear \"Read-only\", click \"OK\", then start {self} again.",
    "У файла ru_vek.dat стоит атрибут «Только\u00a0чтение», поэтому изменить его нельзя. Щёлкните файл "
    "правой кнопкой мыши, выберите «Свойства», снимите флажок «Только\u00a0чтение», нажмите «ОК» и "
    "запустите {self} снова."};

const text read_only = {
    "ru_vek.dat is read-only, so it cannot be changed. Make it writable "
    "(chmod\u00a0u+w\u00a0ru_vek.dat), then start {self} again.",
    "Файл ru_vek.dat доступен только для чтения, поэтому изменить его нельзя. Разрешите запись в него "
    "(chmod\u00a0u+w\u00a0ru_vek.dat) и запустите {self} снова."};

const text held = {"ru_vek.dat is in use by another program, most likely the running game. Close the "
                   "game, and its launcher if it has one, then start {self} again.",
                   "ru_vek.dat занят другой программой — скорее всего, запущенной игрой. Закройте игру "
                   "(и её лаунчер, если он есть) и запустите {self} снова."};

const text no_rights_windows = {
    "This account may not change files in this folder:\n  {folder}\n"
    "That is usual under C:\\Program\u00a0Files when the program is not run as administrator. Either "
    "copy the whole game folder to a folder of your own, such as C:\\Games, and use the copy from then "
    "on; or right-click {self} and choose \"Run as administrator\".",
    "У этой учётной записи нет прав на изменение файлов в папке:\n  {folder}\n"
    "Так обычно бывает в C:\\Program\u00a0Files, если программа запущена не от имени администратора. Либо "
    "скопируйте "
    "всю папку игры в свою папку, например в C:\\Games, и дальше пользуйтесь копией, либо щёлкните по "
    "{self} правой кнопкой мыши и выберите «Запуск от имени администратора»."};

const text no_rights = {"You may not change files in this folder:\n  {folder}\n"
                        "Ask its owner for write access, or copy the game to a folder of your own and use "
                        "the copy from then on.",
                        "У вас нет прав на изменение файлов в папке:\n  {folder}\n"
                        "Попросите владельца дать вам право записи или скопируйте игру в свою папку и "
                        "дальше пользуйтесь копией."};

const text disk_full = {
    "There is not enough free space on this disk: {self} needs {needed} (the files it writes, and {spare} to "
    "spare), and {free} is free. Free up at least {short}, then start {self} again.",
    "На диске не хватает места: программе нужно {needed} (под файлы, которые она запишет, и ещё {spare} про "
    "запас), а свободно {free}. Освободите ещё хотя бы {short} и запустите {self} снова."};

const text no_backup = {
    "There is no ru_vek.dat.bak in this folder, so there is nothing to put back:\n  {folder}",
    "В этой папке нет ru_vek.dat.bak — возвращать нечего:\n  {folder}"};

const text backup_unsound = {"ru_vek.dat.bak is not a whole game archive, so it is not put back: ",
                             "ru_vek.dat.bak — не целый архив игры, поэтому возвращать его нельзя: "};

const text backup_empty = {"it is empty (0 bytes).", "он пустой (0 байт)."};
const text backup_no_member = {"it holds no STG_Player01.png.", "в нём нет STG_Player01.png."};
const text backup_cut = {"it is cut short, and its entry for STG_Player01.png points past its end.",
                         "он обрезан, и запись о STG_Player01.png указывает за его конец."};

const text backup_unsound_advice = {
    "Putting it back would break the game. Keep ru_vek.dat as it is, or put back your own copy of it.",
    "С ним игра перестала бы работать. Оставьте ru_vek.dat как есть или верните свою копию."};

const text backup_unsound_no_archive = {
    "There is no ru_vek.dat here either. Put back your own copy of ru_vek.dat, or reinstall the game.",
    "Файла ru_vek.dat здесь тоже нет. Верните свою копию ru_vek.dat или переустановите игру."};

const text backup_unsound_archive_damaged = {
    "ru_vek.dat is damaged too. Put back your own copy of ru_vek.dat, or reinstall the game.",
    "ru_vek.dat тоже повреждён. Верните свою копию ru_vek.dat или переустановите игру."};

const text& unsound_advice(const finding& f)
{
    return f.archive_missing   ? backup_unsound_no_archive
           : f.archive_damaged ? backup_unsound_archive_damaged
                               : backup_unsound_advice;
}

const text& unsound_text(unsound detail)
{
    switch (detail) {
    case unsound::empty:
        return backup_empty;
    case unsound::no_member:
        return backup_no_member;
    case unsound::cut:
        break;
    }
    return backup_cut;
}

const text temporary_blocked = {
    "{name} in this folder is not an ordinary file (it may be a pipe or a device), so it cannot be "
    "cleared away. The programs need that name for a temporary file. Move {name} out of the game folder "
    "or delete it, then start {self} again.",
    "{name} в этой папке — не обычный файл (возможно, канал или устройство), поэтому убрать его не "
    "получится, а это имя нужно программе для временного файла. Переместите {name} из папки игры или "
    "удалите его и запустите {self} снова."};

const text temporary_folder = {
    "{name} in this folder is a folder, not a file. The programs need that name for a temporary file, and "
    "they never "
    "remove a folder. Move {name} out of the game folder, or delete it if you do not need what it holds, "
    "then start {self} again.",
    "{name} в этой папке — не файл, а папка. Это имя нужно программе для временного файла, а папки она "
    "никогда не "
    "удаляет. Переместите {name} из папки игры или, если её содержимое вам не нужно, удалите её и "
    "запустите {self} снова."};

const text temporary_folder_link_windows = {
    "{name} in this folder is a link to a folder (a junction or a symbolic link). The programs need that "
    "name for a temporary file, and they never remove a link to a folder, so that the folder it points "
    "at is safe. Delete the link itself: open a command prompt in the game folder and type "
    "rmdir\u00a0{name} (without /s); the folder it points at stays. Then start {self} again.",
    "{name} в этой папке — ссылка на папку (точка соединения или символическая ссылка). Это имя нужно "
    "программе для временного файла, а ссылки на папки она никогда не удаляет, чтобы не задеть папку, на "
    "которую ссылка указывает. Удалите саму ссылку: откройте командную строку в папке игры и введите "
    "rmdir\u00a0{name} (без /s) — папка, на которую она указывает, останется. Затем запустите {self} "
    "снова."};

const text temporary_folder_link = {
    "{name} in this folder is a link to a folder. The programs need that name for a temporary file, and "
    "they never remove a link to a folder, so that the folder it points at is safe. Delete the link "
    "itself (rm\u00a0{name}, with no slash at the end); the folder it points at stays. Then start {self} "
    "again.",
    "{name} в этой папке — ссылка на папку. Это имя нужно программе для временного файла, а ссылки на "
    "папки она никогда не удаляет, чтобы не задеть папку, на которую ссылка указывает. Удалите саму "
    "ссылку (rm\u00a0{name}, без косой черты в конце) — папка, на которую она указывает, останется. "
    "Затем запустите {self} снова."};

const text temporary_not_own = {
    "{name} belongs to another account, and this shared folder (its sticky bit is set, as "
    "on /tmp) lets only a file's owner remove it. The programs need that name for a temporary file. Ask "
    "the owner of {name}, or root, to delete it, then start {self} again.",
    "{name} принадлежит другой учётной записи, а в этой общей папке (у неё установлен "
    "sticky-бит, как у /tmp) удалить файл может только его владелец. Это имя нужно программе для "
    "временного файла. Попросите владельца {name} или root удалить его и запустите {self} снова."};

const text& temporary_text(temporary_name blocked)
{
    switch (blocked) {
    case temporary_name::folder:
        return temporary_folder;
    case temporary_name::folder_link:
        return on_windows ? temporary_folder_link_windows : temporary_folder_link;
    case temporary_name::not_own:
        return temporary_not_own;
    case temporary_name::free:
    case temporary_name::clearable:
    case temporary_name::blocked:
        break;
    }
    return temporary_blocked;
}

const text backup_read_only_windows = {
    "ru_vek.dat.bak is marked read-only, and the patch replaces it with a copy of ru_vek.dat as it is "
    "now, so it cannot go ahead. If ru_vek.dat.bak is your only copy of the original, copy it somewhere "
    "safe first, such as your Documents folder. Then right-click ru_vek.dat.bak, choose \"Properties\", "
    "clear \"Read-only\", click \"OK\", and start {self} again.",
    "У файла ru_vek.dat.bak стоит атрибут «Только\u00a0чтение», а при замене картинки он заменяется копией "
    "нынешнего ru_vek.dat, поэтому продолжить нельзя. Если ru_vek.dat.bak — ваша единственная копия "
    "оригинала, сначала скопируйте его в надёжное место, например в папку «Документы». Затем щёлкните "
    "ru_vek.dat.bak правой кнопкой мыши, выберите «Свойства», снимите флажок «Только\u00a0чтение», "
    "нажмите «ОК» и запустите {self} снова."};

const text backup_read_only = {
    "ru_vek.dat.bak is read-only, and the patch replaces it with a copy of ru_vek.dat as it is now, so it "
    "does not go ahead. If ru_vek.dat.bak is your only copy of the original, copy it somewhere safe "
    "first. Then make it writable (chmod\u00a0u+w\u00a0ru_vek.dat.bak) and start {self} again.",
    "Файл ru_vek.dat.bak доступен только для чтения, а при замене картинки он заменяется копией "
    "нынешнего ru_vek.dat, поэтому продолжить нельзя. Если ru_vek.dat.bak — ваша единственная копия "
    "оригинала, сначала скопируйте его в надёжное место. Затем разрешите запись в него "
    "(chmod\u00a0u+w\u00a0ru_vek.dat.bak) и запустите {self} снова."};

const text backup_held = {
    "ru_vek.dat.bak is open in another program, so it cannot be replaced. Close the program that holds "
    "it (a file manager copying it, an archiver), then start {self} again.",
    "ru_vek.dat.bak открыт в другой программе, поэтому заменить его нельзя. Закройте программу, которая "
    "его держит (например, файловый менеджер, который его копирует, или архиватор), и запустите {self} "
    "снова."};

const text file_no_rights_windows = {
    "This account may not change {name}, though it may make files in this folder: the permissions of "
    "{name} do not allow it. Either right-click {self} and choose \"Run as administrator\"; or copy the "
    "whole game folder to a folder of your own, such as C:\\Games, and use the copy from then on.",
    "У этой учётной записи нет прав на изменение {name}, хотя создавать файлы в этой папке она может: "
    "этого не позволяют разрешения самого {name}. Либо щёлкните по {self} правой кнопкой мыши и выберите "
    "«Запуск от имени администратора», либо скопируйте всю папку игры в свою папку, например в "
    "C:\\Games, и дальше пользуйтесь копией."};

const text file_no_rights = {
    "You may not change {name}, though you may make files in this folder: its owner or its permissions "
    "do not let you write to it. Ask its owner to make it yours or writable for you, or copy the game to "
    "a folder of your own and use the copy from then on.",
    "У вас нет прав на изменение {name}, хотя создавать файлы в этой папке вы можете: запись в него не "
    "позволяют его владелец или права доступа. Попросите владельца передать файл вам или разрешить вам "
    "запись в него либо скопируйте игру в свою папку и дальше пользуйтесь копией."};

const text not_owner = {
    "{name} belongs to another account, and this shared folder (its sticky bit is set, as on /tmp) lets "
    "only a file's owner replace it, so {patcher} would be refused. Ask the owner of {name}, or root, to "
    "make it yours (chown), or copy the game to a folder of your own and use the copy from then on.",
    "{name} принадлежит другой учётной записи, а в этой общей папке (у неё установлен sticky-бит, как у "
    "/tmp) заменить файл может только его владелец, поэтому {patcher} получил бы отказ. Попросите "
    "владельца {name} или root передать файл вам (chown) либо скопируйте игру в свою папку и дальше "
    "пользуйтесь копией."};

// A folder on its own line after two spaces: kept whole where it fits, else
// broken after a separator, each further line indented deeper, so that no
// name in it is cut where the console would cut it.
std::string folder_lines(const std::string& folder)
{
    constexpr std::size_t first_room = 79 - 2, further_room = 79 - 4;
    std::string out, line;
    std::size_t room = first_room;
    for (std::size_t at = 0; at < folder.size();) {
        const std::size_t separator = folder.find_first_of("\\/", at);
        const std::size_t end = separator == std::string::npos ? folder.size() : separator + 1;
        std::string piece;
        // Glued, so that the wrap does not break the folder at its spaces.
        for (std::size_t k = at; k < end; ++k)
            piece += folder[k] == ' ' ? glue : std::string(1, folder[k]);
        if (!line.empty() && columns(line) + columns(piece) > room) {
            out += line + "\n    ";
            line.clear();
            room = further_room;
        }
        line += piece;
        at = end;
    }
    return out + line;
}

std::string with_folder(const window& w, const text& t, const game_folder& game)
{
    return fill(words(w, t), "folder", folder_lines(folder_for_display(game.folder)));
}

const text& paint_text()
{
    return on_windows ? paint_windows : paint;
}

std::string misnamed(const window& w, const finding& f)
{
    if (f.name == "ru.png.png")
        return words(w, on_windows ? double_extension_windows : double_extension);
    return fill(words(w, other_format), "name", f.name) + words(w, paint_text());
}

std::string with_sizes(const window& w, const finding& f)
{
    std::string s = fill(words(w, disk_full), "needed", size_text(w, f.needed));
    s = fill(s, "free", size_text(w, f.available));
    s = fill(s, "spare", size_text(w, f.spare));
    return fill(s, "short", size_text(w, f.needed - f.available));
}

std::string too_large(const window& w, const text& t, const finding& f)
{
    std::string s = fill(words(w, t), "archive", size_text(w, f.archive_length));
    s = fill(s, "picture", size_text(w, f.picture_length));
    s = fill(s, "limit", size_text(w, f.needed));
    return fill(s, "size", size_text(w, f.archive_length + f.picture_length));
}

// Causes that the player fixes by moving the program's files.
std::string placement_text(const window& w, const finding& f, const game_folder& game)
{
    switch (f.cause) {
    case cause::in_zip:
        return words(w, in_zip);
    case cause::no_patcher:
        return words(w, no_patcher) + "\n" + words(w, put_files_in_game_folder);
    case cause::in_temporary:
        return with_folder(w, in_temporary, game) + "\n" + words(w, put_files_in_game_folder);
    default:
        if (f.backup_whole)
            return words(w, no_archive_backup_here);
        return with_folder(w, no_archive, game) + "\n" + words(w, put_files_in_game_folder);
    }
}

std::string picture_text(const window& w, const finding& f)
{
    switch (f.cause) {
    case cause::no_picture:
        return words(w, no_picture);
    case cause::picture_misnamed:
        return misnamed(w, f);
    case cause::picture_empty:
        return words(w, picture_empty);
    default:
        return words(w, picture_not_png) + words(w, paint_text());
    }
}

std::string archive_text(const window& w, const finding& f)
{
    switch (f.cause) {
    case cause::no_member:
        if (f.archive_length == 0)
            return words(w, f.backup_whole ? archive_empty_backup_here : archive_empty);
        return words(w, f.backup_whole ? no_member_backup_here : no_member);
    case cause::archive_cut:
        return words(w, archive_cut) + words(w, f.backup_whole    ? cut_backup_here
                                                : f.backup_exists ? cut_backup_unsound
                                                                  : cut_no_backup);
    case cause::spoiled_patch:
        return words(w, spoiled_patch);
    case cause::picture_differs:
        return fill(words(w, picture_differs), "size", count_text(w, f.picture_length, byte_noun));
    case cause::stray_name:
        return fill(fill(words(w, stray_name), "at", count_text(w, f.name_at, byte_noun_after_in)), "entry",
                    count_text(w, f.entry_at, byte_noun_after_in));
    case cause::entry_not_a_picture:
        return words(w, entry_not_a_picture);
    case cause::read_only:
        return words(w, on_windows ? read_only_windows : read_only);
    case cause::held:
        return words(w, held);
    default:
        return {};
    }
}

} // namespace

std::string cause_text(const window& w, const finding& f, const game_folder& game)
{
    switch (f.cause) {
    case cause::none:
        return {};
    case cause::no_patcher:
    case cause::in_zip:
    case cause::in_temporary:
    case cause::no_archive:
        return placement_text(w, f, game);
    case cause::no_picture:
    case cause::picture_misnamed:
    case cause::picture_empty:
    case cause::picture_not_png:
        return picture_text(w, f);
    case cause::archive_too_large:
        return too_large(w, archive_too_large, f);
    case cause::picture_too_large:
        return too_large(w, picture_too_large, f);
    case cause::both_too_large:
        return too_large(w, both_too_large, f);
    case cause::unreadable:
        return f.name == "ru.png" ? words(w, picture_unreadable) : fill(words(w, unreadable), "name", f.name);
    case cause::read_denied:
        return fill(words(w, on_windows ? read_denied_windows : read_denied_text), "name", f.name);
    case cause::temporary_blocked:
        return fill(words(w, temporary_text(f.blocked)), "name", f.name);
    case cause::backup_read_only:
        return words(w, on_windows ? backup_read_only_windows : backup_read_only);
    case cause::backup_held:
        return words(w, backup_held);
    case cause::file_no_rights:
        return fill(words(w, on_windows ? file_no_rights_windows : file_no_rights), "name", f.name);
    case cause::not_owner:
        return fill(words(w, not_owner), "name", f.name);
    case cause::not_a_file:
        return fill(words(w, f.folder ? folder_named_like_a_file : special_file), "name", f.name);
    case cause::backup_too_large:
        return fill(words(w, backup_too_large), "size", size_text(w, f.archive_length));
    case cause::no_rights:
        return with_folder(w, on_windows ? no_rights_windows : no_rights, game);
    case cause::disk_full:
        return with_sizes(w, f);
    case cause::no_backup:
        return with_folder(w, no_backup, game);
    case cause::backup_unsound:
        return words(w, backup_unsound) + words(w, unsound_text(f.detail)) + "\n" +
               words(w, unsound_advice(f));
    case cause::no_member:
    case cause::archive_cut:
    case cause::spoiled_patch:
    case cause::picture_differs:
    case cause::stray_name:
    case cause::entry_not_a_picture:
    case cause::read_only:
    case cause::held:
        break;
    }
    return archive_text(w, f);
}

int refuse(const window& w, const finding& f, const game_folder& game)
{
    tell(w, cause_text(w, f, game));
    tell(w, nothing_changed);
    return 1;
}

const text reading_files = {"Reading the files: {percent}%, {done} of {total} ({name})",
                            "Чтение файлов: {percent}%, {done} из {total} ({name})"};
const text checking_on_disk = {"Checking the files on disk: {percent}%, {done} of {total} ({name})",
                               "Проверка файлов на диске: {percent}%, {done} из {total} ({name})"};
const text putting_back = {"Putting ru_vek.dat.bak back: {percent}%, {done} of {total} ({name})",
                           "Возврат ru_vek.dat.bak на место: {percent}%, {done} из {total} ({name})"};

std::string reading_text(const window& w, const text& step, const progress& p)
{
    std::string s = fill(words(w, step), "percent", std::to_string(percent_read(p)));
    s = fill(s, "done", size_text(w, p.done < p.total ? p.done : p.total));
    s = fill(s, "total", size_text(w, p.total));
    return fill(s, "name", p.name);
}

namespace {

const text backup_not_put_back = {
    "Could not put ru_vek.dat.bak back in place of ru_vek.dat, so ru_vek.dat is as it was. Close the "
    "game and other programs, then start {self} again.",
    "Не удалось вернуть ru_vek.dat.bak на место ru_vek.dat, поэтому ru_vek.dat остался прежним. "
    "Закройте игру и другие программы и запустите {self} снова."};

const text backup_not_put_back_no_space = {
    "Could not put ru_vek.dat.bak back in place of ru_vek.dat: the disk filled up while the copy was "
    "written, so ru_vek.dat is as it was. Free up space on this disk, then start {self} again.",
    "Не удалось вернуть ru_vek.dat.bak на место ru_vek.dat: пока записывалась копия, на диске закончилось "
    "место, поэтому ru_vek.dat остался прежним. Освободите место на диске и запустите {self} снова."};

const text backup_put_back_wrong = {
    "ru_vek.dat was replaced by a copy of ru_vek.dat.bak, but on disk it does not match ru_vek.dat.bak: "
    "the disk may be failing. ru_vek.dat.bak is kept. Do not start the game. Start {restore} again, and "
    "if that fails too, copy ru_vek.dat.bak to another disk.",
    "ru_vek.dat заменён копией ru_vek.dat.bak, но на диске он с ней не совпадает: возможно, диск "
    "неисправен. ru_vek.dat.bak сохранён. Не запускайте игру. Запустите {restore} ещё раз, а если и это "
    "не поможет, скопируйте ru_vek.dat.bak на другой диск."};

const text backup_put_back_unchecked = {
    "ru_vek.dat was replaced by a copy of ru_vek.dat.bak, but the check could not read it back: most "
    "likely the game, or another program, holds it open. ru_vek.dat.bak is kept. Close the game and other "
    "programs, then start {restore} again: it says whether ru_vek.dat is ru_vek.dat.bak.",
    "ru_vek.dat заменён копией ru_vek.dat.bak, но проверка не смогла его прочитать: скорее всего, его "
    "держит открытым игра или другая программа. ru_vek.dat.bak сохранён. Закройте игру и другие "
    "программы и снова запустите {restore}: программа скажет, совпадает ли ru_vek.dat с ru_vek.dat.bak."};

} // namespace

int tell_not_put_back(const window& w, restore_result result)
{
    switch (result) {
    case restore_result::not_done:
    case restore_result::no_space:
        tell(w, result == restore_result::no_space ? backup_not_put_back_no_space : backup_not_put_back);
        tell(w, nothing_changed);
        return 1;
    case restore_result::unchecked:
        tell(w, backup_put_back_unchecked);
        return 2;
    case restore_result::left_wrong:
    case restore_result::restored:
        break;
    }
    tell(w, backup_put_back_wrong);
    return 2;
}

// ---- run_archive_patcher ----------------------------------------------------

namespace {

const text sizes_differ = {
    "Your picture is {new}, but the game's own picture is {old}.{last}\n"
    "The game may show it stretched or cut off.\n"
    "Type 1 and press Enter to go on anyway; press Enter alone to cancel: ",
    "Ваша картинка — {new}, а оригинальная картинка игры — {old}.{last}\n"
    "В игре она может оказаться растянутой или обрезанной.\n"
    "Чтобы всё равно продолжить, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};

const text sizes_differ_own_unknown = {
    "Your picture is {new}, but the picture in the game now is {old}. It looks as if an earlier patch "
    "added that one, so the size of the game's own picture is not known here.\n"
    "The game may show your picture stretched or cut off.\n"
    "Type 1 and press Enter to go on anyway; press Enter alone to cancel: ",
    "Ваша картинка — {new}, а картинка, которая сейчас в игре, — {old}. Похоже, её добавили при прошлой "
    "замене, поэтому размер оригинальной картинки игры здесь неизвестен.\n"
    "В игре ваша картинка может оказаться растянутой или обрезанной.\n"
    "Чтобы всё равно продолжить, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};

const text last_added = {" The picture added last time is {size}.",
                         " Картинка, добавленная в прошлый раз, — {size}."};

const text patch_question_text = {
    "This adds ru.png to ru_vek.dat, and the game then shows it in place of STG_Player01.png. First a "
    "copy of ru_vek.dat as it is now is saved as ru_vek.dat.bak.{replaced}\n"
    "Close the game before you go on.\n"
    "Type 1 and press Enter to patch; press Enter alone to cancel: ",
    "Программа добавит ru.png в ru_vek.dat, и игра будет показывать его вместо STG_Player01.png. Перед "
    "этим копия ru_vek.dat в нынешнем виде будет сохранена как ru_vek.dat.bak.{replaced}\n"
    "Прежде чем продолжить, закройте игру.\n"
    "Чтобы начать, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};

const text empty_backup_replaced = {
    " The ru_vek.dat.bak that is here now is empty (0 bytes), and that copy takes its place.",
    " Лежащий здесь ru_vek.dat.bak пустой (0 байт), и его место займёт эта копия."};

const text patched_without_backup = {
    "\nNote: ru_vek.dat looks as if it had been patched before: its entry for STG_Player01.png points at "
    "the very end of the archive, where a patch adds its picture, and there is no ru_vek.dat.bak here. If "
    "so, the ru_vek.dat.bak made now holds the patched archive, not the game's original. If you have a "
    "copy of the original ru_vek.dat elsewhere, keep it.",
    "\nВнимание: похоже, ru_vek.dat уже изменяли: его запись о STG_Player01.png указывает на самый конец "
    "архива, куда добавляется картинка, а ru_vek.dat.bak здесь нет. Если это так, новый ru_vek.dat.bak "
    "будет копией уже изменённого архива, а не оригинала игры. Если у вас где-то есть копия "
    "оригинального ru_vek.dat, сохраните её."};

const text refused = {
    "{patcher} did not patch ru_vek.dat, and the check on disk confirms that ru_vek.dat is as it "
    "was.{backup}",
    "{patcher} не изменил ru_vek.dat, и проверка на диске подтверждает, что ru_vek.dat остался "
    "прежним.{backup}"};
const text backup_kept = {" ru_vek.dat.bak is as it was, too.", " ru_vek.dat.bak тоже прежний."};
const text backup_fresh = {" ru_vek.dat.bak is a whole copy of it.", " ru_vek.dat.bak — его полная копия."};
const text backup_made = {" ru_vek.dat.bak is now a whole copy of it.",
                          " ru_vek.dat.bak теперь — его полная копия."};
const text backup_fresh_replaced = {
    " ru_vek.dat.bak was replaced by a whole copy of it; the ru_vek.dat.bak that was here before is no "
    "longer kept.",
    " ru_vek.dat.bak заменён его полной копией; прежнего ru_vek.dat.bak больше нет."};
const text only_put_back = {
    "ru_vek.dat is ru_vek.dat.bak again, put back as you chose, but your picture was not added.",
    "ru_vek.dat снова совпадает с ru_vek.dat.bak, как вы и выбрали, но ваша картинка не добавлена."};

const text abnormal = {"{patcher} did not finish normally ({how}).",
                       "{patcher} завершился нештатно ({how})."};
const text exit_code_text = {"exit code {code}", "код выхода {code}"};
const text signal_text = {"stopped by signal {code}", "остановлен сигналом {code}"};
const text ctrl_c_text = {"stopped by Ctrl+C", "остановлен нажатием Ctrl+C"};
constexpr std::uint32_t control_c_exit = 0xC000013A; // STATUS_CONTROL_C_EXIT

// Ctrl+C in the console reaches the patcher, not this window: on Windows it
// ends with its own status code, on Linux by SIGINT.
bool stopped_by_ctrl_c(const patcher_end& end)
{
    return on_windows ? end.exited && end.code == control_c_exit
                      : !end.exited && end.code == static_cast<std::uint32_t>(SIGINT);
}

// Width by height; the noun agrees with the height, the number said last.
std::string dimensions(const window& w, const png_size& size, bool with_noun)
{
    std::string s =
        std::to_string(size.width) + (w.russian ? " \u00d7 " : " x ") + std::to_string(size.height);
    return with_noun ? s + " " + noun_form(w, size.height, pixel_noun) : s;
}

} // namespace

std::string sizes_question(const window& w, const png_size& replacement, const png_size& own,
                           const png_size& last)
{
    std::string q = fill(words(w, sizes_differ), "new", dimensions(w, replacement, true));
    q = fill(q, "old", dimensions(w, own, false));
    return fill(q, "last", last.known ? fill(words(w, last_added), "size", dimensions(w, last, false)) : "");
}

std::string sizes_question_own_unknown(const window& w, const png_size& replacement, const png_size& current)
{
    const std::string q = fill(words(w, sizes_differ_own_unknown), "new", dimensions(w, replacement, true));
    return fill(q, "old", dimensions(w, current, false));
}

const text backup_unlike_archive = {
    "\nNote: the ru_vek.dat.bak that is here now is not a copy of this ru_vek.dat, and ru_vek.dat is not "
    "ru_vek.dat.bak with a picture added: the game may have been updated, or one of the two files has "
    "changed. ru_vek.dat.bak is REPLACED by the copy, and what it holds now is no longer kept in this "
    "folder. If it may be your only copy of the original archive, cancel and copy ru_vek.dat.bak to "
    "another folder first.",
    "\nВнимание: лежащий здесь ru_vek.dat.bak — не копия этого ru_vek.dat, а ru_vek.dat — не "
    "ru_vek.dat.bak с добавленной картинкой: возможно, игра обновилась или один из файлов изменился. "
    "ru_vek.dat.bak будет ЗАМЕНЁН копией, и того, что в нём сейчас, в этой папке больше не останется. "
    "Если это может быть ваша единственная копия исходного архива, отмените замену и сначала "
    "скопируйте ru_vek.dat.bak в другую папку."};

// A backup that holds nothing is said to be empty, as the window knows it,
// not warned about as what may be the only original.
std::string patch_question(const window& w, const patch_input& input)
{
    std::string replaced;
    switch (backup_beside(input)) {
    case backup_beside_archive::missing:
        if (input.entry_at_end)
            replaced = words(w, patched_without_backup);
        break;
    case backup_beside_archive::same:
        break;
    case backup_beside_archive::other:
        replaced = words(w, input.backup.length == 0 ? empty_backup_replaced : backup_unlike_archive);
        break;
    }
    return fill(words(w, patch_question_text), "replaced", replaced);
}

const text files_changed = {
    "While the question was on screen, the files changed or another program, such as the game, opened "
    "them. They are read again before anything is done.",
    "Пока на экране был вопрос, файлы изменились или их открыла другая программа, например игра. Перед "
    "тем как что-либо делать, они будут прочитаны заново."};

const text patched_before_question = {
    "ru_vek.dat has been patched before: it is ru_vek.dat.bak with a picture added.\n"
    "  1 = first put ru_vek.dat.bak back in place of ru_vek.dat, then add this ru.png to it; "
    "ru_vek.dat.bak stays as it is.\n"
    "  2 = add this ru.png on top of the patched archive, as a second patch does. ru_vek.dat.bak is "
    "then REPLACED by the patched archive, and what it holds now is no longer kept in this folder.\n"
    "Close the game before you go on.\n"
    "Type 1 or 2 and press Enter; press Enter alone to cancel: ",
    "ru_vek.dat уже изменяли: это ru_vek.dat.bak с добавленной картинкой.\n"
    "  1 — сначала вернуть ru_vek.dat.bak на место ru_vek.dat, затем вставить в него этот ru.png; "
    "ru_vek.dat.bak останется как есть.\n"
    "  2 — вставить ru.png поверх уже изменённого архива, как при повторной замене. Тогда "
    "ru_vek.dat.bak будет ЗАМЕНЁН изменённым архивом, и того, что в нём сейчас, в этой папке больше не "
    "останется.\n"
    "Прежде чем продолжить, закройте игру.\n"
    "Введите 1 или 2 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};

const text restoring = {"Putting ru_vek.dat.bak back in place of ru_vek.dat...",
                        "ru_vek.dat.bak возвращается на место ru_vek.dat..."};
const text restored_first = {"ru_vek.dat is ru_vek.dat.bak again (checked on disk).",
                             "ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске)."};
const text only_put_back_nothing_else = {
    "ru_vek.dat.bak was put back in place of ru_vek.dat, as you chose; nothing else was changed.",
    "ru_vek.dat.bak возвращён на место ru_vek.dat, как вы и выбрали; больше ничего не изменено."};
const text original_back_but = {
    "ru_vek.dat is ru_vek.dat.bak again, but it cannot be patched now:",
    "ru_vek.dat снова совпадает с ru_vek.dat.bak, но изменить его сейчас нельзя:"};

const text patching = {"Patching ru_vek.dat. A large archive can take a minute; keep this window open until "
                       "it says that it is done.",
                       "Идёт замена картинки в ru_vek.dat. С большим архивом это может занять минуту; не "
                       "закрывайте окно, пока не появится сообщение о завершении."};

namespace {

const text not_started_missing = {"{patcher} could not be started: it is no longer in this folder.",
                                  "Не удалось запустить {patcher}: его больше нет в этой папке."};

const text not_started_not_allowed_windows = {
    "{patcher} could not be started: Windows denied access to it. An antivirus may have blocked it; if "
    "so, allow it there, then start {self} again.",
    "Не удалось запустить {patcher}: Windows отказала в доступе к нему. Возможно, его заблокировал "
    "антивирус; в таком случае разрешите запуск в антивирусе и запустите {self} снова."};

const text not_started_not_allowed = {
    "{patcher} could not be started: it may not be run, as the file is not marked as executable or its "
    "disk does not allow running programs. Make it executable (chmod\u00a0u+x\u00a0{patcher}), then "
    "start {self} again.",
    "Не удалось запустить {patcher}: запускать его нельзя — файл не помечен как исполняемый или диск не "
    "позволяет запускать с него программы. Разрешите его выполнение (chmod\u00a0u+x\u00a0{patcher}) и "
    "запустите {self} снова."};

const text not_started_damaged = {
    "{patcher} could not be started: the file is damaged, or it is not a program for this system. An "
    "antivirus may have damaged it. Extract {patcher} again from {download} and put it in the game "
    "folder, then start {self} again.",
    "Не удалось запустить {patcher}: файл повреждён или это программа не для этой системы. Возможно, его "
    "повредил антивирус. Снова извлеките {patcher} из {download} в папку игры и запустите {self} ещё "
    "раз."};

const text not_started_held = {
    "{patcher} could not be started: another program holds the file open, perhaps an antivirus checking "
    "it. Wait a moment, then start {self} again.",
    "Не удалось запустить {patcher}: файл держит открытым другая программа — возможно, антивирус его "
    "проверяет. Подождите немного и запустите {self} снова."};

const text not_started_other = {"{patcher} could not be started: {error} ({code}).",
                                "Не удалось запустить {patcher}: {error} ({code})."};
const text not_started_code_windows = {"{patcher} could not be started: Windows error {code}.",
                                       "Не удалось запустить {patcher}: ошибка Windows {code}."};
const text not_started_code = {"{patcher} could not be started: system error {code}.",
                               "Не удалось запустить {patcher}: системная ошибка {code}."};

} // namespace

std::string not_started_text(const window& w, const patcher_end& end)
{
    switch (end.failure) {
    case start_failure::missing:
        return words(w, not_started_missing) + "\n" + words(w, put_files_in_game_folder);
    case start_failure::not_allowed:
        return words(w, on_windows ? not_started_not_allowed_windows : not_started_not_allowed);
    case start_failure::damaged:
        return with_download(w, not_started_damaged);
    case start_failure::held:
        return words(w, not_started_held);
    case start_failure::none:
    case start_failure::other:
        break;
    }
    const std::string code = std::to_string(end.start_code);
    if (end.start_error.empty())
        return fill(words(w, on_windows ? not_started_code_windows : not_started_code), "code", code);
    return fill(fill(words(w, not_started_other), "error", end.start_error), "code", code);
}

namespace {

const text patch_done_first = {
    "Done: your picture is now in the game. ru_vek.dat was checked on disk.\n"
    "ru_vek.dat.bak holds ru_vek.dat as it was before this run. Copy it somewhere safe, such as your "
    "Documents folder: with it, ru_vek.dat can always be put back.\n"
    "To undo, start {restore}.",
    "Готово: ваша картинка теперь в игре. Файл ru_vek.dat проверен на диске.\n"
    "В ru_vek.dat.bak сохранён ru_vek.dat в том виде, каким он был до запуска. Скопируйте его в надёжное "
    "место, например в папку «Документы»: с ним ru_vek.dat всегда можно вернуть.\n"
    "Чтобы отменить замену, запустите {restore}."};

const text patch_done_after_putting_back = {
    "Done: your picture is now in the game. ru_vek.dat was checked on disk.\n"
    "ru_vek.dat.bak was kept as it was: it is ru_vek.dat without this picture. Copy it somewhere safe, "
    "such as your Documents folder, if you have not yet.\n"
    "To undo, start {restore}.",
    "Готово: ваша картинка теперь в игре. Файл ru_vek.dat проверен на диске.\n"
    "ru_vek.dat.bak остался прежним: это ru_vek.dat без этой картинки. Если вы ещё не сделали копию, "
    "скопируйте его в надёжное место, например в папку «Документы».\n"
    "Чтобы отменить замену, запустите {restore}."};

const text patch_done_on_top = {
    "Done: your picture is now in the game, added on top of the picture that was there before. "
    "ru_vek.dat was checked on disk.\n"
    "ru_vek.dat.bak now holds ru_vek.dat as it was before this run, with that earlier picture; the "
    "ru_vek.dat.bak that was here before is no longer kept. Starting {restore} goes back to the earlier "
    "picture, not to the archive without it.",
    "Готово: ваша картинка теперь в игре, поверх картинки, вставленной раньше. Файл ru_vek.dat проверен "
    "на диске.\n"
    "Теперь в ru_vek.dat.bak лежит ru_vek.dat в том виде, каким он был до запуска, то есть с прежней "
    "картинкой; прежнего ru_vek.dat.bak больше нет. {restore} вернёт прежнюю картинку, а не архив без "
    "неё."};

const text archive_changed_note = {
    "Note: ru_vek.dat changed after this window read it and before {patcher} read it, in a way that this "
    "window could not see. {patcher} worked on it as it was by then: ru_vek.dat.bak is a "
    "whole copy of that ru_vek.dat, not of the one this window read before its question. Both files are "
    "whole. If neither you nor the game changed ru_vek.dat meanwhile, another program did; keep a copy "
    "of the game's original ru_vek.dat of your own.",
    "Внимание: ru_vek.dat изменился после того, как программа его прочитала, и до того, как его прочитал "
    "{patcher}, причём так, что программа не могла этого заметить. {patcher} работал с ним в том "
    "виде, каким он стал к тому времени: ru_vek.dat.bak — полная копия именно этого ru_vek.dat, а не "
    "того, что программа прочитала перед вопросом. Оба файла целые. Если ru_vek.dat за это время не "
    "меняли ни вы, ни игра, его изменила другая программа; сохраните у себя копию оригинального "
    "ru_vek.dat."};

const text picture_changed_note = {
    "Note: ru.png changed after this window read it and before {patcher} read it, in a way that this "
    "window could not see: the picture now in the game is ru.png as it is now, not as this window read it "
    "before its question.",
    "Внимание: ru.png изменился после того, как программа его прочитала, и до того, как его прочитал "
    "{patcher}, причём так, что программа не могла этого заметить. В игру вставлен ru.png в нынешнем "
    "виде, а не тот, что программа прочитала перед вопросом."};

} // namespace

std::string patch_done_text(const window& w, patch_way way, const disk_after& after)
{
    std::string s = patch_done_text(w, way);
    for (const text* note : {after.backup == backup_after::other_whole ? &archive_changed_note : nullptr,
                             after.picture_as_read ? nullptr : &picture_changed_note})
        if (note != nullptr)
            s.append("\n").append(words(w, *note));
    return s;
}

std::string patch_done_text(const window& w, patch_way way)
{
    switch (way) {
    case patch_way::after_putting_back:
        return words(w, patch_done_after_putting_back);
    case patch_way::on_top:
        return words(w, patch_done_on_top);
    case patch_way::first:
        break;
    }
    return words(w, patch_done_first);
}

namespace {

const text found_now = {"Looking at the folder again shows why:",
                        "Повторная проверка папки показывает, в чём дело:"};

const text nothing_found_now = {
    "Looking at the folder again shows nothing that stops a run now: nothing keeps the files from being "
    "replaced, nothing stands in the way of the temporary files and the disk has room. Memory may have run "
    "short, or another "
    "program, such "
    "as the game, held a file for a moment. Close the game and other programs, then start {self} again.",
    "Повторная проверка папки не нашла ничего, что мешало бы запуску сейчас: файлы можно заменить, "
    "временным файлам ничего не мешает, места на диске хватает. Возможно, не хватило памяти или другая "
    "программа, "
    "например игра, ненадолго заняла файл. Закройте игру и другие программы и запустите {self} снова."};

const text temporary_left = {"{name} ({size}) was left in the folder; the next patch clears it.",
                             "В папке остался {name} ({size}); его уберёт следующая замена картинки."};
const text restore_temporary_left = {
    "{name} ({size}) was left in the folder; it is cleared the next time ru_vek.dat.bak is put back.",
    "В папке остался {name} ({size}); его уберёт следующий возврат ru_vek.dat.bak."};

const text helper_left = {
    "{name} ({size}) was left in the folder by an earlier run; nothing needs it, and you may delete it.",
    "В папке остался {name} ({size}) от прошлого запуска; он больше не нужен, его можно удалить."};

} // namespace

std::string looked_again_text(const window& w, const finding& now, const game_folder& game)
{
    if (now.cause == cause::none)
        return words(w, nothing_found_now);
    return words(w, found_now) + "\n" + cause_text(w, now, game);
}

std::string leftovers_text(const window& w, const std::vector<leftover>& left)
{
    std::string s;
    for (const leftover& l : left) {
        if (!s.empty())
            s += '\n';
        const text& t = l.helper                           ? helper_left
                        : l.name == restore_temporary_name ? restore_temporary_left
                                                           : temporary_left;
        const std::string line = fill(words(w, t), "name", l.name);
        s += fill(line, "size", size_text(w, l.size));
    }
    return s;
}

void tell_leftovers(const window& w, const game_folder& game)
{
    if (const std::string left = leftovers_text(w, temporaries_left(game)); !left.empty())
        tell(w, left);
}

std::string refused_text(const window& w, const disk_after& after, const patch_input& input, patch_way way,
                         const std::string& why)
{
    const bool backup_was_the_archive = backup_beside(input) == backup_beside_archive::same;
    std::string kept;
    bool changed = way == patch_way::after_putting_back;
    switch (after.backup) {
    case backup_after::as_before:
        kept = words(w, backup_kept);
        break;
    case backup_after::copy_of_archive:
        changed = changed || !backup_was_the_archive;
        kept = words(w, backup_was_the_archive ? backup_fresh
                        : input.backup.exists  ? backup_fresh_replaced
                                               : backup_made);
        break;
    case backup_after::missing:
    case backup_after::changed:
    case backup_after::unreadable:
    case backup_after::other_whole:
        break;
    }
    std::string s = fill(words(w, refused), "backup", kept) + "\n" + why;
    if (way == patch_way::after_putting_back)
        s = words(w, only_put_back) + "\n" + s;
    return changed ? s : s + "\n" + words(w, nothing_changed);
}

std::string abnormal_end_text(const window& w, const patcher_end& end)
{
    std::string how;
    if (!end.exited) {
        how = fill(words(w, signal_text), "code", std::to_string(end.code));
    } else if (on_windows && stopped_by_ctrl_c(end)) {
        how = words(w, ctrl_c_text);
    } else {
        char code[16];
        std::snprintf(code, sizeof code, end.code >= 0x10000 ? "0x%08X" : "%u",
                      static_cast<unsigned>(end.code));
        how = fill(words(w, exit_code_text), "code", code);
    }
    return fill(words(w, abnormal), "how", how);
}

const text stopped_before_done = {
    "{patcher} ended without patching ru_vek.dat, though its exit code says that it was done: most likely "
    "it was stopped before it finished (Ctrl+C, or \"End task\" in Task Manager).",
    "{patcher} завершился, не изменив ru_vek.dat, хотя его код выхода означает успех: скорее всего, его "
    "остановили, прежде чем он закончил (Ctrl+C или «Снять задачу» в диспетчере задач)."};

const text claimed_done = {"{patcher} reported that it was done, but the check on disk shows otherwise:",
                           "{patcher} сообщил, что всё готово, но проверка на диске показывает иное:"};
const text could_not_check = {
    "The check on disk could not read every file, so it cannot tell what {patcher} did:",
    "Проверка на диске не смогла прочитать все файлы, поэтому не может сказать, что сделал {patcher}:"};
const text claimed_nothing = {
    "{patcher} reported that it changed nothing, but the check on disk shows otherwise:",
    "{patcher} сообщил, что ничего не менял, но проверка на диске показывает иное:"};

const text changed_meanwhile = {
    "The files changed after this window read them, while the question was on screen or while {patcher} "
    "worked, so the check on disk cannot tell what {patcher} did with the files this window read. On disk "
    "now:",
    "Файлы изменились после того, как программа их прочитала: пока на экране был вопрос или пока работал "
    "{patcher}. Поэтому проверка на диске не может сказать, что {patcher} сделал с прочитанными файлами. "
    "Сейчас на диске:"};

namespace {

const text archive_as_before = {"ru_vek.dat is as it was before this run.",
                                "ru_vek.dat такой же, каким был до запуска."};
const text archive_patched = {
    "ru_vek.dat holds your picture: it is the archive as it was, with ru.png added.",
    "В ru_vek.dat ваша картинка: это прежний архив с добавленным ru.png."};
const text archive_missing = {"ru_vek.dat is gone.", "Файла ru_vek.dat больше нет."};
const text archive_unreadable = {
    "ru_vek.dat could not be read for the check: most likely the game, or another program, holds it "
    "open.",
    "Прочитать ru_vek.dat для проверки не удалось: скорее всего, его держит открытым игра или другая "
    "программа."};
const text archive_changed = {
    "ru_vek.dat is damaged: it is neither as it was nor patched ({now} now; it was {before}, and patched "
    "it would be {patched}).",
    "ru_vek.dat повреждён: он не совпадает ни с прежним, ни с правильно изменённым архивом (сейчас {now}; "
    "было {before}, а после замены должно было стать {patched})."};
const text archive_changed_at_patched_length = {
    "ru_vek.dat is damaged: it is neither as it was nor patched. It is as long as the patched archive "
    "({now}), but its bytes are not the patched archive's.",
    "ru_vek.dat повреждён: он не совпадает ни с прежним, ни с правильно изменённым архивом. Размер у него "
    "такой же, как у изменённого архива ({now}), но содержимое другое."};
const text archive_changed_at_old_length = {
    "ru_vek.dat is damaged: it is neither as it was nor patched. It is as long as it was ({now}), but its "
    "bytes are not those it had.",
    "ru_vek.dat повреждён: он не совпадает ни с прежним, ни с правильно изменённым архивом. Размер у него "
    "прежний ({now}), но содержимое другое."};

const text archive_patched_changed = {
    "ru_vek.dat is whole: it is ru_vek.dat.bak as it is now, with ru.png added.",
    "ru_vek.dat целый: это ru_vek.dat.bak в нынешнем виде с добавленным ru.png."};
const text archive_other_whole = {
    "ru_vek.dat is a whole archive, but neither the one this window read before its question nor that "
    "one with ru.png added.",
    "ru_vek.dat — целый архив, но не тот, что программа прочитала перед вопросом, и не он же с "
    "добавленным ru.png."};

const text backup_as_before = {"ru_vek.dat.bak is as it was before this run.",
                               "ru_vek.dat.bak такой же, каким был до запуска."};
const text backup_copy = {"ru_vek.dat.bak is a whole copy of ru_vek.dat as it was before this run.",
                          "ru_vek.dat.bak — полная копия ru_vek.dat в том виде, каким он был до запуска."};
const text backup_missing = {"There is no ru_vek.dat.bak.", "Файла ru_vek.dat.bak нет."};
const text backup_unreadable = {
    "ru_vek.dat.bak could not be read for the check: another program may hold it open.",
    "Прочитать ru_vek.dat.bak для проверки не удалось: возможно, его держит открытым другая программа."};

const text backup_other_whole = {
    "ru_vek.dat.bak is a whole archive, but neither a copy of ru_vek.dat as this window read it nor the "
    "ru_vek.dat.bak that was here.",
    "ru_vek.dat.bak — целый архив, но не копия ru_vek.dat в том виде, в каком программа его прочитала, "
    "и не прежний ru_vek.dat.bak."};

const text advice_check_again = {
    "Close the game and other programs, then start {self} again: it reads the files again and says what "
    "they are before it changes anything.",
    "Закройте игру и другие программы и запустите {self} снова: программа заново прочитает файлы и "
    "скажет, что с ними, прежде чем что-либо менять."};
const text backup_changed = {"ru_vek.dat.bak is not a whole copy of ru_vek.dat as it was.",
                             "ru_vek.dat.bak — не полная копия прежнего ru_vek.dat."};

const text files_as_they_were = {"The files are as they were, so nothing needs to be put back.",
                                 "Файлы остались прежними, так что возвращать ничего не нужно."};
const text nothing_to_undo = {"Nothing needs to be put back.", "Возвращать ничего не нужно."};
const text start_again_let_finish = {
    "Start {self} again, and this time let {patcher} finish.",
    "Запустите {self} ещё раз и на этот раз дождитесь, пока {patcher} закончит работу."};
const text start_again_or_extract = {
    "Start {self} again. If this happens once more, {patcher} may be damaged: extract it again from "
    "{download} and put it in the game folder.",
    "Запустите {self} ещё раз. Если это повторится, возможно, {patcher} повреждён: снова извлеките его "
    "из {download} в папку игры."};

const text advice_patched = {
    "The game should show your picture. If it does not start, start {restore}.",
    "Игра должна показывать вашу картинку. Если она не запускается, запустите {restore}."};

const text advice_patched_no_copy = {
    "The game should show your picture, but no whole copy of the archive as it was is kept here. Keep a "
    "copy of the game's original ru_vek.dat of your own.",
    "Игра должна показывать вашу картинку, но целой копии прежнего архива здесь нет. Сохраните у себя "
    "копию оригинального ru_vek.dat."};

const text advice_restore = {
    "Do not start the game with this ru_vek.dat. Start {restore} to put ru_vek.dat.bak back, then start "
    "{run} again.",
    "Не запускайте игру с этим ru_vek.dat. Запустите {restore}, чтобы вернуть ru_vek.dat.bak, а затем "
    "снова запустите {run}."};

const text advice_no_copy = {
    "Do not start the game with this ru_vek.dat. No whole copy of it is left here, so put back your own "
    "copy of ru_vek.dat, or reinstall the game.",
    "Не запускайте игру с этим ru_vek.dat. Целой копии здесь не осталось, поэтому верните свою копию "
    "ru_vek.dat или переустановите игру."};

const text advice_restore_missing = {
    "Start {restore} to put ru_vek.dat.bak back as ru_vek.dat, then start {run} again.",
    "Запустите {restore}, чтобы вернуть ru_vek.dat.bak на место ru_vek.dat, а затем снова запустите {run}."};

const text advice_no_copy_missing = {
    "No whole copy of ru_vek.dat is left here, so put back your own copy of ru_vek.dat, or reinstall the "
    "game.",
    "Целой копии ru_vek.dat здесь не осталось, поэтому верните свою копию ru_vek.dat или переустановите "
    "игру."};

// A damaged archive of the length it had, or of the patched length, is told
// so in words: beside its figures alone, it would read as if it were whole.
const text& archive_line(const disk_after& after, const patch_input& input)
{
    switch (after.archive) {
    case archive_after::as_before:
        return archive_as_before;
    case archive_after::patched:
        return archive_patched;
    case archive_after::missing:
        return archive_missing;
    case archive_after::unreadable:
        return archive_unreadable;
    case archive_after::patched_changed:
        return archive_patched_changed;
    case archive_after::other_whole:
        return archive_other_whole;
    case archive_after::changed:
        break;
    }
    if (after.archive_length == input.archive.length + input.picture.length)
        return archive_changed_at_patched_length;
    return after.archive_length == input.archive.length ? archive_changed_at_old_length : archive_changed;
}

const text& backup_line(backup_after backup)
{
    switch (backup) {
    case backup_after::as_before:
        return backup_as_before;
    case backup_after::copy_of_archive:
        return backup_copy;
    case backup_after::missing:
        return backup_missing;
    case backup_after::unreadable:
        return backup_unreadable;
    case backup_after::other_whole:
        return backup_other_whole;
    case backup_after::changed:
        break;
    }
    return backup_changed;
}

// The archive is as it was: said of both files only where the backup holds
// what it held (or there was none and is none), and it was not put back
// first. A patcher stopped by the player is run again to its end; one that
// ended so on its own may be damaged.
std::string nothing_to_undo_text(const window& w, const disk_after& after, const patch_input& input,
                                 patch_way way, const patcher_end& end)
{
    const bool backup_as_it_was = after.backup == backup_after::as_before ||
                                  (after.backup == backup_after::missing && !input.backup.exists) ||
                                  (after.backup == backup_after::copy_of_archive &&
                                   backup_beside(input) == backup_beside_archive::same);
    const bool as_they_were = way != patch_way::after_putting_back && backup_as_it_was;
    std::string s = words(w, as_they_were ? files_as_they_were : nothing_to_undo) + " ";
    if (stopped_by_ctrl_c(end))
        return s + words(w, start_again_let_finish);
    return s + with_download(w, start_again_or_extract);
}

const text& advice(const disk_after& after)
{
    const bool copy_kept = after.backup == backup_after::copy_of_archive ||
                           after.backup == backup_after::as_before ||
                           after.backup == backup_after::other_whole;
    if (after.archive == archive_after::unreadable || after.backup == backup_after::unreadable)
        return advice_check_again;
    if (after.archive == archive_after::patched || after.archive == archive_after::patched_changed)
        return after.backup == backup_after::copy_of_archive || after.backup == backup_after::other_whole
                   ? advice_patched
                   : advice_patched_no_copy;
    // A whole archive that is not what was read is no reason to put
    // anything back: the files are read again first.
    if (after.archive == archive_after::other_whole)
        return advice_check_again;
    if (after.archive == archive_after::missing)
        return copy_kept ? advice_restore_missing : advice_no_copy_missing;
    return copy_kept ? advice_restore : advice_no_copy;
}

} // namespace

// Exact counts, as a file cut short by a few bytes must not look whole.
std::string disk_text(const window& w, const disk_after& after, const patch_input& input, patch_way way,
                      const patcher_end& end)
{
    // Once the backup was put back first, the archive the run read is the
    // backup itself: a copy of it is the backup as it was.
    const backup_after backup =
        way == patch_way::after_putting_back && after.backup == backup_after::copy_of_archive
            ? backup_after::as_before
            : after.backup;
    std::string s = words(w, archive_line(after, input));
    s = fill(s, "now", count_text(w, after.archive_length, byte_noun));
    s = fill(s, "before", count_text(w, input.archive.length, byte_noun));
    s = fill(s, "patched", count_text(w, input.archive.length + input.picture.length, byte_noun));
    s.append("\n").append(words(w, backup_line(backup))).append("\n");
    if (after.archive == archive_after::as_before && after.backup != backup_after::unreadable)
        return s + nothing_to_undo_text(w, after, input, way, end);
    return s + words(w, advice(after));
}

// ---- restore_archive --------------------------------------------------------

const text already_the_backup = {
    "ru_vek.dat is already the same as ru_vek.dat.bak: there is nothing to put back.",
    "ru_vek.dat и так совпадает с ru_vek.dat.bak — возвращать нечего."};

namespace {

const text intro = {"This puts ru_vek.dat.bak back as ru_vek.dat. ru_vek.dat.bak itself is kept.",
                    "Программа вернёт ru_vek.dat.bak на место ru_vek.dat. Сам ru_vek.dat.bak останется."};

const text patch_of_backup = {
    "ru_vek.dat is ru_vek.dat.bak with a picture added: putting the backup back takes that picture out "
    "of the game.",
    "ru_vek.dat — это ru_vek.dat.bak с добавленной картинкой: если вернуть ru_vek.dat.bak на место, из "
    "игры пропадёт только эта картинка."};

const text cut_archive = {
    "ru_vek.dat is damaged: it is cut short, and its entry for STG_Player01.png points past its end. "
    "Putting ru_vek.dat.bak back mends it.",
    "ru_vek.dat повреждён: он обрезан, и запись о STG_Player01.png указывает за его конец. Если вернуть "
    "ru_vek.dat.bak, архив снова станет целым."};

const text other_archive = {
    "Note: ru_vek.dat is not ru_vek.dat.bak with a picture added. It may hold other changes or be "
    "another version of the archive; putting the backup back replaces it all the same. Keep a copy of "
    "ru_vek.dat first if you may need it.",
    "Внимание: ru_vek.dat — не ru_vek.dat.bak с добавленной картинкой. Возможно, в нём другие изменения "
    "или это другая версия архива; при возврате он всё равно будет заменён. Если он может понадобиться, "
    "сначала сохраните его копию."};

const text archive_made_again = {"There is no ru_vek.dat here: it will be made from ru_vek.dat.bak.",
                                 "Файла ru_vek.dat здесь нет: он будет создан заново из ru_vek.dat.bak."};

const text& what_it_replaces(archive_beside_backup archive)
{
    switch (archive) {
    case archive_beside_backup::missing:
        return archive_made_again;
    case archive_beside_backup::patch_of_backup:
        return patch_of_backup;
    case archive_beside_backup::cut:
        return cut_archive;
    case archive_beside_backup::same:
    case archive_beside_backup::other:
        break;
    }
    return other_archive;
}

} // namespace

std::string restore_intro(const window& w, archive_beside_backup archive)
{
    return words(w, intro) + "\n" + words(w, what_it_replaces(archive));
}

const text restore_question = {
    "Close the game first.\n"
    "Type 1 and press Enter to put ru_vek.dat.bak back; press Enter alone to cancel: ",
    "Сначала закройте игру.\n"
    "Чтобы вернуть ru_vek.dat.bak, введите 1 и нажмите Enter; чтобы отменить, просто нажмите Enter: "};

const text restore_done = {
    "Done: ru_vek.dat is ru_vek.dat.bak again (checked on disk). ru_vek.dat.bak is kept.",
    "Готово: ru_vek.dat снова совпадает с ru_vek.dat.bak (проверено на диске). "
    "ru_vek.dat.bak сохранён."};

// ---- The window -------------------------------------------------------------

std::string seconds_text(const window& w, unsigned seconds)
{
    // The status line blanks whatever a longer text left behind it.
    return "  " + count_text(w, seconds, second_noun);
}

const text press_enter_to_close = {"\nPress Enter to close.", "\nНажмите Enter, чтобы закрыть окно."};
const text output_lost = {
    "{self}: not all of its messages could be written (the disk may be full, or the program reading them "
    "has closed). Its exit status still tells what became of the files.",
    "{self}: вывести все сообщения не удалось (возможно, диск переполнен или читавшая их программа уже "
    "закрылась). Что стало с файлами, по-прежнему показывает код завершения."};
