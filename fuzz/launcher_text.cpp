// Launcher texts of the data pack: "@loc:" references expanded over a small table, the result
// read as the settings block; after a zero byte, two version texts compared both ways.
#include "fuzzCommon.h"
#include <ioSys/ost_dataBlock.h>
#include <launcherSettings.h>
#include <localization/ost_localization.h>
#include <scriptFunctions.h>
#include <win32/ost_win32_process.h>
#include <string.h>
#include <memory>
#include <string>

static void quiet_debug_output(const char *) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  win32_set_debug_output_sink(quiet_debug_output);
  blk_bad_file_is_fatal = blk_missing_file_is_fatal = false;
  DataBlock none;
  load_localization(none, "");
  static const char csv[] = "key;<English>\nk1;One\nk2;@loc:k1@\nquote;\"a\"\"b\"\nbrace;{\nempty;\n";
  get_localization_table()->parseCsvV2(csv, (int)strlen(csv), 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    InPlaceMemLoadCB in(data, (int)size);
    std::unique_ptr<MemGeneralLoadCB> out(localize_text(in));
    if (out->size() < 1 || out->data()[out->size() - 1] != 0)
      __builtin_trap(); // the expansion always ends in its zero
    if (out->size() > (int)size + 1 + 16 * (int)size)
      __builtin_trap(); // no reference grows beyond the longest text of the table
    DataBlock blk;
    blk.loadFromStream(*out, "settings.blk");
  });
  const char *zero = (const char *)memchr(data, 0, size);
  if (zero)
  {
    std::string a((const char *)data, zero - (const char *)data), b(zero + 1, (const char *)data + size);
    b = b.c_str();
    int ab = compareStrVersion(a.c_str(), b.c_str()), ba = compareStrVersion(b.c_str(), a.c_str());
    if (ab != -ba || ab < -1 || ab > 1)
      __builtin_trap();
  }
  return 0;
}
