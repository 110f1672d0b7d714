// Makes the allocations of the standard containers in a test program fail on
// request, so that out-of-memory paths can be tested. Every file may include
// this header for kpxFailNewAt; exactly one file of a test program defines
// KPX_DEFINE_FAILING_NEW before including it, which replaces the global
// operator new and delete of that program.
#ifndef KPX_TESTS_FAILING_NEW_H
#define KPX_TESTS_FAILING_NEW_H

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/alloc_countdown.h"

// >= 0: the allocation after that many more throws std::bad_alloc; -1: off.
// In a build with the tracked heap's countdown, operator new also takes its
// turn in that countdown.
extern std::atomic<long> kpxFailNewAt;

#ifdef KPX_DEFINE_FAILING_NEW
std::atomic<long> kpxFailNewAt{-1};

// The replacements pair malloc with free themselves; GCC's pairing check
// cannot see that through inlined replacements.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(size_t size) {
  if (kpxFailNewAt.load() >= 0 && kpxFailNewAt.fetch_sub(1) == 0) throw std::bad_alloc();
#ifdef KPX_ALLOC_COUNTDOWN
  if (UTL_DMEM_COUNTDOWN_TAKE()) throw std::bad_alloc();
#endif
  void *p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](size_t size) { return ::operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](size_t size, const std::nothrow_t &t) noexcept { return ::operator new(size, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#endif

#endif
