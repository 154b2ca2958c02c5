#include "levelDumpScene.h"
#include <scene/ost_levelLoadCallback.h>

// Until binary scenes land no scene can be created: a scene chunk fails the load.
BinaryDumpScene *level_scene_load(IGenLoad &, const Tab<TextureId> &, bool, LevelLoadCallback *, LevelLoadCallback &)
{
  return nullptr;
}

void level_scene_load_portals(IGenLoad &, BinaryDumpScene *) {}

void level_scene_destroy(BinaryDumpScene *) {}
