// Destructible props: kinds read from the settings, hit points, static bodies, damage and breaking,
// the debris timeline, the point lookup and the shared particle emitter.
#include "destructibles.h"
#include "destructiblesInternal.h"
#include "sceneSensor.h"
#include <bindSquirrel/ost_sqFunction.h>
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <fx/ost_effectParams.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>
#include <physics/ost_physObjInstance.h>
#include <physics/ost_physWorld.h>
#include <scene/ost_rendInstMgr.h>
#include <sound/ost_soundSystem.h>
#include <math.h>
#include <mutex>
#include <stdio.h>
#include <string.h>

using namespace tmops;

static const char *const DESTR_SETTINGS_FILE = "config/destructible.blk";

// -1 until destr_act builds the static bodies, then one more per break. Bonus items watch it to
// know when to look up their containers again.
int destr_break_counter = -1;
Tab<DestrKind *> destr_kinds;
Tab<DestrDebris> destr_debris;
DestrPointEmitter *destr_emitter = nullptr;

// Kinds made on the loading thread wait here until the main thread takes them.
static Tab<DestrKind *> destr_pending;
// Guards destr_pending only. destr_kinds and the counters are used on the main thread.
static std::mutex destr_pending_mutex;

static DataBlock destr_blk;
static bool destr_blk_loaded = false;

// Empty until the first kind or pool initialisation loads the file. destr_reset_settings makes the
// next one load it again.
const DataBlock &destr_settings() { return destr_blk; }
void destr_reset_settings()
{
  destr_blk.reset();
  destr_blk_loaded = false;
}
int destr_kind_count()
{
  // Counts pending kinds too, so the loading thread sees the kinds it has just made.
  std::lock_guard<std::mutex> lock(destr_pending_mutex);
  return destr_kinds.size() + destr_pending.size();
}

void destr_adopt_pending()
{
  std::lock_guard<std::mutex> lock(destr_pending_mutex);
  if (!destr_pending.size())
    return;
  for (DestrKind *k : destr_pending)
  {
    // A kind's index is its place in destr_kinds, set only on adoption. Each handle stores it so
    // DestrHandle::renderShadow can find its kind.
    k->index = destr_kinds.size();
    for (int i = 0; i < k->count; i++)
      k->handles[i].kind = int16_t(k->index);
    destr_kinds.push_back(k);
  }
  destr_pending.clear();
  // an act before this load (no kinds yet) must not keep the new kinds from their static bodies
  destr_break_counter = -1;
}
int destr_debris_count() { return destr_debris.size(); }

// ---- the shared emitter

void DestrPointEmitter::setParam(uint32_t id, void *value)
{
  // Only HUID_TM is understood: the emitter keeps just the matrix's position.
  if (id == HUID_TM && value)
    pos = axis(*(const TMatrix *)value, 3);
}

void *DestrPointEmitter::getParam(uint32_t id, void *value)
{
  // getParam answers only HUID_TM with a non-null buffer and returns null otherwise.
  if (id != HUID_TM || !value)
    return nullptr;
  TMatrix &tm = *(TMatrix *)value;
  tm.identity();
  set_axis(tm, 3, pos);
  return value;
}

void DestrPointEmitter::getEmitPoint(Point3 &p, Point3 &normal, Point3 &vel, float a, float b, float)
{
  // Maps a and b in [0,1] to a unit normal. b=0 gives (0,0,1). b=0.5 gives s=1 and (cos t, sin t,
  // 0). Its length is 1 for every b, because 4b(1-b)+(1-2b)² = 1.
  float s = 2.f * sqrtf(b * (1.f - b)), t = 2.f * float(M_PI) * a;
  p = pos;
  normal = Point3(s * cosf(t), s * sinf(t), 1.f - 2.f * b);
  vel = Point3(0, 0, 0);
}

void DestrPointEmitter::getEmitterCenter(Point3 &p, float &radius)
{
  p = pos;
  radius = 0.1f;
}

static void spawn_from_emitter(EffectObject *fx, const Point3 &at, int parts)
{
  // Only particle effects spawn. Nothing happens with no effect or before destr_new_emitter.
  if (!fx || !destr_emitter || !fx->isSubOf(PARTICLE_EFFECT_CLASS_ID))
    return;
  TMatrix tm;
  tm.identity();
  set_axis(tm, 3, at);
  // Every kind shares one emitter, moved to the spawn point right before each spawn.
  destr_emitter->setParam(HUID_TM, &tm);
  static_cast<ParticleEffectBase *>(fx)->spawnParticles(destr_emitter, float(parts));
}

void destr_new_emitter()
{
  // The old emitter is released by its reference, not deleted.
  if (destr_emitter)
    destr_emitter->delRef();
  destr_emitter = new DestrPointEmitter;
  destr_emitter->addRef();
}

// ---- kinds

void DestrHandle::renderShadow()
{
  DestrKind *k = destr_kinds[kind];
  // Marks this instance for the kind's shadow pass. Marks beyond DESTR_MAX_INSTANCES in one pass
  // are dropped.
  if (k->markedCount < DESTR_MAX_INSTANCES)
    k->marked[k->markedCount++] = uint8_t(inst);
}

void DestrKind::renderShadow()
{
  if (pool && markedCount)
  {
    pool->beginRender(nullptr);
    for (int j = 0; j < markedCount; j++)
      if (alive(marked[j]) && pool->isInstanceVisible(marked[j]))
        pool->renderInstance(marked[j]);
    pool->endRender();
  }
  // Cleared even without a pool, so marks never carry into the next pass.
  markedCount = 0;
}

Point3 DestrKind::position(int i) const { return axis(tms[i], 3); }

void DestrKind::volumeAxis(int i, Point3 &a, Point3 &b, float &r) const
{
  Point3 p = position(i);
  if (cylinder)
  {
    r = volume[i][0];
    a = p;
    b = add(p, Point3(0, volume[i][1], 0));
    return;
  }
  float k = volume[i][0];
  r = volume[i][1];
  Point3 c = add(p, Point3(0, r, 0)), z = mul(axis(tms[i], 2), k);
  a = sub(c, z);
  b = add(c, z);
}

// Height of a cylinder, or twice the capsule radius for a box.
float DestrKind::volumeHeight(int i) const { return cylinder ? volume[i][1] : 2.f * volume[i][1]; }

DestrKind::~DestrKind()
{
  for (int i = 0; i < count; i++)
    if (bodies[i])
      phys_destroy_object(bodies[i]);
  delete hitFx;
  delete deathFx;
  if (debrisRes)
    release_game_resource_by_name(debrisName.str());
  if (pool)
  {
    release_rendinst_mgr(pool);
    object_allocator->free(pool);
  }
}

static void load_settings_once()
{
  if (destr_blk_loaded)
    return;
  // Set before loading, so a failed load is not retried until destr_reset_settings.
  destr_blk_loaded = true;
  // a missing or broken file leaves no kinds
  if (!file_exists(DESTR_SETTINGS_FILE) || !destr_blk.load(DESTR_SETTINGS_FILE))
    destr_blk.reset();
}

static EffectObject *make_kind_effect(const char *name)
{
  EffectObject *fx = name && *name ? clone_effect_resource(name) : nullptr;
  // The emitter is cleared here. spawn_from_emitter hands one over on each spawn.
  if (fx)
    fx->setParam(HUID_EMITTER, nullptr);
  return fx;
}

static bool resolve_kind_sound(const char *name, SoundEventInfo &rec)
{
  if (!name || !*name)
    return false;
  return resolve_sound_event_path(name, &rec);
}

bool destr_init_kind(const char *res_name, int n, const TMatrix *tms, const float *radii, const ObjectLighting *lighting,
  RendInstMgr *pool)
{
  load_settings_once();
  // Only resources with a block in the settings become destructible. Others return false and stay
  // ordinary pools.
  const DataBlock *blk = res_name ? destr_blk.getBlockByName(res_name) : nullptr;
  if (!blk)
    return false;
  if (n > DESTR_MAX_INSTANCES || n < 0)
  {
    fprintf(stderr, "destructible pool '%s' has %d instances, more than %d: kept as an ordinary pool\n", res_name, n,
      DESTR_MAX_INSTANCES);
    return false;
  }

  DestrKind *k = new DestrKind;
  k->name = res_name;
  k->count = n;
  for (int i = 0; i < n; i++)
  {
    k->setAlive(i, true);
    k->tms[i] = tms[i];
    // No radii gives 1 per instance. No lighting gives zeroed lighting.
    k->radius[i] = radii ? radii[i] : 1.f;
    if (lighting)
      k->lighting[i] = lighting[i];
    else
      memset(&k->lighting[i], 0, sizeof(ObjectLighting));
    // One shadow bit per instance, 32 per word, e.g. instance 37 sets bit 5 of word 1. destr_break
    // clears it.
    if (k->lighting[i].data()[26] > 0.001f)
      k->shadow[i >> 5] |= 1u << (i & 31);
  }
  // Every instance starts with the same hit points, by default 1, so one hit breaks it.
  float hp = blk->getReal("hitPoints", 1.f);
  for (int i = 0; i < n; i++)
  {
    k->hitPoints[i] = hp;
    k->handles[i].inst = int16_t(i);
  }

  const char *phys = blk->getStr("physObj", nullptr);
  if (!phys)
    OST_FATAL("physObj str not found in %s/%s", DESTR_SETTINGS_FILE, blk->getBlockName());
  GameResource *res = get_game_resource_by_name(phys);
  // A resource of any other class is released and treated as missing, which is fatal.
  if (res && get_game_resource_class_id_by_name(phys) != PHYSOBJ_GAMERES_CLASSID)
  {
    release_game_resource(res);
    res = nullptr;
  }
  if (!res)
    OST_FATAL("can't load physObj <%s>", phys);
  k->debrisRes = (const PhysObjDesc *)res;
  k->debrisName = phys;

  k->hitFx = make_kind_effect(blk->getStr("hitEffect", nullptr));
  k->hitParts = blk->getInt("hitEffectParts", 5);
  k->deathFx = make_kind_effect(blk->getStr("deathEffect", nullptr));
  k->deathParts = blk->getInt("deathEffectParts", 5);
  k->hasHitSound = resolve_kind_sound(blk->getStr("hitSound", nullptr), k->hitSound);
  k->hasDeathSound = resolve_kind_sound(blk->getStr("deathSound", nullptr), k->deathSound);
  k->moneyPacks = blk->getInt("moneyPacks", 1);
  k->moneyValue = blk->getInt("moneyValue", 0);
  k->rewardType = blk->getInt("rewardType", 0);
  // Seconds become ms, e.g. opaqueTime 1.5 gives 1500.
  k->opaqueMs = int(blk->getReal("opaqueTime", 1.f) * 1000.f);
  k->fadeMs = int(blk->getReal("transpTime", 1.f) * 1000.f);
  k->interactionLayer = blk->getInt("interactionLayer", 2);
  k->upImpulse = blk->getReal("upImpulse", 10.f);
  k->sideImpulse = blk->getReal("sideImpulse", 0.f);
  k->cylinderBlk = blk->getBlockByName("staticCylinder");
  k->boxBlk = blk->getBlockByName("staticBox");
  k->cylinder = k->cylinderBlk != nullptr;
  k->pool = pool;
  // Handed over under the lock. The main thread adopts it in its next act, update or query.
  std::lock_guard<std::mutex> lock(destr_pending_mutex);
  destr_pending.push_back(k);
  return true;
}

bool destr_init_pool(RendInstMgr *pool)
{
  if (!pool)
    return false;
  int n = pool->instanceCount();
  load_settings_once();
  if (!destr_blk.getBlockByName(pool->resName.str()))
    return false;
  // destr_init_kind rejects the oversized pool with its message.
  if (n > DESTR_MAX_INSTANCES)
    return destr_init_kind(pool->resName.str(), n, nullptr, nullptr, nullptr, nullptr);
  TMatrix tms[DESTR_MAX_INSTANCES];
  float radii[DESTR_MAX_INSTANCES];
  for (int i = 0; i < n; i++)
  {
    tms[i] = pool->instanceTm(i);
    radii[i] = pool->instanceRadius(i);
  }
  // Per-instance lighting is used only when the pool has an entry for every instance.
  const ObjectLighting *light = pool->lightingCount() >= n ? &pool->instanceLighting(0) : nullptr;
  return destr_init_kind(pool->resName.str(), n, tms, radii, n ? light : nullptr, pool);
}

// ---- static collision

static PhysObject *make_static_body(const TMatrix &body_tm, PhysShapeDesc &desc)
{
  PhysObject *obj = phys_create_object(currentPhysWorld);
  PhysShapeDesc *descs[1] = {&desc};
  buildCollisionShape(descs, obj, 1);
  obj->body->collisionMask = DESTR_STATIC_LAYER;
  if (obj->body->dynamics)
    obj->body->dynamics->setMass(Point3(0, 0, 0), 0.f);
  TMatrix4 m, inv;
  // The 4x3 matrix is widened to 4x4 with a last column of (0,0,0,1) so its inverse can be taken
  // for the body.
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 3; c++)
      m.m[r][c] = body_tm.m[r][c];
    m.m[r][3] = r == 3 ? 1.f : 0.f;
  }
  matrix44_inverse(m, inv);
  obj->body->setTm(m, inv);
  return obj;
}

// Zero for a zero or negative length, so a degenerate axis scale never divides by zero.
static float safe_inv(float v) { return v > 0.f ? 1.f / v : 0.f; }

void DestrKind::createStaticBodies()
{
  for (int i = 0; i < count; i++)
  {
    const TMatrix &tm = tms[i];
    // Each axis's length is the instance's scale along it.
    float lx = length(axis(tm, 0)), ly = length(axis(tm, 1)), lz = length(axis(tm, 2));
    Point3 pos = axis(tm, 3);
    TMatrix body, local;
    body.identity();
    local.identity();
    PhysShapeDesc desc;
    if (cylinder)
    {
      // Radius scales with the mean of the x and z scales, e.g. rad 0.5 with lx 2 and lz 1 gives
      // 0.75.
      float r = cylinderBlk->getReal("rad", 0.1f) * (lx + lz) * 0.5f;
      float h = cylinderBlk->getReal("height", 0.1f) * ly;
      volume[i][0] = r, volume[i][1] = h;
      // the description's first axis is the cylinder's: turned upright
      set_axis(local, 0, Point3(0, 1, 0));
      set_axis(local, 1, Point3(-1, 0, 0));
      desc.initCylinder(r, h, local);
      // The body is centred half the height above the instance's base.
      set_axis(body, 3, add(pos, Point3(0, h * 0.5f, 0)));
    }
    else
    {
      Point3 s = boxBlk ? boxBlk->getPoint3("size", Point3(2, 1, 1)) : Point3(2, 1, 1);
      // With size (2,1,4) and unit scale, r = (1+2)·0.25 = 0.75 and the half-length is 2 − 0.75 =
      // 1.25.
      float r = (s.y * lx + s.x * ly) * 0.25f;
      volume[i][0] = s.z * 0.5f - r * safe_inv(lz);
      volume[i][1] = r;
      desc.initBox(local, s.y * lx, s.x * ly, s.z * lz);
      // The body keeps the rotation with the scale divided out, since the box size already carries
      // it.
      set_axis(body, 0, mul(axis(tm, 0), safe_inv(lx)));
      set_axis(body, 1, mul(axis(tm, 1), safe_inv(ly)));
      set_axis(body, 2, mul(axis(tm, 2), safe_inv(lz)));
      set_axis(body, 3, add(pos, Point3(0, s.x * ly * 0.5f, 0)));
    }
    // Volumes are stored for every instance. Bodies are made only for live instances lacking one,
    // and only while a physics world exists.
    if (alive(i) && !bodies[i] && currentPhysWorld)
      bodies[i] = make_static_body(body, desc);
  }
}

// ---- damage and breaking

static void call_spawn_object_money(const Point3 &pos, int packs, int value, int reward)
{
  // Without a script machine no money spawns.
  if (!SquirrelVM::getVMPtr())
    return;
  SquirrelFunction<void> fn(SquirrelVM::getRootTable(), "spawn_object_money");
  if (fn.isBound())
    fn(pos, packs, value, reward);
}

static TMatrix normalised(const TMatrix &tm)
{
  TMatrix r = tm;
  for (int a = 0; a < 3; a++)
    set_axis(r, a, mul(axis(tm, a), safe_inv(length(axis(tm, a)))));
  return r;
}

bool destr_break(DestrKind &k, int i, const Point3 &hit, bool shot)
{
  // At the debris limit the break is refused. The instance stays alive at its current hit points.
  if (destr_debris.size() >= DESTR_MAX_DEBRIS)
    return false;
  k.setAlive(i, false);
  k.shadow[i >> 5] &= ~(1u << (i & 31));
  if (k.bodies[i])
  {
    phys_destroy_object(k.bodies[i]);
    k.bodies[i] = nullptr;
  }
  const TMatrix &tm = k.tms[i];
  Point3 pos = axis(tm, 3);

  // the physics has no scaled bodies: the debris takes the instance's rotation and position
  TMatrix place = normalised(tm);
  // No debris object is made if creation fails, but the sound, effect, money and counter still
  // follow.
  PhysObjInstance *obj = createPhysObjInstance(k.debrisRes, &place);
  if (obj)
  {
    obj->setLighting(k.lighting[i]);
    PhysBodySet *set = obj->bodySet;
    for (int b = set ? set->entryCount - 1 : -1; b >= 0; b--)
    {
      PhysObject *po = set->entries[b].object;
      po->body->collisionMask = k.interactionLayer;
      // Each body gets upImpulse upwards plus sideImpulse along its own random heading at the
      // instance's position, and is woken so it moves at once.
      float a = float(global_rnd()) * 2.f * float(M_PI) / 32768.f;
      po->addImpulseAtPoint(pos, Point3(k.sideImpulse * sinf(a), k.upImpulse, k.sideImpulse * cosf(a)));
      if (po->body->dynamics)
        wakePhysBody(po->body->dynamics);
    }
    DestrDebris d;
    d.obj = obj;
    d.opaqueLeft = k.opaqueMs;
    d.fadeLeft = k.fadeMs;
    // A fade of 0 ms gives an inverse of 0 instead of a division by zero.
    d.invFade = k.fadeMs > 0 ? 1.f / float(k.fadeMs) : 0.f;
    destr_debris.push_back(d);
  }

  if (k.hasDeathSound)
    sound_system_play_sound(hit, &k.deathSound);
  spawn_from_emitter(k.deathFx, pos, k.deathParts);
  // A shot break always passes reward type 0. Money appears half a unit above the base.
  call_spawn_object_money(add(pos, Point3(0, 0.5f, 0)), k.moneyPacks, k.moneyValue, shot ? 0 : k.rewardType);
  // Bonus items see the grown counter and look up their containers again.
  destr_break_counter++;
  return true;
}

void destr_damage(DestrKind &k, int i, const Point3 &p, bool shot)
{
  // Shots only damage kinds with reward type 2.
  if (shot && k.rewardType != 2)
    return;
  // Each hit takes 20, and an instance breaks once fewer than 20 remain. With 50 hit points, hits
  // leave 30 and 10, and the third breaks it.
  if (k.hitPoints[i] < 20.f)
  {
    destr_break(k, i, p, shot);
    return;
  }
  k.hitPoints[i] -= 20.f;
  if (k.hasHitSound)
    sound_system_play_sound(p, &k.hitSound);
  spawn_from_emitter(k.hitFx, p, k.hitParts);
}

// ---- act and release

void destr_act(float dt)
{
  destr_adopt_pending();
  // The first act after adoption resets the counter to -1 and reaches here, registering the shadow
  // hook and building bodies for all kinds.
  if (destr_break_counter < 0)
  {
    destr_register_shadow_hook();
    for (DestrKind *k : destr_kinds)
      k->createStaticBodies();
    destr_break_counter = 0;
  }
  for (DestrKind *k : destr_kinds)
  {
    if (k->hitFx)
      k->hitFx->update(dt);
    if (k->deathFx)
      k->deathFx->update(dt);
  }
  // Debris stays opaque, then fades. An overshoot past the opaque time is taken off the fade, e.g.
  // opaqueLeft 10 with t 16 leaves -6 and cuts fadeLeft by 6.
  int t = int(dt * 1000.f);
  // Walks backwards so erasing an entry never skips the next one.
  for (int j = destr_debris.size() - 1; j >= 0; j--)
  {
    DestrDebris &d = destr_debris[j];
    if (d.opaqueLeft > t)
      d.opaqueLeft -= t;
    else if (d.opaqueLeft > 0)
    {
      d.opaqueLeft -= t;
      d.fadeLeft += d.opaqueLeft;
    }
    else if (d.fadeLeft > t)
      d.fadeLeft -= t;
    else
    {
      del_obj(d.obj); // made by new_obj
      destr_debris.erase(j, 1);
    }
  }
}

void destr_update()
{
  // Adopts here too, so kinds made during loading join before the next act.
  destr_adopt_pending();
  for (DestrDebris &d : destr_debris)
    d.obj->update();
}

void destr_release_all()
{
  for (DestrDebris &d : destr_debris)
    del_obj(d.obj); // made by new_obj
  destr_debris.clearAndShrink();
  for (DestrKind *k : destr_kinds)
    delete k;
  destr_kinds.clearAndShrink();
  {
    std::lock_guard<std::mutex> lock(destr_pending_mutex);
    for (DestrKind *k : destr_pending)
      delete k;
    destr_pending.clearAndShrink();
  }
  destr_faded.clearAndShrink();
  if (destr_emitter)
  {
    // Released by its reference. destr_new_emitter makes a new one.
    destr_emitter->delRef();
    destr_emitter = nullptr;
  }
  // Back to -1, so a later act builds static bodies again for newly adopted kinds.
  destr_break_counter = -1;
}

// ---- queries

template <class F>
static void for_each_alive(const DestrKind &k, F &&f)
{
  // An empty word is skipped. A full word needs no per-bit test. A false return from f ends the
  // whole walk.
  for (int w = 0; w * 32 < k.count; w++)
  {
    uint32_t bits = k.aliveBits[w];
    if (!bits)
      continue;
    for (int b = 0; b < 32 && w * 32 + b < k.count; b++)
      if (bits == ~0u || (bits & (1u << b)))
        if (!f(w * 32 + b))
          return;
  }
}

int destr_get_num_alive()
{
  destr_adopt_pending();
  int n = 0;
  // Counts set alive bits in every word of each kind, adopted ones only after adoption.
  for (DestrKind *k : destr_kinds)
    for (int w = 0; w < DESTR_MAX_INSTANCES / 32; w++)
      n += __builtin_popcount(k->aliveBits[w]);
  return n;
}

int destr_find_at_point(int last_id, const Point3 &p)
{
  destr_adopt_pending();
  if (last_id >= 0)
  {
    // last_id is read as kind = id >> 8 and instance = id & 255, e.g. 773 gives kind 3, instance
    // 5.
    int kind = last_id >> 8, inst = last_id & 255;
    if (kind < destr_kinds.size() && inst < destr_kinds[kind]->count && destr_kinds[kind]->alive(inst))
      return last_id;
    return DESTR_NONE;
  }
  // The first kind with a hit wins, and within a kind the first live instance holding p.
  for (DestrKind *k : destr_kinds)
  {
    int found = -1;
    // Cylinders test distance to their axis segment against the radius. Box kinds test a 1.5
    // sphere around the instance's base.
    for_each_alive(*k, [&](int i) {
      bool in;
      if (k->cylinder)
      {
        Point3 a, b;
        float r;
        k->volumeAxis(i, a, b, r);
        in = length_sq(sub(p, destr_closest_on_segment(a, b, p))) <= r * r;
      }
      else
        in = length_sq(sub(p, k->position(i))) <= 1.5f * 1.5f;
      if (in)
        found = i;
      return !in;
    });
    if (found >= 0)
      return destr_make_id(k->index, found);
  }
  return DESTR_NONE;
}

Point3 destr_closest_on_segment(const Point3 &a, const Point3 &b, const Point3 &p)
{
  Point3 d = sub(b, a);
  float l2 = length_sq(d);
  // A zero-length segment returns a. With a=(0,0,0), b=(0,2,0) and p=(1,3,0), t=1.5 is clamped to
  // 1, giving (0,2,0).
  float t = l2 > 0.f ? dot(sub(p, a), d) / l2 : 0.f;
  t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
  return add(a, mul(d, t));
}

void destr_process_shoot_attack(const Point3 &from, const Point3 &dir)
{
  destr_adopt_pending();
  float l = length(dir);
  // A zero direction leaves d zero.
  Point3 d = l > 0.f ? mul(dir, 1.f / l) : Point3(0, 0, 0);
  float len = destr_shot_length(from, d);
  // The shot is a segment from the origin to its end. Damage is applied at that end, not at the
  // contact point.
  Point3 end = add(from, mul(d, len));
  for (DestrKind *k : destr_kinds)
  {
    if (k->rewardType != 2)
      continue;
    for_each_alive(*k, [&](int i) {
      Point3 a, b, on;
      float r;
      k->volumeAxis(i, a, b, r);
      // An instance is hit when the shot passes within its capsule radius. Every live hit instance
      // on the path takes damage, not just the nearest.
      if (destr_segment_distance_sq(from, end, a, b, on) <= r * r)
        destr_damage(*k, i, end, true);
      return true;
    });
  }
}

void destr_process_melee_sensor(const SceneSensor &sensor)
{
  destr_adopt_pending();
  for (DestrKind *k : destr_kinds)
    for_each_alive(*k, [&](int i) {
      Point3 a, b, contact;
      float r;
      k->volumeAxis(i, a, b, r);
      WalkerCapsule c;
      // Each live instance's volume is tried as a walker capsule against the sensor. A touch
      // damages it at the contact as a non-shot, so every reward type takes the hit.
      c.set(a, b, 1.f, r);
      if (shape_hits_geometry(c, sensor, contact))
        destr_damage(*k, i, contact, false);
      return true;
    });
}
