#pragma once
#include <scene/ost_currentView.h>
#include <scene/ost_legacyFlares.h>
#include <math/ost_tmatrixOps.h>

// Shared by the flare files: the level texture lookup, the driver's fatal report and the chunk's
// points.

// The level table's id of a chunk texture index; -1 outside the table.
TextureId flare_texture_id(int index, const TextureId *table, int count);
// Acquires the texture of id (null for -1); release_flare_texture gives it back.
BaseTexture *acquire_flare_texture(TextureId id);
void release_flare_texture(TextureId id);
[[noreturn]] void flare_driver_fatal();
void read_point3(FlarChunkReader &r, Point3 &p);
