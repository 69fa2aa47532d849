// Restore: the checks before the backup is put back, and putting it back.
#include "checks.hpp"
#include "checks_shared.hpp"

#include "chunks.hpp"
#include "digest.hpp"
#include "disk.hpp"
#include "entry.hpp"
#include "names.hpp"

namespace {

// Copies the backup as it was read into a staged file, or fails; nothing is
// left open.
bool copy_backup(const path_string& from, staged_file& out, const file_print& backup, progress* shown)
{
    owned_file in = open_input(from);
    if (!in)
        return false;
    file_digest copied{};
    file_digest_start(copied);
    const chunk_pass pass =
        for_each_chunk(file_bytes(in.get(), backup.length), 0, backup.length, 0,
                       [&](std::int64_t, const unsigned char* bytes, std::int32_t count, std::int32_t) {
                           const auto n = static_cast<std::size_t>(count);
                           file_digest_add(copied, bytes, n);
                           count_read(shown, backup_name, count);
                           return write_staged(out, bytes, n);
                       });
    const bool closed = close_read(in);
    return pass == chunk_pass::whole && closed && file_digest_value(copied) == backup.sum;
}

// What to do beside a backup that is not put back rests on whether
// ru_vek.dat is there, and whether it is whole on its own.
message unsound_advice(const game_folder& game)
{
    const file_state facts = look_at(game.archive);
    if (!facts.exists)
        return message::backup_unsound_no_archive;
    if (!facts.regular || facts.length >= two_gib)
        return message::backup_unsound_advice;
    // One that cannot be read is not called damaged.
    owned_file dat = open_input(game.archive);
    if (!dat)
        return message::backup_unsound_advice;
    const archive_state state = judge_backup(file_bytes(dat.get(), facts.length));
    const bool damaged =
        close_read(dat) && state != archive_state::unpatched && state != archive_state::unreadable;
    return damaged ? message::backup_unsound_archive_damaged : message::backup_unsound_advice;
}

// why: the message that says how the backup is not a whole archive.
finding unsound_backup(const game_folder& game, message why)
{
    return finding_of(cause::backup_unsound, {{why, {}}, {unsound_advice(game), {}}});
}

} // namespace

bool still_as_judged(const game_folder& game, const restore_input& input)
{
    return mark_of(game.archive) == input.archive_mark && mark_of(game.backup) == input.backup_mark &&
           (!input.archive_mark.state.exists || may_replace(game.archive) == replace_access::allowed);
}

finding check_before_restore(const game_folder& game, restore_input* input, progress* shown)
{
    if (const unpacked_place place = started_from(game.folder); place != unpacked_place::ok)
        return unpacked_refusal(game, place);
    input->archive_mark = mark_of(game.archive);
    input->backup_mark = mark_of(game.backup);
    const file_state facts = look_at(game.backup);
    if (!facts.exists)
        return finding_of(cause::no_backup, message::no_backup, {folder_of(game)});
    if (!facts.regular)
        return not_a_file(backup_name, facts);
    if (facts.length == 0)
        return unsound_backup(game, message::backup_unsound_empty);
    owned_file bak = open_input(game.backup);
    if (!bak)
        return cannot_open(game.backup, backup_name);
    if (shown != nullptr) {
        const file_state archive = look_at(game.archive);
        shown->total = facts.length + (archive.regular ? archive.length : 0);
    }
    hashed_file backup = start_hashing(bak.get(), facts.length, shown, backup_name);
    const std::int64_t backup_at = find_while_hashing(backup, nullptr);
    const archive_state state = judge_backup_at(hashed_bytes(backup), backup_at);
    if (state == archive_state::no_member)
        return unsound_backup(game, message::backup_unsound_no_member);
    if (state == archive_state::cut_short)
        return unsound_backup(game, message::backup_unsound_cut);
    if (state != archive_state::unpatched || !hash_to_end(backup))
        return cannot_read(backup_name);
    input->backup = print_of(backup);

    const file_state archive = look_at(game.archive);
    input->archive = archive.exists ? archive_beside_backup::other : archive_beside_backup::missing;
    finding f = check_write_access(game, archive);
    if (f.cause == cause::none)
        f = check_temporaries(game, restore_temporaries);
    if (f.cause == cause::none)
        f = check_space(game, facts.length + one_mib);
    if (f.cause != cause::none || !archive.exists)
        return f;
    owned_file dat = open_input(game.archive);
    if (!dat)
        return cannot_open_archive(game);
    // Hashed whole in the pass that searches it, and the digest tells an
    // archive that is the backup already. It is read to its end whatever it
    // is, so that the progress line ends with all of it read.
    hashed_file archive_read = start_hashing(dat.get(), archive.length, shown, archive_name);
    const hashed_bytes archive_bytes(archive_read);
    const file_bytes plain_backup(bak.get(), facts.length);
    const std::int64_t archive_at = find_while_hashing(archive_read, nullptr);
    const archive_state judged = archive_at >= 0
                                     ? judge_archive(archive_bytes, archive_at, &plain_backup, nullptr)
                                     : archive_state::unreadable;
    const bool read_whole = hash_to_end(archive_read);
    if (judged == archive_state::patched_before)
        input->archive = archive_beside_backup::patch_of_backup;
    else if (judged == archive_state::cut_short)
        input->archive = archive_beside_backup::cut;
    else if (read_whole && archive.length == input->backup.length &&
             file_digest_value(archive_read.sum) == input->backup.sum)
        input->archive = archive_beside_backup::same;
    return f;
}

restore_result put_backup_back(const game_folder& game, const file_print& backup, progress* shown)
{
    if (shown != nullptr)
        shown->total = 2 * backup.length;
    staged_file out;
    if (!stage_file(out, game.restore_temporary, game.archive, true))
        return restore_result::not_done;
    // Looked at while the part written still takes its room: a disk that is
    // full then is why the copy failed.
    if (!copy_backup(game.backup, out, backup, shown) || !put_in_place(out)) {
        const std::int64_t available = free_bytes(game.folder);
        return available >= 0 && available < one_mib ? restore_result::no_space : restore_result::not_done;
    }
    std::uint64_t sum = 0;
    const std::int64_t length = look_at(game.archive).length;
    if (length != backup.length)
        return restore_result::left_wrong;
    if (!digest_whole(game.archive, length, &sum, shown, archive_name))
        return restore_result::unchecked;
    return sum == backup.sum ? restore_result::restored : restore_result::left_wrong;
}
