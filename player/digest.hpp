// A 64-bit digest of a file's bytes, fed in pieces of any size, so that a
// file read in chunks can later be told from any other content without a
// second copy of it in memory. It is XXH3 from xxHash, taken in its
// header-only form (the build passes the header's path as XXHASH_HEADER): it
// guards against faults, not against anyone who makes a collision on
// purpose, and it keeps up with any disk.
#pragma once

#include "chunks.hpp"
#include "progress.hpp"
#include "whole_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The code that hashes: AVX2 where the processor has it and the system
// saves its registers, else SSE2 where the processor has that, else plain
// code that any x86 processor runs. All give the same digest of the same
// bytes; the plain code takes more than twice as long in the 32-bit build,
// which cannot count on SSE2 being there.
enum class digest_code { plain, sse2, avx2 };
// The fastest code this processor and system run. It asks the processor
// each time, so a file's digest asks once and hashes all its leaves with
// the code its own digest started with.
digest_code best_digest_code();

// XXH3's state, kept as bytes here so that the code of each kind can keep
// the header's own names to itself.
constexpr std::size_t digest_state_length = 576;
struct digest {
    alignas(64) unsigned char state[digest_state_length];
    digest_code code;
};

// Starts with the best code, or with the one named.
void digest_start(digest& d);
void digest_start(digest& d, digest_code code);
void digest_add(digest& d, const unsigned char* bytes, std::size_t n);
std::uint64_t digest_value(const digest& d);

// The digest of a file's bytes as the checks compare them: the file cut in
// leaves of leaf_length bytes from its start (the last one shorter), each
// leaf hashed on its own, and the leaves' values hashed in their order with
// the file's length after them. Fed in order in pieces of any size, or a
// whole leaf's value at a time, it comes out the same; so the leaves may be
// hashed by several threads at once. Any change to the bytes changes a
// leaf's value, and so the whole.
constexpr std::int32_t leaf_length = chunk_length;
struct file_digest {
    digest leaf;   // the bytes of the leaf not yet whole
    digest leaves; // the values of the whole leaves before it
    std::int64_t length = 0;
};
void file_digest_start(file_digest& d);
void file_digest_add(file_digest& d, const unsigned char* bytes, std::size_t n);
std::uint64_t file_digest_value(const file_digest& d);

// What a pass over a file's leaves does with each one as it is read, before
// it is hashed. look sees the leaf's n bytes at at, followed by up to extra
// more of the file (available in all), and may change the leaf's own bytes
// in the buffer, which are then hashed as changed. It runs on several
// threads at once, so it touches nothing but the buffer and what belongs to
// that leaf alone. What it returns is handed to keep on the calling thread,
// leaf after leaf in the file's order.
class leaf_look {
  public:
    explicit leaf_look(std::int32_t extra_bytes) : extra(extra_bytes) {}
    virtual std::int64_t look(std::int64_t at, unsigned char* bytes, std::int32_t n,
                              std::int32_t available) const = 0;
    virtual void keep(std::int64_t at, std::int64_t seen) = 0;
    const std::int32_t extra;

  protected:
    ~leaf_look() = default;
};

// The whole leaves that hash_leaves hands its threads at once: their values
// wait to be added in order, so that memory stays the same however long the
// file (16 KiB of values and sightings). The threads start again and are
// waited for at each batch's end, where the slowest holds the others up: a
// GiB a batch costs that once for most archives (the checks of a 256 MiB
// archive take a fifth less than with batches of 32 MiB).
constexpr std::int32_t batch_leaves = 1024;

// Hashes source's bytes from from to to into d, which has taken the bytes
// before from. Up to four threads read and hash the whole leaves at once, in
// buffers of their own whatever the file's size, batch_leaves at a time; the
// calling thread takes the parts of a leaf at either end. Each leaf done counts in shown, on the
// calling thread. False when a read fails or there is no memory for the
// buffers.
bool hash_leaves(const byte_source& source, std::int64_t from, std::int64_t to, file_digest& d,
                 leaf_look* look, progress* shown, const char* name);

// A file and the digest of its bytes from the start up to hashed_to, fed by
// the reads of a hashed_bytes over it, or by hash_leaves. A search that
// reads from the start on digests the file as it goes, so a check costs no
// extra pass.
struct hashed_file {
    std::FILE* file = nullptr;
    std::int64_t length = 0;
    std::int64_t hashed_to = 0;
    file_digest sum{};
    progress* shown = nullptr;
    const char* name = "";
};
hashed_file start_hashing(std::FILE* file, std::int64_t length, progress* shown = nullptr,
                          const char* name = "");

// Reads h's file and adds to h's digest whatever a read brings on from
// h.hashed_to, counting those bytes in h.shown; a read that starts past
// hashed_to, or ends before it, adds nothing, so only bytes read in order
// are digested.
class hashed_bytes final : public byte_source {
  public:
    explicit hashed_bytes(hashed_file& h) : byte_source(h.length), h_(h) {}
    bool read(std::int64_t at, unsigned char* out, std::int32_t n) const override;

  private:
    hashed_file& h_;
};
// Reads the rest of the file into the digest, the whole leaves by
// hash_leaves (with look, where given, over them and the last one); false
// when a read fails.
bool hash_to_end(hashed_file& h, leaf_look* look = nullptr);
