// Throughput of find_name beside memchr and a byte-by-byte loop over the same
// buffers, in bytes per second. Buffers hold random bytes with the name at the
// very end, or adversarial bytes that make every position a candidate.
#include "entry.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "STG_Player01.png";
constexpr int kLength = 16;

enum fill { random_bytes, all_s, near_misses };

// The buffer's last 16 bytes are the name, so every search scans it whole.
std::vector<unsigned char> make_buffer(fill f, std::size_t size)
{
    std::vector<unsigned char> b(size);
    if (f == random_bytes) {
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            std::uint64_t v = rng();
            std::memcpy(&b[i], &v, 8);
        }
        for (unsigned char& c : b)
            c = c == 0xFF ? 0xFE : c; // keep 0xFF out, for memchr to look for

    } else if (f == all_s) {
        std::memset(b.data(), 'S', size);
    } else {
        for (std::size_t i = 0; i < size; ++i)
            b[i] = static_cast<unsigned char>(kName[i % 15]);
    }
    std::memcpy(&b[size - kLength], kName, kLength);
    return b;
}

const unsigned char* naive(const unsigned char* b, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        int j = 0;
        while (j < kLength && b[i + j] == static_cast<unsigned char>(kName[j]))
            ++j;
        if (j == kLength)
            return b + i;
    }
    return nullptr;
}

template <typename Search> void run(benchmark::State& state, fill f, Search search)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> b = make_buffer(f, size);
    for (auto _ : state)
        benchmark::DoNotOptimize(search(b.data(), static_cast<std::int32_t>(size)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void find_name_search(benchmark::State& state, fill f)
{
    run(state, f, [](const unsigned char* b, std::int32_t n) { return find_name(b, kName, n, kLength, n); });
}

void memchr_search(benchmark::State& state, fill f)
{
    // A byte that stands nowhere, or only in the trailing name, so that memchr
    // scans the whole buffer.
    const int absent = f == random_bytes ? 0xFF : 'g';
    run(state, f, [absent](const unsigned char* b, std::int32_t n) {
        return std::memchr(b, absent, static_cast<std::size_t>(n));
    });
}

void naive_search(benchmark::State& state, fill f)
{
    run(state, f, [](const unsigned char* b, std::int32_t n) { return naive(b, n); });
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t mib : {1, 8, 64, 512})
        b->Arg(mib << 20);
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(find_name_search, random, random_bytes)->Apply(sizes);
BENCHMARK_CAPTURE(memchr_search, random, random_bytes)->Apply(sizes);
BENCHMARK_CAPTURE(naive_search, random, random_bytes)->Apply(sizes);
BENCHMARK_CAPTURE(find_name_search, all_S, all_s)->Apply(sizes);
BENCHMARK_CAPTURE(memchr_search, all_S, all_s)->Apply(sizes);
BENCHMARK_CAPTURE(naive_search, all_S, all_s)->Apply(sizes);
BENCHMARK_CAPTURE(find_name_search, near_misses, near_misses)->Apply(sizes);
BENCHMARK_CAPTURE(memchr_search, near_misses, near_misses)->Apply(sizes);
BENCHMARK_CAPTURE(naive_search, near_misses, near_misses)->Apply(sizes);

BENCHMARK_MAIN();
