// GUI sounds: the name map, the (empty) table of loaded sounds and their playing.
#include <guiLua/ost_guiWidgets.h>
#include <memory/ost_mem.h>
#include <util/ost_nameMap.h>
#include <new>
#include <string.h>

GlobalNameMap &gui_sounds_name_map()
{
  // Alive until the process ends: ids may be released by objects destroyed at exit.
  static GlobalNameMap *map =
    new (global_allocator->alloc(sizeof(GlobalNameMap))) GlobalNameMap("GuiSounds", default_allocator);
  return *map;
}

Tab<GuiSoundRecord *> gui_sound_table{container_allocator};

namespace
{
class SilentGuiSoundPlayer final : public GuiSoundPlayer
{
public:
  void play(int, int, float) override {}
};
SilentGuiSoundPlayer silent_gui_sound_player;
GuiSoundPlayer *current_gui_sound_player = &silent_gui_sound_player;
} // namespace

GuiSoundPlayer *gui_sound_player() { return current_gui_sound_player; }
void set_gui_sound_player(GuiSoundPlayer *p) { current_gui_sound_player = p ? p : &silent_gui_sound_player; }

static const char *sound_name(int id)
{
  const char *n = gui_sounds_name_map().getName(id);
  return n ? n : "";
}

void play_gui_sound(int id)
{
  const char *name = sound_name(id);
  for (GuiSoundRecord *r : gui_sound_table)
    if (r && strcmp(sound_name(r->name), name) == 0)
    {
      current_gui_sound_player->play(r->sound, 1, r->volume);
      break;
    }
  if (id >= 0)
    gui_sounds_name_map().delRef(id);
}
