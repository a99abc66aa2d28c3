// A counting operator new for the native bench program: while a PeakMeasure lives, every block
// handed out or given back moves a running total of live bytes, whose highest point is the peak.
// Outside a measure the only cost is one test of a flag.
#include "bench/alloc_counter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace korvane::bench {
namespace {

bool g_counting = false;
// Signed, because a block handed out before the measure and given back during it is subtracted
// without ever having been added, which can take the total below zero.
long long g_live = 0;
long long g_peak = 0;
size_t g_blocks = 0;

// malloc_usable_size gives what the allocator really set aside, which may be more than was asked
// for, so the peak is in those bytes. Uncount asks the same function, so a block is taken off at
// the size it was added with.
void Count(void* block) {
  if (g_counting && block != nullptr) {
    ++g_blocks;
    g_live += static_cast<long long>(malloc_usable_size(block));
    if (g_live > g_peak) {
      g_peak = g_live;
    }
  }
}

void Uncount(void* block) {
  if (g_counting && block != nullptr) {
    g_live -= static_cast<long long>(malloc_usable_size(block));
  }
}

void* Allocate(size_t size) noexcept {
  // malloc(0) may return null, which operator new would take for exhausted memory, so an empty
  // request becomes one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  Count(block);
  return block;
}

void* AllocateAligned(size_t size, std::align_val_t alignment) noexcept {
  void* block = nullptr;
  // posix_memalign refuses an alignment below the size of a pointer: with 8-byte pointers, a
  // request for 4 is raised to 8.
  const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
  if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) {
    return nullptr;
  }
  Count(block);
  return block;
}

void Release(void* block) noexcept {
  // Must come before free, since the size can be read only while the block is still allocated.
  // free also takes blocks from posix_memalign, so one Release serves the plain and the aligned
  // forms.
  Uncount(block);
  std::free(block);
}

}  // namespace

bool CountsAllocations() {
  return true;
}

PeakMeasure::PeakMeasure() {
  g_live = 0;
  g_peak = 0;
  g_blocks = 0;
  g_counting = true;
}

PeakMeasure::~PeakMeasure() {
  g_counting = false;
}

size_t PeakMeasure::PeakBytes() const {
  // The peak starts at 0 and is only ever raised, so the cast meets no negative number even when
  // g_live has gone below zero.
  return static_cast<size_t>(g_peak);
}

size_t PeakMeasure::Allocations() const {
  return g_blocks;
}

}  // namespace korvane::bench

using korvane::bench::Allocate;
using korvane::bench::AllocateAligned;
using korvane::bench::Release;

void* operator new(size_t size) {
  if (void* block = Allocate(size)) {
    return block;
  }
  throw std::bad_alloc();
}

void* operator new[](size_t size) {
  return ::operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}

void* operator new(size_t size, std::align_val_t alignment) {
  if (void* block = AllocateAligned(size, alignment)) {
    return block;
  }
  throw std::bad_alloc();
}

void* operator new[](size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}

void operator delete(void* block) noexcept {
  Release(block);
}

void operator delete[](void* block) noexcept {
  Release(block);
}

void operator delete(void* block, size_t) noexcept {
  Release(block);
}

void operator delete[](void* block, size_t) noexcept {
  Release(block);
}

void operator delete(void* block, std::align_val_t) noexcept {
  Release(block);
}

void operator delete[](void* block, std::align_val_t) noexcept {
  Release(block);
}

void operator delete(void* block, size_t, std::align_val_t) noexcept {
  Release(block);
}

void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  Release(block);
}
