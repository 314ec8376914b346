#pragma once
// A fixed list of object pointers in registration order, for the monitors' lists of phases and
// controllers. Readers take count and entries without a lock; writers are serialised by a small
// lock. Constant-initialised and trivially destructible, so that global and static objects may
// enter and leave it at any time, the end of the program included.
#include <atomic>
#include <cstdint>
#include <mutex>

template <class T, int32_t N>
struct PointerList {
    static constexpr int32_t CAPACITY = N;

    int32_t Count() const { return count.load(std::memory_order_acquire); }
    // Entry i, or null beyond the count.
    T* At(int32_t i) const { return i >= 0 && i < CAPACITY ? entries[i].load(std::memory_order_acquire) : nullptr; }

    // True when listed (already or now); false when full.
    bool Add(T* item) {
        std::lock_guard<std::mutex> guard(lock);
        const int32_t n = count.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < n; ++i)
            if (entries[i].load(std::memory_order_relaxed) == item) return true;
        if (n >= CAPACITY) return false;
        entries[n].store(item, std::memory_order_release);
        count.store(n + 1, std::memory_order_release);
        return true;
    }
    // Later entries move up. False when the item was not listed.
    bool Remove(T* item) {
        std::lock_guard<std::mutex> guard(lock);
        const int32_t n = count.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < n; ++i) {
            if (entries[i].load(std::memory_order_relaxed) != item) continue;
            EraseLocked(i);
            return true;
        }
        return false;
    }
    bool Contains(const T* item) const {
        const int32_t n = Count();
        for (int32_t i = 0; i < n; ++i)
            if (At(i) == item) return true;
        return false;
    }

    // Drops entry i (below the count); the caller holds the lock.
    void EraseLocked(int32_t i) {
        const int32_t n = count.load(std::memory_order_relaxed);
        for (int32_t k = i; k + 1 < n; ++k)
            entries[k].store(entries[k + 1].load(std::memory_order_relaxed), std::memory_order_release);
        entries[n - 1].store(nullptr, std::memory_order_release);
        count.store(n - 1, std::memory_order_release);
    }

    std::atomic<T*> entries[CAPACITY]{};
    std::atomic<int32_t> count{0};
    std::mutex lock;   // writers only
};
