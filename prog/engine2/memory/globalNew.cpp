// The program's global operator new and delete, every form, on the engine heap: engine objects
// made with new and the standard containers show in the heap's statistics and reports. Linked
// into the game and the launcher programs only. Sanitizer builds keep the system allocator, so
// that AddressSanitizer sees every block.
#include <memory/ost_mem.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_ROUTE_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_ROUTE_NEW 0
#endif
#endif
#ifndef OSTREL_ROUTE_NEW
#define OSTREL_ROUTE_NEW 1
#endif

// Referenced by the link options of the libraries that carry this file, so that it is always
// linked; tells whether the routing is on.
extern "C" const int ostrel_global_new_routed = OSTREL_ROUTE_NEW;

#if OSTREL_ROUTE_NEW

namespace
{
inline void *new_block(size_t sz) { return default_allocator->alloc(sz); }

inline void *new_aligned(size_t sz, std::align_val_t al)
{
  void *p = nullptr;
  size_t a = (size_t)al;
  return default_allocator->allocAligned(sz, a ? a : 1, &p);
}

inline void *try_new_block(size_t sz) noexcept { return default_allocator->tryAlloc(sz); }

inline void *try_new_aligned(size_t sz, std::align_val_t al) noexcept
{
  size_t a = (size_t)al;
  if (a <= 16) // every heap block is 16-byte aligned
    return default_allocator->tryAlloc(sz);
  // The heap's aligned allocation has no null answer: exhausted memory stops the program here
  // as everywhere in the engine.
  return new_aligned(sz, al);
}
} // namespace

void *operator new(size_t sz) { return new_block(sz); }
void *operator new[](size_t sz) { return new_block(sz); }
void *operator new(size_t sz, const std::nothrow_t &) noexcept { return try_new_block(sz); }
void *operator new[](size_t sz, const std::nothrow_t &) noexcept { return try_new_block(sz); }
void *operator new(size_t sz, std::align_val_t al) { return new_aligned(sz, al); }
void *operator new[](size_t sz, std::align_val_t al) { return new_aligned(sz, al); }
void *operator new(size_t sz, std::align_val_t al, const std::nothrow_t &) noexcept { return try_new_aligned(sz, al); }
void *operator new[](size_t sz, std::align_val_t al, const std::nothrow_t &) noexcept { return try_new_aligned(sz, al); }

void operator delete(void *p) noexcept { mem_free(p); }
void operator delete[](void *p) noexcept { mem_free(p); }
void operator delete(void *p, size_t) noexcept { mem_free(p); }
void operator delete[](void *p, size_t) noexcept { mem_free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { mem_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { mem_free(p); }
void operator delete(void *p, std::align_val_t) noexcept { mem_free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { mem_free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { mem_free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { mem_free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { mem_free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { mem_free(p); }

#endif
