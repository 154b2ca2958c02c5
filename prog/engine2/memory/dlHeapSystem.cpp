// Doug Lea's malloc 2.8.3 algorithm, the system's side: mappings, the more-core routine, segments,
// trimming and the spaces themselves. Built without address instrumentation (see dlHeap.cpp).
#include "dlHeapInternal.h"
#include "heapPoison.h"
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace dlheap
{

Params mparams;

// Prints the message to stderr and ends the process with abort(), so it never returns to its
// caller.
void heap_abort(const char *what)
{
  fprintf(stderr, "heap: %s\n", what);
  abort();
}

// Runs its body once: magic stays zero until the end, so a failed check never marks the parameters
// as ready. The mask test (x & (x - 1)) is zero only for powers of two, e.g. 4096 & 4095 = 0; a
// zero or any other page size or granularity stops the process.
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

// Walks the list from the record held in the space itself and returns the first segment whose
// range holds addr, or null after the last one.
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

// True when any segment record, including the one inside the space, is stored inside ss's own
// range; sys_trim will not cut back a mapped segment that holds one.
bool has_segment_link(mstate m, msegmentptr ss)
{
  for (msegmentptr sp = &m->seg; sp; sp = sp->next)
    if ((char *)sp >= ss->base && (char *)sp < ss->base + ss->size)
      return true;
  return false;
}

// Mappings: reserve and commit in one call; release only what the system describes as one
// committed range starting at the given base.
char *call_mmap(mstate m, size_t size, bool top_down)
{
  // A zero footprintLimit means no limit; otherwise the request fails before any system call, e.g.
  // limit 1 MiB, footprint 960 KiB and size 128 KiB give 1088 KiB, which is over the limit.
  if (m->footprintLimit && m->footprint + size > m->footprintLimit)
    return CMFAIL;
  void *p = m->vm->alloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | (top_down ? MEM_TOP_DOWN : 0), PAGE_READWRITE);
  if (!p)
    return CMFAIL;
  heap_mapped(p, size);
  return (char *)p;
}

// Releases the range one system region at a time. Each region must start at cptr, be its own
// allocation base, be committed and fit in what is left, because MEM_RELEASE with size 0 frees a
// whole allocation from its base. A failed query or mismatch returns -1, and regions released
// before it stay released.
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
    // The sanitizer hooks are undone before the address range goes away; if the release fails, the
    // range is marked mapped again.
    heap_unmapping(cptr, info.RegionSize);
    if (!m->vm->free(cptr, 0, MEM_RELEASE))
    {
      heap_mapped(cptr, info.RegionSize); // still the heap's
      return -1;
    }
    cptr += info.RegionSize;
    left -= info.RegionSize;
  }
  return 0;
}

char *call_morecore(mstate m, intptr_t count)
{
  // Only growth is checked against the limit; a negative count, which gives memory back, always
  // passes through.
  if (count > 0 && m->footprintLimit && m->footprint + (size_t)count > m->footprintLimit)
    return CMFAIL;
  return (char *)more_core(*m->moreCore, count);
}

// Bins.
void init_bins(mstate m)
{
  // Each small bin header becomes an empty circular list that points to itself.
  for (bindex_t i = 0; i < NSMALLBINS; ++i)
  {
    mchunkptr bin = smallbin_at(m, i);
    bin->fd = bin->bk = bin;
  }
}

// The chunk is moved forward until its user address is aligned, and the size shrinks by the same
// amount. For example, an offset of 8 turns a 4096-byte top into 4088 bytes. The word after the
// top gets TOP_FOOT_SIZE, and trim_check restarts from the threshold.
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

// Direct mappings.
void *mmap_alloc(mstate m, size_t nb)
{
  // Adds six words of overhead and the alignment slack, then rounds up to the granularity. For
  // example, with 8-byte words, a mask of 15 and a granularity of 65536, nb 100000 becomes 100063
  // and then 131072. If the rounding wraps, mmsize is not above nb and the request fails.
  size_t mmsize = granularity_align(nb + SIX_SIZE_T_SIZES + CHUNK_ALIGN_MASK);
  if (mmsize <= nb)
    return nullptr;
  char *mm = call_mmap(m, mmsize, true);
  if (mm == CMFAIL)
    return nullptr;
  size_t offset = align_offset(chunk2mem(mm));
  size_t psize = mmsize - offset - MMAP_FOOT_PAD;
  mchunkptr p = (mchunkptr)(mm + offset);
  // The offset is stored with IS_MMAPPED_BIT, so the mapping's start lies offset bytes before the
  // chunk.
  p->prev_foot = offset | IS_MMAPPED_BIT;
  p->head = psize | CINUSE_BIT;
  // A fencepost head and then a zero head end the chunk, so any walk stops inside the mapping's
  // foot pad.
  chunk_plus_offset(p, psize)->head = FENCEPOST_HEAD;
  chunk_plus_offset(p, psize + SIZE_T_SIZE)->head = 0;
  // least_addr is the lowest address the space has taken; zero means none yet.
  if (!m->least_addr || mm < m->least_addr)
    m->least_addr = mm;
  if ((m->footprint += mmsize) > m->max_footprint)
    m->max_footprint = m->footprint;
  return chunk2mem(p);
}

// The new range lies just below an existing segment, and the caller has already widened that
// segment over it. An nb-byte in-use chunk is cut at the new base. The rest, up to the old first
// chunk, joins the top or dv when the old first chunk is one of them, and otherwise becomes a free
// chunk. For example, a 65536-byte gap with nb 4096 adds 61440 bytes to the top.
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
    // A free old first chunk is unlinked and absorbed, and oldfirst moves past it, so the chunk
    // after the merged run records q as free.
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

// The new range becomes the top and the head of the segment list. The old head's record is copied
// into a small in-use chunk near the old segment's end. The rest of that end is filled with
// fenceposts, and any part of the old top below the record becomes an ordinary free chunk.
void add_segment(mstate m, char *tbase, size_t tsize, unsigned mmapped)
{
  char *old_top = (char *)m->top;
  msegmentptr oldsp = segment_holding(m, old_top);
  char *old_end = oldsp->base + oldsp->size;
  size_t ssize = SEGMENT_PAD;
  // Steps back from the old end far enough to hold the record chunk, the fenceposts and the
  // alignment slack.
  char *rawsp = old_end - (ssize + FOUR_SIZE_T_SIZES + CHUNK_ALIGN_MASK);
  size_t offset = align_offset(chunk2mem(rawsp));
  char *asp = rawsp + offset;
  // If the aligned spot would leave less than MIN_CHUNK_SIZE of old top below it, the record
  // starts at the old top itself, because a smaller gap cannot form a free chunk.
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

  // Every word from the end of the record chunk up to old_end gets a fencepost head, so chunk
  // walks over the old segment stop there.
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

// Sources are tried in order: a direct mapping for large requests, contiguous growth through
// moreCore, then a new mapped segment. The new range is then appended to the segment that ends at
// tbase and holds the top, or prepended to the segment that starts at its end, or else added as a
// new segment.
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
      // A count of zero returns the current end without growing.
      char *base = call_morecore(m, 0);
      if (base != CMFAIL)
      {
        // The +1 keeps the new top strictly larger than nb, which the final nb < m->topsize test
        // needs.
        asize = granularity_align(nb + TOP_FOOT_SIZE + 1);
        // An unaligned base gets the distance to the next page added, so the range still covers
        // the full size after alignment.
        if (!is_page_aligned(base))
          asize += (page_align((size_t)base) - (size_t)base);
        // Sizes below HALF_MAX_SIZE_T stay positive when cast to intptr_t.
        if (asize < HALF_MAX_SIZE_T && (br = call_morecore(m, (intptr_t)asize)) == base)
        {
          tbase = base;
          tsize = asize;
        }
      }
    }
    else
    {
      // Only what the top lacks is asked for. For example, nb 10000 with topsize 3000 asks for
      // granularity_align(7000 + TOP_FOOT_SIZE + 1).
      asize = granularity_align(nb - m->topsize + TOP_FOOT_SIZE + 1);
      // The growth counts only if it begins exactly at the end of the top's segment.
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
    // A rounding that wraps leaves rsize not above nb, and no mapping is made.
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

  // footprint counts every segment's bytes; max_footprint keeps the highest value reached.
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
    // Looks for a segment that ends exactly at tbase. It extends only when the flags match, it is
    // not extern and it holds the top, so that the top simply grows.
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
      // Looks for a segment that starts right after the new range; it is widened downward and the
      // request is served from the gap.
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

  // A top still no larger than nb gives null.
  if (nb < m->topsize)
    return alloc_from_top(m, nb);
  return nullptr;
}

// Walks the segments after the head, which is never released. A mapped, non-extern segment is
// unmapped when its first chunk is free and reaches to within TOP_FOOT_SIZE of the end, which
// means it holds nothing live. The chunk leaves dv or its bin first and is put back if the unmap
// fails. After a release, pred stays where it is, so the dropped segment is skipped over.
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

// Gives back whole granularity units of top above pad plus the foot, keeping one unit in reserve.
bool sys_trim(mstate m, size_t pad)
{
  size_t released = 0;
  if (pad < MAX_REQUEST && is_initialized(m))
  {
    pad += TOP_FOOT_SIZE;
    if (m->topsize > pad)
    {
      size_t unit = mparams.granularity;
      // For example, with a unit of 65536 and topsize - pad = 200000, (200000 + 65535) / 65536 =
      // 4, and one less gives 3 units, which is 196608 bytes.
      size_t extra = ((m->topsize - pad + (unit - 1)) / unit - 1) * unit;
      msegmentptr sp = segment_holding(m, m->top);
      if (!is_extern_segment(sp))
      {
        if (is_mmapped_segment(sp))
        {
          // call_munmap accepts only whole mappings, so this succeeds only where the tail starts a
          // separate mapping whose regions fit exactly in extra.
          if (sp->size >= extra && !has_segment_link(m, sp))
          {
            size_t newsize = sp->size - extra;
            if (call_munmap(m, sp->base + newsize, extra) == 0)
              released = extra;
          }
        }
        else if (m->moreCore && extra)
        {
          // The clamp keeps the negated count within intptr_t.
          if (extra >= HALF_MAX_SIZE_T)
            extra = HALF_MAX_SIZE_T + 1 - unit;
          char *old_br = call_morecore(m, 0);
          // Shrinks only if the end has not moved since the top's segment last grew.
          if (old_br == sp->base + sp->size)
          {
            char *rel_br = call_morecore(m, -(intptr_t)extra);
            char *new_br = call_morecore(m, 0);
            // The amount released is the real drop of the end, which can differ from extra.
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

// The space record is the first chunk of its own mapping and is marked in use, so it is never
// merged; the rest of the mapping becomes the top. limit is the footprint limit, and zero means
// none.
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

} // namespace dlheap

using namespace dlheap;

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

// These spaces start with no segment; the first sys_alloc makes one and tries contiguous growth
// before mappings.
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
  // A null moreCore means the record has not been set up yet.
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

// The first test rejects capacities whose sum with the record, the foot and a page would wrap. A
// capacity of zero gets one granularity unit. For example, 1 MiB plus the foot and the record
// rounds to 1 MiB + 64 KiB with a 64 KiB granularity. A fixed size makes the limit equal to tsize,
// so the space can never grow.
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
  // Marked as mapped, so trims and destroy_mem_space unmap it.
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
    // next is read before unmapping, because the record may lie in the range about to be released.
    sp = sp->next;
    if ((flag & IS_MMAPPED_BIT) && !(flag & EXTERN_BIT) && call_munmap(ms, base, size) == 0)
      freed += size;
  }
  return freed;
}

bool space_trim(MemSpace *ms, size_t pad) { return sys_trim(ms, pad); }

size_t space_footprint(const MemSpace *ms) { return ms->footprint; }
size_t space_max_footprint(const MemSpace *ms) { return ms->max_footprint; }

// Used bytes are footprint minus free bytes. Free bytes are the top, the foot and every free chunk
// met while walking each segment from its first chunk until the top, a fencepost or the segment's
// end. For example, footprint 131072, top 60000 and 8000 free give 131072 - 68000 - TOP_FOOT_SIZE.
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
