/*
 * Routes the global operator new and delete forms through one allocating and one freeing function,
 * where allocations are counted and a chosen one fails. Arming restarts the count; disarming ends
 * tracking but leaves the totals readable. Threads share this state, except for the suspension
 * depth, which each keeps for itself.
 */
#include "reliability/alloc_faults.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qsf::testing {
namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> failAt{0};
std::atomic<bool> fired{false};
std::atomic<long> live{0};
thread_local int suspended = 0;

bool Tracking() { return armed.load(std::memory_order_relaxed) && suspended == 0; }

// True when this allocation is the one to fail.
bool CountAndDecide() {
  if (!Tracking()) return false;
  // fetch_add returns the old value, so numbering starts at 1 and a failAt of 0 matches nothing.
  // With failAt at 3, the third allocation fails and the fourth is let through.
  const long n = counted.fetch_add(1) + 1;
  if (n == failAt.load()) {
    fired = true;
    return true;
  }
  return false;
}

void* Allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  if (CountAndDecide()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  // malloc may return null for size 0, which operator new must not do.
  if (size == 0) size = 1;
  void* p = nullptr;
  // malloc already meets alignments up to this one. Above it the size is rounded up: 100 bytes
  // aligned to 64 become 128.
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
    // aligned_alloc wants a multiple of the alignment.
    p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (Tracking()) ++live;
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  // Freeing a block from before arming also counts, so live can go negative.
  if (Tracking()) --live;
  // free takes blocks from malloc and aligned_alloc alike, so the delete forms can ignore size and
  // alignment.
  std::free(p);
}

}  // namespace

// Sets armed last, so tracking starts with the other values in place. live carries over from
// earlier armings.
void ArmAllocationFaults(long n) {
  counted = 0;
  fired = false;
  failAt = n;
  armed = true;
}

bool DisarmAllocationFaults() {
  armed = false;
  return fired.load();
}

long AllocationsCounted() { return counted.load(); }
long LiveAllocations() { return live.load(); }

SuspendAllocationFaults::SuspendAllocationFaults() { ++suspended; }
SuspendAllocationFaults::~SuspendAllocationFaults() { --suspended; }

}  // namespace qsf::testing

using qsf::testing::Allocate;
using qsf::testing::Free;
constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t n) { return Allocate(n, kPlain, false); }
void* operator new[](std::size_t n) { return Allocate(n, kPlain, false); }
// A throw would terminate the program in a noexcept form, so true asks for null instead.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, kPlain, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, kPlain, true);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), true);
}

void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Free(p); }
