#pragma once
#include <fx/ost_effectParams.h>
#include <math/ost_sh.h>
#include <shaders/ost_dynShadersBuffer.h>
#include <shaders/ost_shaderMaterial.h>

// ShellsPs: spent cartridge cases. Each HUID_SPAWN throws one small rigid mesh from the spawn
// transform along the spawn direction with a random tilt; shells fly in fixed physics steps
// (drawn in between by extrapolation, blending into the step's end over its last 5 percent),
// bounce on the ground the ray tracer finds (planes are cached for shells landing close by),
// come to rest, lie down flat and vanish when their life ends. They are drawn as lit triangles
// ("isl_simple", vertex lighting from a spherical-harmonics record) through one dynamic buffer
// that every ShellsPs shares; the factory's release frees it.
//
// Loading refuses mesh data whose indices reach past the vertex count, whose normals are fewer
// than its vertices or that is larger than the shared buffer takes in one call. A step time at
// or below 0 (or shorter than the update) takes each step's end at the next update. A traced
// ground plane's normal is turned to point into the surface, whichever side the hit face shows.

// Told where a shell came to rest and on what material (-1 unknown).
class IShellLandingHandler
{
public:
  virtual void landed(const Point3 &pos, int material) = 0;

protected:
  ~IShellLandingHandler() = default;
};

struct ShellsPsParams
{
  int seed = 0;
  float spread = 0, speed = 0, gravity = 0, bounce = 0, friction = 0, life = 0, unused0 = 0, stepTime = 0, radius = 0;
  TextureId texture = BAD_TEXTUREID;
  int unused1 = 0;
  bool unused2 = false;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

struct ShellVertex
{
  Point3 pos;
  uint32_t unused;
  float u, v;
};
static_assert(sizeof(ShellVertex) == 24, "shell vertex");

struct ShellParticle
{
  Point3 position, velocity;
  Point3 nextPosition, nextVelocity;
  float orientation[4]; // x, y, z, w
  Point3 angularVelocity;
  float life, stepTimeLeft, stepLength;
  bool settled, onPlane;
  int groundMaterial;
  Point3 planeNormal;
  float planeD;
};

class ShellsPsEffect final : public EffectObject
{
public:
  ShellsPsParams par;
  IEffectRayTracer *rayTracer = nullptr;
  IShellLandingHandler *landingHandler = nullptr;
  TMatrix transform, spawnTm;
  float transformScale = 1;
  Point3 spawnDirection = Point3(0, 0, 1);
  SH9 lightingTemplate{};
  RefPtr<ShaderMaterial> material;
  RefPtr<ShaderElement> element;
  float cachedPlane[4] = {0, -1, 0, 0};
  Point3 cachedPoint = Point3(0, 3.4028235e38f, 0);
  Tab<ShellVertex> shellVertices{container_allocator};
  Tab<int> shellIndices{container_allocator};
  Tab<Point3> shellNormals{container_allocator};
  Tab<ShellParticle> shells{container_allocator};

  ShellsPsEffect();
  ShellsPsEffect(const ShellsPsEffect &o);
  ShellsPsEffect &operator=(const ShellsPsEffect &) = delete;
  ~ShellsPsEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;

  // Throws one shell.
  void spawnShell();
  // The drawn vertices of a shell (shellVertices.size() of them).
  void buildVertices(const ShellParticle &s, DynShadersVertex *out) const;

  // The buffer every ShellsPs draws through (null before the first load made a material).
  static DynamicShadersBuffer *sharedBuffer();

private:
  uint32_t &rng() { return *(uint32_t *)&par.seed; }
  void stepShell(ShellParticle &s, float dt);
  void makeMaterial();
};

// A unit vector perpendicular to dir: from the x axis, or the y axis when |dir.x| >= 0.99.
Point3 shell_throw_perpendicular(const Point3 &dir);
// The rotation of m's axes (normalised) as a quaternion x, y, z, w: of the sign choices, the one
// whose matrix is closest to the axes.
void shell_quat_from_tm(const TMatrix &m, float q[4]);

EffectFactory *get_shells_ps_factory();
