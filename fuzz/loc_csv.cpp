// Localization CSV: the column lookup by language, then the rows of that column (or of a
// column picked by the input's size).
#include "fuzzCommon.h"
#include <localization/ost_localization.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    const char *csv = (const char *)data;
    int col = LocalizationTable::getColForLang(csv, (int)size, "English");
    if (col < 0)
      col = (int)(size % 4);
    LocalizationTable table;
    if (table.parseCsvV2(csv, (int)size, col))
      for (int i = 0; i < table.table.size(); i++)
      {
        const LocalizedTextEntry &e = table.table[i];
        if (table.findKey(e.key) > i)
          __builtin_trap(); // the first entry of a key is found first
        if (e.text)
          (void)strlen(e.text);
      }
  });
  return 0;
}
