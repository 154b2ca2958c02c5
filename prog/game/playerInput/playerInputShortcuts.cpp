// The "tps" shortcut group of the player input controller.
#include "playerInputCtrl.h"
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_guiStartup.h>

// Indexed by TpsShortcut, so the order here must match the enum. The two null entries are the
// unnamed slots, which register_tps_shortcuts keeps at -1.
const char *const tps_shortcut_names[TPS_SHORTCUT_COUNT] = {"tps/left", "tps/right", "tps/fwd", "tps/back", "tps/jump",
  "tps/crouch", "tps/camera_zin", "tps/camera_zout", "tps/btn_spec", "tps/btn2", "tps/btn3", "tps/quick_load",
  "tps/quick_save", "tps/camera_mouseturn", "tps/weapon_zoom", "tps/fire_primary", "tps/fire_secondary", nullptr,
  "tps/use", "tps/game_menu", nullptr, "tps/run_mode", "script/action3", "script/action4", "script/action5",
  "script/action6"};
int tps_shortcut_ids[TPS_SHORTCUT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1};

static ShortcutGroup *tps_group = nullptr;

void register_tps_shortcuts()
{
  // A group this module registered is removed through its own pointer. Otherwise any "tps" group
  // registered elsewhere is looked up by name and removed, so the new group never sits beside an
  // old one.
  if (tps_group)
  {
    remove_shortcut_handler(tps_group);
    unregister_shortcut_group(tps_group);
    tps_group = nullptr;
  }
  else if (ShortcutGroup *old = get_shortcut_group("tps"))
  {
    remove_shortcut_handler(old);
    unregister_shortcut_group(old);
  }
  // Each named slot gets its id from its name. Each unnamed slot is reset to -1, so the group
  // always receives all 26 slots in enum order.
  for (int i = 0; i < TPS_SHORTCUT_COUNT; i++)
    if (tps_shortcut_names[i])
      gui_shortcut_id_set(tps_shortcut_ids[i], tps_shortcut_names[i]);
    else
      tps_shortcut_ids[i] = -1;
  tps_group = register_shortcut_group("tps", tps_shortcut_ids, TPS_SHORTCUT_COUNT);
}

ShortcutGroup *tps_shortcut_group() { return tps_group; }

