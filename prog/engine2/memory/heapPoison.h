#pragma once
#include <stddef.h>

// Sanitizer builds: the user's part of a live block is the only addressable part of a space;
// headers and free blocks are poisoned, and every mapping is a root of the leak checker (the
// C library blocks that engine blocks point to are found through it).
#if OSTREL_HEAP_POISON
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

inline void heap_poison(const void *p, size_t n) { __asan_poison_memory_region(p, n); }
inline void heap_unpoison(const void *p, size_t n) { __asan_unpoison_memory_region(p, n); }
inline void heap_mapped(const void *p, size_t n)
{
  __asan_poison_memory_region(p, n);
  __lsan_register_root_region(p, n);
}
inline void heap_unmapping(const void *p, size_t n)
{
  __lsan_unregister_root_region(p, n);
  __asan_unpoison_memory_region(p, n);
}
// Pools: the reservation is the root region; commits are poisoned, decommits unpoisoned.
inline void heap_reserved(const void *p, size_t n) { __lsan_register_root_region(p, n); }
inline void heap_releasing(const void *p, size_t n) { __lsan_unregister_root_region(p, n); }
// A freed mapping kept for reuse is no root while it waits (its stale pointers would hide leaks).
inline void heap_cached(const void *p, size_t n) { __lsan_unregister_root_region(p, n); }
inline void heap_uncached(const void *p, size_t n) { __lsan_register_root_region(p, n); }
#else
inline void heap_poison(const void *, size_t) {}
inline void heap_unpoison(const void *, size_t) {}
inline void heap_mapped(const void *, size_t) {}
inline void heap_unmapping(const void *, size_t) {}
inline void heap_reserved(const void *, size_t) {}
inline void heap_releasing(const void *, size_t) {}
inline void heap_cached(const void *, size_t) {}
inline void heap_uncached(const void *, size_t) {}
#endif
