// The walker's physical body: the capsule body, ground probes, headroom, the per-act step with its
// contact hits, and the ragdoll that replaces the capsule at death.
#include <gameWorld/ost_walkerIK.h>
#include <gameWorld/ost_walkerPhysBody.h>
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_levelPhysics.h>
#include <physics/ost_physSysInstance.h>
#include <physics/ost_physShape.h>
#include <physics/ost_physWorld.h>
#include <phys/ost_physMat.h>
#include <phys/ost_physResource.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_workCycle.h>
#include <math/ost_tmatrixOps.h>
#include <float.h>
#include <math.h>

using namespace tmops;

// WalkerPhysBody is registered as a runtime class derived from the game-entity class, which
// is_object_of_class checks rely on.
const RuntimeClassDesc walker_phys_body_class_desc = OST_CONCRETE_CLASS_DESC(WalkerPhysBody, &game_entity_class_desc);
static RuntimeClassRegistrar walker_phys_body_registrar(&walker_phys_body_class_desc);

const RuntimeClassDesc *WalkerPhysBody::classDesc() { return &walker_phys_body_class_desc; }
const RuntimeClassDesc *WalkerPhysBody::getRuntimeClass() { return &walker_phys_body_class_desc; }

// The post controller forwards to doll only while one is set: startRagdoll sets it and dropPhysics
// clears it.
void WalkerPhysBody::RagdollPostCtrl::attach(IAnimCharacter2 *ch)
{
  if (doll)
    doll->attach(ch);
}
void WalkerPhysBody::RagdollPostCtrl::detach(IAnimCharacter2 *ch)
{
  if (doll)
    doll->detach(ch);
}
void WalkerPhysBody::RagdollPostCtrl::afterBlend(GeomNodeTree &tree)
{
  if (doll)
    doll->afterAnimPose(&tree);
}
void WalkerPhysBody::RagdollPostCtrl::afterUpdate(float dt, GeomNodeTree &tree)
{
  if (doll)
    doll->syncWithNodeTree(dt, &tree);
}

WalkerPhysBody::WalkerPhysBody() { materialName = "characters"; }

WalkerPhysBody::WalkerPhysBody(Walker *w, const DataBlock &blk) : walker(w) { readSettings(blk); }

// A named resource that is missing, or of the wrong class, is fatal; an absent or empty name loads
// nothing. A ragdoll may be either a ragdoll or a physsys resource. The destructor releases both
// resources.
void WalkerPhysBody::readSettings(const DataBlock &blk)
{
  const char *fp = blk.getStr("fastPhysRes", nullptr);
  if (fp && *fp)
  {
    GameResource *r = get_game_resource_by_name(fp);
    if (!r || get_game_resource_class_id_by_name(fp) != FASTPHYS_GAMERES_CLASSID)
    {
      set_fatal_location("mo_walker_physbody", __LINE__);
      fatal("cant find fastphys resource <%s>", fp);
    }
    fastPhysRes = (FastPhysSystem *)r;
    fastPhysResName = fp;
    // The fast-phys system goes onto the character now if one exists, and again in onAddedToScene.
    if (walker && walker->animChar)
      walker->animChar->setFastPhys(fastPhysRes);
  }
  const char *rd = blk.getStr("ragdollRes", nullptr);
  if (rd && *rd)
  {
    GameResource *r = get_game_resource_by_name(rd);
    unsigned cls = r ? get_game_resource_class_id_by_name(rd) : 0;
    if (!r || (cls != RAGDOLL_GAMERES_CLASSID && cls != PHYSSYS_GAMERES_CLASSID))
    {
      set_fatal_location("mo_walker_physbody", __LINE__);
      fatal("cant find ragdoll resource <%s>", rd);
    }
    ragdollRes = (PhysicsResource *)r;
    ragdollResName = rd;
  }
  mass = blk.getReal("mass", 60.f);
  collisionType = blk.getInt("collision_type", 0);
  collisionCallback = blk.getBool("collision_callback", false);
  useCylinder = blk.getBool("use_cylinder", false);
  useSimpleCollision = blk.getBool("use_simple_collision", false);
  materialName = blk.getStr("material", "characters");
  usePhysBody = blk.getBool("usePhysBody", true);
}

WalkerPhysBody::~WalkerPhysBody() OST_ZOBJECT_DTOR_THROWS
{
  // Physics objects go before the contact records are freed and the resources released.
  dropPhysics();
  for (ContactRecord *c : contacts)
    delete c;
  contacts.clearAndShrink();
  if (ragdollRes)
    release_game_resource((GameResource *)ragdollRes);
  if (fastPhysRes)
    release_game_resource((GameResource *)fastPhysRes);
}

void WalkerPhysBody::onAddedToScene()
{
  inScene = true;
  if (usePhysBody)
    createBody();
  if (fastPhysRes && walker && walker->animChar)
    walker->animChar->setFastPhys(fastPhysRes);
  // A ragdoll instance is made only if none exists. dropPhysics deletes it on removal, so adding
  // the body again makes a fresh one.
  if (ragdollRes && !ragdoll)
    ragdoll = createPhysSysInstance(ragdollRes);
}

void WalkerPhysBody::onRemovedFromScene()
{
  inScene = false;
  if (ragdoll)
    ragdoll->release();
  if (walker)
  {
    walker->charState.ragdollStarted = false;
    if (walker->animChar)
      walker->animChar->setTreeListener(walker->legs ? walker->legs->postCtrl() : nullptr);
  }
  dropPhysics();
}

void WalkerPhysBody::dropPhysics()
{
  if (ragdoll)
  {
    // doll is cleared before the instance is deleted, so the post controller never reaches a freed
    // ragdoll.
    ragdollCtrl.doll = nullptr;
    del_obj(ragdoll);
    ragdoll = nullptr;
  }
  if (bodyGroup)
    destroyPhysBodyGroup(bodyGroup);
  bodyGroup = nullptr;
  destroyBody();
}

void WalkerPhysBody::uprightRotation(TMatrix4 &m)
{
  const float q = 1.5707964f;
  float c = cosf(q), s = sinf(q);
  m.identity();
  // Row 0 becomes (0, −1, 0) and row 1 becomes (1, 0, 0), up to the rounding of cos(π/2).
  m.m[0][0] = c, m.m[0][1] = -s;
  m.m[1][0] = s, m.m[1][1] = c;
}

void WalkerPhysBody::setBodyTm(TMatrix4 &m)
{
  TMatrix4 inv;
  matrix44_inverse(m, inv);
  physObject->body->setTm(m, inv);
}

void WalkerPhysBody::createBody()
{
  // This does nothing while a body exists or without a walker.
  if (physObject || !walker)
    return;
  const WalkerParams &p = *walker->params;
  physObject = phys_create_object(currentPhysWorld);
  physObject->ownerEntity = this;
  TMatrix4 m;
  uprightRotation(m);
  Point3 o = walker->charState.origin;
  // The body's centre sits half a capsule plus footUpOffset above the origin. step and probeGround
  // subtract the same amount to get back to the feet.
  m.m[3][0] = o.x, m.m[3][1] = o.y + p.capsuleHeight * 0.5f + p.footUpOffset, m.m[3][2] = o.z;
  setBodyTm(m);

  TMatrix unit;
  unit.identity();
  // Standing and sitting shapes are both built now; the standing one is applied, and updateShape
  // swaps them.
  if (useCylinder)
  {
    standingDesc = newCylinderDesc(p.rad, p.capsuleHeight, unit);
    sittingDesc = newCylinderDesc(p.rad_sit, p.capsuleHeightSit, unit);
  }
  else if (useSimpleCollision)
  {
    standingDesc = newCapsuleDesc(p.rad, p.capsuleHeight, unit);
    sittingDesc = newCapsuleDesc(p.rad_sit, p.capsuleHeightSit, unit);
  }
  else
  {
    standingDesc = new PhysShapeDesc;
    standingDesc->initCapsule(p.rad, p.capsuleHeight, unit);
    standingDesc->kind = PHYS_DESC_WALKER_CAPSULE;
    sittingDesc = new PhysShapeDesc;
    sittingDesc->initCapsule(p.rad_sit, p.capsuleHeightSit, unit);
    sittingDesc->kind = PHYS_DESC_WALKER_CAPSULE;
  }
  buildCollisionShape(&standingDesc, physObject, 1);
  sitShape = false;

  PhysBody *b = physObject->body;
  if (b->dynamics)
    b->dynamics->setMass(Point3(0, 0, 0), mass);
  applyMaterial();
  b->collisionMask = collisionMask;
  // collision_type 1 maps to 4, 2 maps to 5, and any other value maps to 3.
  b->sceneFilterKind = collisionType == 1 ? 4 : collisionType == 2 ? 5 : 3;
  // Sweep testing is on only for walkers driven by a player controller.
  b->sweepTest = walker->controller && is_object_of_class(walker->controller.get(), &player_controller_class_desc);
  if (collisionCallback)
    physObject->enableContactCallback(this);

  // The body leaves any group it is in and gets a group of its own, which dropPhysics destroys.
  bodyGroup = createPhysBodyGroup();
  if (b->group)
    b->group->removeBody(b);
  bodyGroup->addBody(b);
  b->group = bodyGroup;

  // With capsuleHeight 1.8 and the other terms 0, the ray is 1.08 long, reaching 0.18 past the
  // capsule's bottom at 0.9 below the centre. Starts are set for each probe.
  float ground_len = p.capsuleHeight * 0.6f + p.shadowDown + p.footDownOffset + p.footUpOffset;
  groundRay = new PhysRayCast;
  groundRay->init(Point3(0, -1, 0), Point3(0, 0, 0), ground_len, currentPhysWorld);
  groundRay->mask = 0x86;
  headRay = new PhysRayCast;
  headRay->init(Point3(0, 1, 0), Point3(0, 0, 0), 3.f, currentPhysWorld);
  headRay->mask = 6;
  lastPosValid = false;
}

void WalkerPhysBody::destroyBody()
{
  // The ragdoll and the body group are left for dropPhysics.
  delete standingDesc;
  delete sittingDesc;
  standingDesc = sittingDesc = nullptr;
  delete groundRay;
  delete headRay;
  groundRay = headRay = nullptr;
  if (physObject)
  {
    phys_destroy_object(physObject);
    physObject = nullptr;
  }
}

void WalkerPhysBody::applyMaterial()
{
  if (!physObject)
    return;
  int id = get_phys_mat_id(materialName.str());
  // An unknown or out-of-range material name falls back to material index 0.
  int index = id >= 0 && id < get_phys_mat_count() ? phys_mats.mats[id].physMaterialIndex : 0;
  physObject->setMaterial(index);
}

void WalkerPhysBody::setPhysCollision(bool on)
{
  if (on == collisionEnabled || !physObject)
    return;
  // collisionEnabled is set before updateShape, which returns early while it is false. Turning
  // collision off removes the shape and zeroes the mask.
  collisionEnabled = on;
  if (on)
  {
    updateShape(true);
    physObject->body->collisionMask = collisionMask;
  }
  else
  {
    physObject->body->setShape(nullptr);
    physObject->body->collisionMask = 0;
  }
}

void WalkerPhysBody::updateShape(bool force)
{
  if (!physObject || !collisionEnabled || !walker)
    return;
  AnimCharController *c = walker->getAnimController();
  bool sit = c && c->checkClass(ANIM_CLASS_SIT);
  // The shape is rebuilt only when the sit class changes, or when forced.
  if (sit != sitShape || force)
    buildCollisionShape(sit ? &sittingDesc : &standingDesc, physObject, 1);
  sitShape = sit;
}

void WalkerPhysBody::probeGround(bool all)
{
  // All four probes are cast when all is set or probeIndex is 100. Otherwise one probe is cast per
  // call in turn (0 to 3), and the others reuse their cached hit, distance and normal. The index
  // advances first, so from 3 the call casts probe 0.
  bool sel = probeIndex == 100 || all;
  probeIndex = probeIndex >= 3 ? 0 : probeIndex + 1;
  if (!walker || walker->charState.ragdollStarted)
    return;
  if (!physObject || !groundRay)
  {
    walker->groundDist = FLT_MAX;
    return;
  }
  const WalkerParams &p = *walker->params;
  walker->groundDist = FLT_MAX;
  floorFactor = 1.f;
  groundNormal = Point3(0, 1, 0);
  static const float offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  Point3 pos = physObject->body->position;
  float below = p.capsuleHeight * 0.5f + p.footUpOffset, r = p.trace_rad_k * p.rad;
  for (int i = 0; i < 4; i++)
  {
    if (sel || i == probeIndex)
    {
      groundRay->setStart(Point3(pos.x + offsets[i][0] * r, pos.y, pos.z + offsets[i][1] * r));
      groundRay->dir = mul(worldUp, -1.f);
      groundRay->cast();
      probeHit[i] = groundRay->hit != 0;
      probeDist[i] = groundRay->hitDist;
      probeNormal[i] = groundRay->hitNormal;
      // A dynamic body under a probe, closer than the ground found so far, is woken so it responds
      // to the walker standing on it.
      if (groundRay->hit && groundRay->hitOwner && groundRay->hitOwner->body)
        if (PhysBodyDynamics *d = groundRay->hitOwner->body->dynamics)
          if (groundRay->hitDist - below < walker->groundDist)
          {
            wakePhysBody(d);
            d->sleepTimer = 0.f;
          }
    }
    if (!probeHit[i])
      continue;
    // f is the distance below the feet. The nearest probe wins, and groundNormal follows it even
    // when that surface is too steep to count as ground.
    float f = probeDist[i] - below;
    if (f >= walker->groundDist)
      continue;
    groundNormal = probeNormal[i];
    float c = p.max_floor_angle, ny = probeNormal[i].y;
    // A normal y at or above max_floor_angle is full floor. Within 0.15 below it, floorFactor
    // falls linearly to 0: with 0.7, a normal y of 0.625 gives 0.5. Steeper hits leave groundDist
    // unset.
    if (ny >= c)
    {
      walker->groundDist = f;
      floorFactor = 1.f;
    }
    else if (ny >= c - 0.15f)
    {
      walker->groundDist = f;
      floorFactor = float((double(ny) - double(c)) * 6.666666666666667 + 1.0);
    }
  }
}

bool WalkerPhysBody::hasHeadroom()
{
  // Without a head ray the walker always has headroom. Otherwise a hit closer than capsuleHeight
  // above the feet blocks it.
  if (!headRay || !walker)
    return true;
  const WalkerParams &p = *walker->params;
  Point3 o = walker->charState.origin;
  headRay->setStart(Point3(o.x, o.y + p.footUpOffset, o.z));
  headRay->cast();
  return !(headRay->hit && headRay->hitDist < p.capsuleHeight);
}

// The solver pushes a body out of what it went into only by a small bias a step, so a step into a
// wall at a run would leave the capsule a step's travel (4 cm) inside it for a second or more. The
// capsule is tried where v takes it in h: against the deepest static contact it runs into, the
// approach is cut to what meets the face, up to three times (a corner has two faces).
Point3 WalkerPhysBody::keepOutOfStatic(const Point3 &v, float h)
{
  PhysBody *b = body();
  // The call returns v unchanged when the horizontal travel this step is under 1e-4 (squared,
  // 1e-8).
  if (!b || !b->shape || !collisionEnabled || h <= 0.f || (v.x * v.x + v.z * v.z) * h * h < 1e-8f)
    return v;
  PhysShape *s = b->shape;
  const TMatrix4 tm = b->tm;
  Point3 out = v;
  for (int pass = 0; pass < 3; pass++)
  {
    TMatrix4 ahead = tm;
    ahead.m[3][0] += out.x * h, ahead.m[3][2] += out.z * h;
    s->setTm(ahead);
    // Contact counts are cleared before the trial and cleared again after it, so trial contacts do
    // not stay on the shape.
    s->contactCount = s->touchedCount = 0;
    for (PhysBody *o : physModule.staticBodies)
      if (o != b && o->shape && (o->collisionMask & b->collisionMask) && o->shape->boundsValid())
        if (!s->collideShape(o, o->shape))
          break;
    float deepest = 0.f;
    Point3 n(0, 0, 0);
    for (int i = 0; i < s->contactCount; i++)
    {
      const PhysContact &c = s->contacts[i];
      const float l = sqrtf(c.normal.x * c.normal.x + c.normal.z * c.normal.z);
      if (fabsf(c.normal.y) > 0.7f || l < 1e-3f)
        continue; // ground and ceilings are the ground spring's
      const Point3 m(c.normal.x / l, 0, c.normal.z / l);
      // Only faces the motion is heading into, with a normal against out, are considered.
      if (m.x * out.x + m.z * out.z < 0.f && c.depth > deepest)
        deepest = c.depth, n = m;
    }
    s->contactCount = s->touchedCount = 0;
    if (deepest <= 0.f)
      break;
    // With out (4, 0, 0) into normal (−1, 0, 0), h 0.01 and depth 0.03, cut = min(3, 4) = 3,
    // leaving 1: travel of 0.01, so the capsule stops at the face.
    const float cut = fminf(deepest / h, -(n.x * out.x + n.z * out.z));
    out.x += n.x * cut, out.z += n.z * cut;
  }
  // The shape goes back to the body's own transform.
  s->setTm(tm);
  return out;
}

Point3 WalkerPhysBody::getVelocity()
{
  PhysBodyDynamics *d = dynamics();
  return d ? d->linearVelocity : Point3(0, 0, 0);
}

void WalkerPhysBody::addVelocity(const Point3 &v)
{
  if (!physObject)
    return;
  // The new velocity is the current one plus v, and it is mirrored into charState.vel.
  Point3 nv = add(v, getVelocity());
  if (walker)
    walker->charState.vel = nv;
  physObject->setVelocity(nv);
}

void WalkerPhysBody::step(float dt, Point3 &origin, Point3 &vel)
{
  // walker must be set; it is dereferenced on every path.
  const WalkerParams &p = *walker->params;
  float below = p.capsuleHeight * 0.5f + p.footUpOffset;
  if (physObject)
  {
    if (AnimCharController *c = walker->getAnimController())
      c->setState(ANIM_STATE_HEIGHT, hasHeadroom() ? 1.5f : 0.5f);
    updateShape(false);
    PhysBody *b = physObject->body;
    TMatrix4 m;
    uprightRotation(m);
    // Unless vertical alignment is asked for, the upright rotation is combined with the drawn
    // character's rotation. The position is kept from the body.
    if (!needVerticalAlign && walker->animChar)
    {
      TMatrix drawn;
      walker->animChar->getTm(drawn);
      TMatrix4 r, q = m;
      r.identity();
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
          r.m[i][j] = drawn.m[i][j];
      phys_tm_mul(m, q, r);
    }
    m.m[3][0] = b->position.x, m.m[3][1] = b->position.y, m.m[3][2] = b->position.z;
    setBodyTm(m);
    // Angular velocity is zeroed every step so the capsule never tumbles.
    physObject->setAngularVelocity(Point3(0, 0, 0));
    lastPos = b->position;
    lastPosValid = true;
    origin = Point3(b->position.x, b->position.y - below, b->position.z);
    vel = getVelocity();
  }
  else
  {
    // Without a body the origin moves by the desired velocity for dt.
    vel = walker->getDesiredVelocity();
    origin = add(walker->charState.origin, mul(vel, dt));
  }

  // A new contact whose impulse length times the other object's speed reaches 1 becomes a hit of
  // kind 0 with arg 400. For example, impulse 0.5 at speed 4 deals 2; kind 0 gets no hit reaction
  // in applyHit.
  for (int i = contacts.size() - 1; i >= 0; i--)
  {
    ContactRecord *c = contacts[i];
    if (!c)
      continue;
    if (c->isNew)
    {
      float m = length(c->normalImpulse) * c->speed;
      if (m >= 1.f && walker)
        if (void *hf = walker->getHitFacet())
          ((WalkerHitReceiver *)hf)->applyHit(m, 0, nullptr, 400, walker_unit_dir(c->normalImpulse), 0);
      c->isNew = false;
    }
    // A record not renewed is freed when its life reaches 0, and its slot is left null for reuse.
    // onPhysContact resets life to 2 on each repeat contact.
    if (c->life == 0)
    {
      delete c;
      contacts[i] = nullptr;
    }
    else
      c->life--;
  }
}

void WalkerPhysBody::syncToWalker(bool with_velocity)
{
  if (!physObject || !walker || !walker->animChar)
    return;
  const WalkerParams &p = *walker->params;
  TMatrix drawn;
  walker->animChar->getTm(drawn);
  Point3 k = p.skinManOffset;
  // A nonzero skinManOffset, turned by the drawn rotation, is taken off the position first.
  if (k.x != 0 || k.y != 0 || k.z != 0)
  {
    Point3 off = rotate(drawn, k);
    set_axis(drawn, 3, sub(axis(drawn, 3), off));
  }
  TMatrix4 m;
  m.identity();
  // Rows 0 to 3 and columns 0 to 2 are copied; the last column stays from the identity.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++)
      m.m[i][j] = drawn.m[i][j];
  m.m[3][1] += p.capsuleHeight * 0.5f + p.footUpOffset;
  setBodyTm(m);
  // The body's own velocity is written back to it and copied into charState.vel.
  if (with_velocity)
  {
    Point3 v = getVelocity();
    walker->charState.vel = v;
    physObject->setVelocity(v);
  }
}

void WalkerPhysBody::startRagdoll(const Point3 &dir)
{
  if (!physObject)
    return;
  // The capsule goes even without a ragdoll. A later call finds physObject gone and returns, so
  // the ragdoll starts at most once per body.
  destroyBody();
  if (!ragdoll || !walker)
    return;
  ragdollCtrl.doll = ragdoll;
  ragdoll->startVelocity = mul(dir, 5.f);
  if (walker->animChar)
    walker->animChar->setTreeListener(&ragdollCtrl);
  ragdoll->createBodies();
  if (PhysBodySet *set = ragdoll->bodySet)
    for (int i = 0; i < set->entryCount; i++)
      if (set->entries[i].object)
        set->entries[i].object->ownerEntity = this;
  // From here probeGround stops updating ground data.
  walker->charState.ragdollStarted = true;
  if (bodyGroup)
    destroyPhysBodyGroup(bodyGroup);
  bodyGroup = createPhysBodyGroup();
  ragdoll->setBodyGroup(bodyGroup);
}

void WalkerPhysBody::onPhysContact(PhysObject *other, const Point3 &point, const Point3 &normal, int a, int b,
  const Point3 &normal_impulse, const Point3 &friction_impulse, const Point3 &, const Point3 &other_prev_velocity)
{
  if (!other)
    return;
  // Each other object keeps one record. A repeat contact only renews its life to 2, keeping the
  // first impulse; the first null slot is reused for new records.
  int free_slot = -1;
  for (int i = 0; i < contacts.size(); i++)
  {
    if (!contacts[i])
    {
      if (free_slot < 0)
        free_slot = i;
      continue;
    }
    if (contacts[i]->other == other)
    {
      contacts[i]->life = 2;
      return;
    }
  }
  ContactRecord *c = new ContactRecord;
  c->other = other;
  c->point = point;
  c->normal = normal;
  c->a = a;
  c->b = b;
  c->normalImpulse = normal_impulse;
  c->frictionImpulse = friction_impulse;
  c->speed = length(other_prev_velocity);
  if (free_slot >= 0)
    contacts[free_slot] = c;
  else
    contacts.push_back(c, 4);
}

namespace
{
// The switch of a walker's body, run at the start of the next main-loop cycle. It holds the
// walker and remembers the world it was posted for: a walker that left the scene, or a world
// that is gone, makes it do nothing.
class EnablePhysBodyAction final : public MainThreadAction
{
public:
  RefPtr<Walker> walker;
  bool on;
  unsigned worldSerial;
  // worldSerial is captured at post time, so the action is ignored if the physics world was
  // replaced before it runs.
  EnablePhysBodyAction(Walker *w, bool enable) : walker(w), on(enable), worldSerial(levelPhysWorldSerial) {}
  void run() override
  {
    Walker *w = walker.get();
    if (!w || !w->inScene || !currentPhysWorld || worldSerial != levelPhysWorldSerial)
      return;
    bool active = w->physBody.get() != nullptr;
    // The state may have changed since posting, so a request that already holds does nothing.
    if (on == active)
      return;
    if (on)
    {
      WalkerPhysBody *b = w->parkedPhysBody;
      if (!b || !b->body())
        return;
      w->physBody = b;
      b->delRef(); // the parked reference moves into physBody
      w->parkedPhysBody = nullptr;
      // The body is registered again and moved to the walker's drawn pose without touching its
      // velocity.
      registerPhysBody(b->body());
      b->syncToWalker(false);
    }
    else
    {
      WalkerPhysBody *b = w->physBody.get();
      if (!b->body())
        return;
      unregisterPhysBody(b->body());
      // The parked pointer takes its own reference before physBody gives up its own.
      b->addRef();
      w->parkedPhysBody = b;
      w->physBody.release();
    }
  }
};
} // namespace

void Walker::enablePhysBody(bool on)
{
  WalkerPhysBody *b = on ? parkedPhysBody : physBody.get();
  // The same checks run again when the action executes, because the switch waits for the start of
  // the next main-loop cycle.
  if (on == (physBody.get() != nullptr) || !b || !b->body())
    return;
  post_main_thread_action(new_obj<EnablePhysBodyAction>(this, on));
}
