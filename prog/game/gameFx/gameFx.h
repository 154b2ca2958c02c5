#pragma once
// The game's effect services: the blood effect, impact effect names per physical material, the
// game's ray tracer for effects, effect entities placed by scripts, and the particle pools the
// main scene steps every frame. Main thread, except bullet_fx_init (level loading).
#include <fx/ost_effectObject.h>
#include <gameWorld/ost_gameEntity.h>
#include <math/ost_colorF.h>
#include <math/ost_tmatrix.h>
#include <util/ost_string.h>

class EffectObject;

// The process-wide blood effect, or null.
extern EffectObject *bloodFx;
// Impact effect names by physical material id; filled once, by the first level load.
extern Tab<String> wallHitFxNames;

// Level load: the names from "gameData/weapons/bullet_fx.blk" (a material without a parameter gets
// "wall_hit_fx") when not read yet, and "blood_fx" as the blood effect when there is none.
void bullet_fx_init();
// Level unload: destroys the blood effect.
void bullet_fx_level_unload();
// Replaces the blood effect with a copy of the named effect resource (none when it does not
// resolve), colliding with the level through the game's ray tracer.
void init_blood_effect(const char *name);
// Sprays amount of blood at pos along dir, when the graphics setting "blood" is on (default).
void spawn_bullet_hit_fx(const Point3 &pos, const Point3 &dir, float amount);

// Rays against the static level collision and the physics bodies (query flags 0x82). Distances
// are in lengths of dir (non-zero).
class GameRayTracer final : public IEffectRayTracer
{
public:
  bool traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *pmid) override;
  bool traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm) override;
};
extern GameRayTracer game_ray_tracer;

// The level's ambient light at a point. Until the level lighting lands: white.
void sample_ambient_light(const Point3 &p, Color3 &out);

// An entity owning one effect placed by a transform; it leaves the scene when its lifetime runs
// out (also without an effect).
class GameFxEntity final : public GameEntity
{
public:
  EffectObject *effect = nullptr; // owned; null when the name did not resolve
  float lifetime = 0;

  GameFxEntity(const char *name, const TMatrix &tm, float life, const Color3 &color);
  ~GameFxEntity() override;
  void act(float dt, int clock_ms) override;
  void render() override;
  void renderTrans() override;
};
// The script function spawn_fx: an entity with the ambient light at the transform as its colour.
GameFxEntity *spawn_fx(const char *name, const TMatrix &tm, float lifetime);

// The particle pools: A (72-byte records), B (92-byte records with names) and C (17-float records
// whose fields 9 and 10 are age and lifetime). Nothing in the game adds records or makes their
// vertex buffers, so their steps find nothing.
struct GameFxPool
{
  int recordSize;
  Tab<uint8_t> records;
  Tab<uint16_t> dead;
  void *vertexBuffer = nullptr;
  int count() const { return records.size() / recordSize; }
};
extern GameFxPool fx_pool_a, fx_pool_b, fx_pool_c;
void fx_pool_update(GameFxPool &pool, float dt);
void fx_pool_render(GameFxPool &pool);

// The main scene's steps: before drawing (the blood effect, then pools A when dt > 0, B and C),
// and in the transparent pass (the blood effect in pass 2 when `blood`, then pools B, A and C when
// `pools`).
void game_fx_update(float dt);
void game_fx_render_trans(bool blood, bool pools);

// The script functions init_blood_effect, spawn_blood_effect (amount, pos, dir) and spawn_fx
// (name, tm, lifetime) in the root table of the current machine.
void register_game_fx_script_functions();
