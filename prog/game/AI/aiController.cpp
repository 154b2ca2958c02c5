// The AI controller: act order, behaviour step, stuck checker, movement and view commands,
// behaviour and voice set-up, stimuli and the debug view.
#include "aiController.h"
#include "aiBhv.h"
#include "aiDebugDraw.h"
#include "obstacleSensor.h"
#include <gameSound/voiceBank.h>
#include <sound/ost_soundSystem.h>
#include <anim/ost_animPdl.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_mathBase.h>
#include <util/ost_winUtil.h>
#include <math.h>
#include <stdio.h>
#include <strings.h>

// The record names GameCharacterController as the parent, although the class is a walker controller.
const RuntimeClassDesc ai_controller_class_desc = OST_CONCRETE_CLASS_DESC(AIController, &game_character_controller_class_desc);
static RuntimeClassRegistrar reg_ai_controller(&ai_controller_class_desc);

// Counts live controllers: the constructor adds one and the destructor takes one away.
int ai_controller_count = 0;
// While false, each behaviour step only stands a walker still, and no fire requests are set.
bool ai_enabled = true;
// Checked by draw_ai_debug_if_enabled.
bool ai_debug_enabled = false;

namespace
{
constexpr float PI = 3.14159265358979f;

float rnd01() { return float(global_rnd()) * (1.f / 32768.f); }
// Maps rnd01 onto a range centred on zero: 0 gives -1 and 0.5 gives 0.
float srnd() { return rnd01() * 2.f - 1.f; }

Point3 add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
Point3 sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
Point3 mul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// A zero vector stays zero instead of becoming NaN through a division by zero.
Point3 unit_or_zero(const Point3 &v)
{
  float l = sqrtf(dot(v, v));
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}
// v turned by angle radians about the unit axis (right-handed), through the unit quaternion
// (axis sin(a/2), cos(a/2)).
Point3 rotate(const Point3 &v, const Point3 &axis, float angle)
{
  // For example, rotating (1,0,0) about (0,1,0) by PI/2 gives s = w = sqrt(0.5), t = (0,0,-sqrt
  // 2), and a result of (0,0,-1).
  const float s = sinf(angle * 0.5f), w = cosf(angle * 0.5f);
  const Point3 u = mul(axis, s);
  const Point3 t = mul(cross(u, v), 2.f);
  return add(add(v, mul(t, w)), cross(u, t));
}

// A null entity, or one with no team member facet, counts as alive.
bool entity_dead(GameEntity *e)
{
  ITeamMember *m = e ? e->getTeamMemberFacet() : nullptr;
  return m && m->isDead();
}

// Callers pair each call with ai_stimulus_name_release.
int follow_walker_id() { return ai_stimulus_name_id("FollowWalker"); }

const char *bhv_class_name(AIBhv *b) { return b ? b->getRuntimeClass()->name : "none"; }
} // namespace

AIControllerParams AIControllerParams::defaults()
{
  AIControllerParams p;
  p.bhvStepPeriod = 0.03f;
  p.maxStandDeviation = 0.05f;
  p.maxMoveDeviation = 0.1f;
  // 0.5236 rad is about 30 degrees, so the cosine is about 0.866.
  p.shootConeAngCos = cosf(0.5236f);
  p.timeToShootAfterEnemyInShootCone = 0.4f;
  p.timeToShootAfterEnemySighted = 0.8f;
  p.retreatHealthRatio = 0.2f;
  p.healedHealthRatio = 0.8f;
  p.aimErrorMin = 0.2f;
  p.aimErrorMax = 0.8f;
  p.aimSpeed = 0.8f;
  return p;
}

// ---- stuck checker

namespace
{
// The walker's position: the origin of a walker, else the team member's place; false without.
bool position_of(GameEntity *e, Point3 &out)
{
  if (Walker *w = walker_or_null(e))
  {
    out = w->charState.origin;
    return true;
  }
  if (ITeamMember *m = e ? e->getTeamMemberFacet() : nullptr)
  {
    out = m->getPos();
    return true;
  }
  return false;
}
} // namespace

// Fills every sample with the current velocity, and sum with SAMPLES times that velocity, so the
// running sum equals the sum of the samples and the average starts at the current speed. Without a
// walker nothing is reset.
void StuckChecker::reset()
{
  Walker *w = walker_or_null(owner->controlledObject);
  if (!w)
    return;
  const Point3 v = w->motionFacet.getVel();
  for (Point3 &s : samples)
    s = v;
  sum = mul(v, float(SAMPLES));
  next = 0;
  lastPos = w->charState.origin;
  stuckTime = 0.f;
}

void StuckChecker::update(float step)
{
  Point3 pos;
  if (!position_of(owner->controlledObject, pos))
    return;
  // The first update that finds a position only primes the samples and lastPos.
  if (!initialised)
  {
    initialised = true;
    reset();
    return;
  }
  // A step of no time has no velocity: it would put an infinity into the running sum for good.
  if (!(step > 0.f))
    return;
  const Point3 v = mul(sub(pos, lastPos), 1.f / step);
  lastPos = pos;
  // The slot about to be overwritten is taken out of the sum and the new velocity added, which
  // keeps sum equal to the sum of all samples without adding them up again.
  sum = add(sub(sum, samples[next]), v);
  samples[next] = v;
  next = (next + 1) % SAMPLES;
  const Point3 avg = mul(sum, 1.f / SAMPLES);
  // Stuck time grows only while the averaged speed stays below the threshold; a single faster
  // average sets it back to zero.
  if (dot(avg, avg) < STILL_SPEED_SQ)
    stuckTime += step;
  else
    stuckTime = 0.f;
}

// ---- the controller

AIController::AIController()
{
  // The three ids are held until the destructor releases them.
  holdPositionId = ai_stimulus_name_id("HoldPosition");
  enemyStatusId = ai_stimulus_name_id("EnemyStatus");
  hearSoundId = ai_stimulus_name_id("HearSound");
  ai_controller_count++;
  perception = new AIPerception(this);
  subscriptions = new Tab<StimulusSubscription>(container_allocator);
  pathWalker = new PathWalker(this);
  obstacleSensor = new ObstacleSensor(this);
  stuck = new StuckChecker(this);
  {
    // Loading from an empty block gives perception its default parameters before any behaviour
    // supplies its own.
    DataBlock empty;
    perception->loadParams(&empty);
  }
  params = AIControllerParams::defaults();
  curWeaponFire = FIRE_NONE;
  // The random phase staggers controllers so that their behaviour steps do not all fall in the
  // same frame. With a period of 0.03 the first step comes after 0 to 0.03 seconds.
  bhvTime = rnd01() * params.bhvStepPeriod;
  const float x = srnd();
  // y lies in [0.1, 1), so the starting aim error direction points upward.
  const float y = 0.1f + 0.9f * rnd01();
  const float z = srnd();
  aimErrorDir = unit_or_zero(Point3(x, y, z));
  const int follow = follow_walker_id();
  ai_subscribe_stimulus(*subscriptions, holdPositionId, this);
  ai_subscribe_stimulus(*subscriptions, follow, this);
  ai_subscribe_stimulus(*subscriptions, enemyStatusId, this);
  ai_subscribe_stimulus(*subscriptions, hearSoundId, this);
  // The FollowWalker id is released right after subscribing; the destructor looks it up again to
  // unsubscribe.
  ai_stimulus_name_release(follow);
}

AIController::~AIController() OST_ZOBJECT_DTOR_THROWS
{
  ai_controller_count--;
  const int follow = follow_walker_id();
  ai_unsubscribe_stimulus(*subscriptions, holdPositionId, this);
  ai_unsubscribe_stimulus(*subscriptions, follow, this);
  ai_unsubscribe_stimulus(*subscriptions, enemyStatusId, this);
  ai_unsubscribe_stimulus(*subscriptions, hearSoundId, this);
  ai_stimulus_name_release(follow);
  followedWalker = nullptr;
  // The root behaviour is released before the helpers it may use are deleted.
  releaseBhv();
  delete perception;
  perception = nullptr;
  delete subscriptions;
  subscriptions = nullptr;
  delete obstacleSensor;
  obstacleSensor = nullptr;
  delete pathWalker;
  pathWalker = nullptr;
  delete voice;
  voice = nullptr;
  delete stuck;
  stuck = nullptr;
  voiceName.clearAndShrink();
  ai_stimulus_name_release(holdPositionId);
  ai_stimulus_name_release(enemyStatusId);
  ai_stimulus_name_release(hearSoundId);
}

const RuntimeClassDesc *AIController::getRuntimeClass() { return &ai_controller_class_desc; }

// Gives null for null and for controllers that are not AI controllers.
AIController *ai_controller_of(GameCharacterController *c)
{
  return c && is_object_of_class(c, &ai_controller_class_desc) ? static_cast<AIController *>(c) : nullptr;
}

Walker *AIController::getGameWalker() { return walker_or_null(controlledObject); }

// Gives the origin when the entity has no position.
Point3 AIController::walkerPos()
{
  Point3 p(0, 0, 0);
  position_of(controlledObject, p);
  return p;
}

Point3 AIController::getPathWalkerPos() { return walkerPos(); }

Point3 AIController::getPathWalkerForward()
{
  if (Walker *w = getGameWalker())
    return w->charState.dir;
  if (ITeamMember *m = controlledObject ? controlledObject->getTeamMemberFacet() : nullptr)
    return m->getViewDir();
  return Point3(0, 0, 1);
}

void AIController::sayPerceptionPhrase(int kind) { play_ai_walker_voice(controlledObject, kind); }

// The jump state ids stay -1 without a walker, an anim char or a state director.
void AIController::setControlledEntity(GameEntity *e)
{
  controlledObject = e;
  pathWalker->reset(true);
  jumpLeftWallState = jumpRightWallState = -1;
  Walker *w = getGameWalker();
  if (w && w->animChar)
    if (AnimV20::StateDirector *d = w->animChar->getStateDirector())
    {
      jumpLeftWallState = d->getStateId("jump_left_wall");
      jumpRightWallState = d->getStateId("jump_right_wall");
    }
}

float AIController::getMaxDeviation()
{
  if (!controlledObject)
    return 0.f;
  Walker *w = getGameWalker();
  return w && w->motionFacet.isMoving() ? params.maxMoveDeviation : params.maxStandDeviation;
}

void AIController::standStill(Walker *w) { w->setMove(0, w->charState.dir); }

// aimError is set to aimErrorMax on every call. The direction turns about a random axis by dt * 2
// * PI, one full turn per second: a dt of 0.016 turns it by about 5.8 degrees.
void AIController::updateAimError(float dt)
{
  aimError = params.aimErrorMax;
  const float x = srnd();
  const float y = srnd();
  const float z = srnd();
  const Point3 axis(x, y, z);
  const float l = sqrtf(dot(axis, axis));
  // Skipped only when all three random components are zero.
  if (!(l > 0.f))
    return;
  aimErrorDir = rotate(aimErrorDir, mul(axis, 1.f / l), dt * 2.f * PI);
}

void AIController::applyFireRequests(Walker *w)
{
  // The low three fire bits are cleared on every update, so firing lasts only while curWeaponFire
  // stays set and the AI is allowed to act.
  w->fireRequests &= ~7u;
  AnimCharController *ac = w->getAnimController();
  if (ac && ac->checkClass(ANIM_CLASS_ROLL))
  {
    standStill(w);
    return;
  }
  if (curWeaponFire == FIRE_NONE || entity_dead(w) || !ai_enabled)
    return;
  // Primary sets bit 1, secondary bit 2, and any other mode bit 4.
  w->fireRequests |= curWeaponFire == FIRE_PRIMARY ? 1u : curWeaponFire == FIRE_SECONDARY ? 2u : 4u;
}

void AIController::update(float dt, int)
{
  if (GameEntity *f = followedWalker.get())
    if (entity_dead(f))
      followedWalker = nullptr;
  if (voice)
  {
    ITeamMember *m = controlledObject ? controlledObject->getTeamMemberFacet() : nullptr;
    if (SoundEvent *ev = voice->current())
    {
      if (m)
      {
        const Point3 p = m->getPos();
        ev->set3DAttributes(&p, nullptr);
      }
      // A voice event that has ended resets lastKind so the next phrase is not treated as a
      // repeat.
      if (!ev->event)
        voice->lastKind = -1;
    }
  }
  if (!controlledObject)
    return;
  updateAimError(dt);
  if (Walker *w = getGameWalker())
    applyFireRequests(w);
  // Time builds up until a period has passed, and the step then covers all of it. With a period of
  // 0.03 and frames of 0.016, the second frame reaches 0.032, runs a 0.032 step and restarts at 0.
  bhvTime += dt;
  if (bhvTime < params.bhvStepPeriod)
    return;
  const float step = bhvTime;
  bhvTime = 0.f;
  // The behaviour's scripts may drop this controller (its walker's reference) meanwhile.
  const bool held = getRefCount() > 0;
  // The pin is taken only when someone already holds a reference.
  if (held)
    addRef();
  behaviourStep(step);
  if (held)
    delRef();
}

// Runs the stuck checker, then path following, then perception, so the behaviour sees this step's
// data.
void AIController::behaviourStep(float step)
{
  Walker *w = getGameWalker();
  if (w && (entity_dead(w) || !ai_enabled))
  {
    standStill(w);
    return;
  }
  if (entity_dead(controlledObject))
    return;
  stuck->update(step);
  pathWalker->update(step);
  perception->update(step);
  if (AIBhv *b = bhv)
  {
    // The pin keeps the root alive if its scripts replace or release it during updateActive.
    b->addRef();
    b->updateActive(step);
    b->delRef();
  }
}

// ---- commands

void AIController::setWalkerMove(int move_state, const Point3 &dir)
{
  Walker *w = getGameWalker();
  if (!w)
    return;
  // Compared on the unit direction, so that a short vertical vector does not send the walker up.
  Point3 d = unit_or_zero(dir);
  // cosf(PI / 180) is about 0.99985, so only directions within one degree of vertical are replaced
  // by the current facing, or by +z when that is zero.
  if (fabsf(d.y) > cosf(PI / 180.f))
  {
    d = w->charState.dir;
    if (d.x == 0.f && d.y == 0.f && d.z == 0.f)
      d = Point3(0, 0, 1);
  }
  w->setMove(move_state, d);
}

void AIController::setWalkerViewDir(const Point3 &dir, float max_turn)
{
  const float l2 = dot(dir, dir);
  // Squared lengths under 0.01 are ignored. Those from 0.01 to 0.9 or from 1.1 up are fatal: a
  // length of 0.5 gives 0.25 and stops the game.
  if (l2 < 0.01f)
    return;
  if (l2 <= 0.9f || l2 >= 1.1f)
  {
    const Point3 p = walkerPos();
    AIBhv *cur = bhv;
    // Follows the activeChild chain to the deepest active behaviour for the message.
    while (cur && cur->activeChild)
      cur = cur->activeChild;
    set_fatal_location("AI/AIController.cpp", __LINE__);
    fatal("walker view dir length (%g) out of range!\nEntity pos = %~p3, root bhv class = %s, cur bhv = %s", double(l2),
      double(p.x), double(p.y), double(p.z), bhv_class_name(bhv), bhv_class_name(cur));
  }
  Walker *w = getGameWalker();
  if (!w)
    return;
  const Point3 n = unit_or_zero(dir);
  const Point3 cur = unit_or_zero(w->charState.lookDir);
  Point3 res = n;
  if (dot(cur, cur) > 0.f)
  {
    const Point3 axis = cross(cur, n);
    const float d = dot(cur, n);
    // d is clamped so acosf never sees a value outside [-1, 1].
    const float angle = d <= -1.f ? PI : d >= 1.f ? 0.f : acosf(d);
    // max_turn is in half-turns: 0.5 allows PI/2 in this call.
    const float turn = max_turn * PI;
    if (!(turn >= angle))
    {
      // Beyond 90 degrees the turn is about the vertical, in the direction given by the sign of
      // the cross product's y. Near 180 degrees that cross product is close to zero and would give
      // no usable axis.
      if (angle > PI * 0.5f)
        res = rotate(cur, Point3(0, 1, 0), axis.y >= 0.f ? turn : -turn);
      else
        res = rotate(cur, unit_or_zero(axis), turn);
    }
  }
  w->motionFacet.setLookDir(res);
  const float y = res.y < -1.f ? -1.f : res.y > 1.f ? 1.f : res.y;
  // Radians to degrees, clamped to plus or minus 80.
  const float pitch = asinf(y) * 57.29578f;
  w->viewPitch = pitch < -80.f ? -80.f : pitch > 80.f ? 80.f : pitch;
}

void AIController::turnTo(const Point3 &point)
{
  Walker *w = getGameWalker();
  if (!w)
    return;
  // A point at the walker's origin gives a zero vector, and the current facing is kept.
  Point3 n = unit_or_zero(sub(point, w->charState.origin));
  if (dot(n, n) < 0.01f)
    n = w->charState.dir;
  w->charState.dir = n;
  w->charState.moveDir = n;
  w->charState.lookDir = n;
}

// ---- behaviours and voice

void AIController::releaseBhv()
{
  // bhv is cleared before delRef, so code that runs while the behaviour is destroyed sees no root.
  AIBhv *b = bhv;
  bhv = nullptr;
  if (b)
    b->delRef();
}

// Perception reads the "perception" sub-block of the same DataBlock after the behaviour's init has
// been given it.
void AIController::handOutParams()
{
  if (!bhv && !perception)
    return;
  DataBlock blk;
  if (AIBhv *b = bhv)
  {
    b->addRef();
    b->init(&blk);
    b->delRef();
  }
  if (perception)
    perception->loadParams(blk.getBlockByName("perception"));
}

bool AIController::initBehaviors(const char *bhv_class, const char *script_class)
{
  if (bhv)
  {
    out_debug_printf("Warning: initBehaviors() called twice, cur bhv class = %s, new class = %s\n", bhv_class_name(bhv),
      bhv_class ? bhv_class : "");
    releaseBhv();
  }
  // Only "Script", in any letter case, is accepted; anything else is fatal.
  if (!bhv_class || strcasecmp(bhv_class, "Script") != 0)
  {
    set_fatal_location("AI/AIController.cpp", __LINE__);
    fatal("Unknown AI bhv class '%s'", bhv_class ? bhv_class : "");
  }
  AIBhv *b = create_root_bhv(script_class, this);
  // The script may have made a root of its own meanwhile: the one made here replaces it.
  releaseBhv();
  bhv = b;
  initVoice(bhv_class);
  handOutParams();
  // False when the script did not produce a root.
  return b != nullptr;
}

void AIController::initScriptBehaviors(AIBhv *b)
{
  // Passing the current root changes nothing but hands out the parameters again; null releases the
  // root.
  if (b && b != bhv)
  {
    // A behaviour that another owner holds already gives the controller a reference of its own.
    if (b->parent || b->isRoot)
      b->addRef();
    b->isRoot = true;
    releaseBhv();
    bhv = b;
  }
  else if (!b)
    releaseBhv();
  handOutParams();
}

void AIController::initVoice(const char *name)
{
  delete voice;
  voice = VoiceBank::load(name);
  // The name is kept only when the bank loaded, else it is empty.
  voiceName = voice ? name : "";
}

// ---- stimuli

void AIController::handleStimulus(BaseStimulus *s)
{
  if (!s)
    return;
  if (s->name == holdPositionId)
  {
    HoldPositionStimulus *h = static_cast<HoldPositionStimulus *>(s);
    holdPos = h->point;
    holdRadius = h->radius;
    holdRadiusSq = h->radius * h->radius;
    return;
  }
  // These two are subscribed to but not acted on here.
  if (s->name == enemyStatusId || s->name == hearSoundId)
    return;
  // FollowWalker is matched by name because its id is not kept.
  const char *n = ai_stimulus_names().getName(s->name);
  if (n && strcmp(n, "FollowWalker") == 0)
    followedWalker = static_cast<FollowWalkerStimulus *>(s)->walker.get();
}

// ---- debug view

void draw_ai_debug(AIController *c)
{
  GameEntity *e = c ? c->controlledObject : nullptr;
  if (!e)
    return;
  Walker *w = c->getGameWalker();
  // Dead walkers draw nothing.
  if (w && entity_dead(w))
    return;
  AIDebugDraw &dd = ai_debug_draw();
  dd.begin();
  if (ITeamMember *m = e->getTeamMemberFacet())
  {
    const Point3 centre = m->getBoxCenter();
    dd.sphere(centre, 0.08f, Z3DCOLOR(255, 0, 0, 255));
    dd.line(centre, add(centre, mul(c->aimErrorDir, c->aimError)), Z3DCOLOR(255, 255, 0, 255));
  }
  c->perception->debugDraw(dd);
  c->pathWalker->debugDraw(dd);
  c->obstacleSensor->debugDraw(dd);
  // The hold area is drawn only once a HoldPosition stimulus has given it a positive radius.
  if (c->holdRadius > 0.f)
  {
    const Z3DCOLOR hold(20, 100, 200, 255);
    dd.sphere(c->holdPos, c->holdRadius, hold);
    dd.line(c->holdPos, sub(c->walkerPos(), Point3(0, 0.5f, 0)), hold);
  }
  dd.end();
  AIBhv *root = c->bhv;
  if (!root)
    return;
  // The pin keeps the tree alive while its drawDebug and getName calls run.
  root->addRef();
  root->drawDebug();
  beginWorldText();
  const Point3 at = add(c->walkerPos(), Point3(0, 1.f, 0));
  char text[256];
  if (w)
  {
    AnimV20::StateDirector *d = w->animChar ? w->animChar->getStateDirector() : nullptr;
    snprintf(text, sizeof(text), "HP = %.f/%.f, vel = %.1f, state=%d, stuck time = %.1f", double(w->life),
      double(w->maxLife), double(sqrtf(dot(w->charState.vel, w->charState.vel))), d ? d->getCurState(0) : -1,
      double(c->getStuckTime()));
  }
  else
    snprintf(text, sizeof(text), "stuck time = %.1f", double(c->getStuckTime()));
  drawWorldText(0.f, at, text);
  float offset = 12.f;
  // One line for each level of the active chain, placed at offsets 12, 22, 32 and so on.
  for (AIBhv *b = root; b; b = b->activeChild, offset += 10.f)
  {
    const char *name = b->getName();
    drawWorldText(offset, at, name ? name : "");
  }
  root->delRef();
}

void draw_ai_debug_if_enabled(AIController *c)
{
  if (ai_debug_enabled)
    draw_ai_debug(c);
}
