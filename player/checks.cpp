#include "checks.hpp"

#include "digest.hpp"
#include "disk.hpp"
#include "entry.hpp"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

namespace {

constexpr std::int64_t two_gib = std::int64_t{1} << 31;
constexpr std::int64_t one_mib = std::int64_t{1} << 20;
constexpr std::int64_t patcher_largest = std::int64_t{PATCHER_LARGEST_MIB} << 20;
constexpr std::int32_t chunk = chunk_length;

using chunk_buffer = std::unique_ptr<unsigned char[]>;

chunk_buffer allocate_chunk()
{
    return chunk_buffer(new (std::nothrow) unsigned char[chunk]);
}

finding found(::cause cause, const char* name = "")
{
    finding f;
    f.cause = cause;
    f.name = name;
    return f;
}

finding unsound_backup(unsound detail)
{
    finding f = found(cause::backup_unsound);
    f.detail = detail;
    return f;
}

finding short_of_space(std::int64_t needed, std::int64_t available)
{
    finding f = found(cause::disk_full);
    f.needed = needed;
    f.available = available;
    f.spare = one_mib;
    return f;
}

std::int32_t at_most_a_chunk(std::int64_t n)
{
    return n < chunk ? static_cast<std::int32_t>(n) : chunk;
}

std::uint32_t big_endian_at(const unsigned char* b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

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

// A folder, a FIFO or a device where a file is read: named for what it is.
finding not_a_file(const char* name, const file_facts& facts)
{
    finding f = found(cause::not_a_file, name);
    f.folder = facts.folder;
    return f;
}

// A picture saved in another format, or with the ending that Windows hides
// typed once more, is the usual reason for a missing ru.png.
finding check_picture(const game_folder& game, const file_facts& facts, png_size* size)
{
    if (!facts.exists) {
        for (const char* other : {"ru.png.png", "ru.jpg", "ru.jpeg", "ru.bmp", "ru.gif"})
            if (look_at(in_folder(game.folder, other)).exists)
                return found(cause::picture_misnamed, other);
        return found(cause::no_picture);
    }
    if (!facts.regular)
        return not_a_file("ru.png", facts);
    if (facts.size == 0)
        return found(cause::picture_empty);
    owned_file png = open_input(game.picture);
    unsigned char head[24];
    const std::size_t n = facts.size < 24 ? static_cast<std::size_t>(facts.size) : 24;
    if (!png || std::fread(head, 1, n, png.get()) != n || !close_read(png))
        return found(cause::unreadable, "ru.png");
    if (n < 8 || std::memcmp(head, png_signature, 8) != 0)
        return found(cause::picture_not_png);
    *size = header_size(head, static_cast<std::int64_t>(n));
    return {};
}

finding too_large(::cause cause, std::int64_t a, std::int64_t r)
{
    finding f = found(cause);
    f.archive_length = a;
    f.picture_length = r;
    return f;
}

finding check_sizes(std::int64_t a, std::int64_t r)
{
    if (a >= two_gib)
        return too_large(cause::archive_too_large, a, r);
    if (r >= two_gib)
        return too_large(cause::picture_too_large, a, r);
    if (joined_length(a, r) < 0)
        return too_large(cause::both_too_large, a, r);
    // It fails at once on every try past this, on any Windows.
    if (on_windows && a + r > patcher_largest) {
        finding f = too_large(cause::beyond_memory, a, r);
        f.needed = patcher_largest;
        return f;
    }
    return {};
}

cause cause_of_state(int state)
{
    switch (state) {
    case archive_fields_cut:
    case archive_entry_past_end:
        return cause::archive_cut;
    case archive_spoiled_patch:
        return cause::spoiled_patch;
    case archive_picture_differs:
        return cause::picture_differs;
    case archive_unreadable:
        return cause::unreadable;
    default:
        return cause::none;
    }
}

file_print print_of(const hashed_file& h)
{
    return {true, h.length, digest_value(h.sum)};
}

// A game that shares its archive with nobody keeps it from being read, too.
finding cannot_open_archive(const game_folder& game)
{
    return may_replace(game.archive) == replace_access::held_open ? found(cause::held)
                                                                  : found(cause::unreadable, "ru_vek.dat");
}

// The picture that the archive's entry now points at, where it lies inside.
png_size current_picture(const byte_source& archive, const unsigned char* fields)
{
    unsigned char entry[entry_length_in_bytes] = {};
    std::memcpy(entry + offset_field_at, fields, fields_length);
    const std::int64_t offset = entry_offset(entry), length = entry_length(entry);
    unsigned char head[24];
    if (length < 24 || offset + length > archive.length || !archive.read(archive.from, offset, head, 24))
        return {};
    return header_size(head, 24);
}

// Whether the entry's fields point at the archive's last bytes.
bool ends_the_archive(std::int64_t a, const unsigned char* fields)
{
    unsigned char entry[entry_length_in_bytes] = {};
    std::memcpy(entry + offset_field_at, fields, fields_length);
    const std::int64_t length = entry_length(entry);
    return length > 0 && std::int64_t{entry_offset(entry)} + length == a;
}

// Reads the archive, the picture and the backup through their digests, as
// the patcher will read them, and judges the archive by its first match.
finding read_inputs(const game_folder& game, std::int64_t a, std::int64_t r, patch_input* input,
                    progress* shown)
{
    owned_file dat = open_input(game.archive);
    if (!dat)
        return cannot_open_archive(game);
    owned_file png = open_input(game.picture);
    if (!png)
        return found(cause::unreadable, "ru.png");
    const file_facts backup_facts = look_at(game.backup);
    if (backup_facts.exists && !backup_facts.regular)
        return not_a_file("ru_vek.dat.bak", backup_facts);
    // The patcher reads a backup it may replace, and cannot read one this
    // large: refused here, before the question, not by the patcher after it.
    if (backup_facts.exists && backup_facts.size >= two_gib) {
        finding f = found(cause::backup_too_large);
        f.archive_length = backup_facts.size;
        return f;
    }
    owned_file bak;
    if (backup_facts.exists && !(bak = open_input(game.backup)))
        return found(cause::unreadable, "ru_vek.dat.bak");

    if (shown != nullptr)
        shown->total = a + r + (bak ? backup_facts.size : 0);
    hashed_file archive = start_hashing(dat.get(), a, shown, "ru_vek.dat");
    hashed_file picture = start_hashing(png.get(), r, shown, "ru.png");
    hashed_file backup = start_hashing(bak.get(), backup_facts.size, shown, "ru_vek.dat.bak");
    const byte_source archive_bytes = hashing_source(archive), picture_bytes = hashing_source(picture);
    const byte_source backup_bytes = hashing_source(backup);
    const std::int64_t at = find_member(archive_bytes, picture_bytes);
    if (at == -1) {
        finding f = found(cause::no_member);
        f.archive_length = a;
        return f;
    }
    if (at < 0)
        return found(cause::unreadable, "ru_vek.dat");
    input->name_at = at;
    input->state = judge_archive(archive_bytes, at, bak ? &backup_bytes : nullptr, &picture_bytes);
    if (const cause c = cause_of_state(input->state); c != cause::none) {
        finding f = found(c, "ru_vek.dat");
        f.backup_exists = bak != nullptr;
        f.picture_length = r;
        return f;
    }
    if (!hash_to_end(archive) ||
        !archive_bytes.read(archive_bytes.from, at + offset_field_at, input->fields, fields_length))
        return found(cause::unreadable, "ru_vek.dat");
    if (!hash_to_end(picture))
        return found(cause::unreadable, "ru.png");
    if (bak && !hash_to_end(backup))
        return found(cause::unreadable, "ru_vek.dat.bak");
    input->archive = print_of(archive);
    input->picture = print_of(picture);
    if (bak)
        input->backup = print_of(backup);
    input->current = current_picture(archive_bytes, input->fields);
    input->own = input->current;
    if (input->state == archive_patch_of_backup) {
        unsigned char own_fields[fields_length];
        if (!backup_bytes.read(backup_bytes.from, at + offset_field_at, own_fields, fields_length))
            return found(cause::unreadable, "ru_vek.dat.bak");
        input->own = current_picture(backup_bytes, own_fields);
    }
    input->entry_at_end = !bak && input->state == archive_unpatched && ends_the_archive(a, input->fields);
    // A close that fails is told for the file it failed on.
    if (!close_read(dat))
        return found(cause::unreadable, "ru_vek.dat");
    if (!close_read(png))
        return found(cause::unreadable, "ru.png");
    if (bak && !close_read(bak))
        return found(cause::unreadable, "ru_vek.dat.bak");
    return {};
}

// The first match of the member in a file standing on its own, with nothing
// appended behind it.
std::int64_t member_alone(const byte_source& file)
{
    static const unsigned char nothing[1] = {0};
    return find_member(file, memory_source(nothing, 0));
}

// How a backup judges as a whole archive to put back: an archive_state, or
// backup_without_member when no entry of the member stands in it.
constexpr int backup_without_member = -1;
int judge_backup(const byte_source& backup)
{
    const std::int64_t at = member_alone(backup);
    if (at == -1)
        return backup_without_member;
    return at < 0 ? archive_unreadable : judge_archive(backup, at, nullptr, nullptr);
}

// The first and last 64 KiB, hashed; false when they cannot be read.
bool sample_of(const path_string& path, std::int64_t length, std::uint64_t* sample)
{
    constexpr std::int64_t end_bytes = 64 << 10;
    owned_file f = open_input(path);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[end_bytes]);
    if (!f || !buffer)
        return false;
    const byte_source bytes = file_source(f.get(), length);
    digest d{};
    digest_start(d);
    const std::int64_t head = length < end_bytes ? length : end_bytes;
    const std::int64_t tail_at = length - end_bytes > head ? length - end_bytes : head;
    for (const auto& [at, n] : {std::pair{std::int64_t{0}, head}, std::pair{tail_at, length - tail_at}}) {
        if (!bytes.read(bytes.from, at, buffer.get(), static_cast<std::int32_t>(n)))
            return false;
        digest_add(d, buffer.get(), static_cast<std::size_t>(n));
    }
    *sample = digest_value(d);
    return close_read(f);
}

// Whether the archive may be replaced, and whether its folder takes new
// files; in the order a player would fix them.
finding check_write_access(const game_folder& game, const file_facts& archive)
{
    if (archive.exists) {
        if (!archive.regular)
            return not_a_file("ru_vek.dat", archive);
        switch (may_replace(game.archive)) {
        case replace_access::allowed:
            break;
        case replace_access::read_only:
            return found(cause::read_only);
        case replace_access::held_open:
            return found(cause::held);
        case replace_access::not_allowed:
            return found(cause::no_rights);
        }
    }
    if (!folder_writable(game.folder))
        return found(cause::no_rights);
    return {};
}

// The programs write under these names and clear what stands there first;
// a folder or a FIFO they may not clear is named before anything is written.
finding check_temporaries(const game_folder& game, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (look_at_temporary(in_folder(game.folder, name)) == temporary_name::blocked)
            return found(cause::temporary_blocked, name);
    return {};
}

finding check_space(const game_folder& game, std::int64_t needed)
{
    const std::int64_t available = free_bytes(game.folder);
    return available >= 0 && available < needed ? short_of_space(needed, available) : finding{};
}

bool digest_whole(const path_string& path, std::int64_t length, std::uint64_t* sum, progress* shown = nullptr,
                  const char* name = "")
{
    owned_file f = open_input(path);
    if (!f)
        return false;
    hashed_file h = start_hashing(f.get(), length, shown, name);
    if (!hash_to_end(h) || !close_read(f))
        return false;
    *sum = digest_value(h.sum);
    return true;
}

bool same_as(const path_string& path, std::int64_t length, const file_print& print, progress* shown = nullptr)
{
    std::uint64_t sum = 0;
    return print.exists && length == print.length && digest_whole(path, length, &sum, shown, "ru_vek.dat") &&
           sum == print.sum;
}

// Whether f holds the archive as it was read, its entry pointing at the
// picture as it was read, appended: the patcher's complete run. The two
// fields are compared on their own, then put back as they were read, so
// that the rest is told by the digest taken before the run.
archive_after holds_the_patch(std::FILE* f, const patch_input& input, progress* shown)
{
    const std::int64_t a = input.archive.length, total = a + input.picture.length;
    const byte_source bytes = file_source(f, total);
    chunk_buffer buffer = allocate_chunk();
    if (!buffer)
        return archive_after::unreadable;
    digest head{}, tail{};
    digest_start(head);
    digest_start(tail);
    unsigned char seen[fields_length] = {}, wanted[fields_length];
    encode_fields(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(input.picture.length), wanted);
    for (std::int64_t at = 0; at < total;) {
        const std::int32_t n = at_most_a_chunk(at < a ? a - at : total - at);
        if (!bytes.read(bytes.from, at, buffer.get(), n))
            return archive_after::unreadable;
        for (std::int64_t k = 0; k < fields_length && at < a; ++k) {
            const std::int64_t field_at = input.name_at + offset_field_at + k;
            if (field_at >= at && field_at < at + n) {
                seen[k] = buffer[static_cast<std::size_t>(field_at - at)];
                buffer[static_cast<std::size_t>(field_at - at)] = input.fields[k];
            }
        }
        digest_add(at < a ? head : tail, buffer.get(), static_cast<std::size_t>(n));
        at += n;
        count_read(shown, "ru_vek.dat", n);
    }
    return digest_value(head) == input.archive.sum && digest_value(tail) == input.picture.sum &&
                   std::memcmp(seen, wanted, fields_length) == 0
               ? archive_after::patched
               : archive_after::changed;
}

archive_after archive_state_after(const game_folder& game, const patch_input& input, std::int64_t length,
                                  progress* shown)
{
    if (length == input.archive.length) {
        std::uint64_t sum = 0;
        if (!digest_whole(game.archive, length, &sum, shown, "ru_vek.dat"))
            return archive_after::unreadable;
        return sum == input.archive.sum ? archive_after::as_before : archive_after::changed;
    }
    if (length != input.archive.length + input.picture.length)
        return archive_after::changed;
    owned_file f = open_input(game.archive);
    if (!f)
        return archive_after::unreadable;
    const archive_after state = holds_the_patch(f.get(), input, shown);
    return close_read(f) ? state : archive_after::unreadable;
}

backup_after backup_state_after(const game_folder& game, const patch_input& input, const file_facts& facts,
                                progress* shown)
{
    if (!facts.exists)
        return backup_after::missing;
    std::uint64_t sum = 0;
    if (!facts.regular)
        return backup_after::changed;
    if (!digest_whole(game.backup, facts.size, &sum, shown, "ru_vek.dat.bak"))
        return backup_after::unreadable;
    if (facts.size == input.archive.length && sum == input.archive.sum)
        return backup_after::copy_of_archive;
    if (input.backup.exists && facts.size == input.backup.length && sum == input.backup.sum)
        return backup_after::as_before;
    return backup_after::changed;
}

// What the check after a run reads: the archive, when it is as long as it
// was or as the patch makes it, and the backup.
std::int64_t bytes_checked_after(const file_facts& archive, const file_facts& backup,
                                 const patch_input& input)
{
    const std::int64_t a = input.archive.length, patched = a + input.picture.length;
    const bool archive_read = archive.regular && (archive.size == a || archive.size == patched);
    return (archive_read ? archive.size : 0) + (backup.regular ? backup.size : 0);
}

// Copies the backup as it was read into a staged file, or fails; nothing is
// left open.
bool copy_backup(const path_string& from, staged_file& out, const file_print& backup)
{
    owned_file in = open_input(from);
    chunk_buffer buffer = allocate_chunk();
    if (!in || !buffer)
        return false;
    digest copied{};
    digest_start(copied);
    bool ok = true;
    for (std::int64_t at = 0; ok && at < backup.length;) {
        const std::int32_t n = at_most_a_chunk(backup.length - at);
        const auto size = static_cast<std::size_t>(n);
        ok = std::fread(buffer.get(), 1, size, in.get()) == size && write_staged(out, buffer.get(), size);
        digest_add(copied, buffer.get(), size);
        at += n;
    }
    ok = close_read(in) && ok;
    return ok && digest_value(copied) == backup.sum;
}

} // namespace

file_mark mark_of(const path_string& path)
{
    file_mark mark;
    const file_facts facts = look_at(path);
    mark.exists = facts.exists;
    mark.length = facts.size;
    mark.written = facts.written;
    mark.readable = facts.regular && sample_of(path, facts.size, &mark.sample);
    return mark;
}

// A game started meanwhile may hold the archive without changing it: that,
// too, is asked about again, as the checks before the question refuse it.
bool still_as_judged(const game_folder& game, const patch_input& input)
{
    return mark_of(game.archive) == input.archive_mark && mark_of(game.picture) == input.picture_mark &&
           mark_of(game.backup) == input.backup_mark && may_replace(game.archive) == replace_access::allowed;
}

bool still_as_judged(const game_folder& game, const restore_input& input)
{
    return mark_of(game.archive) == input.archive_mark && mark_of(game.backup) == input.backup_mark &&
           (!input.archive_mark.exists || may_replace(game.archive) == replace_access::allowed);
}

backup_beside_archive backup_beside(const patch_input& input)
{
    if (!input.backup.exists)
        return backup_beside_archive::missing;
    return input.backup.length == input.archive.length && input.backup.sum == input.archive.sum
               ? backup_beside_archive::same
               : backup_beside_archive::other;
}

// Whether ru_vek.dat.bak is a whole archive that restore_archive would put
// back, for a folder whose ru_vek.dat is missing or holds no entry.
bool backup_is_whole(const game_folder& game)
{
    const file_facts facts = look_at(game.backup);
    if (!facts.exists || !facts.regular || facts.size == 0 || facts.size >= two_gib)
        return false;
    owned_file bak = open_input(game.backup);
    return bak && judge_backup(file_source(bak.get(), facts.size)) == archive_unpatched && close_read(bak);
}

finding with_backup_noted(finding f, const game_folder& game)
{
    if (f.cause == cause::no_archive || f.cause == cause::no_member || f.cause == cause::archive_cut)
        f.backup_whole = backup_is_whole(game);
    return f;
}

// What the advice beside a backup that is not put back rests on: whether
// ru_vek.dat is there, and whether it is whole on its own.
finding with_archive_noted(finding f, const game_folder& game)
{
    const file_facts facts = look_at(game.archive);
    f.archive_missing = !facts.exists;
    if (!facts.exists || !facts.regular || facts.size >= two_gib)
        return f;
    // One that cannot be read is not called damaged.
    owned_file dat = open_input(game.archive);
    if (!dat)
        return f;
    const int state = judge_backup(file_source(dat.get(), facts.size));
    f.archive_damaged = close_read(dat) && state != archive_unpatched && state != archive_unreadable;
    return f;
}

game_folder locate_game(const path_string& folder)
{
    game_folder game;
    game.folder = folder;
    game.archive = in_folder(folder, "ru_vek.dat");
    game.backup = in_folder(folder, "ru_vek.dat.bak");
    game.picture = in_folder(folder, "ru.png");
    game.restore_temporary = in_folder(folder, "ru_vek.dat.restore.tmp");
    game.patcher = in_folder(folder, program_file("archive_patcher").c_str());
    return game;
}

finding check_before_patch(const game_folder& game, patch_input* input, progress* shown)
{
    const file_facts patcher = look_at(game.patcher);
    if (!patcher.exists || !patcher.regular)
        return found(cause::no_patcher);
    if (const unpacked_place place = started_from(game.folder); place != unpacked_place::ok)
        return found(place == unpacked_place::zip ? cause::in_zip : cause::in_temporary);
    // Marked before they are read, so that a change made while they are read
    // or while the question is on screen shows after the answer.
    input->archive_mark = mark_of(game.archive);
    input->picture_mark = mark_of(game.picture);
    input->backup_mark = mark_of(game.backup);
    const file_facts archive = look_at(game.archive);
    if (!archive.exists)
        return with_backup_noted(found(cause::no_archive), game);
    if (!archive.regular)
        return not_a_file("ru_vek.dat", archive);
    const file_facts picture = look_at(game.picture);
    finding f = check_picture(game, picture, &input->replacement);
    if (f.cause == cause::none)
        f = check_sizes(archive.size, picture.size);
    if (f.cause == cause::none)
        f = read_inputs(game, archive.size, picture.size, input, shown);
    if (f.cause == cause::none)
        f = check_write_access(game, archive);
    if (f.cause == cause::none)
        f = input->state == archive_patch_of_backup
                ? check_temporaries(game, {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp", "ru_vek.dat.restore.tmp"})
                : check_temporaries(game, {"ru_vek.dat.bak.tmp", "ru_vek.dat.tmp"});
    // The backup and the new archive are written whole beside the old
    // archive before it goes.
    if (f.cause == cause::none)
        f = check_space(game, archive.size + (archive.size + picture.size) + one_mib);
    return with_backup_noted(f, game);
}

finding check_before_restore(const game_folder& game, restore_input* input)
{
    if (const unpacked_place place = started_from(game.folder); place != unpacked_place::ok)
        return found(place == unpacked_place::zip ? cause::in_zip : cause::in_temporary);
    input->archive_mark = mark_of(game.archive);
    input->backup_mark = mark_of(game.backup);
    const file_facts facts = look_at(game.backup);
    if (!facts.exists)
        return found(cause::no_backup);
    if (!facts.regular)
        return not_a_file("ru_vek.dat.bak", facts);
    if (facts.size == 0)
        return with_archive_noted(unsound_backup(unsound::empty), game);
    owned_file bak = open_input(game.backup);
    if (!bak)
        return found(cause::unreadable, "ru_vek.dat.bak");
    hashed_file backup = start_hashing(bak.get(), facts.size);
    const int state = judge_backup(hashing_source(backup));
    if (state == backup_without_member)
        return with_archive_noted(unsound_backup(unsound::no_member), game);
    if (state == archive_fields_cut || state == archive_entry_past_end)
        return with_archive_noted(unsound_backup(unsound::cut), game);
    if (state != archive_unpatched || !hash_to_end(backup))
        return found(cause::unreadable, "ru_vek.dat.bak");
    input->backup = print_of(backup);

    const file_facts archive = look_at(game.archive);
    input->archive = archive.exists ? archive_beside_backup::other : archive_beside_backup::missing;
    finding f = check_write_access(game, archive);
    if (f.cause == cause::none)
        f = check_temporaries(game, {"ru_vek.dat.restore.tmp"});
    if (f.cause == cause::none)
        f = check_space(game, facts.size + one_mib);
    if (f.cause != cause::none || !archive.exists)
        return f;
    owned_file dat = open_input(game.archive);
    if (!dat)
        return cannot_open_archive(game);
    const byte_source archive_bytes = file_source(dat.get(), archive.size);
    const byte_source plain_backup = file_source(bak.get(), facts.size);
    const std::int64_t archive_at = member_alone(archive_bytes);
    const int judged = archive_at >= 0 ? judge_archive(archive_bytes, archive_at, &plain_backup, nullptr)
                                       : archive_unreadable;
    if (judged == archive_patch_of_backup)
        input->archive = archive_beside_backup::patch_of_backup;
    else if (judged == archive_fields_cut || judged == archive_entry_past_end)
        input->archive = archive_beside_backup::cut;
    else if (same_as(game.archive, archive.size, input->backup))
        input->archive = archive_beside_backup::same;
    return f;
}

disk_after look_after_patch(const game_folder& game, const patch_input& input, progress* shown)
{
    disk_after after;
    const file_facts archive = look_at(game.archive), backup = look_at(game.backup);
    after.archive_length = archive.size;
    if (shown != nullptr)
        shown->total = bytes_checked_after(archive, backup, input);
    if (!archive.exists)
        after.archive = archive_after::missing;
    else
        after.archive =
            archive.regular ? archive_state_after(game, input, archive.size, shown) : archive_after::changed;
    after.backup = backup_state_after(game, input, backup, shown);
    return after;
}

restore_result put_backup_back(const game_folder& game, const file_print& backup)
{
    staged_file out;
    if (!stage_file(out, game.restore_temporary, game.archive, true))
        return restore_result::not_done;
    // Looked at while the part written still takes its room: a disk that is
    // full then is why the copy failed.
    if (!copy_backup(game.backup, out, backup) || !put_in_place(out)) {
        const std::int64_t available = free_bytes(game.folder);
        return available >= 0 && available < one_mib ? restore_result::no_space : restore_result::not_done;
    }
    std::uint64_t sum = 0;
    const std::int64_t length = look_at(game.archive).size;
    if (length != backup.length)
        return restore_result::left_wrong;
    if (!digest_whole(game.archive, length, &sum, nullptr, "ru_vek.dat"))
        return restore_result::unchecked;
    return sum == backup.sum ? restore_result::restored : restore_result::left_wrong;
}
