#pragma once
// The destructibles' state shared by their logic, drawing and script files (and their tests).
#include "destructibles.h"
#include <fx/ost_effectParams.h>
#include <generic/ost_tab.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <shadows.h>
#include <sound/ost_soundSystem.h>
#include <util/ost_string.h>
#include <math.h>

class EffectObject;
class PhysObject;
class PhysObjInstance;
struct PhysObjDesc;
class SceneSensor;

constexpr int DESTR_MAX_INSTANCES = 256;
constexpr int DESTR_MAX_DEBRIS = 4;
constexpr int DESTR_STATIC_LAYER = 5; // collision mask of the intact objects' bodies

// Marks one instance as drawn in the current shadow split.
struct DestrHandle final : ShadowRenderObject
{
  int16_t kind = 0, inst = 0;
  void renderShadow() override;
};

// One destructible pool. Its shadow operation draws the instances its handles marked.
struct DestrKind final : ShadowRenderObject
{
  int index = 0;
  String name;
  int count = 0;
  uint32_t aliveBits[DESTR_MAX_INSTANCES / 32] = {};
  uint32_t shadow[DESTR_MAX_INSTANCES / 32] = {};
  float hitPoints[DESTR_MAX_INSTANCES] = {};
  PhysObject *bodies[DESTR_MAX_INSTANCES] = {};
  // cylinders: radius, height; boxes: capsule factor k, capsule radius
  float volume[DESTR_MAX_INSTANCES][2] = {};
  TMatrix tms[DESTR_MAX_INSTANCES];
  float radius[DESTR_MAX_INSTANCES] = {};
  ObjectLighting lighting[DESTR_MAX_INSTANCES];
  DestrHandle handles[DESTR_MAX_INSTANCES];
  EffectObject *hitFx = nullptr, *deathFx = nullptr;
  int hitParts = 5, deathParts = 5;
  SoundEventInfo hitSound, deathSound;
  bool hasHitSound = false, hasDeathSound = false;
  int moneyPacks = 1, moneyValue = 0, rewardType = 0;
  RendInstMgr *pool = nullptr; // owned
  const PhysObjDesc *debrisRes = nullptr; // one reference, given back by name
  String debrisName;
  int opaqueMs = 1000, fadeMs = 1000;
  int interactionLayer = 2;
  float upImpulse = 10.f, sideImpulse = 0.f;
  const DataBlock *cylinderBlk = nullptr, *boxBlk = nullptr;
  bool cylinder = false;
  uint8_t marked[DESTR_MAX_INSTANCES] = {};
  int markedCount = 0;

  DestrKind() = default;
  DestrKind(const DestrKind &) = delete;
  DestrKind &operator=(const DestrKind &) = delete;
  ~DestrKind() override;

  bool alive(int i) const { return (aliveBits[i >> 5] >> (i & 31)) & 1; }
  void setAlive(int i, bool on)
  {
    if (on)
      aliveBits[i >> 5] |= 1u << (i & 31);
    else
      aliveBits[i >> 5] &= ~(1u << (i & 31));
  }
  bool castsShadow(int i) const { return (shadow[i >> 5] >> (i & 31)) & 1; }
  Point3 position(int i) const;
  // The hit volume's axis (cylinders: the upright segment; boxes: the capsule's) and radius.
  void volumeAxis(int i, Point3 &a, Point3 &b, float &r) const;
  // What the fade measures above the position: the cylinder's height, the capsule's diameter.
  float volumeHeight(int i) const;
  void createStaticBodies();
  void renderShadow() override;
};

struct DestrDebris
{
  PhysObjInstance *obj = nullptr; // owned
  int opaqueLeft = 0, fadeLeft = 0; // ms
  float invFade = 0;
};

struct DestrFaded
{
  int kind, inst;
  float alpha;
};

// The point emitter every hit and break spawns from: all particles start at its position.
class DestrPointEmitter final : public EmitterObject
{
public:
  Point3 pos = Point3(0, 0, 0);

  EmitterObject *clone() override
  {
    auto *e = new DestrPointEmitter;
    e->pos = pos;
    return e;
  }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  // HUID_TM takes the translation; others are ignored.
  void setParam(uint32_t id, void *value) override;
  // HUID_TM: identity rotation at the position.
  void *getParam(uint32_t id, void *value) override;
  // a, b: the particle's random numbers; the direction is spread uniformly over the sphere.
  void getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float a, float b, float c) override;
  void getEmitterCenter(Point3 &pos, float &radius) override;
};

extern Tab<DestrKind *> destr_kinds;
extern Tab<DestrDebris> destr_debris;
extern Tab<DestrFaded> destr_faded;
extern DestrPointEmitter *destr_emitter;

// The main thread takes the kinds the loading thread made (every main-thread entry does this first).
void destr_adopt_pending();
// A new shared emitter replaces the previous one.
void destr_new_emitter();
void destr_register_shadow_hook();
// Damage at p (a shot does nothing to kinds whose rewardType is not 2); breaking answers false when
// four debris objects are alive.
void destr_damage(DestrKind &k, int i, const Point3 &p, bool shot);
bool destr_break(DestrKind &k, int i, const Point3 &hit, bool shot);
void destr_process_melee_sensor(const SceneSensor &sensor);
// The length of a shot along the unit dir: the static scene's first hit within 100, else 100.
float destr_shot_length(const Point3 &from, const Point3 &dir);

// The transparent-pass alpha of an instance whose position and top lie at view depths z0 and z1,
// with the hero's depth d; false when it is drawn opaque.
bool destr_fade_alpha(float z0, float z1, float d, float &alpha);
// The frame's faded list for the view and the hero (null: none fades); with draw, the other visible
// instances are drawn opaque.
void destr_collect_fades(const CurrentView &view, const Point3 *hero, bool draw);

Point3 destr_closest_on_segment(const Point3 &a, const Point3 &b, const Point3 &p);
// Squared distance between the segments p and q; on_p the closest point on p.
inline float destr_segment_distance_sq(const Point3 &p0, const Point3 &p1, const Point3 &q0, const Point3 &q1, Point3 &on_p)
{
  Point3 d1 = tmops::sub(p1, p0), d2 = tmops::sub(q1, q0), r = tmops::sub(p0, q0);
  float a = tmops::length_sq(d1), e = tmops::length_sq(d2), f = tmops::dot(d2, r);
  float s = 0, t = 0;
  if (a <= 1e-12f && e <= 1e-12f)
    s = t = 0;
  else if (a <= 1e-12f)
    t = fminf(fmaxf(f / e, 0.f), 1.f);
  else
  {
    float c = tmops::dot(d1, r);
    if (e <= 1e-12f)
      s = fminf(fmaxf(-c / a, 0.f), 1.f);
    else
    {
      float b = tmops::dot(d1, d2), den = a * e - b * b;
      s = den > 0.f ? fminf(fmaxf((b * f - c * e) / den, 0.f), 1.f) : 0.f;
      t = (b * s + f) / e;
      if (t < 0.f)
      {
        t = 0.f;
        s = fminf(fmaxf(-c / a, 0.f), 1.f);
      }
      else if (t > 1.f)
      {
        t = 1.f;
        s = fminf(fmaxf((b - c) / a, 0.f), 1.f);
      }
    }
  }
  on_p = tmops::add(p0, tmops::mul(d1, s));
  return tmops::length_sq(tmops::sub(on_p, tmops::add(q0, tmops::mul(d2, t))));
}
