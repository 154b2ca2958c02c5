#pragma once
#include <scene/ost_currentView.h>
#include <scene/ost_legacyFlares.h>
#include <math.h>

// Shared by the flare files: small vector helpers (the shared Point3 has no operators), the
// level texture lookup and the driver's fatal report.
namespace flarevec
{
inline Point3 add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Point3 mul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
inline float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(const Point3 &a) { return sqrtf(dot(a, a)); }
} // namespace flarevec

// The level table's id of a chunk texture index; -1 outside the table.
TextureId flare_texture_id(int index, const TextureId *table, int count);
// Acquires the texture of id (null for -1); release_flare_texture gives it back.
BaseTexture *acquire_flare_texture(TextureId id);
void release_flare_texture(TextureId id);
[[noreturn]] void flare_driver_fatal();
void read_point3(FlarChunkReader &r, Point3 &p);
