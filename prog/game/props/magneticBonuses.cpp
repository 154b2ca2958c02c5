// Magnetic bonus particles with ribbon trails.
#include "magneticBonuses.h"
#include <gameWorld/ost_gameWorldServices.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_dynShaderBuf.h>
#include <new>
#include <math.h>

using namespace tmops;

// Gives the unit vector of v, or the zero vector when v has zero length.
static Point3 normalized_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

MagneticBonuses::MagneticBonuses(const char *trail_tex, const char *star_tex)
{
  transPr = 100;
  // Null or empty texture names leave the ids at BAD_TEXTUREID.
  if (trail_tex && *trail_tex)
    trailTexture = find_managed_texture_id(trail_tex);
  if (star_tex && *star_tex)
    starTexture = find_managed_texture_id(star_tex);
}

MagneticBonuses::~MagneticBonuses()
{
  // spawnBonus builds each callback with placement new, so each onPickup destructor runs here by
  // hand, and each trail is cleared, before the array is emptied.
  for (MagneticBonus &b : bonuses)
  {
    b.trail.clear();
    b.onPickup.~SquirrelFunction<void>();
  }
  bonuses.clear();
}

void MagneticBonuses::spawnBonus(const Point3 &pos, const Point3 &vel, bool from_start, const SquirrelFunction<void> &on_pickup)
{
  // A record with a negative age is free, though its trail may still be fading.
  MagneticBonus *b = nullptr;
  for (MagneticBonus &r : bonuses)
    if (r.age < 0.f)
    {
      b = &r;
      break;
    }
  if (!b)
  {
    // The appended record is uninitialised, so its age, callback and trail are set up here before
    // the shared setup below.
    b = bonuses.push_back_uninit(128);
    b->age = -1.f;
    new (&b->onPickup) SquirrelFunction<void>();
    b->trail.init();
  }
  b->pos = pos;
  b->vel = vel;
  // With from_start false, the age starts at stayTime, which skips the drift phase so the particle
  // is pulled toward the target at once.
  b->age = from_start ? 0.f : stayTime;
  b->onPickup = on_pickup;
  // The trail takes the current trailNumSegs and trailTimeLen on every spawn, so script changes
  // apply to later particles.
  b->trail.resize(trailNumSegs, trailTimeLen);
}

void MagneticBonuses::act(float dt, int clock_ms)
{
  GameEntity::act(dt, clock_ms);
  // This is the drift phase's velocity damping per step, clamped at 0. With viscosity 1 and dt
  // 0.02, the particle keeps 98% of its speed.
  float a = 1.f - viscosity * dt;
  if (a < 0.f)
    a = 0.f;
  for (int i = 0; i < bonuses.size(); i++)
  {
    MagneticBonus &b = bonuses[i];
    // Free records still advance their trails, so an old ribbon decays after pickup or expiry.
    if (b.age < 0.f)
    {
      b.trail.update(dt);
      continue;
    }
    b.age += dt;
    // Past maxLife the particle is freed without a pickup call.
    if (b.age > maxLife)
    {
      b.trail.update(dt);
      b.age = -1.f;
      continue;
    }
    // The position moves with the previous step's velocity, before this step changes it.
    b.pos = add(b.pos, mul(b.vel, dt));
    // In the drift phase the particle is damped. Once holdTime has passed, coming within the
    // magnet distance (squared, so the default 9 means 3 units) starts homing early.
    if (b.age < stayTime)
    {
      if (b.age >= holdTime && length_sq(sub(targetPoint, b.pos)) <= magnetDistSq)
        b.age = stayTime;
      b.vel = mul(b.vel, a);
    }
    else
    {
      Point3 d = sub(targetPoint, b.pos);
      float r2 = length_sq(d);
      // Inside pickUpDistSq the callback runs at most once: it is copied and released from the
      // record before the call, and afterwards the record is freed by index.
      if (r2 <= pickUpDistSq)
      {
        // the call may spawn and grow the array: keep the function, re-read the record after
        SquirrelFunction<void> fn = b.onPickup;
        b.onPickup.release();
        if (fn.isBound())
          fn();
        bonuses[i].age = -1.f;
      }
      else
      {
        // In homing, n points to the target and side is horizontal across it; side is zero when n
        // is vertical.
        Point3 n = mul(d, 1.f / sqrtf(r2));
        Point3 side = normalized_or_zero(cross(n, Point3(0, 1, 0)));
        // m weights a sideways swirl against a straight approach. With pickUpDistSq 1, m is 1
        // within 3 units and 0.25 at 6, so far particles head straight in and near ones curve
        // round.
        float m = 9.f * pickUpDistSq / r2;
        if (m > 1.f)
          m = 1.f;
        // The swirl is 30% toward the target and 70% sideways at maxVel, carried along with
        // targetVel.
        Point3 around = add(targetVel, mul(add(mul(n, 0.3f), mul(side, 0.7f)), maxVel));
        Point3 wanted = add(mul(around, m), mul(n, (1.f - m) * maxVel));
        // Each step the velocity closes the fraction 1 - dt of the gap to the wanted one: for
        // example, 98% at dt 0.02.
        b.vel = add(b.vel, mul(sub(wanted, b.vel), 1.f - dt));
      }
    }
    // The record is re-read by index. A picked-up particle also records its last position as a
    // trail point.
    MagneticBonus &rb = bonuses[i];
    rb.trail.addPoint(rb.pos, Point3(0, 0, 0), Point3(0, 1, 0));
    rb.trail.update(dt);
  }
}

int MagneticBonuses::liveCount() const
{
  // Counts the records with age >= 0, which are the ones drawn as stars.
  int n = 0;
  for (const MagneticBonus &b : bonuses)
    n += b.age >= 0.f;
  return n;
}

int MagneticBonuses::trailQuadCount() const
{
  int n = 0;
  // Sums over every record, free ones too, because the fading trails of freed particles are still
  // drawn.
  for (const MagneticBonus &b : bonuses)
    n += ribbon_quads(b.trail);
  return n;
}

// Runs of at most RUN_QUADS quads reserved from a sink, flushed between runs.
namespace
{
// left is the total quad budget, and each quad takes 4 consecutive vertices of the reserved run.
struct QuadRuns
{
  TrailQuadSink &sink;
  int left;
  FxVertex *run = nullptr;
  int runLeft = 0;

  // Room for one quad, or null once the sink refuses.
  FxVertex *next()
  {
    if (runLeft == 0)
    {
      // Once the budget is spent, no more runs are reserved.
      if (left <= 0)
        return nullptr;
      // The previous run is flushed only when the next one is needed; the last run is left for the
      // caller to flush.
      if (run)
        sink.flush();
      runLeft = left < TrailStripWriter::RUN_QUADS ? left : TrailStripWriter::RUN_QUADS;
      run = sink.reserve(runLeft);
      // A refused reservation zeroes the budget, so every later call also returns null.
      if (!run)
      {
        left = runLeft = 0;
        return nullptr;
      }
    }
    FxVertex *q = run;
    run += 4;
    runLeft--;
    left--;
    return q;
  }
};
} // namespace

void MagneticBonuses::renderTrails(TrailQuadSink &sink, const Point3 &cam_pos) const
{
  // The budget is trailQuadCount, so drawing stops once that many quads are written.
  QuadRuns out{sink, trailQuadCount()};
  for (const MagneticBonus &b : bonuses)
  {
    const RibbonTrail &r = b.trail;
    // A ribbon needs two samples; each neighbouring pair of samples yields one quad.
    if (r.count < 2)
      continue;
    // f is a sample's age over the trail's texture span, capped at 1, and it also serves as the u
    // coordinate.
    float span = trail_tex_span(r, r.timeLength);
    float invSpan = 1.f / span;
    // Before the first sample, a point mirrored from the second gives the first segment a
    // direction.
    Point3 prev = add(r.at(0).pos, sub(r.at(0).pos, r.at(1).pos));
    FxVertex prevPlus, prevMinus;
    int slot = r.head;
    for (int i = 0; i < r.count; i++, slot = slot + 1 < r.capacity ? slot + 1 : 0)
    {
      const TrailPoint &q = r.points[slot];
      float f = (r.time - q.time) * invSpan;
      if (f > 1.f)
        f = 1.f;
      // The newest sample has fade 0 and older ones 1 - f. The ribbon is therefore invisible at
      // its head, brightest just behind it, and fades out with age.
      float fade = i == 0 ? 0.f : 1.f - f;
      Point3 along = sub(q.pos, prev);
      Point3 c = cross(along, sub(q.pos, cam_pos));
      float cl2 = length_sq(c);
      // The width axis lies across both the segment and the view ray, so the ribbon faces the
      // camera. When the two are nearly parallel, the width axis falls back to the segment
      // direction.
      Point3 side = cl2 >= 0.001f * 0.001f ? mul(c, 1.f / sqrtf(cl2)) : normalized_or_zero(along);
      Point3 w = mul(side, trailRadius);
      // All four channels are scaled by fade, so a faded sample also darkens under the additive
      // shader.
      uint32_t color = bonus_color_byte(trailColor.a * fade) << 24 | bonus_color_byte(trailColor.r * fade) << 16 |
                       bonus_color_byte(trailColor.g * fade) << 8 | bonus_color_byte(trailColor.b * fade);
      FxVertex plus{add(q.pos, w), color, Point2(f, 0.f)}, minus{sub(q.pos, w), color, Point2(f, 1.f)};
      if (i > 0)
      {
        FxVertex *v = out.next();
        // Running out of room ends drawing for every remaining trail, not just this one.
        if (!v)
          return;
        // previous plus, previous minus, this minus, this plus
        v[0] = prevPlus, v[1] = prevMinus, v[2] = minus, v[3] = plus;
      }
      prevPlus = plus, prevMinus = minus;
      prev = q.pos;
    }
  }
}

void MagneticBonuses::renderStars(TrailQuadSink &sink, const Point3 &cam_right, const Point3 &cam_up) const
{
  QuadRuns out{sink, liveCount()};
  // Star corners are the position ± R ± U, with uv running 0 to 1 across the quad.
  Point3 R = mul(cam_right, starRadius), U = mul(cam_up, starRadius);
  uint32_t color = bonus_pack_color(starColor);
  for (const MagneticBonus &b : bonuses)
  {
    if (b.age < 0.f)
      continue;
    FxVertex *v = out.next();
    if (!v)
      return;
    v[0] = FxVertex{add(sub(b.pos, R), U), color, Point2(0, 1)};
    v[1] = FxVertex{sub(sub(b.pos, R), U), color, Point2(0, 0)};
    v[2] = FxVertex{sub(add(b.pos, R), U), color, Point2(1, 0)};
    v[3] = FxVertex{add(add(b.pos, R), U), color, Point2(1, 1)};
  }
}

void MagneticBonuses::renderTrans()
{
  int quads = trailQuadCount(), live = liveCount();
  // Nothing is drawn, and no render state is set, when there are neither ribbons nor live stars.
  if (!quads && !live)
    return;
  FxInterface::beginRender();
  FxInterface::setShader(FxInterface::SHADER_ADDITIVE_TRAILS);
  FxQuadBufferSink sink;
  if (quads)
  {
    FxInterface::setTexture(trailTexture, 0);
    renderTrails(sink, cur_view_pos);
    // Each part is flushed on its own because the texture changes between ribbons and stars.
    sink.flush();
  }
  if (live)
  {
    FxInterface::setTexture(starTexture, 0);
    // Axes 0 and 1 of cur_view_itm serve as the camera's right and up.
    renderStars(sink, axis(cur_view_itm, 0), axis(cur_view_itm, 1));
    sink.flush();
  }
  FxInterface::endRender();
}

// Script class.
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <stddef.h>

SQInteger post_construct_game_entity(HSQUIRRELVM v, SQUserPointer tag, GameEntity *e);
void *resolve_game_entity_handle(void *handle);

namespace
{
void *resolve_magnetic_bonuses(void *handle)
{
  // The dynamic_cast gives null for entities that are not MagneticBonuses.
  return dynamic_cast<MagneticBonuses *>((GameEntity *)resolve_game_entity_handle(handle));
}

SQInteger magnetic_bonuses_ctor(HSQUIRRELVM v)
{
  SQInteger n = sq_gettop(v);
  // The stack must hold the instance and the two texture names; a name that is not a string leaves
  // that texture unset.
  if (n != 3)
    OST_FATAL("Invalid param count %d", int(n));
  const char *trail = sq_arg_type(v, 2) == OT_STRING ? get_script_string(v, 2) : nullptr;
  const char *star = sq_arg_type(v, 3) == OT_STRING ? get_script_string(v, 3) : nullptr;
  return post_construct_game_entity(v, SqClassTag<MagneticBonuses>::tag(), new MagneticBonuses(trail, star));
}

SQInteger magnetic_spawn_bonus(HSQUIRRELVM v)
{
  MagneticBonuses *self = (MagneticBonuses *)sq_get_instance_typed(v, 1, SqClassTag<MagneticBonuses>::tag());
  Point3 *pos = sq_get_instance_point3(v, 2), *vel = sq_get_instance_point3(v, 3);
  SQObjectType fnType = sq_arg_type(v, 5);
  // Expects self, pos, vel, a bool from_start and a function (a script or native closure);
  // anything else raises a script error.
  if (!self || !pos || !vel || !sq_value_sane(*pos) || !sq_value_sane(*vel) || !match_script_bool(v, 4) ||
      (fnType != OT_CLOSURE && fnType != OT_NATIVECLOSURE))
    return sq_throwerror(v, "Incorrect function argument");
  SquirrelRef fn;
  fn.setFromStack(5);
  // The closure is wrapped with the root table as its environment.
  self->spawnBonus(*pos, *vel, get_script_bool(v, 4), SquirrelFunction<void>(SquirrelVM::getRootTable(), fn));
  return 0;
}
} // namespace

void bind_magnetic_bonuses()
{
  sq_register_checked_tag(SqClassTag<MagneticBonuses>::tag(), resolve_magnetic_bonuses);
  ScriptClassDefBase def("MagneticBonuses", "GameEntity", SqClassTag<MagneticBonuses>::tag(), SQ_NATIVE(magnetic_bonuses_ctor));
  const SquirrelRef &c = def.cls;
  register_table_function(c, SQ_NATIVE(magnetic_bonuses_ctor), "constructor", "*");
  register_table_function(c, SQ_NATIVE(magnetic_spawn_bonus), "spawnBonus", "*");
  SQUserPointer tag = SqClassTag<MagneticBonuses>::tag();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Members are exposed by byte offset under their own field names; offsetof on this class draws the
// warning suppressed above.
#define at(field) int(offsetof(MagneticBonuses, field))
  sq_register_member_point3(c, tag, at(targetPoint), "targetPoint");
  sq_register_member_point3(c, tag, at(targetVel), "targetVel");
  sq_register_member_float(c, tag, at(maxLife), "maxLife");
  sq_register_member_float(c, tag, at(maxVel), "maxVel");
  sq_register_member_float(c, tag, at(stayTime), "stayTime");
  sq_register_member_float(c, tag, at(holdTime), "holdTime");
  sq_register_member_float(c, tag, at(pickUpDistSq), "pickUpDistSq");
  sq_register_member_float(c, tag, at(magnetDistSq), "magnetDistSq");
  sq_register_member_float(c, tag, at(viscosity), "viscosity");
  sq_register_member_int(c, tag, at(trailNumSegs), "trailNumSegs");
  sq_register_member_float(c, tag, at(trailTimeLen), "trailTimeLen");
  sq_register_member_float(c, tag, at(trailRadius), "trailRadius");
  sq_register_member_float(c, tag, at(starRadius), "starRadius");
  sq_register_member_color4(c, tag, at(trailColor), "trailColor");
  sq_register_member_color4(c, tag, at(starColor), "starColor");
#undef at
#pragma GCC diagnostic pop
}
