// The digest's speed with each kind of its code, over 256 MiB fed as one
// 1 MiB chunk 256 times, as the window hashes each chunk it has just read
// into its buffer: the best of 9 passes, in GB/s (10^9 bytes a second). The
// 32-bit Windows build, run under wine, shows what SSE2 and AVX2 gain
// there; a code the processor or the system cannot run is left out.
#include "digest.hpp"
#include "whole_file.hpp"

#include <chrono>
#include <cstdio>

namespace {

constexpr std::size_t total = std::size_t{256} << 20;

double best_speed(const unsigned char* bytes, digest_code code, std::uint64_t* value)
{
    double best = 0;
    for (int pass = 0; pass < 9; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        digest d{};
        digest_start(d, code);
        for (std::size_t at = 0; at < total; at += chunk_length)
            digest_add(d, bytes, chunk_length);
        *value = digest_value(d);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double speed = static_cast<double>(total) / took.count() / 1e9;
        best = speed > best ? speed : best;
    }
    return best;
}

const char* name_of(digest_code code)
{
    switch (code) {
    case digest_code::avx2:
        return "AVX2";
    case digest_code::sse2:
        return "SSE2";
    default:
        return "plain code";
    }
}

} // namespace

int main()
{
    const page_buffer bytes = page_aligned_buffer(chunk_length);
    if (!bytes)
        return 1;
    for (std::size_t i = 0; i < chunk_length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    std::uint64_t plain = 0;
    std::printf("%-11s %5.1f GB/s\n", name_of(digest_code::plain),
                best_speed(bytes.get(), digest_code::plain, &plain));
    for (digest_code code : {digest_code::sse2, digest_code::avx2}) {
        if (code > best_digest_code())
            continue;
        std::uint64_t value = 0;
        std::printf("%-11s %5.1f GB/s\n", name_of(code), best_speed(bytes.get(), code, &value));
        if (value != plain) {
            std::printf("%s gave another digest than the plain code\n", name_of(code));
            return 1;
        }
    }
    std::printf("chosen here: %s\n", name_of(best_digest_code()));
    return 0;
}
