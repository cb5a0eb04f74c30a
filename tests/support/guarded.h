// Arrays placed flush against an inaccessible page, for the tests and the fuzz
// harnesses: with the guard After, the byte past the last element faults; with
// it Before, the byte before the first one does. AddressSanitizer alone is not
// enough for the vector paths: it instruments plain loads and stores only, and
// a masked load or store (vmaskmov, AVX-512 masked moves) that runs past an
// array goes unreported. A masked operation faults on the lanes it really uses
// and never on masked-off ones, so these arrays check exactly what the paths
// touch. Each array takes pages of its own (mmap / VirtualAlloc); released
// ones are kept for reuse, as new pages cost system calls and a fault per
// first touch, and a test makes tens of thousands of these arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(_WIN32)
// The tests use std::min and std::max.
#    ifndef NOMINMAX
#        define NOMINMAX
#    endif
#    include <windows.h>
#else
#    include <sys/mman.h>
#    include <unistd.h>
#endif

namespace wntest {

namespace guarded_detail {

inline std::size_t PageBytes() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
#endif
}

// Released mappings of up to kPooledBytes, for reuse by an array of the same
// size: their guard pages are still inaccessible.
struct Mapping {
    unsigned char* base;
    std::size_t total;
};
constexpr std::size_t kPooledBytes = std::size_t{1} << 20;
constexpr std::size_t kPooled = 64;

struct Pool {
    std::mutex lock;
    std::vector<Mapping> free;
};
inline Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: arrays may outlive static destruction
    return *pool;
}

// [no access][dataBytes][no access], from the pool or new.
inline unsigned char* Map(std::size_t dataBytes) {
    const std::size_t page = PageBytes(), total = dataBytes + 2 * page;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> hold(pool.lock);
        for (Mapping& m : pool.free)
            if (m.total == total) {
                unsigned char* base = m.base;
                m = pool.free.back();
                pool.free.pop_back();
                return base;
            }
    }
#if defined(_WIN32)
    unsigned char* base =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    const bool ok = base != nullptr && VirtualProtect(base, page, PAGE_NOACCESS, &old) &&
                    VirtualProtect(base + page + dataBytes, page, PAGE_NOACCESS, &old);
#elif defined(__EMSCRIPTEN__)
    // WebAssembly's memory has no page protection: the guard pages are only
    // padding there, and the arrays plain ones.
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unsigned char* base = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
    const bool ok = base != nullptr;
#else
    void* mapped = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unsigned char* base = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
    const bool ok =
        base != nullptr && (dataBytes == 0 || mprotect(base + page, dataBytes, PROT_READ | PROT_WRITE) == 0);
#endif
    if (!ok) {
        std::fprintf(stderr, "guarded array of %zu bytes: no pages\n", dataBytes);
        std::abort();
    }
    return base;
}

inline void Unmap(unsigned char* base, std::size_t dataBytes) {
    const std::size_t total = dataBytes + 2 * PageBytes();
    if (total <= kPooledBytes) {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> hold(pool.lock);
        if (pool.free.size() < kPooled) {
            pool.free.push_back({base, total});
            return;
        }
    }
#if defined(_WIN32)
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, total);
#endif
}

}  // namespace guarded_detail

enum class GuardSide { After, Before };
inline constexpr GuardSide kGuardSides[] = {GuardSide::After, GuardSide::Before};

inline const char* GuardSideName(GuardSide side) {
    return side == GuardSide::After ? "guard after" : "guard before";
}

// Layout: [no access][data pages][no access]. The elements sit at the end of
// the data pages (After) or at their start (Before); the rest of the data
// pages is slack filled with kSlackByte, so that a write at the far end is
// still seen (SlackIntact), though only a page's distance away faults.
template <class T>
class Guarded {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");

public:
    static constexpr unsigned char kSlackByte = 0xA5;

    Guarded(std::size_t count, GuardSide side) : count_(count) {
        const std::size_t page = guarded_detail::PageBytes();
        const std::size_t bytes = count * sizeof(T);
        dataBytes_ = (bytes + page - 1) / page * page;
        base_ = guarded_detail::Map(dataBytes_);
        unsigned char* first = base_ + page;
        if (dataBytes_ > 0) std::memset(first, kSlackByte, dataBytes_);
        data_ = reinterpret_cast<T*>(side == GuardSide::After ? first + dataBytes_ - bytes : first);
        if (count > 0) std::memset(static_cast<void*>(data_), 0, bytes);
    }
    Guarded(const T* from, std::size_t count, GuardSide side) : Guarded(count, side) {
        if (count > 0) std::memcpy(static_cast<void*>(data_), from, count * sizeof(T));
    }
    Guarded(const std::vector<T>& from, GuardSide side) : Guarded(from.data(), from.size(), side) {}
    Guarded(Guarded&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)),
          data_(other.data_),
          count_(other.count_),
          dataBytes_(other.dataBytes_) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    Guarded& operator=(Guarded&&) = delete;
    ~Guarded() {
        if (base_ != nullptr) guarded_detail::Unmap(base_, dataBytes_);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::vector<T> ToVector() const { return std::vector<T>(data_, data_ + count_); }

    // Whether the slack on the unguarded side still holds its fill: a write
    // past that end stays inside the data pages and faults nowhere.
    bool SlackIntact() const {
        const unsigned char* first = base_ + guarded_detail::PageBytes();
        const unsigned char* begin = reinterpret_cast<const unsigned char*>(data_);
        const unsigned char* end = begin + count_ * sizeof(T);
        for (const unsigned char* p = first; p < begin; ++p)
            if (*p != kSlackByte) return false;
        for (const unsigned char* p = end; p < first + dataBytes_; ++p)
            if (*p != kSlackByte) return false;
        return true;
    }

private:
    unsigned char* base_ = nullptr;
    T* data_ = nullptr;
    std::size_t count_ = 0, dataBytes_ = 0;
};

}  // namespace wntest
