#pragma once
// Collectable bonus particles pulled to a target point, each with a fading ribbon trail, drawn as
// camera-facing stars and ribbons in the transparent pass. Main thread only.
#include <gameWorld/ost_gameEntity.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <fx/ost_ribbonTrail.h>
#include <fx/ost_trailFx.h>
#include <3d/ost_texMgr.h>
#include <math/ost_colorF.h>

// One particle; age -1 marks a free record.
struct MagneticBonus
{
  Point3 pos, vel;
  float age;
  SquirrelFunction<void> onPickup;
  RibbonTrail trail;
};

// A colour channel as a byte: 0 at or below 0 (and NaN), 255 at or above 1, else x·256 cut.
inline uint32_t bonus_color_byte(float x) { return !(x > 0.f) ? 0u : x >= 1.f ? 255u : uint32_t(x * 256.f); }
// ARGB word of a colour.
inline uint32_t bonus_pack_color(const Color4 &c)
{
  return bonus_color_byte(c.a) << 24 | bonus_color_byte(c.r) << 16 | bonus_color_byte(c.g) << 8 | bonus_color_byte(c.b);
}

class MagneticBonuses : public GameEntity
{
public:
  Tab<MagneticBonus> bonuses{container_allocator};
  Point3 targetPoint = Point3(0, 0, 0);
  Point3 targetVel = Point3(0, 0, 0);
  float pickUpDistSq = 1.f;
  float magnetDistSq = 9.f;
  float maxLife = 5.f;
  float maxVel = 5.f;
  float stayTime = 2.f;
  float holdTime = 1.f;
  float viscosity = 1.f;
  int trailNumSegs = 10;
  float trailTimeLen = 0.5f;
  TextureId trailTexture = BAD_TEXTUREID, starTexture = BAD_TEXTUREID;
  Color4 trailColor = Color4(1, 1, 1, 1);
  Color4 starColor = Color4(1, 1, 1, 1);
  float trailRadius = 0.05f;
  float starRadius = 0.5f;

  // Textures by name (null names or unknown textures leave them unset).
  MagneticBonuses(const char *trail_tex, const char *star_tex);
  ~MagneticBonuses() OST_ZOBJECT_DTOR_THROWS override;

  // Reuses the first free record or appends one; from_start false pulls the particle at once.
  void spawnBonus(const Point3 &pos, const Point3 &vel, bool from_start, const SquirrelFunction<void> &on_pickup);
  void act(float dt, int clock_ms) override;
  void renderTrans() override;

  int liveCount() const;
  int trailQuadCount() const;
  // The ribbons as seen from cam_pos, newest sample first, into sink (the caller flushes the last run).
  void renderTrails(TrailQuadSink &sink, const Point3 &cam_pos) const;
  // One star quad per live particle, spanned by the camera's right and up axes.
  void renderStars(TrailQuadSink &sink, const Point3 &cam_right, const Point3 &cam_up) const;
};

// The script class "MagneticBonuses" (a GameEntity).
void bind_magnetic_bonuses();
