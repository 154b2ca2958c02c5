// Doug Lea's malloc 2.8.3 algorithm, allocation and release: bins, trees, the designated victim
// and the top. Built without address instrumentation: the heap reads and writes its own poisoned
// headers and free blocks; the public entry points poison and unpoison the user's part of a block.
#include "dlHeapInternal.h"
#include "heapPoison.h"
#include <stdio.h>
#include <string.h>

namespace dlheap
{

// The bin header b is a fake chunk inside smallbins; p is pushed at the front of its circular
// doubly linked list. When the bin's bit is clear, the header's stale links are ignored and p
// links to the header both ways.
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
  // The header's fd and the old first chunk's bk both point at p, so the ring stays closed.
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
  // When both neighbours are the bin header, p was the only chunk; clearing the bit alone empties
  // the bin, since insert ignores the header's old links.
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

// This removes p, known to be the first chunk after header b; b == f means the bin becomes empty.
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

// Each tree bin is a bitwise trie keyed on the size bits below the bin's range. Chunks of equal
// size hang in a ring off one tree node, and those ring members get a null parent.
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
    // A root's parent is the bin slot itself, so it is never null the way a ring member's is.
    x->parent = (tchunkptr)h;
    x->fd = x->bk = x;
    return;
  }
  tchunkptr t = *h;
  // The shift puts the first size bit not fixed by the bin at the top of k; each level reads one
  // more bit.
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
        // The null parent tells unlink_large_chunk this chunk is only in a ring, not a tree node.
        x->parent = nullptr;
        return;
      }
      corruption_error(m);
    }
  }
}

// The replacement r is the next ring member when x has one. Otherwise it is a leaf found by always
// going to child[1] when present, else child[0]. r then takes x's place under xp and adopts x's
// children.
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
  // A ring member with no tree position needs no more than the ring splice above.
  if (!xp)
    return;
  tbinptr *h = treebin_at(m, x->index);
  if (x == *h)
  {
    // When x was the bin's root, r becomes the root; a null r empties the bin and clears its bit.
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

// The designated victim is always small when it is replaced (see the callers).
inline void replace_dv(mstate m, mchunkptr p, size_t s)
{
  // The old victim, if any, goes back into the bins before p takes its place.
  if (size_t dvs = m->dvsize)
    insert_chunk(m, m->dv, dvs);
  m->dvsize = s;
  m->dv = p;
}

// The system cannot remap, so a mapped block keeps its mapping or must move.
mchunkptr mmap_resize(mstate, mchunkptr oldp, size_t nb)
{
  size_t oldsize = chunksize(oldp);
  // A small target returns null, so the block moves into the bins.
  if (is_small(nb))
    return nullptr;
  // The mapping is kept when it holds nb plus one word and wastes at most two granularity units;
  // for example, with 64 KB granularity, 1 MB shrunk to 960 KB is kept.
  if (oldsize >= nb + SIZE_T_SIZE && (oldsize - nb) <= (mparams.granularity << 1))
    return oldp;
  return nullptr;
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
  // A remainder too small to be a chunk stays inside the block handed out.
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
  // rsize starts at −nb, the largest value that makes sense, so the first chunk that fits wins.
  size_t rsize = -nb;
  tchunkptr t;
  bindex_t idx = compute_tree_index(nb);
  if ((t = *treebin_at(m, idx)) != nullptr)
  {
    size_t sizebits = nb << leftshift_for_tree_index(idx);
    tchunkptr rst = nullptr;
    for (;;)
    {
      // For a chunk smaller than nb, trem wraps to a huge value and is never taken.
      size_t trem = chunksize(t) - nb;
      if (trem < rsize)
      {
        v = t;
        if ((rsize = trem) == 0)
          break;
      }
      tchunkptr rt = t->child[1];
      // The next size bit picks the child; rst remembers the last right subtree passed by, because
      // it holds larger sizes to fall back on.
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
    // When the own bin gives nothing, the search goes on in the smallest non-empty bin above idx.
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
    // The walk prefers child[0], the smaller sizes.
    t = leftmost_child(t);
  }
  // The chunk is taken only if it leaves less than the victim would; when dvsize < nb the
  // subtraction wraps, so any fit is taken.
  if (v && rsize < m->dvsize - nb)
    return take_tree_chunk(m, v, nb, rsize, false);
  return nullptr;
}

// Called only with a non-empty treemap and a small nb: it takes the smallest chunk of the lowest
// tree bin, and the remainder becomes the victim.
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

// The order is: exact or next small bin, a larger small bin (only when the victim is too small),
// the smallest tree chunk, the victim, the top, then the system.
void *internal_malloc(mstate m, size_t bytes)
{
  size_t nb;
  if (bytes <= MAX_SMALL_REQUEST)
  {
    // On 64-bit, 100 bytes pad to (100 + 8 + 15) & ~15 = 112, and any request under 23 becomes the
    // 32-byte minimum.
    nb = bytes < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(bytes);
    bindex_t idx = small_index(nb);
    binmap_t smallbits = m->smallmap >> idx;

    // The two low bits cover bins idx and idx + 1. ~smallbits & 1 moves to idx + 1 when idx is
    // empty; that one-bin overshoot is under MIN_CHUNK_SIZE, so there is no split.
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
        // Shifting back by idx restores the bins' own bit positions; left_bits keeps only bins
        // above idx.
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
    // A big enough remainder stays the victim; a smaller one is handed out whole and the victim is
    // cleared.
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
  // The comparison is strict, so the top always keeps some bytes.
  if (nb < m->topsize)
    return alloc_from_top(m, nb);
  if (nb == MAX_SIZE_T)
    return nullptr;
  return sys_alloc(m, nb);
}

// Merges the block with free neighbours before and after, then gives it to the top, the victim or
// the bins. It returns false only when unmapping fails.
bool internal_free(mstate m, void *mem)
{
  mchunkptr p = mem2chunk(mem);
  if (!ok_address(m, p) || !cinuse(p))
    usage_error(m);
  size_t psize = chunksize(p);
  mchunkptr next = chunk_plus_offset(p, psize);
  if (!pinuse(p))
  {
    // While the previous chunk is free, prev_foot holds its size. For a mapped chunk, it holds the
    // offset from the mapping's start, tagged with IS_MMAPPED_BIT.
    size_t prevsize = p->prev_foot;
    if (prevsize & IS_MMAPPED_BIT)
    {
      prevsize &= ~IS_MMAPPED_BIT;
      // psize now spans the whole mapping, from the leading offset to the foot pad.
      psize += prevsize + MMAP_FOOT_PAD;
      if (call_munmap(m, (char *)p - prevsize, psize) != 0)
      {
        fprintf(stderr, "heap: cannot unmap the block at %p (%zu bytes)\n", mem, psize);
        return false;
      }
      m->footprint -= psize;
      return true;
    }
    mchunkptr prev = chunk_minus_offset(p, prevsize);
    psize += prevsize;
    p = prev;
    if (!ok_address(m, prev))
      usage_error(m);
    // The victim sits in no bin, so it is not unlinked; when the chunk after it is in use, the
    // merged block just stays the victim.
    if (p != m->dv)
      unlink_chunk(m, p, prevsize);
    else if ((next->head & INUSE_BITS) == INUSE_BITS)
    {
      m->dvsize = psize;
      set_free_with_pinuse(p, psize, next);
      return true;
    }
  }
  // Since p is in use, next must show pinuse; a clear bit there means the block is not a live one.
  if (!ok_next(p, next) || !pinuse(next))
    usage_error(m);
  if (!cinuse(next))
  {
    // A block that touches the top merges into it. If the block was the victim, the victim is
    // gone, and a large enough top is trimmed.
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
      return true;
    }
    // A block next to the victim merges into it, and the victim starts at p.
    if (next == m->dv)
    {
      size_t dsize = m->dvsize += psize;
      m->dv = p;
      set_size_and_pinuse_of_free_chunk(p, dsize);
      return true;
    }
    size_t nsize = chunksize(next);
    psize += nsize;
    unlink_chunk(m, next, nsize);
    set_size_and_pinuse_of_free_chunk(p, psize);
    // p was the victim after the backward merge, so the victim just grows, and it stays out of the
    // bins.
    if (p == m->dv)
    {
      m->dvsize = psize;
      return true;
    }
  }
  else
    set_free_with_pinuse(p, psize, next);
  insert_chunk(m, p, psize);
  return true;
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
  // nb is the chunk size the request needs; mapped blocks are sent to mmap_resize without any
  // heap-side checks.
  size_t nb = request2size(bytes);
  if (is_mmapped(oldp))
    return mmap_resize(m, oldp, nb);
  if (oldsize >= nb)
  {
    size_t rsize = oldsize - nb;
    // The cut-off tail is marked in use first so internal_free accepts it; freeing merges it with
    // a free chunk that follows.
    if (rsize >= MIN_CHUNK_SIZE)
    {
      mchunkptr remainder = chunk_plus_offset(oldp, nb);
      set_inuse(oldp, nb);
      set_inuse(remainder, rsize);
      internal_free(m, chunk2mem(remainder));
    }
    return oldp;
  }
  // The comparison is strict so the top keeps at least some bytes after growing into it.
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
      // The chunk after the new victim records that it follows a free chunk.
      clear_pinuse(chunk_plus_offset(r, dsize));
      m->dvsize = dsize;
      m->dv = r;
    }
    else
    {
      // A leftover under MIN_CHUNK_SIZE is absorbed, and the victim is cleared.
      set_inuse(oldp, oldsize + m->dvsize);
      m->dvsize = 0;
      m->dv = nullptr;
    }
    return oldp;
  }
  // Any other free neighbour is unlinked from its bin; an excess tail is freed back the way a
  // shrink is.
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

// Over-allocates nb + alignment + MIN_CHUNK_SIZE, finds an aligned chunk inside, then frees the
// leading and trailing parts.
void *internal_memalign(mstate m, size_t alignment, size_t bytes)
{
  if (alignment <= MALLOC_ALIGNMENT)
    return internal_malloc(m, bytes);
  if (alignment < MIN_CHUNK_SIZE)
    alignment = MIN_CHUNK_SIZE;
  // An alignment that is not a power of two rounds up to one, starting at twice MALLOC_ALIGNMENT;
  // 48 becomes 64.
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
    // A leading part under MIN_CHUNK_SIZE can't be a chunk, so the position moves one more
    // alignment step; the slack in req covers that.
    char *pos = (size_t)(br - (char *)p) >= MIN_CHUNK_SIZE ? br : br + alignment;
    mchunkptr newp = (mchunkptr)pos;
    size_t leadsize = pos - (char *)p;
    size_t newsize = chunksize(p) - leadsize;
    // A mapped block gets no leading chunk; its offset is added to prev_foot so free still finds
    // the mapping's start.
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
    // A trailing part is split off only when it is larger than a minimal chunk.
    if (size > nb + MIN_CHUNK_SIZE)
    {
      size_t remainder_size = size - nb;
      mchunkptr remainder = chunk_plus_offset(p, nb);
      set_inuse(p, nb);
      set_inuse(remainder, remainder_size);
      trailer = chunk2mem(remainder);
    }
  }
  // Leader and trailer are freed only after the layout is final, so merging cannot take in p.
  if (leader)
    internal_free(m, leader);
  if (trailer)
    internal_free(m, trailer);
  return chunk2mem(p);
}

} // namespace dlheap

using namespace dlheap;

// Null gives 0.
size_t heap_usable_size(const void *mem) { return mem ? usable_of(mem2chunk(mem)) : 0; }

void *space_malloc(MemSpace *ms, size_t bytes)
{
  void *mem = internal_malloc(ms, bytes);
  if (mem)
    heap_unpoison(mem, usable_of(mem2chunk(mem)));
  return mem;
}

// A directly mapped block starts at its mapping, on the granularity: the first thing to check of
// such a block is that it is still mapped (one freed already is gone, header and all).
void space_check_block(MemSpace *ms, const void *mem)
{
  if (!mem)
    return;
  const char *chunk = (const char *)mem2chunk(mem);
  if ((uintptr_t)chunk & (mparams.granularity - 1))
    return;
  MEMORY_BASIC_INFORMATION info;
  if (ms->vm->query(chunk, &info, sizeof(info)) == 0 || info.State != MEM_COMMIT)
    usage_error(ms);
}

// The block is poisoned before it is freed, and unpoisoned again when internal_free refuses it.
// Null frees nothing, reports 0 usable bytes and returns true.
bool space_free(MemSpace *ms, void *mem, size_t *usable_out)
{
  size_t usable = 0;
  bool freed = true;
  if (mem)
  {
    space_check_block(ms, mem);
    usable = usable_of(mem2chunk(mem));
    heap_poison(mem, usable);
    freed = internal_free(ms, mem);
    if (!freed)
      heap_unpoison(mem, usable); // still the caller's
  }
  if (usable_out)
    *usable_out = usable;
  return freed;
}

// A shrunk block has its lost tail poisoned; a grown or same-size block has all its usable bytes
// unpoisoned.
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

// Null acts as malloc. In place is tried first; otherwise the smaller of the old usable size and
// bytes is copied. When the new allocation fails, the old block stays allocated.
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
