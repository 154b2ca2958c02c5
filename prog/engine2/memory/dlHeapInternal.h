/*
 * Declares the heap's chunk layout and the inline bit operations that allocation, release and
 * system code share. Each chunk starts with prev_foot and head; head holds the size, a multiple of
 * MALLOC_ALIGNMENT, with CINUSE for this chunk and PINUSE for the one before. A free chunk repeats
 * its size in the next chunk's prev_foot. Free chunks under 256 bytes sit in circular lists in
 * smallbins, larger ones in per-bin tries in treebins, and smallmap and treemap keep one bit per
 * non-empty bin.
 */
#pragma once
// The engine heap's block layout, bins and space record, shared by its two halves: allocation
// and release (dlHeap.cpp) and the memory it takes from the system (dlHeapSystem.cpp).
#include <memory/ost_dlHeap.h>
#include <stddef.h>
#include <stdint.h>

namespace dlheap
{

typedef size_t bindex_t;
typedef unsigned int binmap_t;

constexpr size_t SIZE_T_SIZE = sizeof(size_t);
constexpr size_t SIZE_T_BITSIZE = sizeof(size_t) * 8;
// 16 on a 64-bit build.
constexpr size_t MALLOC_ALIGNMENT = 2 * SIZE_T_SIZE;
constexpr size_t CHUNK_ALIGN_MASK = MALLOC_ALIGNMENT - 1;
constexpr size_t MAX_SIZE_T = ~(size_t)0;
constexpr size_t HALF_MAX_SIZE_T = MAX_SIZE_T / 2;
constexpr size_t SIX_SIZE_T_SIZES = 6 * SIZE_T_SIZE;
constexpr size_t FOUR_SIZE_T_SIZES = 4 * SIZE_T_SIZE;

constexpr size_t PINUSE_BIT = 1;
constexpr size_t CINUSE_BIT = 2;
constexpr size_t INUSE_BITS = PINUSE_BIT | CINUSE_BIT;
// This bit lives in prev_foot, not head, so it can share a value with PINUSE_BIT.
constexpr size_t IS_MMAPPED_BIT = 1;
constexpr size_t FENCEPOST_HEAD = INUSE_BITS | SIZE_T_SIZE;

constexpr unsigned USE_MMAP_BIT = 1;
constexpr unsigned USE_NONCONTIGUOUS_BIT = 4;
constexpr unsigned EXTERN_BIT = 8;

struct malloc_chunk
{
  // This holds the previous chunk's size only while that chunk is free; otherwise the previous
  // chunk's user data spills into it, since CHUNK_OVERHEAD counts just head.
  size_t prev_foot;
  size_t head;
  // fd and bk are valid only while the chunk is free; they overlay the user's first bytes.
  malloc_chunk *fd;
  malloc_chunk *bk;
};
typedef malloc_chunk *mchunkptr;

struct malloc_tree_chunk
{
  size_t prev_foot;
  size_t head;
  malloc_tree_chunk *fd;
  malloc_tree_chunk *bk;
  // The trie links and bin index are used only by large free chunks.
  malloc_tree_chunk *child[2];
  malloc_tree_chunk *parent;
  bindex_t index;
};
typedef malloc_tree_chunk *tchunkptr;
typedef malloc_tree_chunk *tbinptr;

struct malloc_segment
{
  char *base;
  size_t size;
  malloc_segment *next;
  unsigned sflags;
};
typedef malloc_segment *msegmentptr;

constexpr size_t CHUNK_OVERHEAD = SIZE_T_SIZE;
constexpr size_t MMAP_CHUNK_OVERHEAD = 2 * SIZE_T_SIZE;
constexpr size_t MMAP_FOOT_PAD = FOUR_SIZE_T_SIZES;
// 32 on a 64-bit build.
constexpr size_t MIN_CHUNK_SIZE = (sizeof(malloc_chunk) + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK;
// Requests are kept far below the top of size_t so padding can't overflow.
constexpr size_t MAX_REQUEST = (-MIN_CHUNK_SIZE) << 2;
// 23 on a 64-bit build; smaller requests get MIN_CHUNK_SIZE.
constexpr size_t MIN_REQUEST = MIN_CHUNK_SIZE - CHUNK_OVERHEAD - 1;

constexpr size_t NSMALLBINS = 32;
constexpr size_t NTREEBINS = 32;
constexpr size_t SMALLBIN_SHIFT = 3;
constexpr size_t TREEBIN_SHIFT = 8;
constexpr size_t MIN_LARGE_SIZE = (size_t)1 << TREEBIN_SHIFT;
constexpr size_t MAX_SMALL_SIZE = MIN_LARGE_SIZE - 1;
// 232 on 64-bit: it pads to 240, still under 256 and so small.
constexpr size_t MAX_SMALL_REQUEST = MAX_SMALL_SIZE - CHUNK_ALIGN_MASK - CHUNK_OVERHEAD;

inline size_t pad_request(size_t req) { return (req + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK; }
// pad_request(1) is only 16, under the 32-byte minimum, hence the check.
inline size_t request2size(size_t req) { return req < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(req); }
inline size_t align_offset(const void *a)
{
  return ((size_t)a & CHUNK_ALIGN_MASK) == 0 ? 0 : (MALLOC_ALIGNMENT - ((size_t)a & CHUNK_ALIGN_MASK)) & CHUNK_ALIGN_MASK;
}

constexpr size_t SEGMENT_PAD = (sizeof(malloc_segment) + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK;
constexpr size_t TOP_FOOT_SIZE = SEGMENT_PAD + MIN_CHUNK_SIZE; // align_offset(chunk2mem(0)) is 0 here

inline void *chunk2mem(const void *p) { return (char *)p + 2 * SIZE_T_SIZE; }
inline mchunkptr mem2chunk(const void *m) { return (mchunkptr)((char *)m - 2 * SIZE_T_SIZE); }
inline mchunkptr align_as_chunk(char *a) { return (mchunkptr)(a + align_offset(chunk2mem(a))); }

inline bool cinuse(mchunkptr p) { return p->head & CINUSE_BIT; }
inline bool pinuse(mchunkptr p) { return p->head & PINUSE_BIT; }
// Bit value 4 is masked off along with the two in-use bits.
inline size_t chunksize(const void *p) { return ((const malloc_chunk *)p)->head & ~(size_t)(INUSE_BITS | 4); }
inline void clear_pinuse(mchunkptr p) { p->head &= ~PINUSE_BIT; }
inline mchunkptr chunk_plus_offset(const void *p, size_t s) { return (mchunkptr)((char *)p + s); }
inline mchunkptr chunk_minus_offset(const void *p, size_t s) { return (mchunkptr)((char *)p - s); }
inline mchunkptr next_chunk(mchunkptr p) { return chunk_plus_offset(p, chunksize(p)); }
inline bool next_pinuse(mchunkptr p) { return next_chunk(p)->head & PINUSE_BIT; }
inline void set_foot(mchunkptr p, size_t s) { chunk_plus_offset(p, s)->prev_foot = s; }
inline void set_size_and_pinuse_of_free_chunk(mchunkptr p, size_t s)
{
  p->head = s | PINUSE_BIT;
  set_foot(p, s);
}
inline void set_free_with_pinuse(mchunkptr p, size_t s, mchunkptr n)
{
  clear_pinuse(n);
  set_size_and_pinuse_of_free_chunk(p, s);
}
// A mapped chunk has PINUSE clear and the mapped bit set in prev_foot.
inline bool is_mmapped(mchunkptr p) { return !(p->head & PINUSE_BIT) && (p->prev_foot & IS_MMAPPED_BIT); }
inline size_t overhead_for(mchunkptr p) { return is_mmapped(p) ? MMAP_CHUNK_OVERHEAD : CHUNK_OVERHEAD; }

inline void set_inuse(mchunkptr p, size_t s)
{
  // The chunk's existing PINUSE bit is kept, and the next chunk's PINUSE is set.
  p->head = (p->head & PINUSE_BIT) | s | CINUSE_BIT;
  chunk_plus_offset(p, s)->head |= PINUSE_BIT;
}
inline void set_inuse_and_pinuse(mchunkptr p, size_t s)
{
  p->head = s | PINUSE_BIT | CINUSE_BIT;
  chunk_plus_offset(p, s)->head |= PINUSE_BIT;
}
inline void set_size_and_pinuse_of_inuse_chunk(mchunkptr p, size_t s) { p->head = s | PINUSE_BIT | CINUSE_BIT; }

inline tchunkptr leftmost_child(tchunkptr t) { return t->child[0] ? t->child[0] : t->child[1]; }

// True for sizes under 256.
inline bool is_small(size_t s) { return (s >> SMALLBIN_SHIFT) < NSMALLBINS; }
inline bindex_t small_index(size_t s) { return s >> SMALLBIN_SHIFT; }
inline size_t small_index2size(bindex_t i) { return i << SMALLBIN_SHIFT; }

inline binmap_t idx2bit(bindex_t i) { return (binmap_t)1 << i; }
// Keeps only the lowest set bit: 0b1100 gives 0b0100.
inline binmap_t least_bit(binmap_t x) { return x & (0u - x); }
// All bits above x's single bit: 0b0100 gives every bit from 0b1000 upward.
inline binmap_t left_bits(binmap_t x) { return (x << 1) | (0u - (x << 1)); }
inline bindex_t compute_bit2idx(binmap_t x) { return (bindex_t)__builtin_ctz(x); }

// There are two bins per power of two from 256 up, split by the bit below the leading one. So
// 256–383 goes to 0, 384–511 to 1, 512–767 to 2 and 768–1023 to 3.
inline bindex_t compute_tree_index(size_t s)
{
  size_t x = s >> TREEBIN_SHIFT;
  if (x == 0)
    return 0;
  // Sizes from 16 MB up all share the last bin.
  if (x > 0xFFFF)
    return NTREEBINS - 1;
  unsigned k = 31 - __builtin_clz((unsigned)x);
  return (bindex_t)((k << 1) + ((s >> (k + (TREEBIN_SHIFT - 1))) & 1));
}
inline size_t leftshift_for_tree_index(bindex_t i)
{
  // For bin 2 the shift is 56, which drops bits 9 and 8 (fixed by the bin) and puts bit 7 at the
  // top.
  return i == NTREEBINS - 1 ? 0 : (SIZE_T_BITSIZE - 1) - ((i >> 1) + TREEBIN_SHIFT - 2);
}

// Freed direct mappings kept for reuse, oldest first; off while the limit is 0.
constexpr int MAP_CACHE_SLOTS = 4;
struct MapCache
{
  char *base[MAP_CACHE_SLOTS];
  size_t size[MAP_CACHE_SLOTS];
  // count slots are used; bytes is their total size.
  int count;
  size_t bytes;
  size_t limit;
};

struct Params
{
  // check_space compares a space's magic with this value.
  size_t magic = 0;
  size_t pageSize;
  size_t granularity;
  size_t mmapThreshold = HEAP_MMAP_THRESHOLD;
  size_t trimThreshold = HEAP_TRIM_THRESHOLD;
};

extern Params mparams;

[[noreturn]] void heap_abort(const char *what);
void init_mparams();

// The published alignments: a whole unit is added even when the size is already aligned.
inline size_t page_align(size_t s) { return (s + mparams.pageSize) & ~(mparams.pageSize - 1); }
// A whole unit is added even to an aligned size: with 64 KB granularity, 65536 becomes 131072.
inline size_t granularity_align(size_t s) { return (s + mparams.granularity) & ~(mparams.granularity - 1); }
inline bool is_page_aligned(const void *p) { return ((size_t)p & (mparams.pageSize - 1)) == 0; }

// An all-ones pointer is the failure value.
inline char *const CMFAIL = (char *)MAX_SIZE_T;

} // namespace dlheap

struct MemSpace
{
  dlheap::binmap_t smallmap;
  dlheap::binmap_t treemap;
  // A dvsize of 0 means there is no victim.
  size_t dvsize;
  size_t topsize;
  // This is the lower bound ok_address checks against.
  char *least_addr;
  dlheap::mchunkptr dv;
  dlheap::mchunkptr top;
  // free calls sys_trim once the top grows past this.
  size_t trim_check;
  size_t magic;
  // Bin i's header is a fake chunk at &smallbins[2i], whose fd and bk land on entries 2i + 2 and
  // 2i + 3. The extra pair gives the last bin its links.
  dlheap::mchunkptr smallbins[(dlheap::NSMALLBINS + 1) * 2];
  dlheap::tbinptr treebins[dlheap::NTREEBINS];
  size_t footprint;
  size_t max_footprint;
  unsigned mflags;
  dlheap::malloc_segment seg;
  // Additions: where the space's memory comes from, and the fixed spaces' limit.
  MoreCorePools *moreCore;
  const HeapVirtualMemory *vm;
  size_t footprintLimit;
  dlheap::MapCache mapCache;
};

namespace dlheap
{
typedef MemSpace *mstate;

inline mchunkptr smallbin_at(mstate m, bindex_t i) { return (mchunkptr)(char *)&m->smallbins[i << 1]; }
inline tbinptr *treebin_at(mstate m, bindex_t i) { return &m->treebins[i]; }
// Only the lower bound is checked.
inline bool ok_address(mstate m, const void *a) { return (const char *)a >= m->least_addr; }
inline bool ok_next(const void *p, const void *n) { return p < n; }
inline bool is_initialized(mstate m) { return m->top != nullptr; }
inline bool use_mmap(mstate m) { return m->mflags & USE_MMAP_BIT; }
inline bool use_noncontiguous(mstate m) { return m->mflags & USE_NONCONTIGUOUS_BIT; }
inline void disable_contiguous(mstate m) { m->mflags |= USE_NONCONTIGUOUS_BIT; }
inline bool is_mmapped_segment(msegmentptr s) { return s->sflags & IS_MMAPPED_BIT; }
inline bool is_extern_segment(msegmentptr s) { return s->sflags & EXTERN_BIT; }
inline bool segment_holds(msegmentptr s, const void *a)
{
  return (const char *)a >= s->base && (const char *)a < s->base + s->size;
}

inline void mark_smallmap(mstate m, bindex_t i) { m->smallmap |= idx2bit(i); }
inline void clear_smallmap(mstate m, bindex_t i) { m->smallmap &= ~idx2bit(i); }
inline bool smallmap_is_marked(mstate m, bindex_t i) { return m->smallmap & idx2bit(i); }
inline void mark_treemap(mstate m, bindex_t i) { m->treemap |= idx2bit(i); }
inline void clear_treemap(mstate m, bindex_t i) { m->treemap &= ~idx2bit(i); }
inline bool treemap_is_marked(mstate m, bindex_t i) { return m->treemap & idx2bit(i); }

[[noreturn]] inline void corruption_error(mstate) { heap_abort("corrupted heap"); }
[[noreturn]] inline void usage_error(mstate) { heap_abort("bad block given to the heap"); }

inline bool should_trim(mstate m, size_t s) { return s > m->trim_check; }

inline void check_space(mstate m)
{
  if (!m || m->magic != mparams.magic)
    usage_error(m);
}

// A free chunk has 0 usable bytes.
inline size_t usable_of(mchunkptr p) { return cinuse(p) ? chunksize(p) - overhead_for(p) : 0; }

// Bins and trees (dlHeap.cpp).
void insert_small_chunk(mstate m, mchunkptr p, size_t s);
void unlink_small_chunk(mstate m, mchunkptr p, size_t s);
void insert_large_chunk(mstate m, tchunkptr x, size_t s);
void unlink_large_chunk(mstate m, tchunkptr x);

// Chunks under 256 bytes go to the lists, the rest to the trees.
inline void insert_chunk(mstate m, mchunkptr p, size_t s)
{
  if (is_small(s))
    insert_small_chunk(m, p, s);
  else
    insert_large_chunk(m, (tchunkptr)p, s);
}

inline void unlink_chunk(mstate m, mchunkptr p, size_t s)
{
  if (is_small(s))
    unlink_small_chunk(m, p, s);
  else
    unlink_large_chunk(m, (tchunkptr)p);
}

// Splits nb bytes off the top chunk; the caller checks nb < m->topsize.
inline void *alloc_from_top(mstate m, size_t nb)
{
  // The caller's strict nb < topsize keeps the new top non-empty.
  size_t rsize = m->topsize -= nb;
  mchunkptr p = m->top;
  mchunkptr r = m->top = chunk_plus_offset(p, nb);
  r->head = rsize | PINUSE_BIT;
  set_size_and_pinuse_of_inuse_chunk(p, nb);
  return chunk2mem(p);
}

// The system's memory (dlHeapSystem.cpp).
void *sys_alloc(mstate m, size_t nb);
bool sys_trim(mstate m, size_t pad);
// A non-zero result means the unmap failed; internal_free then keeps the block.
int call_munmap(mstate m, char *ptr, size_t size);
// Keeps a freed direct mapping for reuse; false when the space does not keep it.
bool cache_mapping(mstate m, char *base, size_t size);

} // namespace dlheap
