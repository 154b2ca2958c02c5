#pragma once
#include <3d/ost_texMgr.h>

// Texture packs: shared DxP2 packs streamed by update_texture_packs, and QTBP packs owned by a
// level and read on demand.

bool acquire_texture_pack(const char *pack_name);
bool release_texture_pack(const char *pack_name);
bool update_texture_packs();
void release_all_texture_packs();

// What the last pack update read, for diagnostics: read ranges handed to the reader and
// textures whose data was loaded.
struct TexturePackUpdateStats
{
  int ranges = 0;
  int texturesRead = 0;
};
const TexturePackUpdateStats &get_texture_pack_update_stats();
int get_loaded_texture_pack_count();

class QtbpTexturePack;

struct QtbpTexPackHolder
{
  TextureId *ids = nullptr;
  int count = 0;
  QtbpTexturePack *pack = nullptr;
};

// Fills the holder; an unusable file gives an empty holder without a report.
QtbpTexPackHolder &load_qtbp_texture_pack(QtbpTexPackHolder &holder, const char *pack_name);
// The owner removes every id of the holder first.
void release_qtbp_texture_pack(QtbpTexPackHolder &holder);
// True when the pack keeps a reader open (for diagnostics).
bool qtbp_pack_has_reader(const QtbpTexPackHolder &holder);
