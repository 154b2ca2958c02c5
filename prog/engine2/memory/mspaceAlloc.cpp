#include <memory/ost_memSpace.h>
#include <memory/ost_mem.h>
#include <debug/ost_fatal.h>
#include <stdlib.h>
#include <string.h>

SoundMemSpace *sound_mem_space = nullptr;

// A fixed-capacity space over the C heap: its blocks are chained so that destroying the
// space releases every one of them, as releasing the space's mappings does.
namespace
{
struct alignas(16) SpaceBlock
{
  SpaceBlock *prev, *next;
  size_t size;
};
} // namespace

struct MemSpace
{
  SpaceBlock *first;
  size_t used; // block sizes plus their headers
  size_t capacity;
};

static SpaceBlock *block_of(void *p) { return (SpaceBlock *)p - 1; }

static void *space_alloc(MemSpace *ms, size_t sz)
{
  if (!ms || sz > ms->capacity || ms->used + sizeof(SpaceBlock) + sz > ms->capacity)
    return nullptr;
  SpaceBlock *b = (SpaceBlock *)malloc(sizeof(SpaceBlock) + sz);
  if (!b)
    return nullptr;
  b->prev = nullptr;
  b->next = ms->first;
  b->size = sz;
  if (ms->first)
    ms->first->prev = b;
  ms->first = b;
  ms->used += sizeof(SpaceBlock) + sz;
  return b + 1;
}

static void space_free(MemSpace *ms, void *p)
{
  SpaceBlock *b = block_of(p);
  if (b->prev)
    b->prev->next = b->next;
  else
    ms->first = b->next;
  if (b->next)
    b->next->prev = b->prev;
  ms->used -= sizeof(SpaceBlock) + b->size;
  free(b);
}

static void *space_realloc(MemSpace *ms, void *p, size_t sz)
{
  if (!p)
    return space_alloc(ms, sz);
  size_t old = block_of(p)->size;
  if (sz <= old)
    return p;
  void *np = space_alloc(ms, sz);
  if (!np)
    return nullptr;
  memcpy(np, p, old);
  space_free(ms, p);
  return np;
}

SoundMemSpace *create_sound_mspace()
{
  SoundMemSpace *rec = (SoundMemSpace *)object_allocator->alloc(sizeof(SoundMemSpace));
  rec->capacity = SOUND_MSPACE_CAPACITY;
  rec->space = (MemSpace *)calloc(1, sizeof(MemSpace));
  if (rec->space)
    rec->space->capacity = rec->capacity;
  return rec;
}

void destroy_sound_mspace(SoundMemSpace *rec)
{
  if (!rec)
    return;
  if (MemSpace *ms = rec->space)
  {
    while (ms->first)
      space_free(ms, ms->first + 1);
    free(ms);
    rec->space = nullptr;
  }
  if (!is_static_marked(rec))
    mem_free(rec);
}

void *mspace_alloc(size_t sz)
{
  void *p = space_alloc(sound_mem_space ? sound_mem_space->space : nullptr, sz);
  if (!p)
    OST_FATAL("Not enough memory to alloc %zu bytes", sz);
  return p;
}

void *mspace_realloc(void *p, size_t sz)
{
  void *np = space_realloc(sound_mem_space ? sound_mem_space->space : nullptr, p, sz);
  if (!np)
    OST_FATAL("Not enough memory to realloc %zu bytes", sz);
  return np;
}

void mspace_free(void *p)
{
  if (p && sound_mem_space && sound_mem_space->space)
    space_free(sound_mem_space->space, p);
}

size_t mspace_used(const SoundMemSpace *rec) { return rec && rec->space ? rec->space->used : 0; }
