// Bindings file ("config/hotkey.blk" text): loaded into the shortcut table, every binding held
// and named, saved and loaded again; the saved form must read back the same.
#include "fuzzCommon.h"
#include <gui/ost_shortcuts.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_nameMap.h>

// Order-free digest of the bindings by action name (reloading may give the names other ids).
static uint32_t table_signature(int ids)
{
  uint32_t sig = 0;
  for (int id = 0; id < ids; id++)
  {
    uint32_t h = 2166136261u;
    const char *name = event_class_name_map().getName(id);
    for (const char *p = name ? name : ""; *p; p++)
      h = (h ^ uint8_t(*p)) * 16777619u;
    for (int c = 0; c < shortcut_combination_count(id); c++)
    {
      ShortcutButton b[3];
      int n = shortcut_get_combination(id, c, b);
      for (int i = 0; i < n; i++)
        h = (h ^ (uint32_t(b[i].devId) * 1000u + uint32_t(b[i].btnId))) * 16777619u;
    }
    if (shortcut_combination_count(id))
      sig += h;
  }
  return sig;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 14)
    return 0;
  blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
  fuzz_guard([&] {
    reset_shortcut_input();
    DataBlock blk;
    if (!blk.loadFromText((const char *)data, int(size)))
      return;
    load_shortcuts(blk);
    int ids = event_class_name_map().entryCount();
    // Every key down: each binding's held test reads only inside the states.
    for (int k = 0; k < 256; k++)
      shortcut_key_down(k);
    for (int b = 0; b < 32; b++)
      shortcut_mouse_down(b);
    for (int id = 0; id < ids; id++)
    {
      (void)is_shortcut_pressed(id);
      (void)shortcut_text(id);
    }
    uint32_t before = table_signature(ids);
    DataBlock saved;
    save_shortcuts(saved);
    load_shortcuts(saved);
    if (table_signature(event_class_name_map().entryCount()) != before)
      __builtin_trap();
    load_shortcuts(DataBlock());
  });
  return 0;
}
