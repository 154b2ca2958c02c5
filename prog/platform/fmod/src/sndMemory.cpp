// Library heap and the memory callbacks.
#include "sndInternal.h"
#include <ioSys/ost_files.h>
#include <stdlib.h>

// Routes every library allocation through the callbacks given to FMOD_Memory_Initialize, or
// through malloc and free when none are set, and keeps live block and byte totals for
// FMOD_Memory_GetStats and the test hook. snd_alloc puts a 16-byte-aligned header holding the
// requested size in front of each block, and snd_free reads it back to update the totals. The same
// file reads whole files through the engine's file layer and maps result codes to text.
static FMOD_MEMORY_ALLOCCALLBACK mem_alloc_cb;
static FMOD_MEMORY_REALLOCCALLBACK mem_realloc_cb;
static FMOD_MEMORY_FREECALLBACK mem_free_cb;
static std::atomic<int> live_blocks{0};
static std::atomic<int64_t> cur_bytes{0}, max_bytes{0};

// Each block carries its size in front, for the statistics.
struct alignas(16) SndBlockHead
{
  size_t size;
};

void *snd_alloc(size_t size)
{
  // Keeps header plus payload under 2 GiB so it fits the unsigned size handed to the callback;
  // larger requests fail with null.
  if (size > 0x7FFFFFF0u - sizeof(SndBlockHead))
    return nullptr;
  unsigned total = unsigned(size + sizeof(SndBlockHead));
  void *p = mem_alloc_cb ? mem_alloc_cb(total, FMOD_MEMORY_NORMAL) : malloc(total);
  if (!p)
    return nullptr;
  ((SndBlockHead *)p)->size = size;
  live_blocks++;
  // The totals count requested bytes only, not the header.
  int64_t now = cur_bytes += (int64_t)size;
  int64_t m = max_bytes.load();
  // Raises the peak to now unless another thread has already pushed it higher; a failed
  // compare_exchange_weak reloads m and the loop tests again.
  while (now > m && !max_bytes.compare_exchange_weak(m, now))
  {
  }
  // Callers get the address just past the header, which is what snd_free expects back.
  return (SndBlockHead *)p + 1;
}

void *snd_calloc(size_t size)
{
  void *p = snd_alloc(size);
  if (p)
    memset(p, 0, size);
  return p;
}

void snd_free(void *p)
{
  if (!p)
    return;
  SndBlockHead *h = (SndBlockHead *)p - 1;
  cur_bytes -= (int64_t)h->size;
  live_blocks--;
  if (mem_free_cb)
    mem_free_cb(h, FMOD_MEMORY_NORMAL);
  else
    free(h);
}

char *snd_strdup(const char *s)
{
  if (!s)
    s = "";
  size_t n = strlen(s) + 1;
  char *d = (char *)snd_alloc(n);
  if (d)
    memcpy(d, s, n);
  return d;
}

FMOD_RESULT FMOD_Memory_Initialize(void *pool, int pool_len, FMOD_MEMORY_ALLOCCALLBACK alloc,
  FMOD_MEMORY_REALLOCCALLBACK realloc_cb, FMOD_MEMORY_FREECALLBACK free_cb, FMOD_MEMORY_TYPE flags)
{
  if (pool || pool_len)
    return FMOD_ERR_INVALID_PARAM;
  // Callbacks can change only while no block is live, so no block is freed by an allocator other
  // than the one that made it.
  if (live_blocks.load() != 0)
    return FMOD_ERR_INITIALIZED;
  // Alloc and free must be set together; the realloc callback may be left null.
  if ((alloc == nullptr) != (free_cb == nullptr))
    return FMOD_ERR_INVALID_PARAM;
  mem_alloc_cb = alloc;
  mem_realloc_cb = realloc_cb;
  mem_free_cb = free_cb;
  return FMOD_OK;
}

FMOD_RESULT FMOD_Memory_GetStats(int *current, int *max)
{
  if (current)
    *current = (int)cur_bytes.load();
  if (max)
    *max = (int)max_bytes.load();
  return FMOD_OK;
}

int fmod_test_live_allocations() { return live_blocks.load(); }

void *snd_read_file(const char *name, int *size)
{
  *size = 0;
  if (!name || !*name)
    return nullptr;
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
    return nullptr;
  int len = file_length(fp);
  void *data = nullptr;
  // Files of 1 GiB or more are refused; an empty file still gets a one-byte block, so success is a
  // non-null pointer with size 0.
  if (len >= 0 && len < 0x40000000)
  {
    data = snd_alloc(len ? len : 1);
    if (data && file_read(fp, data, len) != len)
    {
      snd_free(data);
      data = nullptr;
    }
  }
  file_close(fp);
  if (data)
    *size = len;
  return data;
}

const char *FMOD_ErrorString(FMOD_RESULT r)
{
  switch (r)
  {
    case FMOD_OK: return "No errors.";
    case FMOD_ERR_BADCOMMAND: return "Tried to call a function on a data type that does not allow this type of functionality.";
    case FMOD_ERR_CHANNEL_ALLOC: return "Error trying to allocate a channel.";
    case FMOD_ERR_FILE_BAD: return "Error loading file.";
    case FMOD_ERR_FILE_EOF: return "End of file unexpectedly reached while trying to read essential data (truncated data?).";
    case FMOD_ERR_FILE_NOTFOUND: return "File not found.";
    case FMOD_ERR_FORMAT: return "Unsupported file or audio format.";
    case FMOD_ERR_INITIALIZED: return "Cannot call this command after the system has been initialized.";
    case FMOD_ERR_INVALID_HANDLE: return "An invalid object handle was used.";
    case FMOD_ERR_INVALID_PARAM: return "An invalid parameter was passed to this function.";
    case FMOD_ERR_MEMORY: return "Not enough memory or resources.";
    case FMOD_ERR_NOTREADY: return "Operation could not be performed because specified sound is not ready.";
    case FMOD_ERR_OUTPUT_CREATEBUFFER: return "Error creating hardware sound buffer.";
    case FMOD_ERR_OUTPUT_INIT: return "Error initializing output device.";
    case FMOD_ERR_UNINITIALIZED: return "This command failed because System::init was not called.";
    case FMOD_ERR_EVENT_FAILED: return "An Event failed to be retrieved, most likely due to 'just fail' being specified as the max playbacks behavior.";
    case FMOD_ERR_EVENT_INFOONLY: return "Can't execute this command on an EVENT_INFOONLY event.";
    case FMOD_ERR_EVENT_NOTFOUND: return "The requested event, event group, event category or event property could not be found.";
    default: return "Unknown error.";
  }
}
