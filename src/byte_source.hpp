// Bytes read at any position of one file, or of bytes in memory, so that one
// judgement of an archive serves the patcher and the player's programs,
// which also digest their files as they read them. A source is a view of
// what it reads from: reading through it changes nothing of the source
// itself, only, for a source that digests, the digest it feeds.
#pragma once

#include <cstdint>
#include <cstring>

class byte_source {
  public:
    explicit byte_source(std::int64_t n) : length(n) {}
    // Reads n bytes from position at into out; false when they cannot all
    // be read.
    virtual bool read(std::int64_t at, unsigned char* out, std::int32_t n) const = 0;

    std::int64_t length;

  protected:
    ~byte_source() = default;
    byte_source(const byte_source&) = default;
    byte_source& operator=(const byte_source&) = default;
};

// length bytes that stand in memory.
class memory_bytes final : public byte_source {
  public:
    memory_bytes(const unsigned char* data, std::int64_t n) : byte_source(n), bytes_(data) {}
    bool read(std::int64_t at, unsigned char* out, std::int32_t n) const override
    {
        if (n > 0)
            std::memcpy(out, bytes_ + at, static_cast<std::size_t>(n));
        return true;
    }

  private:
    const unsigned char* bytes_;
};
