/*
 * Computes a file's digest in two levels: each leaf is hashed by itself, then the leaves' values
 * and the file's length are hashed in order. The bytes come in through file_digest_add piece by
 * piece, or through hash_leaves, which shares whole leaves among threads that claim them from a
 * batch by an atomic counter. The threads write to slots of their own, and the calling thread adds
 * the slots to the digest in file order once the helpers are joined, so the result doesn't depend
 * on which thread was faster. At the lowest level a digest carries the code it was started with,
 * and adding and reading out go by that code.
 */
#include "digest.hpp"

#include "whole_file.hpp"
#include "xxh3_code.hpp"

#include <atomic>

#ifdef DIGEST_AVX2
#include <cpuid.h>
#endif

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#if defined(DIGEST_AVX2)
namespace {

// AVX2's instructions fault where the system does not save the YMM
// registers when it switches threads (Windows before 7 SP1, Linux before
// 2.6.30), whatever the processor has. A system that does sets OSXSAVE,
// without which XGETBV faults too, and the XMM and YMM bits of XCR0, which
// XGETBV reads.
bool avx2_usable()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // AVX2 is reported in CPUID's function 7, so a processor whose highest function is lower is
    // turned away before that function is asked.
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &a, &b, &c, &d))
        return false;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    // Bits 1 and 2 must both be set, hence the comparison with the whole mask: an XCR0 of 0x3 has
    // XMM without YMM, gives 0x3 & 0x6 = 0x2, and is refused.
    constexpr unsigned xmm_and_ymm_saved = 0x6;
    if ((xcr0 & xmm_and_ymm_saved) != xmm_and_ymm_saved)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

} // namespace
#endif

digest_code best_digest_code()
{
#ifdef DIGEST_AVX2
    if (avx2_usable())
        return digest_code::avx2;
#endif
#ifdef DIGEST_SSE2
    if (__builtin_cpu_supports("sse2"))
        return digest_code::sse2;
#endif
    return digest_code::plain;
}

void digest_start(digest& d)
{
    digest_start(d, best_digest_code());
}

void digest_start(digest& d, digest_code code)
{
    d.code = code;
    switch (code) {
#ifdef DIGEST_AVX2
    case digest_code::avx2:
        xxh3_avx2::start(d.state);
        return;
#endif
#ifdef DIGEST_SSE2
    case digest_code::sse2:
        xxh3_sse2::start(d.state);
        return;
#endif
    // Also reached by a code this build was made without. The digest is then marked plain, because
    // digest_add and digest_value choose by d.code and must read the state as the code that laid
    // it out.
    default:
        d.code = digest_code::plain;
        xxh3_plain::start(d.state);
        return;
    }
}

void digest_add(digest& d, const unsigned char* bytes, std::size_t n)
{
    switch (d.code) {
#ifdef DIGEST_AVX2
    case digest_code::avx2:
        xxh3_avx2::add(d.state, bytes, n);
        return;
#endif
#ifdef DIGEST_SSE2
    case digest_code::sse2:
        xxh3_sse2::add(d.state, bytes, n);
        return;
#endif
    default:
        xxh3_plain::add(d.state, bytes, n);
        return;
    }
}

std::uint64_t digest_value(const digest& d)
{
    switch (d.code) {
#ifdef DIGEST_AVX2
    case digest_code::avx2:
        return xxh3_avx2::value(d.state);
#endif
#ifdef DIGEST_SSE2
    case digest_code::sse2:
        return xxh3_sse2::value(d.state);
#endif
    default:
        return xxh3_plain::value(d.state);
    }
}

void file_digest_start(file_digest& d)
{
    digest_start(d.leaf);
    digest_start(d.leaves, d.leaf.code);
    d.length = 0;
}

namespace {

// Written lowest byte first whatever the processor's own order, so that the digest is the same
// everywhere: 0x0102 goes in as 02, 01 and six zero bytes.
void add_value(digest& d, std::uint64_t value)
{
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k)
        bytes[k] = static_cast<unsigned char>(value >> (8 * k));
    digest_add(d, bytes, sizeof bytes);
}

std::uint64_t leaf_value(digest_code code, const unsigned char* bytes, std::size_t n)
{
    digest d{};
    digest_start(d, code);
    digest_add(d, bytes, n);
    return digest_value(d);
}

// A whole leaf's value, hashed elsewhere, where d stands at a leaf's start.
void add_whole_leaf(file_digest& d, std::uint64_t value)
{
    // The leaf's bytes never pass through d.leaf, which stays freshly started; only the value and
    // the length move on. With d in the middle of a leaf, the bytes waiting in d.leaf would end up
    // in the wrong place.
    add_value(d.leaves, value);
    d.length += leaf_length;
}

std::int64_t into_leaf(const file_digest& d)
{
    return d.length % leaf_length;
}

} // namespace

void file_digest_add(file_digest& d, const unsigned char* bytes, std::size_t n)
{
    while (n > 0) {
        // At least 1, as into_leaf stays below leaf_length, so each round moves on. A piece that
        // crosses a leaf's end is split there.
        const auto room = static_cast<std::size_t>(leaf_length - into_leaf(d));
        const std::size_t step = n < room ? n : room;
        digest_add(d.leaf, bytes, step);
        d.length += static_cast<std::int64_t>(step);
        bytes += step;
        n -= step;
        // A leaf is closed as soon as it is full, not when the next byte comes, so that d.leaf
        // holds bytes exactly when into_leaf is not 0; file_digest_value and add_whole_leaf count
        // on that.
        if (into_leaf(d) == 0) {
            add_value(d.leaves, digest_value(d.leaf));
            digest_start(d.leaf, d.leaf.code);
        }
    }
}

std::uint64_t file_digest_value(const file_digest& d)
{
    // Works on a copy, so that d can take more bytes afterwards. With leaves of 1 MiB, a file of
    // 2.5 MiB gives two values already in leaves, then that of the half leaf, then the length
    // 2621440; an empty file gives just the length 0.
    digest all = d.leaves;
    if (into_leaf(d) != 0)
        add_value(all, digest_value(d.leaf));
    add_value(all, static_cast<std::uint64_t>(d.length));
    return digest_value(all);
}

namespace {

// Counts the calling thread, so there are at most three helpers; the arrays of buffers, threads
// and jobs are sized by it.
constexpr int most_threads = 4;

int processors()
{
#ifdef _WIN32
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
#else
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 where it can't tell; the caller then works alone.
    return n > 0 && n < 1024 ? static_cast<int>(n) : 1;
#endif
}

// The whole leaves from first on, count of them, handed to whichever
// thread asks next; each leaf's value and what look saw stay in its slot.
struct batch {
    const byte_source* source = nullptr;
    const leaf_look* look = nullptr;
    digest_code code = digest_code::plain;
    std::int64_t first = 0;
    std::int32_t count = 0;
    // next counts leaves claimed, done those worked through. next can run past count, as each
    // thread that finds nothing left has still added one.
    std::atomic<std::int32_t> next{0}, done{0};
    std::atomic<bool> failed{false};
    std::uint64_t values[batch_leaves] = {};
    std::int64_t seen[batch_leaves] = {};
};

// Reads the leaf at at, n bytes with up to extra after it, into buffer, and
// lets look at it.
bool read_leaf(const byte_source& source, const leaf_look* look, std::int64_t at, std::int32_t n,
               unsigned char* buffer, std::int64_t* seen)
{
    const std::int32_t extra = look == nullptr ? 0 : look->extra;
    const std::int64_t left = source.length - at - n;
    // Close to the file's end fewer than extra bytes follow, and at its last leaf none, so the
    // read never asks for bytes past source.length.
    const std::int32_t available = n + (left < extra ? static_cast<std::int32_t>(left) : extra);
    if (!source.read(at, buffer, available))
        return false;
    *seen = look == nullptr ? 0 : look->look(at, buffer, n, available);
    return true;
}

// read_leaf, then the leaf hashed with code.
bool take_leaf(const byte_source& source, const leaf_look* look, digest_code code, std::int64_t at,
               std::int32_t n, unsigned char* buffer, std::uint64_t* value, std::int64_t* seen)
{
    // Looked at first, hashed second, as look may change the buffer. Just the n bytes of the leaf
    // are hashed; the extra ones belong to the next leaf.
    if (!read_leaf(source, look, at, n, buffer, seen))
        return false;
    *value = leaf_value(code, buffer, static_cast<std::size_t>(n));
    return true;
}

// Takes the next leaf of b; false once none is left or one failed.
bool work_one(batch& b, unsigned char* buffer)
{
    if (b.failed.load())
        return false;
    // fetch_add gives each k to one thread, so the slots values[k] and seen[k] need no lock.
    const std::int32_t k = b.next.fetch_add(1);
    if (k >= b.count)
        return false;
    if (!take_leaf(*b.source, b.look, b.code, b.first + std::int64_t{k} * leaf_length, leaf_length, buffer,
                   &b.values[k], &b.seen[k]))
        b.failed.store(true);
    b.done.fetch_add(1);
    return true;
}

struct helper_job {
    batch* b = nullptr;
    unsigned char* buffer = nullptr;
};

#ifdef _WIN32
DWORD WINAPI helper_main(void* job)
{
    auto* j = static_cast<helper_job*>(job);
    while (work_one(*j->b, j->buffer)) {
    }
    return 0;
}

// A thread that works at job's batch beside the caller; false where the
// system starts none, and the caller's own thread takes its leaves.
struct helper_thread {
    HANDLE handle = nullptr;
};

bool start_helper(helper_thread& t, helper_job* job)
{
    // The 256 KiB are address space reserved, not memory committed. That is enough because the
    // leaf's bytes lie in the job's buffer, not on the stack.
    t.handle =
        CreateThread(nullptr, 256 * 1024, helper_main, job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return t.handle != nullptr;
}

void join_helper(helper_thread& t)
{
    WaitForSingleObject(t.handle, INFINITE);
    CloseHandle(t.handle);
}
#else
void* helper_main(void* job)
{
    auto* j = static_cast<helper_job*>(job);
    while (work_one(*j->b, j->buffer)) {
    }
    return nullptr;
}

struct helper_thread {
    pthread_t thread{};
};

bool start_helper(helper_thread& t, helper_job* job)
{
    return pthread_create(&t.thread, nullptr, helper_main, job) == 0;
}

void join_helper(helper_thread& t)
{
    pthread_join(t.thread, nullptr);
}
#endif

// Counts in shown the leaves of b done since last time.
void show_done(const batch& b, std::int32_t* shown_leaves, progress* shown, const char* name)
{
    const std::int32_t done = b.done.load();
    if (done > *shown_leaves)
        count_read(shown, name, std::int64_t{done - *shown_leaves} * leaf_length);
    *shown_leaves = done;
}

// The batch's leaves, hashed by the calling thread and up to helpers more,
// each with its own of buffers; their values added to d in order.
bool hash_batch(batch& b, page_buffer* buffers, int helpers, file_digest& d, leaf_look* look, progress* shown,
                const char* name)
{
    helper_thread threads[most_threads - 1];
    helper_job jobs[most_threads - 1];
    int started = 0;
    // One helper fewer than there are leaves at most, as the caller takes leaves too: a batch of 2
    // starts one helper.
    for (int k = 0; k < helpers && k + 1 < b.count; ++k) {
        jobs[started] = {&b, buffers[k + 1].get()};
        if (!start_helper(threads[started], &jobs[started]))
            break;
        ++started;
    }
    std::int32_t shown_leaves = 0;
    while (work_one(b, buffers[0].get()))
        show_done(b, &shown_leaves, shown, name);
    // Joined before any return, a failed read included: the helpers still use b, jobs and the
    // buffers. The join also makes what they wrote to the slots visible here.
    for (int k = 0; k < started; ++k)
        join_helper(threads[k]);
    // Counts the leaves that helpers finished after the caller's last look at done.
    show_done(b, &shown_leaves, shown, name);
    if (b.failed.load())
        return false;
    for (std::int32_t k = 0; k < b.count; ++k) {
        add_whole_leaf(d, b.values[k]);
        if (look != nullptr)
            look->keep(b.first + std::int64_t{k} * leaf_length, b.seen[k]);
    }
    return true;
}

// Bytes from at to to, fewer than a leaf, on the calling thread.
bool hash_part(const byte_source& source, std::int64_t at, std::int32_t n, unsigned char* buffer,
               file_digest& d, leaf_look* look, progress* shown, const char* name)
{
    if (n == 0)
        return true;
    std::int64_t seen = 0;
    if (!read_leaf(source, look, at, n, buffer, &seen))
        return false;
    file_digest_add(d, buffer, static_cast<std::size_t>(n));
    if (look != nullptr)
        look->keep(at, seen);
    count_read(shown, name, n);
    return true;
}

} // namespace

bool hash_leaves(const byte_source& source, std::int64_t from, std::int64_t to, file_digest& d,
                 leaf_look* look, progress* shown, const char* name)
{
    // The head brings d to a leaf's start, which add_whole_leaf needs. With leaves of 1 MiB, from
    // at 2.5 MiB and to at 5.25 MiB, the head ends at 3 MiB, two whole leaves follow, and the tail
    // starts at 5 MiB. Where to comes before the leaf's end, the head takes everything and the
    // rest is empty.
    const std::int64_t whole_from = from + (into_leaf(d) == 0 ? 0 : leaf_length - into_leaf(d));
    const std::int64_t head_end = whole_from < to ? whole_from : to;
    const std::int64_t leaves = (to - head_end) / leaf_length;
    const std::int64_t tail_at = head_end + leaves * leaf_length;
    int threads = processors();
    threads = threads < 1 ? 1 : threads > most_threads ? most_threads : threads;
    if (leaves < 2)
        threads = 1;
    const std::size_t extra = look == nullptr ? 0 : static_cast<std::size_t>(look->extra);
    page_buffer buffers[most_threads];
    // All buffers are had before the first byte is hashed, so a lack of memory leaves d unchanged.
    for (int k = 0; k < threads; ++k) {
        buffers[k] = chunk_buffer(extra);
        if (!buffers[k])
            return false;
    }
    if (!hash_part(source, from, static_cast<std::int32_t>(head_end - from), buffers[0].get(), d, look, shown,
                   name))
        return false;
    for (std::int64_t done = 0; done < leaves;) {
        batch b;
        b.source = &source;
        b.look = look;
        b.code = d.leaf.code;
        b.first = head_end + done * leaf_length;
        // 2500 leaves go as batches of 1024, 1024 and 452.
        b.count = static_cast<std::int32_t>(leaves - done < batch_leaves ? leaves - done : batch_leaves);
        if (!hash_batch(b, buffers, threads - 1, d, look, shown, name))
            return false;
        done += b.count;
    }
    return hash_part(source, tail_at, static_cast<std::int32_t>(to - tail_at), buffers[0].get(), d, look,
                     shown, name);
}

bool hashed_bytes::read(std::int64_t at, unsigned char* out, std::int32_t n) const
{
    if (!file_bytes(h_.file, h_.length).read(at, out, n))
        return false;
    // Only the part past hashed_to is new. With hashed_to at 100, a read of 100 bytes at 60 adds
    // the last 60, from out + 40 on, and moves hashed_to to 160; the same read at 0 or at 120 adds
    // nothing.
    if (at <= h_.hashed_to && at + n > h_.hashed_to) {
        const std::int64_t fresh = at + n - h_.hashed_to;
        file_digest_add(h_.sum, out + (h_.hashed_to - at), static_cast<std::size_t>(fresh));
        h_.hashed_to = at + n;
        count_read(h_.shown, h_.name, fresh);
    }
    return true;
}

hashed_file start_hashing(std::FILE* file, std::int64_t length, progress* shown, const char* name)
{
    hashed_file h;
    h.file = file;
    h.length = length;
    h.shown = shown;
    h.name = name;
    file_digest_start(h.sum);
    return h;
}

bool hash_to_end(hashed_file& h, leaf_look* look)
{
    // Reads through file_bytes and not hashed_bytes, whose read changes the digest and would both
    // count bytes twice and be run by several threads at once. After a failure h.sum may have
    // taken bytes that hashed_to doesn't show, so h has to be started afresh with start_hashing,
    // as find_while_hashing does.
    if (!hash_leaves(file_bytes(h.file, h.length), h.hashed_to, h.length, h.sum, look, h.shown, h.name))
        return false;
    h.hashed_to = h.length;
    return true;
}
