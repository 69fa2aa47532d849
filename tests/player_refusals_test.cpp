// What stops the window or restore before anything is written: each cause
// in its own words, with every file left as it was; the temporary names the
// programs need, found holding a folder or a link; the reasons the window
// sees before its question and the patcher's refusals it foresees; and the
// entry known by its shape, not by the first match of its name.
#include "player_harness.hpp"

#include "case_name.hpp"
#include "disk.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- What stops a run before anything is written --------------------------

enum class place { game_folder, zip_folder, temporary_folder, small_disk };
// held_archive: the game reads it and shares only reading (Windows);
// written_archive: the game holds it open for writing, and under wine shares
// reading, writing and deletion, so that only a test that keeps writers out
// sees it.
enum class needs { nothing, windows_zip, held_archive, written_archive, player_account };

struct refusal {
    const char* what;
    // All that the window says of this cause before "Nothing was changed.",
    // unwrapped, with {folder} where the game folder is named.
    std::string english, russian;
    std::function<void(const fs::path& folder, const sample_folder& s)> set_up;
    place where = place::game_folder;
    needs need = needs::nothing;
    with beside = with::stand_in;
};

// The sample patched once, then changed by what would change it.
std::function<void(const fs::path&, const sample_folder&)>
patched_then(const std::function<void(bytes& archive, bytes& png, const sample_folder& s)>& change)
{
    return [=](const fs::path& f, const sample_folder& s) {
        bytes archive = patched(s.original.content, s.name_at, s.replacement), png = s.replacement;
        change(archive, png, s);
        lay_out(f, archive, png);
        write_bytes(f / "ru_vek.dat.bak", s.original.content);
    };
}

// What the window says of the causes that need the same words in both
// programs' tables; {self} is the program that refuses.
const std::string read_only_english =
    windows
        ? "ru_vek.dat is marked read-only, so it cannot be changed. Right-click it, choose \"Properties\", "
          "clear \"Read-only\", click \"OK\", then start {self} again."
        : "ru_vek.dat is read-only, so it cannot be changed. Make it writable (chmod u+w ru_vek.dat), then "
          "start {self} again.";
const std::string read_only_russian =
    windows
        ? "У файла ru_vek.dat стоит атрибут «Только чтение», поэтому изменить его нельзя. Щёлкните файл "
          "правой кнопкой мыши, выберите «Свойства», снимите флажок «Только чтение», нажмите «ОК» и "
          "запустите {self} снова."
        : "Файл ru_vek.dat доступен только для чтения, поэтому изменить его нельзя. Разрешите запись в него "
          "(chmod u+w ru_vek.dat) и запустите {self} снова.";
const std::string no_rights_english =
    windows
        ? "This account may not change files in this folder:\n  {folder}\n"
          "That is usual under C:\\Program Files when the program is not run as administrator. Either copy "
          "the whole game folder to a folder of your own, such as C:\\Games, and use the copy from then on; "
          "or right-click {self} and choose \"Run as administrator\"."
        : "You may not change files in this folder:\n  {folder}\n"
          "Ask its owner for write access, or copy the game to a folder of your own and use the copy from "
          "then on.";
const std::string no_rights_russian =
    windows
        ? "У этой учётной записи нет прав на изменение файлов в папке:\n  {folder}\n"
          "Так обычно бывает в C:\\Program Files, если программа запущена не от имени администратора. Либо "
          "скопируйте всю папку игры в свою папку, например в C:\\Games, и дальше пользуйтесь копией, либо "
          "щёлкните по "
          "{self} правой кнопкой мыши и выберите «Запуск от имени администратора»."
        : "У вас нет прав на изменение файлов в папке:\n  {folder}\n"
          "Попросите владельца дать вам право записи или скопируйте игру в свою папку и дальше пользуйтесь "
          "копией.";

std::string temporary_blocked_english(const std::string& name)
{
    return name +
           " in this folder is not an ordinary file (it may be a pipe or a device), so it cannot be cleared "
           "away. The programs need that name for a temporary file. Move " +
           name + " out of the game folder or delete it, then start {self} again.";
}

std::string temporary_blocked_russian(const std::string& name)
{
    return name +
           " в этой папке — не обычный файл (возможно, канал или устройство), поэтому убрать его не "
           "получится, а это имя нужно программе для временного файла. Переместите " +
           name + " из папки игры или удалите его и запустите {self} снова.";
}

std::string temporary_folder_english(const std::string& name)
{
    return name +
           " in this folder is a folder, not a file. The programs need that name for a temporary file, and "
           "they never "
           "remove a folder. Move " +
           name +
           " out of the game folder, or delete it if you do not need what it holds, then start {self} "
           "again.";
}

std::string temporary_folder_russian(const std::string& name)
{
    return name +
           " в этой папке — не файл, а папка. Это имя нужно программе для временного файла, а папки она "
           "никогда не "
           "удаляет. Переместите " +
           name + " из папки игры или, если её содержимое вам не нужно, удалите её и запустите {self} снова.";
}

std::string folder_not_file_english(const std::string& name)
{
    return name +
           " in this folder is a folder, not a file, so it cannot be read. Rename it or move it out of "
           "the game folder, then start {self} again.";
}

std::string folder_not_file_russian(const std::string& name)
{
    return name + " в этой папке — не файл, а папка, поэтому прочитать её нельзя. Переименуйте её или "
                  "переместите из папки игры и запустите {self} снова.";
}

std::string special_file_english(const std::string& name)
{
    return name +
           " in this folder is not an ordinary file (it may be a pipe or a device), so it is not read. "
           "Put the real " +
           name + " in its place, then start {self} again.";
}

std::string special_file_russian(const std::string& name)
{
    return name +
           " в этой папке — не обычный файл (возможно, канал или устройство), поэтому программа его не "
           "читает. Положите на его место настоящий " +
           name + " и запустите {self} снова.";
}

std::string read_denied_english(const std::string& name)
{
    return windows
               ? "This account may not read " + name + ": the permissions of " + name +
                     " do not allow it. Either right-click {self} and choose \"Run as administrator\"; or "
                     "ask an administrator of this computer to let this account read " +
                     name + " (in its \"Properties\", on the \"Security\" tab)."
               : "You may not read " + name +
                     ": its owner or its permissions do not let you. Ask its owner to let you read it "
                     "(chmod a+r " +
                     name + "), then start {self} again.";
}

std::string read_denied_russian(const std::string& name)
{
    return windows
               ? "У этой учётной записи нет прав на чтение " + name +
                     ": этого не позволяют разрешения самого " + name +
                     ". Либо щёлкните по {self} правой кнопкой мыши и выберите «Запуск от имени "
                     "администратора», либо попросите администратора этого компьютера разрешить вашей "
                     "учётной записи чтение " +
                     name + " (в окне «Свойства» файла, на вкладке «Безопасность»)."
               : "У вас нет прав на чтение " + name +
                     ": читать его вам не позволяют владелец файла или права доступа. Попросите владельца "
                     "разрешить вам чтение (chmod a+r " +
                     name + ") и запустите {self} снова.";
}

// The sample, with the file named made unreadable to all but root.
std::function<void(const fs::path&, const sample_folder&)> unreadable_for_others(const std::string& name,
                                                                                 bool with_backup)
{
    return [=](const fs::path& f, const sample_folder& s) {
        if (with_backup) {
            lay_out(f, patched(s.original.content, s.name_at, s.replacement), s.replacement);
            write_bytes(f / "ru_vek.dat.bak", s.original.content);
        } else {
            lay_sample(f, s);
        }
        fs::permissions(f / name, fs::perms::none);
    };
}

const std::string put_files_english = "\nPut all the files that came with this program into the game folder, "
                                      "the folder that holds ru_vek.dat, and start {self} from there.";
const std::string put_files_russian = "\nСкопируйте все файлы из скачанного zip-файла в папку игры — ту, где "
                                      "лежит ru_vek.dat, — и запустите {self} оттуда.";
const std::string paint_english =
    windows ? "open it in Paint and save it as a PNG picture named ru.png, then start {run} again."
            : "open it in an image editor and save it as a PNG picture named ru.png, then start {run} again.";
const std::string paint_russian =
    windows
        ? "откройте её в Paint и сохраните в формате PNG под именем ru.png, затем запустите {run} ещё раз."
        : "откройте её в графическом редакторе и сохраните в формате PNG под именем ru.png, затем запустите "
          "{run} ещё раз.";

std::vector<refusal> run_refusals()
{
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
    const auto no_write = [](const fs::path& f, const sample_folder& s) {
        lay_sample(f, s);
        fs::permissions(f / "ru_vek.dat",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    const auto without_backup = [](const std::function<void(const fs::path&, const sample_folder&)>& lay) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay(f, s);
            fs::remove(f / "ru_vek.dat.bak");
        };
    };
    const std::string cut_english =
        "ru_vek.dat is damaged: it is cut short, and its entry for STG_Player01.png "
        "points past its end. An earlier run may have been stopped part way.\n";
    const std::string cut_russian =
        "Файл ru_vek.dat повреждён: он обрезан, и запись о STG_Player01.png указывает за "
        "его конец. Возможно, прошлый запуск прервали на полпути.\n";
    const auto cut_short = patched_then(
        [](bytes& archive, bytes&, const sample_folder&) { archive.resize(archive.size() - 5); });
    return {
        {"patcher not beside it", "{patcher} is not in the same folder as this program." + put_files_english,
         "Рядом с этой программой нет {patcher}." + put_files_russian, lay_sample, place::game_folder,
         needs::nothing, with::nothing},
        {"started inside the zip",
         "This program was started from inside the zip file. Windows then runs it from a temporary copy, "
         "where "
         "it cannot reach your game.\nExtract the zip file first: right-click it, choose \"Extract All...\" "
         "and "
         "extract it into the game folder, the folder that holds ru_vek.dat. Then start {self} from there.",
         "Программа запущена прямо из zip-файла. В этом случае Windows запускает её из временной копии, "
         "откуда "
         "до игры не добраться.\nСначала распакуйте zip-файл: щёлкните по нему правой кнопкой мыши, выберите "
         "«Извлечь все...» и укажите папку игры — ту, где лежит ru_vek.dat. Затем запустите {self} оттуда.",
         lay_sample, place::zip_folder, needs::windows_zip},
        {"started from a temporary folder",
         "This program was started from a temporary folder:\n  {folder}\nFiles there can vanish at any time, "
         "and a game is seldom installed there." +
             put_files_english,
         "Программа запущена из временной папки:\n  {folder}\nФайлы оттуда могут исчезнуть в любой момент, "
         "да и игры туда обычно не устанавливают." +
             put_files_russian,
         lay_sample, place::temporary_folder},
        {"no archive",
         "There is no ru_vek.dat in this folder, so it is not the game folder:\n  {folder}" +
             put_files_english,
         "В этой папке нет ru_vek.dat, значит, это не папка игры:\n  {folder}" + put_files_russian,
         [](const fs::path& f, const sample_folder& s) { write_bytes(f / "ru.png", s.replacement); }},
        {"no picture",
         "There is no ru.png in this folder. Put your picture here, named ru.png, then start {run} again.",
         "В этой папке нет ru.png. Положите сюда свою картинку под именем ru.png и запустите {run} ещё раз.",
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
         }},
        {"picture named ru.png.png",
         windows
             ? "Your picture is named ru.png.png: Windows hid its extension .png, and it was typed once "
               "more. "
               "Rename it to ru.png if Explorer shows file name extensions, or to just ru if it hides them, "
               "then start {run} again."
             : "Your picture is named ru.png.png. Rename it to ru.png, then start {run} again.",
         windows
             ? "Ваша картинка называется ru.png.png: Windows скрыла расширение .png, и его набрали ещё раз. "
               "Переименуйте файл: если Проводник показывает расширения — в ru.png, если скрывает — просто "
               "в ru. Затем снова запустите {run}."
             : "Ваша картинка называется ru.png.png. Переименуйте её в ru.png и запустите {run} ещё раз.",
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             write_bytes(f / "ru.png.png", s.replacement);
         }},
        {"picture saved as ru.jpg",
         "Your picture is ru.jpg, not a PNG picture named ru.png. Renaming it is not enough: " +
             paint_english,
         "Ваша картинка — ru.jpg, а нужна картинка PNG под именем ru.png. Одного переименования мало: " +
             paint_russian,
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             write_bytes(f / "ru.jpg", literal("\xff\xd8\xff\xe0\0\x10JFIF\0"));
         }},
        {"empty picture",
         "ru.png is empty (0 bytes). Save your picture here as ru.png once more, then start {run} again.",
         "Файл ru.png пустой (0 байт). Положите картинку сюда ещё раз под именем ru.png и запустите {run} "
         "снова.",
         [](const fs::path& f, const sample_folder& s) { lay_out(f, s.original.content, {}); }},
        {"picture that is not a PNG",
         "ru.png is named like a PNG picture, but the file is in another format.\nRenaming a picture does "
         "not "
         "change its format: " +
             paint_english,
         "Файл ru.png называется как картинка PNG, но сам он в другом формате.\nОт переименования формат "
         "картинки не меняется: " +
             paint_russian,
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, s.original.content, literal("\xff\xd8\xff\xe0\0\x10JFIF\0 renamed"));
         }},
        // Sparse files, each figure told apart from the limit.
        {"archive of 2 GiB or more",
         "ru_vek.dat is 2.5 GB, and {patcher} cannot patch an archive of 2 GB or more.",
         "ru_vek.dat занимает 2,5 ГБ, а {patcher} не может изменить архив размером 2 ГБ и больше.",
         [=](const fs::path& f, const sample_folder& s) {
             make_sparse(f / "ru_vek.dat", s.original.content, gib * 5 / 2);
             write_bytes(f / "ru.png", s.replacement);
         }},
        {"picture of 2 GiB or more",
         "ru.png is 3 GB, and {patcher} cannot add a picture of 2 GB or more. Use a smaller picture.",
         "ru.png занимает 3 ГБ, а {patcher} не может добавить картинку размером 2 ГБ и больше. Возьмите "
         "картинку поменьше.",
         [=](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             make_sparse(f / "ru.png", s.replacement, gib * 3);
         }},
        {"both together 2 GiB",
         "ru_vek.dat (1.5 GB) and ru.png (512 MB) are 2 GB together, so the patched archive would reach "
         "2 GB, and {patcher} cannot write an archive that large. Use a smaller picture.",
         "ru_vek.dat (1,5 ГБ) и ru.png (512 МБ) вместе занимают 2 ГБ, так что изменённый архив достиг бы "
         "2 ГБ, а такой большой архив {patcher} записать не может. Возьмите картинку поменьше.",
         [=](const fs::path& f, const sample_folder& s) {
             make_sparse(f / "ru_vek.dat", s.original.content, gib / 2 * 3);
             make_sparse(f / "ru.png", s.replacement, gib / 2 + 1);
         }},
        {"no member of that name",
         "ru_vek.dat holds no STG_Player01.png, so it is not the game archive this program is made for. "
         "Check "
         "that this is the game's own ru_vek.dat.",
         "В ru_vek.dat нет STG_Player01.png — это не тот архив игры, для которого сделана программа. "
         "Проверьте, что это оригинальный ru_vek.dat игры.",
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, make_archive({{"STG_Player02.png", to_bytes("x")}}).content, s.replacement);
         }},
        {"archive cut short by a stopped run",
         cut_english + "ru_vek.dat.bak is here. Start {restore} to put it back, then start {run} again.",
         cut_russian + "Рядом лежит ru_vek.dat.bak. Запустите {restore}, чтобы вернуть его, а затем снова "
                       "запустите {run}.",
         cut_short},
        {"archive cut short, no backup",
         cut_english +
             "There is no ru_vek.dat.bak here, so put back your own copy of ru_vek.dat, or reinstall "
             "the game.",
         cut_russian + "Файла ru_vek.dat.bak здесь нет, поэтому верните свою копию ru_vek.dat или "
                       "переустановите игру.",
         without_backup(cut_short)},
        {"patched archive unlike its backup",
         "ru_vek.dat looks as if it had been patched before, but it does not match ru_vek.dat.bak. One of "
         "the two is damaged, or ru_vek.dat.bak comes from another copy of the game. Patching now would "
         "replace ru_vek.dat.bak, "
         "perhaps your only original, so nothing is done. Keep both files. If ru_vek.dat.bak is this game's "
         "original, start {restore} to put it back; otherwise put back your own copy of ru_vek.dat, or "
         "reinstall the game.",
         "ru_vek.dat выглядит так, будто его уже изменяли, но он не совпадает с ru_vek.dat.bak. Один из них "
         "повреждён, или "
         "ru_vek.dat.bak взят из другой копии игры. Если сейчас вставить картинку, ru_vek.dat.bak будет "
         "перезаписан, а это, возможно, ваш единственный оригинал, поэтому программа ничего не делает. "
         "Сохраните оба файла. Если ru_vek.dat.bak — оригинал этой игры, запустите {restore}, чтобы вернуть "
         "его; если нет, верните свою копию ru_vek.dat или переустановите игру.",
         patched_then([](bytes& archive, bytes&, const sample_folder&) { archive[1] ^= 0x20; })},
        {"patched before with another picture of its size",
         "ru_vek.dat was patched before with a picture of the same file size as ru.png (34 bytes), but its "
         "end does not hold ru.png. Either it holds another picture of that file size, or its end is "
         "damaged.\nStart {restore} to put "
         "ru_vek.dat.bak back, then start {run} again.",
         "В ru_vek.dat уже вставлена картинка того же объёма, что и ru.png (34 байта), но в конце архива "
         "лежит не ru.png. Либо это другая картинка того же объёма, либо конец архива повреждён.\nЗапустите "
         "{restore}, чтобы "
         "вернуть ru_vek.dat.bak на место, а затем снова запустите {run}.",
         patched_then([](bytes&, bytes& png, const sample_folder&) { png.back() ^= 0x01; })},
        {"read-only archive", read_only_english, read_only_russian, no_write},
        {"archive held by the game", held_english, held_russian, lay_sample, place::game_folder,
         needs::held_archive},
        {"archive open for writing in the game", held_english, held_russian, lay_sample, place::game_folder,
         needs::written_archive},
        {"folder the account may not write", no_rights_english, no_rights_russian, lay_sample,
         place::game_folder, needs::player_account},
        {"archive the account may not read", read_denied_english("ru_vek.dat"),
         read_denied_russian("ru_vek.dat"), unreadable_for_others("ru_vek.dat", false), place::game_folder,
         needs::player_account},
        {"picture the account may not read", read_denied_english("ru.png"), read_denied_russian("ru.png"),
         unreadable_for_others("ru.png", false), place::game_folder, needs::player_account},
        {"backup the account may not read", read_denied_english("ru_vek.dat.bak"),
         read_denied_russian("ru_vek.dat.bak"), unreadable_for_others("ru_vek.dat.bak", true),
         place::game_folder, needs::player_account},
        {"disk without room", no_space_english, no_space_russian, lay_sample, place::small_disk},
        {"picture that is a folder", folder_not_file_english("ru.png"), folder_not_file_russian("ru.png"),
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat", s.original.content);
             fs::create_directory(f / "ru.png");
         }},
        {"archive that is a FIFO", special_file_english("ru_vek.dat"), special_file_russian("ru_vek.dat"),
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru.png", s.replacement);
             ASSERT_EQ(mkfifo((f / "ru_vek.dat").c_str(), 0644), 0);
         }},
        {"backup that is a folder", folder_not_file_english("ru_vek.dat.bak"),
         folder_not_file_russian("ru_vek.dat.bak"),
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.bak");
         }},
        {"backup of 2 GiB",
         "ru_vek.dat.bak here is 2 GB, and {patcher} cannot read a file of 2 GB or more, nor does it replace "
         "a backup it cannot read. Move ru_vek.dat.bak to another folder (keep it if it may be your "
         "original), "
         "then start {self} again.",
         "ru_vek.dat.bak здесь занимает 2 ГБ. Файл размером 2 ГБ и больше {patcher} прочитать не может, а "
         "копию, которую не смог прочитать, заменять не станет. Переместите ru_vek.dat.bak в другую папку "
         "(сохраните его, если это может быть оригинал) и запустите {self} снова.",
         [=](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             make_sparse(f / "ru_vek.dat.bak", s.original.content, 2 * gib);
         }},
        {"no archive beside a whole backup",
         "There is no ru_vek.dat in this folder, but ru_vek.dat.bak here is a whole game archive. Start "
         "{restore} to put it back as ru_vek.dat, then start {run} again.",
         "В этой папке нет ru_vek.dat, но лежащий здесь ru_vek.dat.bak — целый архив игры. Запустите "
         "{restore}, чтобы вернуть его на место ru_vek.dat, а затем снова запустите {run}.",
         [](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru.png", s.replacement);
             write_bytes(f / "ru_vek.dat.bak", s.original.content);
         }},
        {"empty archive beside a whole backup",
         "ru_vek.dat is empty (0 bytes), but ru_vek.dat.bak here is a whole game archive. Start {restore} to "
         "put it back in place of ru_vek.dat, then start {run} again.",
         "Файл ru_vek.dat пустой (0 байт), но лежащий здесь ru_vek.dat.bak — целый архив игры. Запустите "
         "{restore}, чтобы вернуть его на место ru_vek.dat, а затем снова "
         "запустите {run}.",
         [](const fs::path& f, const sample_folder& s) {
             lay_out(f, {}, s.replacement);
             write_bytes(f / "ru_vek.dat.bak", s.original.content);
         }},
        {"folder under the archive's temporary name", temporary_folder_english("ru_vek.dat.tmp"),
         temporary_folder_russian("ru_vek.dat.tmp"),
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.tmp");
         }},
        {"FIFO under the backup's temporary name", temporary_blocked_english("ru_vek.dat.bak.tmp"),
         temporary_blocked_russian("ru_vek.dat.bak.tmp"),
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             ASSERT_EQ(mkfifo((f / "ru_vek.dat.bak.tmp").c_str(), 0644), 0);
         }},
    };
}

struct language_case {
    refusal c;
    bool russian;
};

void PrintTo(const language_case& c, std::ostream* os)
{
    *os << c.c.what << (c.russian ? " (Russian)" : "");
}

std::vector<language_case> in_both_languages(const std::vector<refusal>& cases)
{
    std::vector<language_case> all;
    for (bool russian : {false, true})
        for (const refusal& c : cases)
            all.push_back({c, russian});
    return all;
}

std::string case_label(const testing::TestParamInfo<language_case>& p)
{
    return case_name(p.param.c.what) + (p.param.russian ? "_ru" : "_en");
}

class refusals : public player, public testing::WithParamInterface<language_case> {
  protected:
    std::unique_ptr<small_disk> disk;
    fs::path outside; // a folder of wine's own, removed at the end

    void TearDown() override
    {
        std::error_code ignored;
        if (!outside.empty())
            fs::remove_all(outside, ignored);
    }

    // The folder the programs are unpacked in, beside the patcher, its
    // stand-in or neither, or empty with the reason to skip in *why.
    fs::path folder_for(const refusal& c, with beside, std::string* why)
    {
        if (c.need == needs::windows_zip && !windows)
            *why = "Linux has no zip that a program runs from";
        if (c.need == needs::held_archive && !windows)
            *why = "Linux has no share modes: a game that only reads its archive neither stops a run nor "
                   "can change the backup";
        if (c.need == needs::player_account && !player_account::get().ready())
            *why = player_account::get().why_not();
        if (!why->empty())
            return {};
        switch (c.where) {
        case place::zip_folder:
            return dir / ("archive_patcher-" PROJECT_VERSION "-win32.zip");
        case place::temporary_folder:
            if (!windows)
                return player_temp / "unpacked";
            outside = wine_temp() / ("unpacked " + dir.path().filename().string());
            return outside;
        case place::small_disk:
            return mount_small_disk(beside, why);
        default:
            return game;
        }
    }

    // Starts program in a folder laid out for this case, answering with
    // answers: it must end with 1, change nothing, and say this case's text
    // with its names and figures filled in, then that nothing was changed,
    // and not a word more.
    void expect_refused(const std::string& program, const std::string& answers, bool stand_in_beside)
    {
        const auto& [c, russian] = GetParam();
        std::string why;
        const with beside = stand_in_beside ? c.beside : with::patcher;
        const fs::path folder = folder_for(c, beside, &why);
        if (folder.empty())
            GTEST_SKIP() << why;
        fs::create_directories(folder);
        unpack(folder, beside);
        c.set_up(folder, *this);
        const std::vector<std::string> before = snapshot(folder);
        std::string expected = with_names(russian ? c.russian : c.english, program);
        expected = replaced(expected, "{folder}", shown_folder(folder));
        if (c.where == place::small_disk)
            expected = with_space_figures(expected, program, folder, russian);
        expected += russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n";
        std::unique_ptr<held_file> game_running;
        if (c.need == needs::held_archive || c.need == needs::written_archive) {
            game_running = std::make_unique<held_file>(folder, "ru_vek.dat",
                                                       c.need == needs::written_archive ? game_hold::writing
                                                                                        : game_hold::reading);
            ASSERT_TRUE(game_running->holding());
        }
        how h;
        h.russian = russian;
        h.answers = answers;
        h.as_player = c.need == needs::player_account;
        const run_result r = start(folder, program, h);
        // Looked at before the game lets the archive go: a game that holds it
        // for writing writes into it then, as it may.
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
        game_running.reset();

        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(is_wrapped(expected, r.output));
    }

    // The folder as the program finds its own: a Windows path under wine.
    static std::string shown_folder(const fs::path& folder)
    {
        if (!windows)
            return folder.string();
        std::vector<std::string> words = launcher_words();
        words.insert(words.end(), {"winepath", "-w", folder.string()});
        return first_line(run_in("/", words).output);
    }

    // The space a run needs, beside what the disk has free: for a patch a
    // second whole archive, the picture appended, written beside the first,
    // and the backup as a copy where the window cannot tell that the disk
    // takes links (under wine it never can); for a
    // restore the backup's copy; and a margin of 1 MiB. All of it is over a
    // kilobyte, as the window writes such sizes.
    static std::string with_space_figures(const std::string& text, const std::string& program,
                                          const fs::path& folder, bool russian)
    {
        const std::uintmax_t a = fs::file_size(folder / "ru_vek.dat");
        const std::uintmax_t needed =
            (program == run_program ? (windows ? 2 * a : a) + fs::file_size(folder / "ru.png")
                                    : fs::file_size(folder / "ru_vek.dat.bak")) +
            (1u << 20);
        const std::uintmax_t available = fs::space(folder).available;
        const auto shown = [=](std::uintmax_t size) {
            const bool mib = static_cast<double>(size) / 1024 >= 999.95; // as 1000 KB would round
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.1f",
                          static_cast<double>(size) / (mib ? 1 << 20 : 1 << 10));
            std::string s = figure;
            if (s.size() > 2 && s.substr(s.size() - 2) == ".0")
                s.resize(s.size() - 2);
            if (russian)
                s = replaced(s, ".", ",");
            return s + (russian ? (mib ? " МБ" : " КБ") : (mib ? " MB" : " KB"));
        };
        std::string s = replaced(text, "{needed}", shown(needed));
        s = replaced(s, "{free}", shown(available));
        return replaced(s, "{short}", shown(needed - available));
    }

    // Room for the programs unpacked there and about 256 KiB, which is less
    // than the sample's archive and picture need with the margin. A program
    // not unpacked is not counted: its size, which the build decides, would
    // be room.
    fs::path mount_small_disk(with beside, std::string* why)
    {
        std::uintmax_t size = 256 << 10;
        std::vector<std::string> programs = {RUN_PROGRAM, RESTORE_PROGRAM};
        if (beside != with::nothing)
            programs.push_back(beside == with::patcher ? patcher_words().back() : STAND_IN_PROGRAM);
        for (const std::string& program : programs)
            size += (fs::file_size(program) + 4095) / 4096 * 4096;
        disk = std::make_unique<small_disk>(dir / "small disk", size);
        if (!disk->mounted())
            *why = "cannot mount a small tmpfs here (the suite needs root for that)";
        return disk->mounted() ? dir / "small disk" : fs::path();
    }
};

// Each cause exits 1, leaves every file as it was, never starts the patcher,
// and says its own whole text.
TEST_P(refusals, of_a_patch_name_the_cause_and_change_nothing)
{
    expect_refused(run_program, "1\r\n1\r\n", true);
}

INSTANTIATE_TEST_SUITE_P(causes, refusals, testing::ValuesIn(in_both_languages(run_refusals())), case_label);

std::vector<refusal> restore_refusals()
{
    const auto with_backup = [](const bytes& backup) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay_sample(f, s);
            write_bytes(f / "ru_vek.dat.bak", backup);
        };
    };
    const archive typical = sample_archive();
    bytes cut = patched(typical.content, typical.name_at[1], sample_replacement());
    cut.resize(cut.size() - 3);
    const auto patched_sample = [](const fs::path& f, const sample_folder& sample) {
        lay_out(f, patched(sample.original.content, sample.name_at, sample.replacement), sample.replacement);
        write_bytes(f / "ru_vek.dat.bak", sample.original.content);
    };
    const std::string unsound_english = "ru_vek.dat.bak is not a whole game archive, so it is not put back: ";
    const std::string unsound_russian =
        "ru_vek.dat.bak — не целый архив игры, поэтому возвращать его нельзя: ";
    const std::string advice_english =
        "\nPutting it back would break the game. Keep ru_vek.dat as it is, or put back your own copy of it.";
    const std::string advice_russian =
        "\nС ним игра перестала бы работать. Оставьте ru_vek.dat как есть или верните свою копию.";
    return {
        {"no backup",
         "There is no ru_vek.dat.bak in this folder, so there is nothing to put back:\n  {folder}",
         "В этой папке нет ru_vek.dat.bak — возвращать нечего:\n  {folder}", lay_sample},
        {"empty backup", unsound_english + "it is empty (0 bytes)." + advice_english,
         unsound_russian + "он пустой (0 байт)." + advice_russian, with_backup({})},
        {"backup without the member", unsound_english + "it holds no STG_Player01.png." + advice_english,
         unsound_russian + "в нём нет STG_Player01.png." + advice_russian,
         with_backup(to_bytes("RVK1 not an archive"))},
        {"backup cut short",
         unsound_english + "it is cut short, and its entry for STG_Player01.png points past its end." +
             advice_english,
         unsound_russian + "он обрезан, и запись о STG_Player01.png указывает за его конец." + advice_russian,
         with_backup(cut)},
        {"read-only archive", read_only_english, read_only_russian,
         [=](const fs::path& f, const sample_folder& sample) {
             patched_sample(f, sample);
             fs::permissions(f / "ru_vek.dat",
                             fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
        {"archive held by the game", held_english, held_russian, patched_sample, place::game_folder,
         needs::held_archive},
        {"folder the account may not write", no_rights_english, no_rights_russian, patched_sample,
         place::game_folder, needs::player_account},
        {"backup the account may not read", read_denied_english("ru_vek.dat.bak"),
         read_denied_russian("ru_vek.dat.bak"), unreadable_for_others("ru_vek.dat.bak", true),
         place::game_folder, needs::player_account},
        {"disk without room", no_space_english, no_space_russian, patched_sample, place::small_disk},
        {"backup that is a folder", folder_not_file_english("ru_vek.dat.bak"),
         folder_not_file_russian("ru_vek.dat.bak"),
         [](const fs::path& f, const sample_folder& s) {
             lay_sample(f, s);
             fs::create_directory(f / "ru_vek.dat.bak");
         }},
        {"started from a temporary folder",
         "This program was started from a temporary folder:\n  {folder}\nFiles there can vanish at any time, "
         "and a game is seldom installed there." +
             put_files_english,
         "Программа запущена из временной папки:\n  {folder}\nФайлы оттуда могут исчезнуть в любой момент, "
         "да и игры туда обычно не устанавливают." +
             put_files_russian,
         patched_sample, place::temporary_folder},
        {"folder under the restore's temporary name", temporary_folder_english("ru_vek.dat.restore.tmp"),
         temporary_folder_russian("ru_vek.dat.restore.tmp"),
         [=](const fs::path& f, const sample_folder& sample) {
             patched_sample(f, sample);
             fs::create_directory(f / "ru_vek.dat.restore.tmp");
         }},
    };
}

using restore_refusals_test = refusals;

TEST_P(restore_refusals_test, name_the_cause_and_change_nothing)
{
    expect_refused(restore_program, "1\r\n", false);
}

INSTANTIATE_TEST_SUITE_P(causes, restore_refusals_test,
                         testing::ValuesIn(in_both_languages(restore_refusals())), case_label);

// ---- What counts as a temporary folder --------------------------------------

struct temporary_case {
    std::string tmpdir, folder;
    unpacked_place expected;
};

// The root holds every folder but is no temporary folder itself: a TMPDIR
// that names it, however it is spelt, counts as /tmp.
TEST(temporary_folders, the_root_is_none)
{
    const temp_dir here;
    fs::create_directory(here / "game");
    fs::create_directory_symlink("/", here / "root");
    const std::string tmp = fs::canonical("/tmp").string();
    const temporary_case table[] = {
        {here.path().string(), (here / "game").string(), unpacked_place::temporary},
        {here.path().string(), "/usr", unpacked_place::ok},
        {"/", "/usr", unpacked_place::ok},
        {"/", "/", unpacked_place::ok},
        {"//", "/usr", unpacked_place::ok},
        {"/.", "/usr", unpacked_place::ok},
        {(here / "root").string(), "/usr", unpacked_place::ok},
        {"/", tmp, unpacked_place::temporary},
        {"/", tmp + "/game", unpacked_place::temporary},
    };
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was != nullptr ? was : "";
    for (const temporary_case& c : table) {
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        EXPECT_EQ(started_from(c.folder), c.expected) << "TMPDIR=" << c.tmpdir << ", " << c.folder;
    }
    if (was != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// ---- Temporary names that hold a folder -------------------------------------

// What stands under a temporary or helper name: a folder of the game folder
// holding a file, or a link to a folder outside it, empty or holding files,
// or to a folder inside it. Under wine a Linux link to a folder shows to
// Windows as a folder with a reparse point, wherever it points.
enum class held_by { folder, empty_link, full_link, inner_link };
enum class program_kind { window, restore, patcher };

struct folder_case {
    program_kind program;
    std::string name;
    held_by kind;
};

void PrintTo(const folder_case& c, std::ostream* os)
{
    *os << static_cast<int>(c.program) << " " << c.name << " " << static_cast<int>(c.kind);
}

std::vector<folder_case> folder_cases()
{
    const std::vector<std::pair<program_kind, std::vector<std::string>>> by_program = {
        {program_kind::window,
         {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp", "ru_vek.dat.restore.tmp", "ru_vek.dat.bak.tmp.504",
          "ru_vek.dat.tmp.512.1"}},
        {program_kind::restore, {"ru_vek.dat.restore.tmp", "ru_vek.dat.restore.tmp.504"}},
        {program_kind::patcher, {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp"}},
    };
    std::vector<folder_case> all;
    for (const auto& [program, list] : by_program)
        for (const std::string& name : list)
            for (held_by kind :
                 {held_by::folder, held_by::empty_link, held_by::full_link, held_by::inner_link})
                all.push_back({program, name, kind});
    return all;
}

std::string folder_case_label(const testing::TestParamInfo<folder_case>& p)
{
    const char* programs[] = {"window", "restore", "patcher"};
    const char* kinds[] = {"folder", "link_to_an_empty_folder", "link_to_a_full_folder",
                           "link_to_a_folder_inside"};
    return std::string(programs[static_cast<int>(p.param.program)]) + "_" + case_name(p.param.name.c_str()) +
           "_" + kinds[static_cast<int>(p.param.kind)];
}

std::string temporary_link_english(const std::string& name)
{
    return windows
               ? name +
                     " in this folder is a link to a folder (a junction or a symbolic link). The programs "
                     "need that name for a temporary file, and they never remove a link to a folder, so "
                     "that the folder it points at is safe. Delete the link itself: open a command prompt "
                     "in the game folder and type rmdir " +
                     name + " (without /s); the folder it points at stays. Then start {self} again."
               : name +
                     " in this folder is a link to a folder. The programs need that name for a temporary "
                     "file, and they never remove a link to a folder, so that the folder it points at is "
                     "safe. Delete the link itself (rm " +
                     name +
                     ", with no slash at the end); the folder it points at stays. Then start {self} "
                     "again.";
}

std::string temporary_link_russian(const std::string& name)
{
    return windows
               ? name +
                     " в этой папке — ссылка на папку (точка соединения или символическая ссылка). Это "
                     "имя нужно программе для временного файла, а ссылки на папки она никогда не удаляет, "
                     "чтобы не задеть папку, на которую ссылка указывает. Удалите саму ссылку: откройте "
                     "командную строку в папке игры и введите rmdir " +
                     name +
                     " (без /s) — папка, на которую она указывает, останется. Затем запустите {self} "
                     "снова."
               : name +
                     " в этой папке — ссылка на папку. Это имя нужно программе для временного файла, а "
                     "ссылки на папки она никогда не удаляет, чтобы не задеть папку, на которую ссылка "
                     "указывает. Удалите саму ссылку (rm " +
                     name +
                     ", без косой черты в конце) — папка, на которую она указывает, останется. "
                     "Затем запустите {self} снова.";
}

class folder_names : public player, public testing::WithParamInterface<folder_case> {
  protected:
    temp_dir outside_dir;
    fs::path outside = outside_dir.path();

    // The folder that stands under the name, and the folder whose files
    // must survive: the outside one, or the game's own "saves".
    fs::path put_folder(const folder_case& c)
    {
        const fs::path at = game / c.name;
        switch (c.kind) {
        case held_by::folder:
            fs::create_directory(at);
            write_bytes(at / "kept", to_bytes("a file of the player's"));
            return at;
        case held_by::empty_link:
            fs::create_directory(outside / "empty");
            fs::create_directory_symlink(outside / "empty", at);
            return outside / "empty";
        case held_by::full_link:
            fs::create_directories(outside / "full" / "inner");
            write_bytes(outside / "full" / "kept", to_bytes("a file of the player's"));
            write_bytes(outside / "full" / "inner" / "deeper", to_bytes("and one more"));
            fs::create_directory_symlink(outside / "full", at);
            return outside / "full";
        case held_by::inner_link:
            fs::create_directory(game / "saves");
            write_bytes(game / "saves" / "kept", to_bytes("a file of the player's"));
            fs::create_directory_symlink("saves", at);
            return game / "saves";
        }
        return {};
    }

    // The files under folder, every level down, with their bytes.
    static std::vector<std::string> all_under(const fs::path& folder)
    {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            std::string line = fs::relative(e.path(), folder).string();
            if (e.is_regular_file()) {
                const bytes b = read_bytes(e.path());
                line += " " + std::string(b.begin(), b.end());
            }
            all.push_back(line);
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    std::string expected_text(const folder_case& c, bool russian, const std::string& program) const
    {
        const bool link = c.kind != held_by::folder;
        const std::string text =
            russian ? (link ? temporary_link_russian(c.name) : temporary_folder_russian(c.name))
                    : (link ? temporary_link_english(c.name) : temporary_folder_english(c.name));
        return with_names(text, program) + (russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n");
    }
};

// Each program refuses before it writes, the window and the restore with
// the whole text that names what stands there; the folder it holds or
// points at keeps every file, and the link stays.
TEST_P(folder_names, are_refused_and_the_folder_kept)
{
    const folder_case& c = GetParam();
    unpack(game);
    const bool on_top = c.program == program_kind::restore || c.name.find("restore") != std::string::npos;
    if (on_top) {
        lay_out(game, patched(original.content, name_at, replacement), replacement);
        write_bytes(game / "ru_vek.dat.bak", original.content);
    } else {
        put_sample(game);
    }
    const fs::path held = put_folder(c);
    const std::vector<std::string> files = all_under(held), before = snapshot(game);

    if (c.program == program_kind::patcher) {
        EXPECT_EQ(exit_code(run_in(game, words_for(game, patcher_program))), 1);
    } else {
        const std::string& program = c.program == program_kind::window ? run_program : restore_program;
        for (bool russian : {false, true}) {
            how h;
            h.russian = russian;
            h.answers = "1\r\n1\r\n";
            const run_result r = start(game, program, h);
            EXPECT_EQ(exit_code(r), 1) << r.output;
            EXPECT_TRUE(is_wrapped(expected_text(c, russian, program), r.output));
        }
    }
    EXPECT_TRUE(snapshot(game) == before) << "the game folder changed";
    EXPECT_EQ(all_under(held), files);
    EXPECT_TRUE(fs::is_directory(game / c.name));
}

INSTANTIATE_TEST_SUITE_P(held, folder_names, testing::ValuesIn(folder_cases()), folder_case_label);

// ---- Reasons seen before the question ---------------------------------------

// Every file the patcher replaces, with the account that owns it: the cases
// that need an account of a player's own hand it the game folder and, as
// the case lays out, each file.
void hand_to_player(const fs::path& path)
{
    if (chown(path.c_str(), 65534, 65534) != 0)
        throw std::runtime_error("chown failed for " + path.string());
}

void lay_for_player(const fs::path& f, const sample_folder& s)
{
    lay_sample(f, s);
    write_bytes(f / "ru_vek.dat.bak", s.original.content);
    for (const char* name : {".", "ru_vek.dat", "ru.png", "ru_vek.dat.bak"})
        hand_to_player(f / name);
}

const fs::perms read_only_perms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

std::vector<refusal> foreseen_refusals()
{
    const std::string backup_read_only_english =
        windows
            ? "ru_vek.dat.bak is marked read-only, and the patch replaces it with a copy of ru_vek.dat as it "
              "is "
              "now, so it cannot go ahead. If ru_vek.dat.bak is your only copy of the original, copy it "
              "somewhere safe first, such as your Documents folder. Then right-click ru_vek.dat.bak, choose "
              "\"Properties\", clear \"Read-only\", click \"OK\", and start {self} again."
            : "ru_vek.dat.bak is read-only, and the patch replaces it with a copy of ru_vek.dat as it is "
              "now, "
              "so it does not go ahead. If ru_vek.dat.bak is your only copy of the original, copy it "
              "somewhere "
              "safe first. Then make it writable (chmod u+w ru_vek.dat.bak) and start {self} again.";
    const std::string backup_read_only_russian =
        windows
            ? "У файла ru_vek.dat.bak стоит атрибут «Только чтение», а при замене картинки он заменяется "
              "копией нынешнего ru_vek.dat, поэтому продолжить нельзя. Если ru_vek.dat.bak — ваша "
              "единственная копия оригинала, сначала скопируйте его в надёжное место, например в папку "
              "«Документы». Затем щёлкните ru_vek.dat.bak правой кнопкой мыши, выберите «Свойства», снимите "
              "флажок «Только чтение», нажмите «ОК» и запустите {self} снова."
            : "Файл ru_vek.dat.bak доступен только для чтения, а при замене картинки он заменяется копией "
              "нынешнего ru_vek.dat, поэтому продолжить нельзя. Если ru_vek.dat.bak — ваша единственная "
              "копия "
              "оригинала, сначала скопируйте его в надёжное место. Затем разрешите запись в него (chmod u+w "
              "ru_vek.dat.bak) и запустите {self} снова.";
    const auto no_rights_to = [](const std::string& name, bool russian) {
        if (windows)
            return russian
                       ? "У этой учётной записи нет прав на изменение " + name +
                             ", хотя создавать файлы в этой папке она может: этого не позволяют разрешения "
                             "самого " +
                             name +
                             ". Либо щёлкните по {self} правой кнопкой мыши и выберите «Запуск от имени "
                             "администратора», либо скопируйте всю папку игры в свою папку, например в "
                             "C:\\Games, и дальше пользуйтесь копией."
                       : "This account may not change " + name +
                             ", though it may make files in this folder: the permissions of " + name +
                             " do not allow it. Either right-click {self} and choose \"Run as "
                             "administrator\"; or copy the whole game folder to a folder of your own, such "
                             "as "
                             "C:\\Games, and use the copy from then on.";
        return russian
                   ? "У вас нет прав на изменение " + name +
                         ", хотя создавать файлы в этой папке вы можете: запись в него не позволяют его "
                         "владелец или права доступа. Попросите владельца передать файл вам или разрешить "
                         "вам "
                         "запись в него либо скопируйте игру в свою папку и дальше пользуйтесь копией."
                   : "You may not change " + name +
                         ", though you may make files in this folder: its owner or its permissions do not "
                         "let "
                         "you write to it. Ask its owner to make it yours or writable for you, or copy the "
                         "game to a folder of your own and use the copy from then on.";
    };
    const auto owned_by_root = [](const char* name) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay_for_player(f, s);
            if (chown((f / name).c_str(), 0, 0) != 0)
                throw std::runtime_error("chown failed");
        };
    };
    std::vector<refusal> cases = {
        {"read-only backup", backup_read_only_english, backup_read_only_russian,
         [](const fs::path& f, const sample_folder& s) {
             lay_for_player(f, s);
             fs::permissions(f / "ru_vek.dat.bak", read_only_perms);
         },
         place::game_folder, needs::player_account, with::patcher},
        {"archive another account owns", no_rights_to("ru_vek.dat", false), no_rights_to("ru_vek.dat", true),
         owned_by_root("ru_vek.dat"), place::game_folder, needs::player_account, with::patcher},
        {"backup another account owns", no_rights_to("ru_vek.dat.bak", false),
         no_rights_to("ru_vek.dat.bak", true), owned_by_root("ru_vek.dat.bak"), place::game_folder,
         needs::player_account, with::patcher},
    };
    if (windows)
        return cases;
    // A sticky folder, as /tmp: root's files there, writable for everyone,
    // can be written but not renamed over, nor removed, by another account.
    const auto sticky = [](const char* name) {
        return [=](const fs::path& f, const sample_folder& s) {
            lay_for_player(f, s);
            if (chown(f.c_str(), 0, 0) != 0 || chown((f / name).c_str(), 0, 0) != 0)
                throw std::runtime_error("chown failed");
            fs::permissions(f, fs::perms::all | fs::perms::sticky_bit);
            fs::permissions(f / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read |
                                          fs::perms::others_write);
        };
    };
    const auto not_owner_english = [](const std::string& name) {
        return name +
               " belongs to another account, and this shared folder (its sticky bit is set, as on /tmp) "
               "lets only a file's owner replace it, so {patcher} would be refused. Ask the owner of " +
               name +
               ", or root, to make it yours (chown), or copy the game to a folder of your own and use the "
               "copy from then on.";
    };
    const auto not_owner_russian = [](const std::string& name) {
        return name +
               " принадлежит другой учётной записи, а в этой общей папке (у неё установлен sticky-бит, как "
               "у /tmp) заменить файл может только его владелец, поэтому {patcher} получил бы отказ. "
               "Попросите владельца " +
               name +
               " или root передать файл вам (chown) либо скопируйте игру в свою папку и дальше "
               "пользуйтесь копией.";
    };
    cases.push_back({"sticky folder and an archive another account owns", not_owner_english("ru_vek.dat"),
                     not_owner_russian("ru_vek.dat"), sticky("ru_vek.dat"), place::game_folder,
                     needs::player_account, with::patcher});
    cases.push_back({"sticky folder and a backup another account owns", not_owner_english("ru_vek.dat.bak"),
                     not_owner_russian("ru_vek.dat.bak"), sticky("ru_vek.dat.bak"), place::game_folder,
                     needs::player_account, with::patcher});
    cases.push_back(
        {"sticky folder and a temporary another account left",
         "ru_vek.dat.tmp belongs to another account, and this shared folder (its sticky bit "
         "is "
         "set, as on /tmp) lets only a file's owner remove it. The programs need that name for a temporary "
         "file. Ask the owner of ru_vek.dat.tmp, or root, to delete it, then start {self} again.",
         "ru_vek.dat.tmp принадлежит другой учётной записи, а в этой общей папке (у неё "
         "установлен sticky-бит, как у /tmp) удалить файл может только его владелец. Это имя нужно программе "
         "для временного файла. Попросите владельца ru_vek.dat.tmp или root удалить его и запустите {self} "
         "снова.",
         [=](const fs::path& f, const sample_folder& s) {
             write_bytes(f / "ru_vek.dat.tmp", to_bytes("left by another account"));
             sticky("ru_vek.dat.tmp")(f, s);
         },
         place::game_folder, needs::player_account, with::patcher});
    return cases;
}

// The window refuses each before its question, with the whole text.
INSTANTIATE_TEST_SUITE_P(seen_before_the_question, refusals,
                         testing::ValuesIn(in_both_languages(foreseen_refusals())), case_label);

// The patcher on its own refuses the same cases before it writes, on each
// system: what the window foresees is what the patcher does.
TEST_F(player, the_patcher_refuses_what_the_window_foresees)
{
    if (!player_account::get().ready())
        GTEST_SKIP() << player_account::get().why_not();
    std::vector<refusal> cases = foreseen_refusals();
    // The same folder with nothing in the way, which the player's account
    // patches: the refusals are the cases', not the account's.
    cases.insert(cases.begin(), {"nothing in the way", "", "", lay_for_player});
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir here;
        fs::permissions(here.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        const fs::path folder = here / "game";
        fs::create_directory(folder);
        unpack(folder);
        c.set_up(folder, *this);
        const std::vector<std::string> before = snapshot(folder);
        const std::string home = elsewhere.string();
        const run_result r =
            run_in(folder, words_for(folder, patcher_program), [&] { player_account::get().enter(home); });
        if (c.english.empty()) {
            EXPECT_EQ(exit_code(r), 0) << r.output;
            EXPECT_EQ(read_bytes(folder / "ru_vek.dat"), patched(original.content, name_at, replacement));
            continue;
        }
        EXPECT_EQ(exit_code(r), 1) << r.output;
        EXPECT_TRUE(snapshot(folder) == before) << "the folder changed";
    }
}

// A cause that stands only once the question is answered, a folder put under
// a temporary name meanwhile, which the marks of the files do not see: the
// patcher refuses, and the window looks at the folder again and names it
// rather than guessing.
TEST_F(player, a_refusal_not_foreseen_is_told_by_what_the_folder_shows_then)
{
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        fs::remove_all(game);
        fs::create_directory(game);
        unpack(game);
        put_sample(game);
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.while_asking = [&] { fs::create_directory(game / "ru_vek.dat.tmp"); };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const std::string refused =
            russian
                ? "{patcher} не изменил ru_vek.dat, и проверка на диске подтверждает, что ru_vek.dat остался "
                  "прежним.\nПовторная проверка папки показывает, в чём дело:\n" +
                      temporary_folder_russian("ru_vek.dat.tmp") + "\nНичего не изменено."
                : "{patcher} did not patch ru_vek.dat, and the check on disk confirms that ru_vek.dat is as "
                  "it "
                  "was.\nLooking at the folder again shows why:\n" +
                      temporary_folder_english("ru_vek.dat.tmp") + "\nNothing was changed.";
        EXPECT_TRUE(says(r, with_names(refused, run_program))) << r.output;
        EXPECT_EQ(read_bytes(game / "ru_vek.dat"), original.content);
        EXPECT_FALSE(fs::exists(game / "ru_vek.dat.bak"));
    }
}

// A refusal with nothing to show for it: the window says that it looked and
// found nothing, and names each file left under a temporary or helper name.
TEST_F(player, a_refusal_with_nothing_to_show_names_what_was_left)
{
    unpack(game, with::stand_in);
    put_sample(game);
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        how h;
        h.russian = russian;
        h.answers = "1\r\n";
        h.variables = {{"STAND_IN_EXIT_CODE", "1"}};
        h.while_asking = [&] {
            write_bytes(game / "ru_vek.dat.tmp", bytes(1000, 'T'));
            write_bytes(game / "ru_vek.dat.bak.tmp.504", {});
        };
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 1) << r.output;
        const std::string told =
            russian
                ? "Повторная проверка папки не нашла ничего, что мешало бы запуску сейчас: файлы можно "
                  "заменить, "
                  "временным файлам ничего не мешает, места на диске хватает. Возможно, не хватило памяти "
                  "или другая "
                  "программа, например игра, ненадолго заняла файл. Закройте игру и другие программы и "
                  "запустите "
                  "{self} снова.\nНичего не изменено.\nВ папке остался ru_vek.dat.tmp (1 КБ); его уберёт "
                  "следующая замена картинки.\nВ папке остался ru_vek.dat.bak.tmp.504 (0 байт) от прошлого "
                  "запуска; "
                  "он "
                  "больше не нужен, его можно удалить."
                : "Looking at the folder again shows nothing that stops a run now: nothing keeps the files "
                  "from being replaced, nothing "
                  "stands in the way of the temporary files and the disk has room. Memory may have run "
                  "short, or another "
                  "program, such as the game, held a file for a moment. Close the game and other programs, "
                  "then "
                  "start {self} again.\nNothing was changed.\nru_vek.dat.tmp (1 KB) was left in the "
                  "folder; "
                  "the next patch clears it.\nru_vek.dat.bak.tmp.504 (0 bytes) was left in the folder by an "
                  "earlier "
                  "run; nothing needs it, and you may delete it.";
        EXPECT_TRUE(says(r, with_names(told, run_program))) << r.output;
        fs::remove(game / "ru_vek.dat.tmp");
        fs::remove(game / "ru_vek.dat.bak.tmp.504");
    }
}

// Wine gives out process ids again, so a run killed while it cleared a
// leftover may leave its helper name, ru_vek.dat.bak.tmp.<pid>, where a later
// patcher makes its own. With such a file under every id wine gives out here,
// beside leftover temporaries that take a helper to clear, the patch goes
// through and each helper file is left as it was.
TEST_F(player, leftover_helper_names_do_not_stop_a_patch)
{
    unpack(game);
    put_sample(game);
    std::vector<fs::path> helpers;
    for (const char* temporary : {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp"}) {
        write_bytes(game / temporary, to_bytes("left by a run that was killed"));
        for (int id = 4; id <= 16384; id += 4)
            helpers.push_back(game / (std::string(temporary) + "." + std::to_string(id)));
    }
    for (const fs::path& helper : helpers)
        write_bytes(helper, to_bytes("a helper"));
    how h;
    h.answers = "1\r\n";
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
    EXPECT_FALSE(fs::exists(game / "ru_vek.dat.bak.tmp"));
    EXPECT_FALSE(fs::exists(game / "ru_vek.dat.tmp"));
    std::size_t kept = 0;
    for (const fs::path& helper : helpers)
        kept += fs::exists(helper) && read_bytes(helper) == to_bytes("a helper") ? 1u : 0u;
    EXPECT_EQ(kept, helpers.size());
}

// A helper name is a temporary's name, a dot and digits, with dots between
// them: a folder of the player's under a name that only begins as one, such
// as a copy kept by hand as ru_vek.dat.tmp.old, is the player's own. It
// neither stops the patch nor loses a file.
TEST_F(player, names_that_only_begin_as_a_helper_name_are_the_players_own)
{
    unpack(game);
    put_sample(game);
    const char* const names[] = {"ru_vek.dat.tmp.old", "ru_vek.dat.bak.tmp.1a", "ru_vek.dat.tmp..5"};
    for (const char* name : names) {
        fs::create_directory(game / name);
        write_bytes(game / name / "kept", to_bytes("a file of the player's"));
    }
    how h;
    h.answers = "1\r\n";
    const run_result r = run_window(h);
    EXPECT_EQ(exit_code(r), 0) << r.output;
    expect_patched(game, original.content, replacement);
    for (const char* name : names)
        EXPECT_EQ(read_bytes(game / name / "kept"), to_bytes("a file of the player's")) << name;
}

// ---- The entry by its shape --------------------------------------------------

void put_le32_at(bytes& b, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(value >> (8 * k));
}

// An archive with stray bytes stored before its directory, as a script or an
// atlas that names the picture may be: the directory's offsets moved to
// match. *entry_at is where the member's own entry then starts.
bytes stray_before_entry(const bytes& stray, std::size_t* entry_at)
{
    const std::vector<member> members = {{"title.png", png_header(640, 480)},
                                         {"STG_Player01.png", png_header(16, 16)}};
    const archive a = make_archive(members);
    bytes out = a.content;
    out.insert(out.begin() + 8, stray.begin(), stray.end()); // after the magic and the count
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::size_t field = a.name_at[k] + stray.size() + members[k].name.size() + 1;
        put_le32_at(out, field, le32_at(out, field) + static_cast<std::uint32_t>(stray.size()));
    }
    *entry_at = a.name_at[1] + stray.size();
    return out;
}

struct stray_case {
    const char* what;
    bytes archive;
    std::string english, russian; // the whole text before "Nothing was changed."
};

std::string stray_english(const std::string& at, const std::string& entry)
{
    return "ru_vek.dat names STG_Player01.png first inside the archive's data, " + at +
           " from the start of the file; the directory entry for it comes only after that, " + entry +
           " from the start. {patcher} re-points the bytes after the first place of the name, so here it "
           "would "
           "change the wrong bytes: another part of the archive would change, and the game would still show "
           "its own picture. This program cannot patch this archive.";
}

std::string stray_russian(const std::string& at, const std::string& entry)
{
    return "В ru_vek.dat имя STG_Player01.png впервые встречается внутри данных архива, в " + at +
           " от начала файла, а запись о нём в оглавлении архива стоит дальше, в " + entry +
           " от начала. {patcher} меняет байты сразу после первого вхождения имени, поэтому здесь он изменил "
           "бы не те байты: изменилась бы другая часть архива, а игра по-прежнему показывала бы свою "
           "картинку. Этот архив программа изменить не может.";
}

std::vector<stray_case> stray_cases()
{
    std::vector<stray_case> cases;
    // An atlas that lists the picture with a rectangle: the bytes after the
    // name point inside the archive, at no PNG.
    bytes atlas = to_bytes("atlas");
    atlas.push_back(0);
    const bytes listed = literal("STG_Player01.png\0\0\0\0\0\x10\0\0\0\x20\0\0\0");
    atlas.insert(atlas.end(), listed.begin(), listed.end());
    std::size_t entry = 0;
    bytes a = stray_before_entry(atlas, &entry);
    // The counts as the window writes them: the entry here stands 61 bytes in.
    cases.push_back({"a name in an atlas before the entry", a, stray_english("14 bytes", "61 bytes"),
                     stray_russian("14 байтах", "61 байте")});
    // A script that loads it: the text after the name read as fields points
    // far past the end, which alone would look like an archive cut short.
    const bytes script = to_bytes("require(\"STG_Player01.png\")\r\nrequire(\"bgm/stage1.ogg\")\r\n");
    a = stray_before_entry(script, &entry);
    cases.push_back({"a name in a script, its bytes pointing past the end", a,
                     stray_english("17 bytes", "82 bytes"), stray_russian("17 байтах", "82 байтах")});
    cases.push_back(
        {"an entry that points at no picture, and none behind it",
         make_archive({{"STG_Player01.png", to_bytes("not a picture at all")}}).content,
         "The entry for STG_Player01.png in ru_vek.dat does not point at a PNG picture, and no later "
         "STG_Player01.png in the archive does. In the archive this program is made for, STG_Player01.png is "
         "a PNG picture, so this is most likely another version of the archive, and the program cannot tell "
         "which bytes to change. Check that this is the game's own ru_vek.dat.",
         "Запись о STG_Player01.png в ru_vek.dat указывает не на картинку PNG, и дальше в архиве нет другой "
         "записи о STG_Player01.png, указывающей на картинку PNG. В том архиве, для которого сделана "
         "программа, STG_Player01.png — картинка PNG, так что, скорее всего, перед вами другая версия "
         "архива, и программа не может определить, какие байты менять. Проверьте, что это оригинальный "
         "ru_vek.dat игры."});
    return cases;
}

// The patcher re-points whatever follows the name's first place. Where that
// is a stray name before the entry, the window refuses before anything is
// written, says what it found, and never calls the archive damaged; with a
// backup beside it too, which the cut-short text would point to.
TEST_F(player, a_stray_name_before_the_entry_is_refused_by_its_shape)
{
    unpack(game, with::stand_in);
    for (const stray_case& c : stray_cases()) {
        for (bool with_backup : {false, true}) {
            for (bool russian : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (with_backup ? ", a backup beside" : "") +
                             (russian ? ", Russian" : ""));
                lay_out(game, c.archive, replacement);
                fs::remove(game / "ru_vek.dat.bak");
                if (with_backup)
                    write_bytes(game / "ru_vek.dat.bak", c.archive);
                const std::vector<std::string> before = snapshot(game);
                how h;
                h.russian = russian;
                h.answers = "1\r\n";
                const run_result r = run_window(h);
                EXPECT_EQ(exit_code(r), 1) << r.output;
                EXPECT_TRUE(snapshot(game) == before) << "the folder changed";
                const std::string expected =
                    with_names(russian ? c.russian : c.english, run_program) +
                    (russian ? "\nНичего не изменено.\n" : "\nNothing was changed.\n");
                EXPECT_TRUE(is_wrapped(expected, r.output));
                for (const char* word : {"damaged", "повреждён", "Done", "Готово"})
                    EXPECT_FALSE(says(r, word)) << r.output;
            }
        }
    }
}

// The name's first place shaped as the entry is the entry, whatever follows:
// a later stray name, or the picture of an earlier run at the archive's end
// with no backup to tell it by.
TEST_F(player, an_entry_shaped_as_one_is_patched)
{
    unpack(game);
    bytes notes = to_bytes("see STG_Player01.png\r\n");
    const archive a = make_archive({{"STG_Player01.png", png_header(16, 16)}, {"notes.txt", notes}});
    name_at = a.name_at[0];
    bytes earlier = png_header(16, 16);
    earlier.push_back('e');
    const bytes png = png_header(16, 16);
    for (const bytes& archive : {a.content, patched(a.content, name_at, earlier)}) {
        lay_out(game, archive, png);
        fs::remove(game / "ru_vek.dat.bak");
        how h;
        h.answers = "1\r\n";
        const run_result r = run_window(h);
        EXPECT_EQ(exit_code(r), 0) << r.output;
        EXPECT_TRUE(says(r, "Done: your picture is now in the game.")) << r.output;
        expect_patched(game, archive, png);
    }
}

} // namespace
