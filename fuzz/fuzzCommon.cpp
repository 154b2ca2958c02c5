/*
 * Shared helpers for the fuzz targets. A fatal message becomes a thrown FuzzFatalEnd, the leak
 * checker can be switched off or on in AddressSanitizer builds, bytes are wrapped as a tagged
 * level chunk, and files go into one temporary folder per process. That folder is made on the
 * first fuzz_temp_folder call and removed at normal exit.
 */
#include "fuzzCommon.h"
#include <debug/ost_fatal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Set by GCC's macro or by Clang's feature check; with neither, the leak functions below do
// nothing.
#define FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN 1
#endif
#endif
#if FUZZ_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#if !OSTREL_LAUNCHER
// Throwing lets a fatal stop unwind back to the target instead of ending the process.
static void throw_fatal_end(const char *, const char *, const char *) { throw FuzzFatalEnd(); }
#endif

void fuzz_fatal_ends_input()
{
#if !OSTREL_LAUNCHER
  fatal_message_hook = throw_fatal_end;
#endif
}

// Every target starts with it (the hook's own initial value is a constant, set before this).
[[maybe_unused]] static const bool fatal_ends_input = (fuzz_fatal_ends_input(), true);

void fuzz_ignore_leaks()
{
#if FUZZ_ASAN
  __lsan_disable();
#endif
}

void fuzz_leak_check(bool on)
{
#if FUZZ_ASAN
  if (on)
    __lsan_enable();
  else
    __lsan_disable();
#else
  (void)on;
#endif
}

// Layout: int32 length (data size plus the 4 tag bytes), the 4-byte tag, then the data. For
// example, 10 bytes give an 18-byte chunk whose length field is 14.
std::vector<uint8_t> fuzz_level_chunk(const char *tag, const uint8_t *data, size_t size)
{
  std::vector<uint8_t> chunk(8 + size);
  int32_t len = int32_t(size + 4);
  memcpy(chunk.data(), &len, 4);
  memcpy(chunk.data() + 4, tag, 4);
  if (size)
    memcpy(chunk.data() + 8, data, size);
  return chunk;
}

static std::string temp_folder;

static void remove_temp_folder()
{
  if (temp_folder.empty())
    return;
  std::string cmd = "rm -rf '" + temp_folder + "'";
  if (system(cmd.c_str()) != 0)
    fprintf(stderr, "cannot remove %s\n", temp_folder.c_str());
}

const char *fuzz_temp_folder()
{
  if (temp_folder.empty())
  {
    // scripts/fuzz.sh names a base it clears: fork-mode jobs end by signal, without atexit.
    const char *base = getenv("OSTREL_FUZZ_TMP");
    // mkdtemp replaces the six X characters in place, so the string's own buffer is passed.
    std::string name = std::string(base && *base ? base : "/tmp") + "/ostrel_fuzz_XXXXXX";
    if (!mkdtemp(name.data()))
    {
      perror("mkdtemp");
      abort();
    }
    temp_folder = name;
    // Only the first call gets here, so the removal is registered once.
    atexit(remove_temp_folder);
  }
  return temp_folder.c_str();
}

bool fuzz_write_file(const char *path, const void *data, size_t size)
{
  FILE *f = fopen(path, "wb");
  if (!f)
    return false;
  bool ok = fwrite(data, 1, size, f) == size;
  // The fclose result counts too, since buffered bytes may fail to reach the file only when it is
  // closed.
  return fclose(f) == 0 && ok;
}
