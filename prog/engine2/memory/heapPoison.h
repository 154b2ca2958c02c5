#pragma once
#include <stddef.h>

// Sanitizer builds: the user's part of a live block is the only addressable part of a space;
// headers and free blocks are poisoned, and every mapping is a root of the leak checker (the
// C library blocks that engine blocks point to are found through it).
#if OSTREL_HEAP_POISON
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#include <stdint.h>

// The heap's own reservations go into one address window that is a single root region: the leak
// checker rereads the process map for every root region, so a root per mapping made each exit
// cost a map read per space. Mappings outside the window (a full window, a taken address) are
// roots of their own.
constexpr uintptr_t HEAP_ROOT_WINDOW_BASE = 0x500000000000;
constexpr uintptr_t HEAP_ROOT_WINDOW_SIZE = 0x10000000000;
inline bool heap_in_root_window(const void *p)
{
  return (uintptr_t)p - HEAP_ROOT_WINDOW_BASE < HEAP_ROOT_WINDOW_SIZE;
}
inline void heap_root(const void *p, size_t n)
{
  if (!heap_in_root_window(p))
    __lsan_register_root_region(p, n);
}
inline void heap_unroot(const void *p, size_t n)
{
  if (!heap_in_root_window(p))
    __lsan_unregister_root_region(p, n);
}

inline void heap_poison(const void *p, size_t n) { __asan_poison_memory_region(p, n); }
inline void heap_unpoison(const void *p, size_t n) { __asan_unpoison_memory_region(p, n); }
inline void heap_mapped(const void *p, size_t n)
{
  __asan_poison_memory_region(p, n);
  heap_root(p, n);
}
inline void heap_unmapping(const void *p, size_t n)
{
  heap_unroot(p, n);
  __asan_unpoison_memory_region(p, n);
}
// Pools: the reservation is the root region; commits are poisoned, decommits unpoisoned.
inline void heap_reserved(const void *p, size_t n) { heap_root(p, n); }
inline void heap_releasing(const void *p, size_t n) { heap_unroot(p, n); }
#else
inline void heap_poison(const void *, size_t) {}
inline void heap_unpoison(const void *, size_t) {}
inline void heap_mapped(const void *, size_t) {}
inline void heap_unmapping(const void *, size_t) {}
inline void heap_reserved(const void *, size_t) {}
inline void heap_releasing(const void *, size_t) {}
#endif
