// Blood, impact effect names, the game's ray tracer for effects, effect entities and pools.
#include "gameFx.h"
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_levelLighting.h>
#include <gameWorld/ost_physCollision.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_mathBase.h>
#include <phys/ost_physMat.h>
#include <shaders/ost_renderElemCache.h>
#include <workCycle/ost_mainWindow.h>
#include <math.h>

EffectObject *bloodFx = nullptr;
Tab<String> wallHitFxNames;

namespace
{
// The names live until the process exits.
struct WallHitNamesRelease
{
  // The strings were placement-constructed into the resized storage, so each destructor is run by
  // hand before the storage is released.
  ~WallHitNamesRelease()
  {
    for (String &s : wallHitFxNames)
      s.~String();
    wallHitFxNames.clearAndShrink();
  }
} wall_hit_names_release;
} // namespace
GameRayTracer game_ray_tracer;
GameFxPool fx_pool_a{72, {}, {}}, fx_pool_b{92, {}, {}}, fx_pool_c{68, {}, {}};

void init_blood_effect(const char *name)
{
  // The old effect is deleted first, so a name that does not resolve leaves no blood effect at
  // all.
  delete bloodFx;
  bloodFx = clone_effect_resource(name);
  if (bloodFx)
    bloodFx->setParam(HUID_RAYTRACER, static_cast<IEffectRayTracer *>(&game_ray_tracer));
}

void bullet_fx_init()
{
  // The names are read only once; later level loads keep the first list.
  if (wallHitFxNames.empty())
  {
    DataBlock blk; // a missing file reads as an empty block
    const char *path = "gameData/weapons/bullet_fx.blk";
    if (file_exists(path))
      blk.load(path);
    int n = get_phys_mat_count();
    wallHitFxNames.resize(n);
    for (int i = 0; i < n; i++)
    {
      new (&wallHitFxNames[i]) String;
      const char *matName = get_phys_mat(i).name;
      // Each material's name is looked up as a parameter of the file, with "wall_hit_fx" as the
      // default. A material without a name looks up "".
      wallHitFxNames[i] = blk.getStr(matName ? matName : "", "wall_hit_fx");
    }
  }
  if (!bloodFx)
    init_blood_effect("blood_fx");
}

void bullet_fx_level_unload()
{
  delete bloodFx;
  bloodFx = nullptr;
}

void spawn_bullet_hit_fx(const Point3 &pos, const Point3 &dir, float amount)
{
  if (!bloodFx || !bloodEnabled)
    return;
  // Local copies are passed because setParam takes pointers to mutable values.
  Point3 p = pos, d = dir;
  bloodFx->setParam(HUID_SPAWN_POS, &p);
  bloodFx->setParam(HUID_SPAWN_DIR, &d);
  bloodFx->setParam(HUID_SPAWN, &amount);
}

bool GameRayTracer::traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *pmid)
{
  // No material id is reported; it is always -1.
  if (pmid)
    *pmid = -1;
  return traceRay(p, dir, t, norm);
}

bool GameRayTracer::traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm)
{
  // The direction is normalised, and t is turned from lengths of dir into a distance and back.
  // Example: dir of length 2 and t 5 trace 10 units, and a hit at 6 returns t 3.
  float len = sqrtf(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  // A zero, NaN or infinite direction reports no hit and leaves t unchanged.
  if (!(len > 0) || !isfinite(len))
    return false;
  Point3 unit(dir.x / len, dir.y / len, dir.z / len);
  float dist = t * len;
  Point3 n(0, 0, 0);
  const int flags = 0x82;
  bool hit = norm ? phys_trace_ray_normal(p, unit, flags, dist, n) : phys_trace_ray(unit, p, flags, dist);
  if (!hit)
    return false;
  t = dist / len;
  if (norm)
    *norm = n;
  return true;
}

void sample_ambient_light(const Point3 &p, Color3 &out)
{
  if (!levelLightMap)
  {
    out = Color3(1, 1, 1);
    return;
  }
  Point3 c = lightMapMaxColor(p);
  out = Color3(c.x, c.y, c.z);
}

GameFxEntity::GameFxEntity(const char *name, const TMatrix &tm, float life, const Color3 &color) : lifetime(life)
{
  effect = clone_effect_resource(name);
  if (effect)
  {
    TMatrix m = tm;
    Color3 c = color;
    // Every entity gets its own random seed, so several copies of one effect do not look the same.
    int seed = global_rnd();
    effect->setParam(HUID_TM, &m);
    effect->setParam(HUID_COLOR_MULT, &c);
    effect->setParam(HUID_SEED, &seed);
  }
  transPos = tm.getcol(3);
}

GameFxEntity::~GameFxEntity()
{
  delete effect;
  effect = nullptr;
}

void GameFxEntity::act(float dt, int clock_ms)
{
  GameEntity::act(dt, clock_ms);
  if (effect)
    effect->update(dt);
  lifetime -= dt;
  BaseGameScene *scene = BaseGameScene::currentScene;
  // The entity is queued for removal once its lifetime reaches zero, even without an effect. The
  // queued check keeps later frames from queuing it again.
  if (lifetime <= 0 && scene && !BaseGameScene::isQueuedForRemove(this))
    scene->queueRemove(this);
}

void GameFxEntity::render()
{
  if (effect)
    effect->render(1);
}

void GameFxEntity::renderTrans()
{
  if (effect)
    effect->render(2);
}

GameFxEntity *spawn_fx(const char *name, const TMatrix &tm, float lifetime)
{
  Color3 c;
  sample_ambient_light(tm.getcol(3), c);
  GameFxEntity *e = new GameFxEntity(name, tm, lifetime, c);
  if (BaseGameScene::currentScene)
    return e;
  // With no current scene the entity is deleted and null returned.
  delete e; // no scene takes it
  return nullptr;
}

void fx_pool_update(GameFxPool &pool, float dt)
{
  if (pool.recordSize != 68)
    return; // A and B records are never made
  float *rec = (float *)pool.records.data;
  for (int i = 0; i < pool.count(); i++, rec += 17)
  {
    // In each 17-float record, field 9 is age and field 10 is lifetime; a lifetime of 0 marks the
    // record dead.
    float &age = rec[9], &life = rec[10];
    if (life > 0)
    {
      age += dt;
      // Example: lifetime 1.0, age 0.9 and dt 0.2 give age 1.1, so the record dies. Its index
      // joins the dead list once, because its lifetime is then 0.
      if (age >= life)
      {
        life = 0;
        pool.dead.push_back(uint16_t(i), 100);
      }
    }
  }
}

void fx_pool_render(GameFxPool &pool)
{
  if (!pool.vertexBuffer)
    return; // nothing creates the pools' buffers
}

void game_fx_update(float dt)
{
  if (bloodFx)
    bloodFx->update(dt);
  // Only pool A is skipped when dt is not positive; pools B and C are always stepped.
  if (dt > 0)
    fx_pool_update(fx_pool_a, dt);
  fx_pool_update(fx_pool_b, dt);
  fx_pool_update(fx_pool_c, dt);
}

void game_fx_render_trans(bool blood, bool pools)
{
  if (blood && bloodFx)
  {
    // the blood's shader leaves states the fixed pipeline's draws after it must not inherit
    reset_shader_state_cache();
    bloodFx->render(2);
    restore_fixed_pipeline_states();
  }
  if (pools)
  {
    fx_pool_render(fx_pool_b);
    fx_pool_render(fx_pool_a);
    fx_pool_render(fx_pool_c);
  }
}

static void script_spawn_blood(float amount, const Point3 &pos, const Point3 &dir)
{
  spawn_bullet_hit_fx(pos, dir, amount);
}

static void script_spawn_fx(const char *name, const TMatrix &tm, float lifetime) { spawn_fx(name, tm, lifetime); }

void register_game_fx_script_functions()
{
  bind_root_native(&init_blood_effect, "init_blood_effect");
  bind_root_native(&script_spawn_blood, "spawn_blood_effect");
  bind_root_native(&script_spawn_fx, "spawn_fx");
}
