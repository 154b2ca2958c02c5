#pragma once
#include <stddef.h>
#include <stdint.h>
#include <ioSys/ost_genIo.h>
#include <vector>

// Shared by the fuzz targets (built with libFuzzer) and their replay drivers (plain builds).
//
// A fatal report ends the input cleanly, never as a finding: targets over the launcher's
// modules catch its exceptions; targets over game modules have the report's message step
// throw FuzzFatalEnd (the report is already made when the step runs).

struct FuzzFatalEnd
{
};

// Game builds: installs the message step that throws FuzzFatalEnd (done at start-up for every
// target; again after a test changed the hook). Launcher builds: nothing.
void fuzz_fatal_ends_input();

// Leaks are not findings in this process: for targets over game modules whose fatal reports
// leave what they were making behind (the game ends there).
void fuzz_ignore_leaks();
// The same for what the current thread allocates between off and on (the calls nest).
void fuzz_leak_check(bool on);

// Runs fn; a fatal report or a stream exception ends it quietly. Any other exception is left
// to end the process (a finding).
template <class Fn>
void fuzz_guard(Fn &&fn)
{
  try
  {
    fn();
  }
  catch (const FuzzFatalEnd &)
  {
  }
#if OSTREL_LAUNCHER
  catch (const OstrelException &)
  {
  }
#endif
  catch (const IGenLoad::LoadException &)
  {
  }
  catch (const IGenSave::SaveException &)
  {
  }
}

// The chunk around chunk contents, as the level reader hands it over: int32 length, the 4-byte
// tag, the contents.
std::vector<uint8_t> fuzz_level_chunk(const char *tag, const uint8_t *data, size_t size);

// A folder of this process's own under $OSTREL_FUZZ_TMP (else /tmp), made on first use and
// removed at exit.
const char *fuzz_temp_folder();

// Writes size bytes into the file at path; false when it cannot.
bool fuzz_write_file(const char *path, const void *data, size_t size);

// Reads an operation script: values past the end read as 0.
struct FuzzBytes
{
  const uint8_t *p;
  size_t n;

  bool empty() const { return n == 0; }
  uint8_t u8()
  {
    if (!n)
      return 0;
    n--;
    return *p++;
  }
  uint16_t u16() { return uint16_t(u8() | u8() << 8); }
  uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
  // Splits off the first k bytes (fewer when fewer are left).
  FuzzBytes take(size_t k)
  {
    if (k > n)
      k = n;
    FuzzBytes head{p, k};
    p += k;
    n -= k;
    return head;
  }
};
