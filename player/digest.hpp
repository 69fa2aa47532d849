// A 64-bit digest of a file's bytes, fed in pieces of any size, so that a
// file read in chunks can later be told from any other content without a
// second copy of it in memory. It is XXH3 from xxHash, taken in its
// header-only form (the build passes the header's path as XXHASH_HEADER): it
// guards against faults, not against anyone who makes a collision on
// purpose, and it keeps up with any disk.
#pragma once

#include "progress.hpp"
#include "whole_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The code that hashes: SSE2 where the processor has it, else plain code
// that any x86 processor runs. Both give the same digest of the same bytes;
// the plain code takes more than twice as long in the 32-bit build, which
// cannot count on SSE2 being there.
enum class digest_code { plain, sse2 };
// The fastest code this processor runs.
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

// A file and the digest of its bytes from the start up to hashed_to, fed by
// the reads of a hashed_bytes over it. A search that reads from the start on
// digests the file as it goes, so a check costs no extra pass.
struct hashed_file {
    std::FILE* file = nullptr;
    std::int64_t length = 0;
    std::int64_t hashed_to = 0;
    digest sum{};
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
// Reads the rest of the file into the digest; false when a read fails.
bool hash_to_end(hashed_file& h);
