// Doug Lea's malloc 2.8.3 algorithm: bins, trees, segments, direct mappings and spaces.
// Built without address instrumentation: the heap reads and writes its own poisoned headers
// and free blocks; the public entry points poison and unpoison the user's part of a block.
#include <memory/ost_dlHeap.h>
#include "heapPoison.h"
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

typedef size_t bindex_t;
typedef unsigned int binmap_t;

constexpr size_t SIZE_T_SIZE = sizeof(size_t);
constexpr size_t SIZE_T_BITSIZE = sizeof(size_t) * 8;
constexpr size_t MALLOC_ALIGNMENT = 2 * SIZE_T_SIZE;
constexpr size_t CHUNK_ALIGN_MASK = MALLOC_ALIGNMENT - 1;
constexpr size_t MAX_SIZE_T = ~(size_t)0;
constexpr size_t HALF_MAX_SIZE_T = MAX_SIZE_T / 2;
constexpr size_t SIX_SIZE_T_SIZES = 6 * SIZE_T_SIZE;
constexpr size_t FOUR_SIZE_T_SIZES = 4 * SIZE_T_SIZE;

constexpr size_t PINUSE_BIT = 1;
constexpr size_t CINUSE_BIT = 2;
constexpr size_t INUSE_BITS = PINUSE_BIT | CINUSE_BIT;
constexpr size_t IS_MMAPPED_BIT = 1;
constexpr size_t FENCEPOST_HEAD = INUSE_BITS | SIZE_T_SIZE;

constexpr unsigned USE_MMAP_BIT = 1;
constexpr unsigned USE_NONCONTIGUOUS_BIT = 4;
constexpr unsigned EXTERN_BIT = 8;

struct malloc_chunk
{
  size_t prev_foot;
  size_t head;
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
constexpr size_t MIN_CHUNK_SIZE = (sizeof(malloc_chunk) + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK;
constexpr size_t MAX_REQUEST = (-MIN_CHUNK_SIZE) << 2;
constexpr size_t MIN_REQUEST = MIN_CHUNK_SIZE - CHUNK_OVERHEAD - 1;

constexpr size_t NSMALLBINS = 32;
constexpr size_t NTREEBINS = 32;
constexpr size_t SMALLBIN_SHIFT = 3;
constexpr size_t TREEBIN_SHIFT = 8;
constexpr size_t MIN_LARGE_SIZE = (size_t)1 << TREEBIN_SHIFT;
constexpr size_t MAX_SMALL_SIZE = MIN_LARGE_SIZE - 1;
constexpr size_t MAX_SMALL_REQUEST = MAX_SMALL_SIZE - CHUNK_ALIGN_MASK - CHUNK_OVERHEAD;

inline size_t pad_request(size_t req) { return (req + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK; }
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
inline bool is_mmapped(mchunkptr p) { return !(p->head & PINUSE_BIT) && (p->prev_foot & IS_MMAPPED_BIT); }
inline size_t overhead_for(mchunkptr p) { return is_mmapped(p) ? MMAP_CHUNK_OVERHEAD : CHUNK_OVERHEAD; }

inline void set_inuse(mchunkptr p, size_t s)
{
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

inline bool is_small(size_t s) { return (s >> SMALLBIN_SHIFT) < NSMALLBINS; }
inline bindex_t small_index(size_t s) { return s >> SMALLBIN_SHIFT; }
inline size_t small_index2size(bindex_t i) { return i << SMALLBIN_SHIFT; }

inline binmap_t idx2bit(bindex_t i) { return (binmap_t)1 << i; }
inline binmap_t least_bit(binmap_t x) { return x & (0u - x); }
inline binmap_t left_bits(binmap_t x) { return (x << 1) | (0u - (x << 1)); }
inline bindex_t compute_bit2idx(binmap_t x) { return (bindex_t)__builtin_ctz(x); }

inline bindex_t compute_tree_index(size_t s)
{
  size_t x = s >> TREEBIN_SHIFT;
  if (x == 0)
    return 0;
  if (x > 0xFFFF)
    return NTREEBINS - 1;
  unsigned k = 31 - __builtin_clz((unsigned)x);
  return (bindex_t)((k << 1) + ((s >> (k + (TREEBIN_SHIFT - 1))) & 1));
}
inline size_t leftshift_for_tree_index(bindex_t i)
{
  return i == NTREEBINS - 1 ? 0 : (SIZE_T_BITSIZE - 1) - ((i >> 1) + TREEBIN_SHIFT - 2);
}

struct Params
{
  size_t magic = 0;
  size_t pageSize;
  size_t granularity;
  size_t mmapThreshold = HEAP_MMAP_THRESHOLD;
  size_t trimThreshold = HEAP_TRIM_THRESHOLD;
};

Params mparams;

[[noreturn]] void heap_abort(const char *what)
{
  fprintf(stderr, "heap: %s\n", what);
  abort();
}

void init_mparams()
{
  if (mparams.magic)
    return;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  mparams.pageSize = info.dwPageSize;
  mparams.granularity = info.dwAllocationGranularity;
  if ((mparams.pageSize & (mparams.pageSize - 1)) || (mparams.granularity & (mparams.granularity - 1)) ||
      !mparams.pageSize || !mparams.granularity)
    abort();
  mparams.magic = HEAP_SPACE_MAGIC;
}

// The published alignments: a whole unit is added even when the size is already aligned.
inline size_t page_align(size_t s) { return (s + mparams.pageSize) & ~(mparams.pageSize - 1); }
inline size_t granularity_align(size_t s) { return (s + mparams.granularity) & ~(mparams.granularity - 1); }
inline bool is_page_aligned(const void *p) { return ((size_t)p & (mparams.pageSize - 1)) == 0; }

char *const CMFAIL = (char *)MAX_SIZE_T;

} // namespace

struct MemSpace
{
  binmap_t smallmap;
  binmap_t treemap;
  size_t dvsize;
  size_t topsize;
  char *least_addr;
  mchunkptr dv;
  mchunkptr top;
  size_t trim_check;
  size_t magic;
  mchunkptr smallbins[(NSMALLBINS + 1) * 2];
  tbinptr treebins[NTREEBINS];
  size_t footprint;
  size_t max_footprint;
  unsigned mflags;
  malloc_segment seg;
  // Additions: where the space's memory comes from, and the fixed spaces' limit.
  MoreCorePools *moreCore;
  const HeapVirtualMemory *vm;
  size_t footprintLimit;
};
typedef MemSpace *mstate;

namespace
{

inline mchunkptr smallbin_at(mstate m, bindex_t i) { return (mchunkptr)(char *)&m->smallbins[i << 1]; }
inline tbinptr *treebin_at(mstate m, bindex_t i) { return &m->treebins[i]; }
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

[[noreturn]] void corruption_error(mstate) { heap_abort("corrupted heap"); }
[[noreturn]] void usage_error(mstate) { heap_abort("bad block given to the heap"); }

msegmentptr segment_holding(mstate m, const void *addr)
{
  for (msegmentptr sp = &m->seg;; sp = sp->next)
  {
    if (segment_holds(sp, addr))
      return sp;
    if (!sp->next)
      return nullptr;
  }
}

bool has_segment_link(mstate m, msegmentptr ss)
{
  for (msegmentptr sp = &m->seg; sp; sp = sp->next)
    if ((char *)sp >= ss->base && (char *)sp < ss->base + ss->size)
      return true;
  return false;
}

inline bool should_trim(mstate m, size_t s) { return s > m->trim_check; }

// Mappings: reserve and commit in one call; release only what the system describes as one
// committed range starting at the given base.
char *call_mmap(mstate m, size_t size, bool top_down)
{
  if (m->footprintLimit && m->footprint + size > m->footprintLimit)
    return CMFAIL;
  void *p = m->vm->alloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | (top_down ? MEM_TOP_DOWN : 0), PAGE_READWRITE);
  if (!p)
    return CMFAIL;
  heap_mapped(p, size);
  return (char *)p;
}

int call_munmap(mstate m, char *ptr, size_t size)
{
  char *cptr = ptr;
  size_t left = size;
  while (left)
  {
    MEMORY_BASIC_INFORMATION info;
    if (m->vm->query(cptr, &info, sizeof(info)) == 0)
      return -1;
    if (info.BaseAddress != cptr || info.AllocationBase != cptr || info.State != MEM_COMMIT || info.RegionSize > left)
      return -1;
    heap_unmapping(cptr, info.RegionSize);
    if (!m->vm->free(cptr, 0, MEM_RELEASE))
      return -1;
    cptr += info.RegionSize;
    left -= info.RegionSize;
  }
  return 0;
}

char *call_morecore(mstate m, intptr_t count)
{
  if (count > 0 && m->footprintLimit && m->footprint + (size_t)count > m->footprintLimit)
    return CMFAIL;
  return (char *)more_core(*m->moreCore, count);
}

// Bins.
void init_bins(mstate m)
{
  for (bindex_t i = 0; i < NSMALLBINS; ++i)
  {
    mchunkptr bin = smallbin_at(m, i);
    bin->fd = bin->bk = bin;
  }
}

void init_top(mstate m, mchunkptr p, size_t psize)
{
  size_t offset = align_offset(chunk2mem(p));
  p = chunk_plus_offset(p, offset);
  psize -= offset;
  m->top = p;
  m->topsize = psize;
  p->head = psize | PINUSE_BIT;
  chunk_plus_offset(p, psize)->head = TOP_FOOT_SIZE;
  m->trim_check = mparams.trimThreshold;
}

void insert_small_chunk(mstate m, mchunkptr p, size_t s)
{
  bindex_t i = small_index(s);
  mchunkptr b = smallbin_at(m, i);
  mchunkptr f = b;
  if (!smallmap_is_marked(m, i))
    mark_smallmap(m, i);
  else if (ok_address(m, b->fd))
    f = b->fd;
  else
    corruption_error(m);
  b->fd = p;
  f->bk = p;
  p->fd = f;
  p->bk = b;
}

void unlink_small_chunk(mstate m, mchunkptr p, size_t s)
{
  mchunkptr f = p->fd;
  mchunkptr b = p->bk;
  bindex_t i = small_index(s);
  if (f == b)
    clear_smallmap(m, i);
  else if ((f == smallbin_at(m, i) || ok_address(m, f)) && (b == smallbin_at(m, i) || ok_address(m, b)))
  {
    f->bk = b;
    b->fd = f;
  }
  else
    corruption_error(m);
}

void unlink_first_small_chunk(mstate m, mchunkptr b, mchunkptr p, bindex_t i)
{
  mchunkptr f = p->fd;
  if (b == f)
    clear_smallmap(m, i);
  else if (ok_address(m, f))
  {
    b->fd = f;
    f->bk = b;
  }
  else
    corruption_error(m);
}

void insert_large_chunk(mstate m, tchunkptr x, size_t s)
{
  bindex_t i = compute_tree_index(s);
  tbinptr *h = treebin_at(m, i);
  x->index = i;
  x->child[0] = x->child[1] = nullptr;
  if (!treemap_is_marked(m, i))
  {
    mark_treemap(m, i);
    *h = x;
    x->parent = (tchunkptr)h;
    x->fd = x->bk = x;
    return;
  }
  tchunkptr t = *h;
  size_t k = s << leftshift_for_tree_index(i);
  for (;;)
  {
    if (chunksize(t) != s)
    {
      tchunkptr *c = &t->child[(k >> (SIZE_T_BITSIZE - 1)) & 1];
      k <<= 1;
      if (*c)
        t = *c;
      else if (ok_address(m, c))
      {
        *c = x;
        x->parent = t;
        x->fd = x->bk = x;
        return;
      }
      else
        corruption_error(m);
    }
    else
    {
      tchunkptr f = t->fd;
      if (ok_address(m, t) && ok_address(m, f))
      {
        t->fd = f->bk = x;
        x->fd = f;
        x->bk = t;
        x->parent = nullptr;
        return;
      }
      corruption_error(m);
    }
  }
}

void unlink_large_chunk(mstate m, tchunkptr x)
{
  tchunkptr xp = x->parent;
  tchunkptr r;
  if (x->bk != x)
  {
    tchunkptr f = x->fd;
    r = x->bk;
    if (!ok_address(m, f))
      corruption_error(m);
    f->bk = r;
    r->fd = f;
  }
  else
  {
    tchunkptr *rp;
    if ((r = *(rp = &x->child[1])) != nullptr || (r = *(rp = &x->child[0])) != nullptr)
    {
      tchunkptr *cp;
      while (*(cp = &r->child[1]) != nullptr || *(cp = &r->child[0]) != nullptr)
        r = *(rp = cp);
      if (!ok_address(m, rp))
        corruption_error(m);
      *rp = nullptr;
    }
  }
  if (!xp)
    return;
  tbinptr *h = treebin_at(m, x->index);
  if (x == *h)
  {
    if ((*h = r) == nullptr)
      clear_treemap(m, x->index);
  }
  else if (ok_address(m, xp))
  {
    if (xp->child[0] == x)
      xp->child[0] = r;
    else
      xp->child[1] = r;
  }
  else
    corruption_error(m);
  if (r)
  {
    if (!ok_address(m, r))
      corruption_error(m);
    r->parent = xp;
    tchunkptr c0, c1;
    if ((c0 = x->child[0]) != nullptr)
    {
      if (!ok_address(m, c0))
        corruption_error(m);
      r->child[0] = c0;
      c0->parent = r;
    }
    if ((c1 = x->child[1]) != nullptr)
    {
      if (!ok_address(m, c1))
        corruption_error(m);
      r->child[1] = c1;
      c1->parent = r;
    }
  }
}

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

// The designated victim is always small when it is replaced (see the callers).
inline void replace_dv(mstate m, mchunkptr p, size_t s)
{
  if (size_t dvs = m->dvsize)
    insert_chunk(m, m->dv, dvs);
  m->dvsize = s;
  m->dv = p;
}

// Direct mappings.
void *mmap_alloc(mstate m, size_t nb)
{
  size_t mmsize = granularity_align(nb + SIX_SIZE_T_SIZES + CHUNK_ALIGN_MASK);
  if (mmsize <= nb)
    return nullptr;
  char *mm = call_mmap(m, mmsize, true);
  if (mm == CMFAIL)
    return nullptr;
  size_t offset = align_offset(chunk2mem(mm));
  size_t psize = mmsize - offset - MMAP_FOOT_PAD;
  mchunkptr p = (mchunkptr)(mm + offset);
  p->prev_foot = offset | IS_MMAPPED_BIT;
  p->head = psize | CINUSE_BIT;
  chunk_plus_offset(p, psize)->head = FENCEPOST_HEAD;
  chunk_plus_offset(p, psize + SIZE_T_SIZE)->head = 0;
  if (!m->least_addr || mm < m->least_addr)
    m->least_addr = mm;
  if ((m->footprint += mmsize) > m->max_footprint)
    m->max_footprint = m->footprint;
  return chunk2mem(p);
}

// The system cannot remap, so a mapped block keeps its mapping or must move.
mchunkptr mmap_resize(mstate, mchunkptr oldp, size_t nb)
{
  size_t oldsize = chunksize(oldp);
  if (is_small(nb))
    return nullptr;
  if (oldsize >= nb + SIZE_T_SIZE && (oldsize - nb) <= (mparams.granularity << 1))
    return oldp;
  return nullptr;
}

void *prepend_alloc(mstate m, char *newbase, char *oldbase, size_t nb)
{
  mchunkptr p = align_as_chunk(newbase);
  mchunkptr oldfirst = align_as_chunk(oldbase);
  size_t psize = (char *)oldfirst - (char *)p;
  mchunkptr q = chunk_plus_offset(p, nb);
  size_t qsize = psize - nb;
  set_size_and_pinuse_of_inuse_chunk(p, nb);
  if (oldfirst == m->top)
  {
    size_t tsize = m->topsize += qsize;
    m->top = q;
    q->head = tsize | PINUSE_BIT;
  }
  else if (oldfirst == m->dv)
  {
    size_t dsize = m->dvsize += qsize;
    m->dv = q;
    set_size_and_pinuse_of_free_chunk(q, dsize);
  }
  else
  {
    if (!cinuse(oldfirst))
    {
      size_t nsize = chunksize(oldfirst);
      unlink_chunk(m, oldfirst, nsize);
      oldfirst = chunk_plus_offset(oldfirst, nsize);
      qsize += nsize;
    }
    set_free_with_pinuse(q, qsize, oldfirst);
    insert_chunk(m, q, qsize);
  }
  return chunk2mem(p);
}

void add_segment(mstate m, char *tbase, size_t tsize, unsigned mmapped)
{
  char *old_top = (char *)m->top;
  msegmentptr oldsp = segment_holding(m, old_top);
  char *old_end = oldsp->base + oldsp->size;
  size_t ssize = SEGMENT_PAD;
  char *rawsp = old_end - (ssize + FOUR_SIZE_T_SIZES + CHUNK_ALIGN_MASK);
  size_t offset = align_offset(chunk2mem(rawsp));
  char *asp = rawsp + offset;
  char *csp = asp < old_top + MIN_CHUNK_SIZE ? old_top : asp;
  mchunkptr sp = (mchunkptr)csp;
  msegmentptr ss = (msegmentptr)chunk2mem(sp);
  mchunkptr tnext = chunk_plus_offset(sp, ssize);
  mchunkptr p = tnext;

  init_top(m, (mchunkptr)tbase, tsize - TOP_FOOT_SIZE);

  set_size_and_pinuse_of_inuse_chunk(sp, ssize);
  *ss = m->seg;
  m->seg.base = tbase;
  m->seg.size = tsize;
  m->seg.sflags = mmapped;
  m->seg.next = ss;

  for (;;)
  {
    mchunkptr nextp = chunk_plus_offset(p, SIZE_T_SIZE);
    p->head = FENCEPOST_HEAD;
    if ((char *)&nextp->head < old_end)
      p = nextp;
    else
      break;
  }

  if (csp != old_top)
  {
    mchunkptr q = (mchunkptr)old_top;
    size_t psize = csp - old_top;
    mchunkptr tn = chunk_plus_offset(q, psize);
    set_free_with_pinuse(q, psize, tn);
    insert_chunk(m, q, psize);
  }
}

void *sys_alloc(mstate m, size_t nb)
{
  char *tbase = CMFAIL;
  size_t tsize = 0;
  unsigned mmap_flag = 0;

  if (use_mmap(m) && nb >= mparams.mmapThreshold)
    if (void *mem = mmap_alloc(m, nb))
      return mem;

  if (m->moreCore && !use_noncontiguous(m))
  {
    char *br = CMFAIL;
    msegmentptr ss = m->top ? segment_holding(m, m->top) : nullptr;
    size_t asize = 0;
    if (!ss)
    {
      char *base = call_morecore(m, 0);
      if (base != CMFAIL)
      {
        asize = granularity_align(nb + TOP_FOOT_SIZE + 1);
        if (!is_page_aligned(base))
          asize += (page_align((size_t)base) - (size_t)base);
        if (asize < HALF_MAX_SIZE_T && (br = call_morecore(m, (intptr_t)asize)) == base)
        {
          tbase = base;
          tsize = asize;
        }
      }
    }
    else
    {
      asize = granularity_align(nb - m->topsize + TOP_FOOT_SIZE + 1);
      if (asize < HALF_MAX_SIZE_T && (br = call_morecore(m, (intptr_t)asize)) == ss->base + ss->size)
      {
        tbase = br;
        tsize = asize;
      }
    }
    if (tbase == CMFAIL)
    {
      // The growth did not follow the top (a new pool): a top-up could land in yet another
      // pool, so the short piece goes back and the whole size is asked for at once (the routine
      // answers one contiguous range).
      size_t full = granularity_align(nb + TOP_FOOT_SIZE + 1);
      if (br != CMFAIL && asize < full && full < HALF_MAX_SIZE_T)
      {
        call_morecore(m, -(intptr_t)asize);
        br = call_morecore(m, (intptr_t)full);
        asize = full;
      }
      if (br != CMFAIL)
      {
        tbase = br;
        tsize = asize;
      }
      else
        disable_contiguous(m);
    }
  }

  if (tbase == CMFAIL)
  {
    size_t req = nb + TOP_FOOT_SIZE + 1;
    size_t rsize = granularity_align(req);
    if (rsize > nb)
    {
      char *mp = call_mmap(m, rsize, false);
      if (mp != CMFAIL)
      {
        tbase = mp;
        tsize = rsize;
        mmap_flag = IS_MMAPPED_BIT;
      }
    }
  }

  if (tbase == CMFAIL)
    return nullptr;

  if ((m->footprint += tsize) > m->max_footprint)
    m->max_footprint = m->footprint;

  if (!is_initialized(m))
  {
    // A block mapped apart before the first segment may lie below it.
    if (!m->least_addr || tbase < m->least_addr)
      m->least_addr = tbase;
    m->seg.base = tbase;
    m->seg.size = tsize;
    m->seg.sflags = mmap_flag;
    m->magic = mparams.magic;
    init_bins(m);
    init_top(m, (mchunkptr)tbase, tsize - TOP_FOOT_SIZE);
  }
  else
  {
    msegmentptr sp = &m->seg;
    while (sp && tbase != sp->base + sp->size)
      sp = sp->next;
    if (sp && !is_extern_segment(sp) && (sp->sflags & IS_MMAPPED_BIT) == mmap_flag && segment_holds(sp, m->top))
    {
      sp->size += tsize;
      init_top(m, m->top, m->topsize + tsize);
    }
    else
    {
      if (tbase < m->least_addr)
        m->least_addr = tbase;
      sp = &m->seg;
      while (sp && sp->base != tbase + tsize)
        sp = sp->next;
      if (sp && !is_extern_segment(sp) && (sp->sflags & IS_MMAPPED_BIT) == mmap_flag)
      {
        char *oldbase = sp->base;
        sp->base = tbase;
        sp->size += tsize;
        return prepend_alloc(m, tbase, oldbase, nb);
      }
      add_segment(m, tbase, tsize, mmap_flag);
    }
  }

  if (nb < m->topsize)
  {
    size_t rsize = m->topsize -= nb;
    mchunkptr p = m->top;
    mchunkptr r = m->top = chunk_plus_offset(p, nb);
    r->head = rsize | PINUSE_BIT;
    set_size_and_pinuse_of_inuse_chunk(p, nb);
    return chunk2mem(p);
  }
  return nullptr;
}

size_t release_unused_segments(mstate m)
{
  size_t released = 0;
  msegmentptr pred = &m->seg;
  msegmentptr sp = pred->next;
  while (sp)
  {
    char *base = sp->base;
    size_t size = sp->size;
    msegmentptr next = sp->next;
    if (is_mmapped_segment(sp) && !is_extern_segment(sp))
    {
      mchunkptr p = align_as_chunk(base);
      size_t psize = chunksize(p);
      if (!cinuse(p) && (char *)p + psize >= base + size - TOP_FOOT_SIZE)
      {
        tchunkptr tp = (tchunkptr)p;
        if (p == m->dv)
        {
          m->dv = nullptr;
          m->dvsize = 0;
        }
        else
          unlink_large_chunk(m, tp);
        if (call_munmap(m, base, size) == 0)
        {
          released += size;
          m->footprint -= size;
          sp = pred;
          sp->next = next;
        }
        else
          insert_large_chunk(m, tp, psize);
      }
    }
    pred = sp;
    sp = next;
  }
  return released;
}

bool sys_trim(mstate m, size_t pad)
{
  size_t released = 0;
  if (pad < MAX_REQUEST && is_initialized(m))
  {
    pad += TOP_FOOT_SIZE;
    if (m->topsize > pad)
    {
      size_t unit = mparams.granularity;
      size_t extra = ((m->topsize - pad + (unit - 1)) / unit - 1) * unit;
      msegmentptr sp = segment_holding(m, m->top);
      if (!is_extern_segment(sp))
      {
        if (is_mmapped_segment(sp))
        {
          if (sp->size >= extra && !has_segment_link(m, sp))
          {
            size_t newsize = sp->size - extra;
            if (call_munmap(m, sp->base + newsize, extra) == 0)
              released = extra;
          }
        }
        else if (m->moreCore && extra)
        {
          if (extra >= HALF_MAX_SIZE_T)
            extra = HALF_MAX_SIZE_T + 1 - unit;
          char *old_br = call_morecore(m, 0);
          if (old_br == sp->base + sp->size)
          {
            char *rel_br = call_morecore(m, -(intptr_t)extra);
            char *new_br = call_morecore(m, 0);
            if (rel_br != CMFAIL && new_br < old_br)
              released = old_br - new_br;
          }
        }
      }
      if (released)
      {
        sp->size -= released;
        m->footprint -= released;
        init_top(m, m->top, m->topsize - released);
      }
    }
    released += release_unused_segments(m);
    if (!released)
      m->trim_check = MAX_SIZE_T;
  }
  return released != 0;
}

// Takes tree chunk v for a request of nb bytes; a remainder of rsize bytes goes back to the
// bins, or becomes the designated victim for small requests.
void *take_tree_chunk(mstate m, tchunkptr v, size_t nb, size_t rsize, bool remainder_as_dv)
{
  if (!ok_address(m, v))
    corruption_error(m);
  mchunkptr r = chunk_plus_offset(v, nb);
  if (!ok_next(v, r))
    corruption_error(m);
  unlink_large_chunk(m, v);
  if (rsize < MIN_CHUNK_SIZE)
    set_inuse_and_pinuse((mchunkptr)v, rsize + nb);
  else
  {
    set_size_and_pinuse_of_inuse_chunk((mchunkptr)v, nb);
    set_size_and_pinuse_of_free_chunk(r, rsize);
    if (remainder_as_dv)
      replace_dv(m, r, rsize);
    else
      insert_chunk(m, r, rsize);
  }
  return chunk2mem(v);
}

void *tmalloc_large(mstate m, size_t nb)
{
  tchunkptr v = nullptr;
  size_t rsize = -nb;
  tchunkptr t;
  bindex_t idx = compute_tree_index(nb);
  if ((t = *treebin_at(m, idx)) != nullptr)
  {
    size_t sizebits = nb << leftshift_for_tree_index(idx);
    tchunkptr rst = nullptr;
    for (;;)
    {
      size_t trem = chunksize(t) - nb;
      if (trem < rsize)
      {
        v = t;
        if ((rsize = trem) == 0)
          break;
      }
      tchunkptr rt = t->child[1];
      t = t->child[(sizebits >> (SIZE_T_BITSIZE - 1)) & 1];
      if (rt && rt != t)
        rst = rt;
      if (!t)
      {
        t = rst;
        break;
      }
      sizebits <<= 1;
    }
  }
  if (!t && !v)
  {
    binmap_t leftbits = left_bits(idx2bit(idx)) & m->treemap;
    if (leftbits)
      t = *treebin_at(m, compute_bit2idx(least_bit(leftbits)));
  }
  while (t)
  {
    size_t trem = chunksize(t) - nb;
    if (trem < rsize)
    {
      rsize = trem;
      v = t;
    }
    t = leftmost_child(t);
  }
  if (v && rsize < m->dvsize - nb)
    return take_tree_chunk(m, v, nb, rsize, false);
  return nullptr;
}

void *tmalloc_small(mstate m, size_t nb)
{
  bindex_t i = compute_bit2idx(least_bit(m->treemap));
  tchunkptr v, t;
  v = t = *treebin_at(m, i);
  size_t rsize = chunksize(t) - nb;
  while ((t = leftmost_child(t)) != nullptr)
  {
    size_t trem = chunksize(t) - nb;
    if (trem < rsize)
    {
      rsize = trem;
      v = t;
    }
  }
  return take_tree_chunk(m, v, nb, rsize, true);
}

void *internal_malloc(mstate m, size_t bytes)
{
  size_t nb;
  if (bytes <= MAX_SMALL_REQUEST)
  {
    nb = bytes < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(bytes);
    bindex_t idx = small_index(nb);
    binmap_t smallbits = m->smallmap >> idx;

    if (smallbits & 0x3u)
    {
      idx += ~smallbits & 1;
      mchunkptr b = smallbin_at(m, idx);
      mchunkptr p = b->fd;
      unlink_first_small_chunk(m, b, p, idx);
      set_inuse_and_pinuse(p, small_index2size(idx));
      return chunk2mem(p);
    }
    if (nb > m->dvsize)
    {
      if (smallbits)
      {
        binmap_t leftbits = (smallbits << idx) & left_bits(idx2bit(idx));
        bindex_t i = compute_bit2idx(least_bit(leftbits));
        mchunkptr b = smallbin_at(m, i);
        mchunkptr p = b->fd;
        unlink_first_small_chunk(m, b, p, i);
        size_t rsize = small_index2size(i) - nb;
        if (rsize < MIN_CHUNK_SIZE)
          set_inuse_and_pinuse(p, small_index2size(i));
        else
        {
          set_size_and_pinuse_of_inuse_chunk(p, nb);
          mchunkptr r = chunk_plus_offset(p, nb);
          set_size_and_pinuse_of_free_chunk(r, rsize);
          replace_dv(m, r, rsize);
        }
        return chunk2mem(p);
      }
      if (m->treemap)
        return tmalloc_small(m, nb);
    }
  }
  else if (bytes >= MAX_REQUEST)
    nb = MAX_SIZE_T;
  else
  {
    nb = pad_request(bytes);
    if (m->treemap)
      if (void *mem = tmalloc_large(m, nb))
        return mem;
  }

  if (nb <= m->dvsize)
  {
    size_t rsize = m->dvsize - nb;
    mchunkptr p = m->dv;
    if (rsize >= MIN_CHUNK_SIZE)
    {
      mchunkptr r = m->dv = chunk_plus_offset(p, nb);
      m->dvsize = rsize;
      set_size_and_pinuse_of_free_chunk(r, rsize);
      set_size_and_pinuse_of_inuse_chunk(p, nb);
    }
    else
    {
      size_t dvs = m->dvsize;
      m->dvsize = 0;
      m->dv = nullptr;
      set_inuse_and_pinuse(p, dvs);
    }
    return chunk2mem(p);
  }
  if (nb < m->topsize)
  {
    size_t rsize = m->topsize -= nb;
    mchunkptr p = m->top;
    mchunkptr r = m->top = chunk_plus_offset(p, nb);
    r->head = rsize | PINUSE_BIT;
    set_size_and_pinuse_of_inuse_chunk(p, nb);
    return chunk2mem(p);
  }
  if (nb == MAX_SIZE_T)
    return nullptr;
  return sys_alloc(m, nb);
}

void internal_free(mstate m, void *mem)
{
  mchunkptr p = mem2chunk(mem);
  if (!ok_address(m, p) || !cinuse(p))
    usage_error(m);
  size_t psize = chunksize(p);
  mchunkptr next = chunk_plus_offset(p, psize);
  if (!pinuse(p))
  {
    size_t prevsize = p->prev_foot;
    if (prevsize & IS_MMAPPED_BIT)
    {
      prevsize &= ~IS_MMAPPED_BIT;
      psize += prevsize + MMAP_FOOT_PAD;
      if (call_munmap(m, (char *)p - prevsize, psize) == 0)
        m->footprint -= psize;
      return;
    }
    mchunkptr prev = chunk_minus_offset(p, prevsize);
    psize += prevsize;
    p = prev;
    if (!ok_address(m, prev))
      usage_error(m);
    if (p != m->dv)
      unlink_chunk(m, p, prevsize);
    else if ((next->head & INUSE_BITS) == INUSE_BITS)
    {
      m->dvsize = psize;
      set_free_with_pinuse(p, psize, next);
      return;
    }
  }
  if (!ok_next(p, next) || !pinuse(next))
    usage_error(m);
  if (!cinuse(next))
  {
    if (next == m->top)
    {
      size_t tsize = m->topsize += psize;
      m->top = p;
      p->head = tsize | PINUSE_BIT;
      if (p == m->dv)
      {
        m->dv = nullptr;
        m->dvsize = 0;
      }
      if (should_trim(m, tsize))
        sys_trim(m, 0);
      return;
    }
    if (next == m->dv)
    {
      size_t dsize = m->dvsize += psize;
      m->dv = p;
      set_size_and_pinuse_of_free_chunk(p, dsize);
      return;
    }
    size_t nsize = chunksize(next);
    psize += nsize;
    unlink_chunk(m, next, nsize);
    set_size_and_pinuse_of_free_chunk(p, psize);
    if (p == m->dv)
    {
      m->dvsize = psize;
      return;
    }
  }
  else
    set_free_with_pinuse(p, psize, next);
  insert_chunk(m, p, psize);
}

// Realloc's first half: the block keeps its place (cut down, grown into the top, or a mapped
// block that keeps its mapping); null where it would have to move.
mchunkptr try_realloc_in_place(mstate m, void *oldmem, size_t bytes)
{
  if (bytes >= MAX_REQUEST)
    return nullptr;
  mchunkptr oldp = mem2chunk(oldmem);
  size_t oldsize = chunksize(oldp);
  mchunkptr next = chunk_plus_offset(oldp, oldsize);
  if (!ok_address(m, oldp) || !cinuse(oldp) || !ok_next(oldp, next) || !pinuse(next))
    usage_error(m);
  size_t nb = request2size(bytes);
  if (is_mmapped(oldp))
    return mmap_resize(m, oldp, nb);
  if (oldsize >= nb)
  {
    size_t rsize = oldsize - nb;
    if (rsize >= MIN_CHUNK_SIZE)
    {
      mchunkptr remainder = chunk_plus_offset(oldp, nb);
      set_inuse(oldp, nb);
      set_inuse(remainder, rsize);
      internal_free(m, chunk2mem(remainder));
    }
    return oldp;
  }
  if (next == m->top && oldsize + m->topsize > nb)
  {
    size_t newsize = oldsize + m->topsize;
    size_t newtopsize = newsize - nb;
    mchunkptr newtop = chunk_plus_offset(oldp, nb);
    set_inuse(oldp, nb);
    newtop->head = newtopsize | PINUSE_BIT;
    m->top = newtop;
    m->topsize = newtopsize;
    return oldp;
  }
  // Growing into a free neighbour, as later versions of the algorithm do: containers grow in
  // place more often and nothing is copied.
  if (next == m->dv && oldsize + m->dvsize >= nb)
  {
    size_t dsize = oldsize + m->dvsize - nb;
    if (dsize >= MIN_CHUNK_SIZE)
    {
      mchunkptr r = chunk_plus_offset(oldp, nb);
      set_inuse(oldp, nb);
      set_size_and_pinuse_of_free_chunk(r, dsize);
      clear_pinuse(chunk_plus_offset(r, dsize));
      m->dvsize = dsize;
      m->dv = r;
    }
    else
    {
      set_inuse(oldp, oldsize + m->dvsize);
      m->dvsize = 0;
      m->dv = nullptr;
    }
    return oldp;
  }
  if (next != m->top && next != m->dv && !cinuse(next))
  {
    size_t nextsize = chunksize(next);
    if (oldsize + nextsize >= nb)
    {
      size_t rsize = oldsize + nextsize - nb;
      unlink_chunk(m, next, nextsize);
      if (rsize < MIN_CHUNK_SIZE)
        set_inuse(oldp, oldsize + nextsize);
      else
      {
        mchunkptr r = chunk_plus_offset(oldp, nb);
        set_inuse(oldp, nb);
        set_inuse(r, rsize);
        internal_free(m, chunk2mem(r));
      }
      return oldp;
    }
  }
  return nullptr;
}

void *internal_memalign(mstate m, size_t alignment, size_t bytes)
{
  if (alignment <= MALLOC_ALIGNMENT)
    return internal_malloc(m, bytes);
  if (alignment < MIN_CHUNK_SIZE)
    alignment = MIN_CHUNK_SIZE;
  if (alignment & (alignment - 1))
  {
    size_t a = MALLOC_ALIGNMENT << 1;
    while (a < alignment)
      a <<= 1;
    alignment = a;
  }
  if (bytes >= MAX_REQUEST - alignment)
    return nullptr;
  size_t nb = request2size(bytes);
  size_t req = nb + alignment + MIN_CHUNK_SIZE - CHUNK_OVERHEAD;
  char *mem = (char *)internal_malloc(m, req);
  if (!mem)
    return nullptr;
  void *leader = nullptr, *trailer = nullptr;
  mchunkptr p = mem2chunk(mem);
  if ((size_t)mem % alignment)
  {
    char *br = (char *)mem2chunk((void *)(((size_t)mem + alignment - 1) & -alignment));
    char *pos = (size_t)(br - (char *)p) >= MIN_CHUNK_SIZE ? br : br + alignment;
    mchunkptr newp = (mchunkptr)pos;
    size_t leadsize = pos - (char *)p;
    size_t newsize = chunksize(p) - leadsize;
    if (is_mmapped(p))
    {
      newp->prev_foot = p->prev_foot + leadsize;
      newp->head = newsize | CINUSE_BIT;
    }
    else
    {
      set_inuse(newp, newsize);
      set_inuse(p, leadsize);
      leader = chunk2mem(p);
    }
    p = newp;
  }
  if (!is_mmapped(p))
  {
    size_t size = chunksize(p);
    if (size > nb + MIN_CHUNK_SIZE)
    {
      size_t remainder_size = size - nb;
      mchunkptr remainder = chunk_plus_offset(p, nb);
      set_inuse(p, nb);
      set_inuse(remainder, remainder_size);
      trailer = chunk2mem(remainder);
    }
  }
  if (leader)
    internal_free(m, leader);
  if (trailer)
    internal_free(m, trailer);
  return chunk2mem(p);
}

mstate init_user_mstate(char *tbase, size_t tsize, const HeapVirtualMemory *vm, size_t limit)
{
  size_t msize = pad_request(sizeof(MemSpace));
  mchunkptr msp = align_as_chunk(tbase);
  mstate m = (mstate)chunk2mem(msp);
  memset((void *)m, 0, msize);
  msp->head = msize | PINUSE_BIT | CINUSE_BIT;
  m->seg.base = m->least_addr = tbase;
  m->seg.size = m->footprint = m->max_footprint = tsize;
  m->magic = mparams.magic;
  m->mflags = USE_MMAP_BIT | USE_NONCONTIGUOUS_BIT;
  m->vm = vm;
  m->footprintLimit = limit;
  init_bins(m);
  mchunkptr mn = next_chunk(mem2chunk(m));
  init_top(m, mn, (size_t)((tbase + tsize) - (char *)mn) - TOP_FOOT_SIZE);
  return m;
}

inline void check_space(mstate m)
{
  if (!m || m->magic != mparams.magic)
    usage_error(m);
}

inline size_t usable_of(mchunkptr p) { return cinuse(p) ? chunksize(p) - overhead_for(p) : 0; }

} // namespace

size_t heap_page_size()
{
  init_mparams();
  return mparams.pageSize;
}

size_t heap_granularity()
{
  init_mparams();
  return mparams.granularity;
}

size_t heap_usable_size(const void *mem) { return mem ? usable_of(mem2chunk(mem)) : 0; }

static void init_more_core_space(MemSpace *m, MoreCorePools *mc, const HeapVirtualMemory *vm)
{
  init_mparams();
  memset((void *)m, 0, sizeof(MemSpace));
  m->mflags = USE_MMAP_BIT;
  m->magic = mparams.magic;
  m->moreCore = mc;
  m->vm = vm;
}

// Not a mapping of its own: the global space's record lives in static storage.
static constinit MemSpace global_space{};

MemSpace *global_mem_space()
{
  if (__builtin_expect(!global_space.moreCore, 0))
    init_more_core_space(&global_space, &global_more_core(), &win32_virtual_memory);
  return &global_space;
}

MemSpace *create_more_core_space(MoreCorePools &mc, const HeapVirtualMemory *vm)
{
  MemSpace *m = new MemSpace;
  init_more_core_space(m, &mc, vm);
  return m;
}

void destroy_more_core_space(MemSpace *ms) { delete ms; }

MemSpace *create_mem_space(size_t capacity, bool fixed_size, const HeapVirtualMemory *vm)
{
  init_mparams();
  size_t msize = pad_request(sizeof(MemSpace));
  if (capacity >= (size_t)-(msize + TOP_FOOT_SIZE + mparams.pageSize))
    return nullptr;
  size_t rs = capacity == 0 ? mparams.granularity : capacity + TOP_FOOT_SIZE + msize;
  size_t tsize = granularity_align(rs);
  void *tbase = vm->alloc(nullptr, tsize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!tbase)
    return nullptr;
  heap_mapped(tbase, tsize);
  mstate m = init_user_mstate((char *)tbase, tsize, vm, fixed_size ? tsize : 0);
  m->seg.sflags = IS_MMAPPED_BIT;
  return m;
}

size_t destroy_mem_space(MemSpace *ms)
{
  check_space(ms);
  size_t freed = 0;
  msegmentptr sp = &ms->seg;
  // The space's own record sits in its first segment, so that one goes last.
  while (sp)
  {
    char *base = sp->base;
    size_t size = sp->size;
    unsigned flag = sp->sflags;
    sp = sp->next;
    if ((flag & IS_MMAPPED_BIT) && !(flag & EXTERN_BIT) && call_munmap(ms, base, size) == 0)
      freed += size;
  }
  return freed;
}

void *space_malloc(MemSpace *ms, size_t bytes)
{
  void *mem = internal_malloc(ms, bytes);
  if (mem)
    heap_unpoison(mem, usable_of(mem2chunk(mem)));
  return mem;
}

void space_free(MemSpace *ms, void *mem)
{
  if (!mem)
    return;
  heap_poison(mem, usable_of(mem2chunk(mem)));
  internal_free(ms, mem);
}

bool space_resize_in_place(MemSpace *ms, void *mem, size_t bytes)
{
  size_t old = usable_of(mem2chunk(mem));
  mchunkptr p = try_realloc_in_place(ms, mem, bytes);
  if (!p)
    return false;
  size_t now = usable_of(p);
  if (now < old)
    heap_poison((char *)mem + now, old - now);
  else
    heap_unpoison(mem, now);
  return true;
}

void *space_realloc(MemSpace *ms, void *mem, size_t bytes)
{
  if (!mem)
    return space_malloc(ms, bytes);
  if (space_resize_in_place(ms, mem, bytes))
    return mem;
  void *newmem = space_malloc(ms, bytes);
  if (newmem)
  {
    size_t oc = usable_of(mem2chunk(mem));
    memcpy(newmem, mem, oc < bytes ? oc : bytes);
    space_free(ms, mem);
  }
  return newmem;
}

void *space_memalign(MemSpace *ms, size_t alignment, size_t bytes)
{
  void *mem = internal_memalign(ms, alignment, bytes);
  if (mem)
    heap_unpoison(mem, usable_of(mem2chunk(mem)));
  return mem;
}

bool space_trim(MemSpace *ms, size_t pad) { return sys_trim(ms, pad); }

size_t space_footprint(const MemSpace *ms) { return ms->footprint; }
size_t space_max_footprint(const MemSpace *ms) { return ms->max_footprint; }

size_t space_used(const MemSpace *m)
{
  if (!is_initialized((mstate)m))
    return 0;
  size_t mfree = m->topsize + TOP_FOOT_SIZE;
  for (const malloc_segment *s = &m->seg; s; s = s->next)
  {
    mchunkptr q = align_as_chunk(s->base);
    while (segment_holds((msegmentptr)s, q) && q != m->top && q->head != FENCEPOST_HEAD)
    {
      if (!cinuse(q))
        mfree += chunksize(q);
      q = next_chunk(q);
    }
  }
  return m->footprint - mfree;
}
