// GRP1 pack directories: parsed without and with the reference lists, then every name, table
// entry and reference the parser accepted is read back.
#include "fuzzCommon.h"
#include <gameRes/ost_gameResSystem.h>
#include <string.h>

// Sums land in a volatile, so the reads that make them are kept.
static volatile size_t sink;

// An index outside the name table gives null, and walk then skips that entry.
static const char *name_at(const GameResPackDir &dir, int idx) { return idx >= 0 && idx < (int)dir.names.size() ? dir.names[idx] : nullptr; }

static void walk(const GameResPackDir &dir)
{
  size_t n = 0;
  for (const char *name : dir.names)
    if (name)
      n += strlen(name);
  for (const GameResPackDir::RealRes &r : dir.realRes)
    if (const char *name = name_at(dir, r.nameIdx))
      n += name[0] + r.classId + r.dataOfs;
  for (const GameResPackDir::Res &r : dir.res)
  {
    if (const char *name = name_at(dir, r.resNameIdx))
      n += name[0];
    if (const char *name = name_at(dir, r.realNameIdx))
      n += name[0];
    for (int k = 0; k < r.refCount; k++)
    {
      // References and their name indices are read without bounds checks, so an entry the parser
      // accepted with an out-of-range reference shows up as a sanitizer report.
      uint16_t ni = dir.refs[r.refStart + k];
      if (ni != GRP1_NO_REF)
        n += dir.names[ni] ? dir.names[ni][0] : 1;
    }
  }
  sink = n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Inputs over 64 KiB are skipped.
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    GameResPackDir dir;
    const char *err = nullptr;
    // Both passes parse into the same directory; a failed parse reads the message the parser left
    // in err.
    for (bool with_refs : {false, true})
      if (parse_game_res_pack_dir(data, (int)size, with_refs, dir, &err))
        walk(dir);
      else
        sink = strlen(err);
  });
  return 0;
}
