// The checks before the question: what stops a patch before anything is
// written, what the patcher will read, and whether it is still so once the
// player has answered.
#include "checks.hpp"
#include "checks_shared.hpp"

#include "digest.hpp"
#include "disk.hpp"
#include "entry.hpp"
#include "names.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t big_endian_at(const unsigned char* b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// The width and height of a PNG's header chunk, which comes first in every
// PNG; n bytes of the file's start are in b.
png_size header_size(const unsigned char* b, std::int64_t n)
{
    png_size size;
    if (n < 24 || std::memcmp(b, png_signature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return size;
    size.known = true;
    size.width = big_endian_at(b + 16);
    size.height = big_endian_at(b + 20);
    return size;
}

// The picture under another name: the ending that Windows hides typed once
// more, or a picture in another format.
finding misnamed(const char* other)
{
    if (std::strcmp(other, "ru.png.png") == 0)
        return finding_of(cause::picture_misnamed,
                          on_system(message::double_extension_windows, message::double_extension));
    return finding_of(cause::picture_misnamed,
                      on_system(message::other_format_windows, message::other_format), {{"name", other}});
}

finding no_archive(const game_folder& game)
{
    return finding_of(cause::no_archive,
                      {{message::no_archive, {folder_of(game)}}, {message::put_files_in_game_folder, {}}});
}

// A picture saved in another format, or with the ending that Windows hides
// typed once more, is the usual reason for a missing ru.png.
finding check_picture(const game_folder& game, const opened_file& png, png_size* size)
{
    const file_state& facts = png.state;
    if (!facts.exists) {
        for (const char* other : misnamed_pictures)
            if (look_at(in_folder(game.folder, other)).exists)
                return misnamed(other);
        return finding_of(cause::no_picture, message::no_picture);
    }
    if (!facts.regular)
        return not_a_file(picture_name, facts);
    if (facts.length == 0)
        return finding_of(cause::picture_empty, message::picture_empty);
    if (!png.file)
        return cannot_open(game.picture, picture_name);
    unsigned char head[24];
    const std::int32_t n = facts.length < 24 ? static_cast<std::int32_t>(facts.length) : 24;
    const file_bytes bytes(png.file.get(), facts.length);
    if (!bytes.read(0, head, n))
        return cannot_read(picture_name);
    if (n < 8 || std::memcmp(head, png_signature, 8) != 0)
        return finding_of(cause::picture_not_png,
                          on_system(message::picture_not_png_windows, message::picture_not_png));
    *size = header_size(head, n);
    return {};
}

finding check_sizes(std::int64_t a, std::int64_t r)
{
    if (a >= two_gib)
        return finding_of(cause::archive_too_large, message::archive_too_large, {size_fill("archive", a)});
    if (r >= two_gib)
        return finding_of(cause::picture_too_large, message::picture_too_large, {size_fill("picture", r)});
    if (joined_length(a, r) < 0)
        return finding_of(cause::both_too_large, message::both_too_large,
                          {size_fill("archive", a), size_fill("picture", r), size_fill("size", a + r)});
    return {};
}

// What stops a patch of an archive in the state the judgement found; none
// for one that may be patched.
finding refusal_of_state(archive_state state, bool has_backup, std::int64_t picture_length)
{
    switch (state) {
    case archive_state::cut_short:
        return finding_of(cause::archive_cut,
                          {{message::archive_cut, {}},
                           {has_backup ? message::cut_backup_unsound : message::cut_no_backup, {}}});
    case archive_state::unlike_backup:
        return finding_of(cause::spoiled_patch, message::spoiled_patch);
    case archive_state::other_picture:
        return finding_of(cause::picture_differs, message::picture_differs,
                          {count_fill("size", picture_length, byte_noun)});
    case archive_state::unreadable:
        return cannot_read(archive_name);
    case archive_state::unpatched:
    case archive_state::patched_before:
    case archive_state::no_member:
        break;
    }
    return {};
}

// The picture that the archive's entry now points at, where it lies inside.
png_size current_picture(const byte_source& archive, entry_fields fields)
{
    const std::int64_t offset = fields.offset, length = fields.length;
    unsigned char head[24];
    if (length < 24 || offset + length > archive.length || !archive.read(offset, head, 24))
        return {};
    return header_size(head, 24);
}

// Whether the entry's fields point at the archive's last bytes.
bool ends_the_archive(std::int64_t a, entry_fields fields)
{
    return fields.length > 0 && std::int64_t{fields.offset} + fields.length == a;
}

// Reads the archive, the picture and the backup through their digests, as
// the patcher will read them, and judges the archive by its first match.
finding read_inputs(const game_folder& game, const opened_file& dat, const opened_file& png,
                    const opened_file& bak, patch_input* input, progress* shown)
{
    if (!dat.file)
        return cannot_open_archive(game);
    if (!png.file)
        return cannot_open(game.picture, picture_name);
    const file_state& backup_facts = bak.state;
    if (backup_facts.exists && !backup_facts.regular)
        return not_a_file(backup_name, backup_facts);
    // The patcher reads a backup it may replace, and cannot read one this
    // large: refused here, before the question, not by the patcher after it.
    if (backup_facts.exists && backup_facts.length >= two_gib)
        return finding_of(cause::backup_too_large, message::backup_too_large,
                          {size_fill("size", backup_facts.length)});
    if (backup_facts.exists && !bak.file)
        return cannot_open(game.backup, backup_name);
    const bool has_backup = bak.file != nullptr;

    const std::int64_t a = dat.state.length, r = png.state.length;
    if (shown != nullptr)
        shown->total = a + r + (has_backup ? backup_facts.length : 0);
    hashed_file archive = start_hashing(dat.file.get(), a, shown, archive_name);
    hashed_file picture = start_hashing(png.file.get(), r, shown, picture_name);
    hashed_file backup = start_hashing(bak.file.get(), backup_facts.length, shown, backup_name);
    const hashed_bytes archive_bytes(archive), picture_bytes(picture), backup_bytes(backup);
    // A name that runs on past the archive's end is looked for with the
    // picture behind it.
    const std::int64_t at = find_while_hashing(archive, &picture_bytes);
    if (at == -1)
        return finding_of(cause::no_member, a == 0 ? message::archive_empty : message::no_member);
    if (at < 0)
        return cannot_read(archive_name);
    input->name_at = at;
    input->state = judge_archive(archive_bytes, at, has_backup ? &backup_bytes : nullptr, &picture_bytes);
    if (finding f = check_entry_shape(archive_bytes, at, input->state); f.cause != cause::none)
        return f;
    if (finding f = refusal_of_state(input->state, has_backup, r); f.cause != cause::none)
        return f;
    if (!hash_to_end(archive) || !read_fields(archive_bytes, at, &input->fields))
        return cannot_read(archive_name);
    if (!hash_to_end(picture))
        return cannot_read(picture_name);
    if (has_backup && !hash_to_end(backup))
        return cannot_read(backup_name);
    input->archive = print_of(archive);
    input->picture = print_of(picture);
    if (has_backup)
        input->backup = print_of(backup);
    input->current = current_picture(archive_bytes, input->fields);
    // A picture that looks added by an earlier patch is not the game's own,
    // and neither is the one a backup that looks patched points at.
    input->entry_at_end = input->state == archive_state::unpatched && ends_the_archive(a, input->fields);
    if (input->state == archive_state::unpatched && !input->entry_at_end)
        input->own = input->current;
    if (input->state == archive_state::patched_before) {
        entry_fields own_fields;
        if (!read_fields(backup_bytes, at, &own_fields))
            return cannot_read(backup_name);
        if (!ends_the_archive(backup_facts.length, own_fields))
            input->own = current_picture(backup_bytes, own_fields);
    }
    return {};
}

// Whether ru_vek.dat.bak is a whole archive that restore_archive would put
// back, for a folder whose ru_vek.dat is missing or holds no entry.
bool backup_is_whole(const game_folder& game)
{
    const file_state facts = look_at(game.backup);
    if (!facts.exists || !facts.regular || facts.length == 0 || facts.length >= two_gib)
        return false;
    owned_file bak = open_input(game.backup);
    return bak && judge_backup(file_bytes(bak.get(), facts.length)) == archive_state::unpatched &&
           close_read(bak);
}

// A whole ru_vek.dat.bak beside an archive that is missing, empty, cut short
// or without the member is what to put back, and the refusal says so.
finding with_backup_noted(finding f, const game_folder& game)
{
    if (f.cause != cause::no_archive && f.cause != cause::no_member && f.cause != cause::archive_cut)
        return f;
    if (!backup_is_whole(game))
        return f;
    if (f.cause == cause::no_archive)
        return finding_of(cause::no_archive, message::no_archive_backup_here);
    if (f.cause == cause::archive_cut)
        f.text.back().key = message::cut_backup_here;
    else
        f.text.front().key = f.text.front().key == message::archive_empty ? message::archive_empty_backup_here
                                                                          : message::no_member_backup_here;
    return f;
}

// What the patcher (and the restore before it, for a patch on top) would be
// stopped by in writing: the files it replaces, a program that writes the
// archive, its temporary names, and the room for the backup and the new
// archive, both written whole beside the old archive before it goes. With
// linked, whether the room was counted for a backup that is a link.
finding check_writing(const game_folder& game, const patch_input& input, std::int64_t a, std::int64_t r,
                      bool* linked = nullptr)
{
    finding f = check_write_access(game, look_at(game.archive), true);
    const backup_way way = way_of_backup(game);
    // A program that may write the old archive would write into the backup
    // too where that is a link, and into the archive read while a copy is
    // made; the player closes it, as the game that holds the file.
    if (f.cause == cause::none && way.writing)
        f = finding_of(cause::held, message::held);
    if (f.cause == cause::none)
        f = input.state == archive_state::patched_before ? check_temporaries(game, all_temporaries)
                                                         : check_temporaries(game, patch_temporaries);
    // The new archive is written whole beside the old one before it goes.
    // The backup is the old archive under a second name where the patcher
    // makes it so; elsewhere the patcher writes it as a copy beside both.
    if (f.cause == cause::none)
        f = check_space(game, (way.linked ? 0 : a) + (a + r) + one_mib);
    if (linked != nullptr)
        *linked = way.linked;
    return f;
}

} // namespace

// The patcher's own test, asked as it will ask it: whether a program holds the
// archive open for writing, and whether the backup will be a second name of
// the archive, by the one rule for the backup, of the file that stands under
// the name itself (a link under ru_vek.dat is copied), on a disk that takes
// links. The hold is let go at once: a window that held it while the question
// is on screen would keep the game from opening its archive.
backup_way way_of_backup(const game_folder& game)
{
    backup_way way;
    writers_held_out hold;
    const writers w = keep_writers_out(game.archive, &hold);
    way.writing = w == writers::writing_now;
    file_state named, held;
    way.linked = hold.file() != nullptr && state_of(game.archive, &named) && state_of(hold.file(), &held) &&
                 same_file(named, held) && backup_may_be_link(held, w) && known_to_link(game.archive);
    return way;
}

// A game started meanwhile may hold the archive without changing it, or hold
// it open for writing: that, too, is asked about again, as the checks before
// the question refuse it. So is an archive whose backup the patcher would now
// make otherwise than the checks counted (another name of it made meanwhile),
// as that needs other room.
bool still_as_judged(const game_folder& game, const patch_input& input)
{
    if (!(mark_of(game.archive) == input.archive_mark && mark_of(game.picture) == input.picture_mark &&
          mark_of(game.backup) == input.backup_mark && may_replace(game.archive) == replace_access::allowed))
        return false;
    const backup_way now = way_of_backup(game);
    return !now.writing && now.linked == input.backup_linked;
}

backup_beside_archive backup_beside(const patch_input& input)
{
    if (!input.backup.exists)
        return backup_beside_archive::missing;
    return input.backup.length == input.archive.length && input.backup.sum == input.archive.sum
               ? backup_beside_archive::same
               : backup_beside_archive::other;
}

finding check_before_patch(const game_folder& game, patch_input* input, progress* shown)
{
    const file_state patcher = look_at(game.patcher);
    if (!patcher.exists || !patcher.regular)
        return finding_of(cause::no_patcher,
                          {{message::no_patcher, {}}, {message::put_files_in_game_folder, {}}});
    if (const unpacked_place place = started_from(game.folder); place != unpacked_place::ok)
        return unpacked_refusal(game, place);
    // Marked before they are read, so that a change made while they are read
    // or while the question is on screen shows after the answer.
    opened_file dat = open_for_checks(game.archive), png = open_for_checks(game.picture);
    opened_file bak = open_for_checks(game.backup);
    input->archive_mark = mark_from(dat);
    input->picture_mark = mark_from(png);
    input->backup_mark = mark_from(bak);
    const file_state& archive = dat.state;
    if (!archive.exists)
        return with_backup_noted(no_archive(game), game);
    if (!archive.regular)
        return not_a_file(archive_name, archive);
    finding f = check_picture(game, png, &input->replacement);
    if (f.cause == cause::none)
        f = check_sizes(archive.length, png.state.length);
    if (f.cause == cause::none)
        f = read_inputs(game, dat, png, bak, input, shown);
    // Closed before the question, so that no handle of this window keeps the
    // patcher from replacing the files.
    const bool closed_dat = close_checked(dat), closed_png = close_checked(png),
               closed_bak = close_checked(bak);
    if (f.cause == cause::none && !(closed_dat && closed_png && closed_bak))
        f = cannot_read(!closed_dat ? archive_name : !closed_png ? picture_name : backup_name);
    if (f.cause == cause::none)
        f = check_writing(game, *input, archive.length, png.state.length, &input->backup_linked);
    return with_backup_noted(f, game);
}

finding look_again(const game_folder& game, const patch_input& input)
{
    const file_state archive = look_at(game.archive);
    if (!archive.exists)
        return no_archive(game);
    return check_writing(game, input, input.archive.length, input.picture.length);
}

std::vector<leftover> temporaries_left(const game_folder& game)
{
    std::vector<leftover> left;
    const auto note = [&](const std::string& name, bool helper) {
        const file_state facts = look_at(in_folder(game.folder, name.c_str()));
        if (facts.exists && facts.regular)
            left.push_back({name, facts.length, helper});
    };
    for (const char* name : all_temporaries)
        note(name, false);
    for (const std::string& helper : helpers_in(game, all_temporaries))
        note(helper, true);
    return left;
}
