/*
 * Gives each open file a nonzero integer handle that names either a C library FILE or an in-memory
 * view of data returned by vromfs_find_file, and routes every read, write, seek and query through
 * it. alloc_handle takes a slot from the free list or from the end of a table grown in 1024-slot
 * chunks. lookup checks the handle's index, kind bit and generation against the slot.
 * release_handle bumps the generation and pushes the slot onto the free list. Allocation and
 * release share table_lock, while lookups read chunks through acquire loads without it, and a
 * returned 0 means failure.
 */
#include "ioSysInternal.h"
#include <ioSys/ost_vromfs.h>
#include <memory/ost_mem.h>
#include <atomic>
#include <mutex>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

// Handle table: value = gen << 21 | (index + 1) << 1 | 1 for in-memory files, without
// the low bit for C library files. The generation, bumped when a slot is freed, keeps
// a stale handle from reaching the next file in its slot. Chunks are never freed, so
// lookups need no lock.
namespace
{
struct MemFile
{
  const char *data;
  int size;
  int pos;
};

struct HandleSlot
{
  void *ptr; // FILE * or MemFile *, null when free
  uint32_t nextFree;
  uint32_t gen;
  bool inMemory;
};

constexpr uint32_t CHUNK_SLOTS = 1024;
constexpr uint32_t MAX_CHUNKS = 1023; // indices fit 20 bits with one to spare
constexpr uint32_t INDEX_BITS = 20;
// Generation bits sit above the 20 index bits and the kind bit: 11 of them, so one slot's
// generation returns to 0 after 2048 releases.
constexpr uint32_t GEN_MASK = (1u << (31 - INDEX_BITS)) - 1;
constexpr uint32_t NO_SLOT = ~0u;

// One pointer per chunk, null until alloc_handle first needs it. 1023 × 1024 = 1047552 slots, so
// index + 1 never exceeds 2^20 = 1048576.
std::atomic<HandleSlot *> chunks[MAX_CHUNKS];
std::mutex table_lock;
uint32_t used_slots = 0;
uint32_t free_head = NO_SLOT;

HandleSlot *slot_at(uint32_t index)
{
  if (index >= CHUNK_SLOTS * MAX_CHUNKS)
    return nullptr;
  // The acquire load pairs with the release store in alloc_handle, so a reader that sees the chunk
  // pointer also sees its zeroed slots.
  HandleSlot *chunk = chunks[index / CHUNK_SLOTS].load(std::memory_order_acquire);
  return chunk ? chunk + index % CHUNK_SLOTS : nullptr;
}

uint32_t index_of(file_ptr_t fp) { return ((fp >> 1) & ((1u << INDEX_BITS) - 1)) - 1; }

file_ptr_t alloc_handle(void *ptr, bool in_memory)
{
  std::lock_guard<std::mutex> guard(table_lock);
  uint32_t index;
  if (free_head != NO_SLOT)
  {
    index = free_head;
    free_head = slot_at(index)->nextFree;
  }
  else
  {
    if (used_slots >= CHUNK_SLOTS * MAX_CHUNKS)
      return 0;
    // The end of the table is used only when the free list is empty. A chunk is allocated and
    // zeroed on first use, which gives its slots generation 0 and a null ptr.
    index = used_slots++;
    if (!chunks[index / CHUNK_SLOTS].load(std::memory_order_relaxed))
    {
      void *mem = global_allocator->alloc(sizeof(HandleSlot) * CHUNK_SLOTS);
      memset(mem, 0, sizeof(HandleSlot) * CHUNK_SLOTS);
      chunks[index / CHUNK_SLOTS].store((HandleSlot *)mem, std::memory_order_release);
    }
  }
  HandleSlot *s = slot_at(index);
  s->ptr = ptr;
  s->inMemory = in_memory;
  s->nextFree = NO_SLOT;
  // Example: index 5, generation 3, in memory gives 3 << 21 | 6 << 1 | 1 = 6291469. The +1 on the
  // index keeps every handle nonzero.
  return s->gen << (INDEX_BITS + 1) | (index + 1) << 1 | (in_memory ? 1 : 0);
}

HandleSlot *lookup(file_ptr_t fp)
{
  if (!(fp >> 1 & ((1u << INDEX_BITS) - 1)))
    return nullptr;
  HandleSlot *s = slot_at(index_of(fp));
  // A stale handle fails here because release cleared ptr, and a reused slot carries a newer
  // generation. The kind bit must also agree with the slot.
  if (!s || !s->ptr || s->inMemory != bool(fp & 1) || s->gen != fp >> (INDEX_BITS + 1))
    return nullptr;
  return s;
}

void release_handle(file_ptr_t fp)
{
  std::lock_guard<std::mutex> guard(table_lock);
  uint32_t index = index_of(fp);
  HandleSlot *s = slot_at(index);
  s->ptr = nullptr;
  s->gen = (s->gen + 1) & GEN_MASK;
  s->nextFree = free_head;
  free_head = index;
}

FILE *stdio_of(file_ptr_t fp)
{
  HandleSlot *s = lookup(fp);
  return s && !s->inMemory ? (FILE *)s->ptr : nullptr;
}

MemFile *mem_of(file_ptr_t fp)
{
  HandleSlot *s = lookup(fp);
  return s && s->inMemory ? (MemFile *)s->ptr : nullptr;
}

void mode_string(int flags, char *mode)
{
  const char *m = "rb";
  switch (flags & DF_RDWR)
  {
    case DF_READ: m = "rb"; break;
    case DF_WRITE: m = "wb"; break;
    // Read-write truncates only with DF_CREATE; "r+b" needs the file to exist.
    case DF_RDWR: m = (flags & DF_CREATE) ? "w+b" : "r+b"; break;
  }
  // Append overrides the choice above and keeps read access when DF_READ is set. Flags with
  // neither access bit give "rb". The longest result, "w+b", fills the 4 bytes callers supply.
  if (flags & DF_APPEND)
    m = (flags & DF_READ) ? "a+b" : "ab";
  strcpy(mode, m);
}

file_ptr_t open_stdio(const char *name, const char *mode)
{
  FILE *f = os_fopen(name, mode);
  if (!f)
    return 0;
  file_ptr_t fp = alloc_handle(f, false);
  if (!fp)
    fclose(f);
  return fp;
}
} // namespace

const char *file_open_mode_string(int flags)
{
  static thread_local char mode[4];
  mode_string(flags, mode);
  return mode;
}

file_ptr_t file_open(const char *name, int flags)
{
  if (!name)
    return 0;
  // Only a plain read, with no other flag, is looked up in vromfs. The in-memory file keeps the
  // pointer returned there and copies no bytes. A name not found there falls through to the disk.
  if (flags == DF_READ)
  {
    int size = 0;
    if (const char *data = vromfs_find_file(name, &size))
    {
      MemFile *mf = (MemFile *)object_allocator->alloc(sizeof(MemFile));
      mf->data = data;
      mf->size = size;
      mf->pos = 0;
      file_ptr_t fp = alloc_handle(mf, true);
      if (!fp)
        object_allocator->free(mf);
      return fp;
    }
  }

  char mode[4];
  mode_string(flags, mode);
  if (strlen(name) >= DF_MAX_PATH)
    return 0;
  if (is_absolute_name(name))
  {
    char path[DF_MAX_PATH];
    strcpy(path, name);
    normalize_path(path);
    return open_stdio(path, mode);
  }
  // Each base path is tried in order up to the first null entry, and the first that opens wins. So
  // a file opened for writing is created under the first base path where the C library can open
  // it.
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    char path[DF_MAX_PATH];
    if (compose_base_name(path, df_base_path[i], name))
      if (file_ptr_t fp = open_stdio(path, mode))
        return fp;
  }
  return 0;
}

int file_close(file_ptr_t fp)
{
  HandleSlot *s = lookup(fp);
  if (!s)
    return -1;
  // Kind and pointer are read before release_handle clears the slot, which another thread may
  // reuse as soon as the lock is dropped.
  void *ptr = s->ptr;
  bool in_memory = s->inMemory;
  release_handle(fp);
  if (in_memory)
  {
    object_allocator->free(ptr);
    return 0;
  }
  return fclose((FILE *)ptr);
}

int file_read(file_ptr_t fp, void *buf, int size)
{
  if (MemFile *mf = mem_of(fp))
  {
    // Copies at most what remains after pos. At the end, or with size <= 0, it returns 0, never
    // -1.
    int n = size < mf->size - mf->pos ? size : mf->size - mf->pos;
    if (n <= 0)
      return 0;
    memcpy(buf, mf->data + mf->pos, n);
    mf->pos += n;
    return n;
  }
  FILE *f = stdio_of(fp);
  if (!f)
    return -1;
  if (size <= 0)
    return 0;
  return (int)fread(buf, 1, size, f);
}

int file_write(file_ptr_t fp, const void *buf, int size)
{
  // In-memory files take no writes; the call reports 0 bytes rather than an error.
  if (mem_of(fp))
    return 0;
  FILE *f = stdio_of(fp);
  if (!f)
    return -1;
  if (size <= 0)
    return 0;
  return (int)fwrite(buf, 1, size, f);
}

int file_printf(file_ptr_t fp, const char *fmt, ...)
{
  if (mem_of(fp))
    return 0;
  FILE *f = stdio_of(fp);
  if (!f)
    return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

int file_length(file_ptr_t fp)
{
  if (MemFile *mf = mem_of(fp))
    return mf->size;
  FILE *f = stdio_of(fp);
  if (!f)
    return -1;
  struct stat st;
  if (fstat(fileno(f), &st) != 0)
    return -1;
  return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)st.st_size;
}

int file_tell(file_ptr_t fp)
{
  if (MemFile *mf = mem_of(fp))
    return mf->pos;
  FILE *f = stdio_of(fp);
  if (!f)
    return -1;
  long pos = ftell(f);
  return pos < 0 || pos > 0x7FFFFFFF ? -1 : (int)pos;
}

// The target may equal size, meaning the end. The 64-bit argument lets callers add pos or size to
// a delta without int overflow.
static int mem_seek(MemFile *mf, int64_t pos)
{
  if (pos < 0 || pos > mf->size)
    return -1;
  mf->pos = (int)pos;
  return 0;
}

int file_seek_to(file_ptr_t fp, int pos)
{
  if (MemFile *mf = mem_of(fp))
    return mem_seek(mf, pos);
  FILE *f = stdio_of(fp);
  return f ? fseek(f, pos, SEEK_SET) : -1;
}

int file_seek_rel(file_ptr_t fp, int delta)
{
  if (MemFile *mf = mem_of(fp))
    return mem_seek(mf, int64_t(mf->pos) + delta);
  FILE *f = stdio_of(fp);
  return f ? fseek(f, delta, SEEK_CUR) : -1;
}

int file_seek_to_end(file_ptr_t fp, int ofs)
{
  if (MemFile *mf = mem_of(fp))
    return mem_seek(mf, int64_t(mf->size) + ofs);
  FILE *f = stdio_of(fp);
  return f ? fseek(f, ofs, SEEK_END) : -1;
}

bool file_is_in_memory(file_ptr_t fp) { return mem_of(fp) != nullptr; }

FILE *file_stdio(file_ptr_t fp) { return stdio_of(fp); }
