/*
 * Replaces the program's global operator new and delete so tests can simulate running out of
 * memory. Every allocation form, including the array and nothrow ones, funnels into the
 * single-object operator new. That operator checks failAllocations and then calls malloc. All
 * delete forms pass the pointer to free.
 */
#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace testsupport {
std::atomic<bool> failAllocations{false};
} // namespace testsupport

void* operator new(std::size_t size) {
    // A relaxed load is enough, because only the flag itself is read and no other data depends on
    // its ordering.
    if (testsupport::failAllocations.load(std::memory_order_relaxed)) {
        throw std::bad_alloc();
    }
    // A request for 0 bytes still asks malloc for one, so a successful new returns a distinct
    // non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

// Catches the bad_alloc that the throwing form raises and returns null instead, so a set flag also
// fails nothrow allocations.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
