#pragma once
#include <3d/ost_texMgr.h>
#include <generic/ost_tab.h>

// The level loader's use of binary scenes: read one from a scene chunk, read the portal
// assignment of its objects, destroy it.

class IGenLoad;
class BinaryDumpScene;
class LevelLoadCallback;

// Null when no scene comes back.
BinaryDumpScene *level_scene_load(IGenLoad &cb, const Tab<TextureId> &table, bool level_scene,
  LevelLoadCallback *callback, LevelLoadCallback &default_callback);
// The "SCNP" chunk over the scene's objects.
void level_scene_load_portals(IGenLoad &cb, BinaryDumpScene *scene);
void level_scene_destroy(BinaryDumpScene *scene);
