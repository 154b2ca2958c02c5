// The walker's frame: the act order, the ground spring and acceleration limit that turn the
// controller's wanted velocity into the body's, the drawn matrix with the auto-target blend,
// turning, aiming and placing on the ground.
#include <gameWorld/ost_walkerIK.h>
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_gameCharController.h>
#include <gameWorld/ost_levelPhysics.h>
#include <anim/ost_animCharacter2.h>
#include <fx/ost_effectObject.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <phys/ost_fastPhys.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <float.h>
#include <math.h>

using namespace tmops;

// Advances a walker one frame and builds the matrix its character is drawn with. act keeps a fixed
// order: tremor decay, a pending ragdoll start, the base class, the animation controller, then
// moveStep, which moves the origin either from the physics body or from the controller's wanted
// velocity. After that come a node refresh, leg ground tracing and applyMovementToBody, which
// steers the physics velocity toward the wanted one through a ground spring and an acceleration
// limit. updateAnimCharTm turns charState's up, dir and origin into the drawn rows and, while
// alignMode is set, blends toward alignTm through interpolateTm, a quaternion slerp over matrix
// rows.
static bool is_zero(const Point3 &v) { return v.x == 0 && v.y == 0 && v.z == 0; }

void Walker::act(float dt, int now)
{
  float t = dt * localTimeScale;

  // Tremor fades by max(0, 1-3t) each frame: with t = 0.1 the amplitude drops to 0.7 of itself.
  // Once it falls to 0.01 or below, every tremor value is zeroed together.
  if (tremorAmp > 0.f)
  {
    tremorAmp *= fmaxf(0.f, 1.f - 3.f * t);
    if (tremorAmp <= 0.01f)
    {
      tremorAmp = tremorTimer = 0.f;
      tremorOffset = tremorTarget = Point3(0, 0, 0);
    }
    else
    {
      tremorTimer -= t;
      if (tremorTimer <= 0.f)
      {
        // Every 0.05 s a new random target is picked; each component is (2*rnd-32768)/32768 and
        // the vector is then normalised, so only its direction counts.
        tremorTimer = 0.05f;
        float r[3];
        for (float &c : r)
          c = float(2 * global_rnd() - 32768) / 32768.f;
        tremorTarget = walker_unit_dir(Point3(r[0], r[1], r[2]));
      }
      // The offset closes min(1, 20t) of the gap to the target; at t = 0.05 it lands on the target
      // in one step.
      tremorOffset = add(tremorOffset, mul(sub(tremorTarget, tremorOffset), fminf(1.f, 20.f * t)));
    }
  }

  // The ragdoll starts once, after the death wait runs out, pushed along the normalised
  // pendingPushDir (zero if that vector is near zero length).
  if (life <= 0.f && physBody && timeWaitOnDie > 0.f)
  {
    timeWaitOnDie -= t;
    if (timeWaitOnDie <= 0.f)
      physBody->startRagdoll(walker_unit_dir(pendingPushDir));
  }

  AnimCharLinked::act(dt, now);
  // A walker its player does not drive attacks when its controller asks to fire: the fire
  // requests press the attack buttons the animation controller reads, as the player's input would.
  if (controller && !player_controller_of(this))
  {
    TpsHeroInput &in = charState.input;
    // Only the low two button bits are replaced, by the low two fire-request bits; the previous
    // buttons are kept in lastBut first.
    in.lastBut = in.but;
    in.but = (in.but & ~3) | int(fireRequests & 3u);
  }
  timeSinceLastHit += t;
  timeSinceLastShot += t;

  // Fallen out of the level, or moved to no place at all.
  const Point3 &o = charState.origin;
  // isfinite also catches NaN. The hit is applied on every frame the origin stays below -500 or
  // non-finite.
  if (o.y < -500.f || !isfinite(o.x) || !isfinite(o.y) || !isfinite(o.z))
    hits().applyHit(10000.f, HIT_Small, nullptr, 0, worldUp, 0);
  // alignTime runs only during an align blend; updateAnimCharTm compares it with alignDuration.
  if (alignMode != 0)
    alignTime += t;
  updateCorpse(now);
  if (legs)
    beforeRender(0);
  if (animController)
  {
    animController->update(t, now, charState, charState.input);
    // Entering the dead class forces life negative, which lets the death-wait branch above run on
    // later frames.
    if (animController->checkClass(ANIM_CLASS_DEAD))
      life = -1.f;
  }
  charState.inAirTime += t;

  // Animation time can differ from movement time t through animTimeScale.
  float a = animTimeScale * t;
  if (animChar)
  {
    // With fast physics and a step over 0.02 s, the animation advances in 0.02 s slices while the
    // root slides linearly from the old to the new position. For a = 0.05, d is 0.4 of the move:
    // slices run at 0.4 and 0.8 of the path, the final matrix is restored, and the 0.01 s left is
    // acted.
    if (animChar->getFastPhys() && a > 0.02f)
    {
      TMatrix m0, m1;
      animChar->getTm(m0);
      moveStep(t);
      animChar->getTm(m1);
      Point3 d = mul(sub(axis(m1, 3), axis(m0, 3)), 0.02f / a);
      while (a > 0.02f)
      {
        set_axis(m0, 3, add(axis(m0, 3), d));
        animChar->setTm(m0);
        animChar->act(0.02f);
        animChar->updateTree();
        a -= 0.02f;
      }
      animChar->setTm(m1);
      if (a > 0.001f)
        animChar->act(a);
    }
    else
    {
      moveStep(t);
      animChar->act(a);
    }
  }
  else
    moveStep(t);
  // Nodes are refreshed before legs trace the ground so the trace uses the current pose, then
  // refreshed again so the leg result is in the nodes.
  updateNodes();
  if (legs)
  {
    legs->traceGround();
    updateNodes();
  }
  // Runs after moveStep, so the velocity it sets only affects later steps.
  applyMovementToBody(t);
  if (legs)
    beforeRender(0);

  for (AnimCharLinked *c : children)
    if (c)
      c->act(t, now);
  if (bleedFx)
    bleedFx->update(t);
  // Each camera row is normalised to strip scale; a zero-length row is left as it is.
  if (nodes->cameraTarget)
  {
    TMatrix m = nodes->cameraTarget->wtm;
    for (int r = 0; r < 3; r++)
    {
      float l = length(axis(m, r));
      if (l > 0.f)
        set_axis(m, r, mul(axis(m, r), 1.f / l));
    }
    cameraTm = m;
    cameraTmValid = true;
  }
  // Footsteps stop once the ragdoll has started.
  if (!charState.ragdollStarted)
    updateFootsteps();
}

void Walker::beforeRender(int ms)
{
  if (animChar)
    animChar->beforeRender();
  updateNodes();
  beforeRenderChildren(ms);
}

void Walker::moveStep(float t)
{
  // In ragdoll the walker's own velocity is zeroed, but the drawn matrix is still rebuilt.
  if (charState.ragdollStarted)
  {
    charState.vel = Point3(0, 0, 0);
    updateAnimCharTm();
    return;
  }
  if (physBody)
  {
    Point3 origin, vel;
    physBody->step(t, origin, vel);
    setPosVel(origin, vel);
  }
  else
  {
    // Without a physics body the origin moves by the average of the old and the wanted velocity:
    // vel (2,0,0), d (4,0,0) and t = 0.1 move x by 0.3, and the new velocity is d.
    Point3 d = getDesiredVelocity();
    setPosVel(add(charState.origin, mul(add(charState.vel, d), 0.5f * t)), d);
  }
  updateAnimCharTm();
}

Point3 Walker::getDesiredVelocity()
{
  Point3 v = animController ? animController->getVelocity(charState) : Point3(0, 0, 0);
  // When floorFactor is below 1, the wanted velocity is scaled down unless its direction is within
  // 60° of the ground normal (dot > 0.5). A zero velocity fails the test, but scaling it changes
  // nothing.
  if (physBody && physBody->floorFactor < 1.f)
  {
    Point3 n = walker_unit_dir(v);
    if (!(dot(n, physBody->groundNormal) > 0.5f))
      v = mul(v, physBody->floorFactor);
  }
  return v;
}

void Walker::updateGround()
{
  if (physBody)
    physBody->probeGround(legs != nullptr);
  float o;
  // The legs' body offset is negated and replaces groundDist only when it stays under
  // footDownOffset and lies further out on its own side: a negative value below groundDist, or a
  // non-negative value above it. Example: groundDist 0.05 and offset 0.1 give b = -0.1, which
  // replaces it.
  if (legs && isLegsFeedbackEnabled && legs->getBodyOffset(o))
  {
    float b = -o;
    if (params->footDownOffset > b && ((b < 0 && b < groundDist) || (b >= 0 && b > groundDist)))
      groundDist = b;
  }
}

// Scales d down when |d|² exceeds m²; the factor is m²/|d|², as the tuning expects.
static void limit_accel(float &dx, float &dy, float &dz, float m2)
{
  float l2 = dx * dx + dy * dy + dz * dz;
  if (l2 > m2 && l2 >= 5.421011e-20f)
  {
    float k = m2 / l2;
    dx *= k, dy *= k, dz *= k;
  }
}

void Walker::applyMovementToBody(float t)
{
  updateGround();
  if (!physBody || physBody->needVerticalAlign)
    charState.up = worldUp;
  if (!physBody)
    return;
  PhysBodyDynamics *dyn = physBody->dynamics();
  Point3 v = dyn ? dyn->linearVelocity : Point3(0, 0, 0);
  Point3 d = getDesiredVelocity();
  // max_walk_accel already holds the squared tuned acceleration, so m2 is (accel*t)², the squared
  // largest velocity change allowed this step.
  float m2 = params->max_walk_accel * t * t;

  // Levitating turns gravity off and steers all three velocity components toward the wanted
  // velocity.
  if (charState.charMoveType == CMT_LEVITATE)
  {
    if (dyn)
      dyn->state |= PHYS_NO_GRAVITY;
    float dx = d.x - v.x, dy = d.y - v.y, dz = d.z - v.z;
    limit_accel(dx, dy, dz, m2);
    v = add(v, Point3(dx, dy, dz));
  }
  else
  {
    bool grounded = true, on_ground;
    // Snap to the ground: gravity on, no jump velocity, within 0.01 of the ground and not rising
    // more than 0.01 this step, so vertical speed is zeroed.
    if (!charState.disableGravity && !hasJumpVel && fabsf(groundDist) <= 0.01f && v.y * t <= 0.01f)
    {
      v.y = 0.f;
      on_ground = true;
    }
    else if (groundDist <= params->footDownOffset)
    {
      float dy;
      if (v.y < 0.f && groundDist > 0.f)
        dy = -v.y - groundDist / (2.f * t);
      else if (v.y < 0.f)
        dy = -v.y - params->walk_ctrl_k * groundDist * t;
      else
        dy = -params->walk_ctrl_k * groundDist * t - fminf(params->walk_ctrl_d * t, 1.f) * v.y;
      // During a jump, downward corrections are dropped so the spring cannot pull the jump back.
      if (charState.disableGravity || (hasJumpVel && dy < 0.f))
        dy = 0.f;
      v.y += dy;
      on_ground = true;
    }
    else
    {
      // Airborne. If this step would pass below the ground, v.y is set to cover 1.1 of the gap: gd
      // 0.5, t 0.02, v.y -30 becomes -27.5. The t test keeps a tiny t from being divided by.
      grounded = false;
      hasJumpVel = false;
      if (v.y * t + groundDist < 0.f && t > 0.001f)
        v.y = -1.1f * groundDist / t;
      on_ground = charState.disableGravity;
    }
    if (dyn)
    {
      if (on_ground)
        dyn->state |= PHYS_NO_GRAVITY;
      else
        dyn->state &= ~PHYS_NO_GRAVITY;
    }
    // With gravity disabled the wanted velocity is taken outright, then still limited horizontally
    // below.
    if (charState.disableGravity)
      v = d;
    // Only x and z are steered here; y belongs to the spring. Resetting inAirTime here overrides
    // the t that act added earlier in the frame.
    if (grounded)
    {
      float dx = d.x - v.x, dy = 0.f, dz = d.z - v.z;
      limit_accel(dx, dy, dz, m2);
      v.x += dx;
      v.z += dz;
      charState.inAirTime = 0.f;
    }
  }

  // The accumulated force acts as an impulse over t through the inverse mass, then is cleared so
  // each push counts once.
  v = add(v, mul(force, getInvMass() * t));
  force = Point3(0, 0, 0);
  v = physBody->keepOutOfStatic(v, t);
  if (physBody->physObject)
  {
    charState.vel = v;
    physBody->physObject->setVelocity(v);
  }
}

void Walker::updateNodes()
{
  if (animChar)
  {
    animChar->updateTree();
    if (legs)
      if (IAnimCharTreeListener *l = legs->postCtrl())
        if (GeomNodeTree *tree = animChar->getNodeTree())
          l->afterUpdate(0.f, *tree);
  }
  // Cached capsules and the camera matrix are marked invalid whenever the nodes move.
  clipCapsuleValid = damageCapsuleValid = false;
  cameraTmValid = false;
  // Aim runs from the eyes to the director node when both exist, otherwise along the facing
  // direction.
  if (nodes->eyes && nodes->director)
    aimDir = walker_unit_dir(sub(axis(nodes->director->wtm, 3), axis(nodes->eyes->wtm, 3)));
  else
    aimDir = charState.dir;
}

// The upright drawn rows for a facing direction: (-side, up, -(side x up)), scaled.
static void upright_rows(TMatrix &m, const Point3 &up, const Point3 &dir, float s)
{
  Point3 side = walker_unit_dir(cross(up, dir));
  set_axis(m, 0, mul(side, -s));
  set_axis(m, 1, mul(up, s));
  set_axis(m, 2, mul(cross(side, up), -s));
}

void Walker::updateAnimCharTm()
{
  if (!animChar)
    return;
  TMatrix m;
  m.identity();
  float s = scale;
  // Upright uses world-style rows; otherwise the forward row is exactly dir and up is rebuilt
  // perpendicular to it, so the body can tilt.
  if (!physBody || physBody->needVerticalAlign)
    upright_rows(m, charState.up, charState.dir, s);
  else
  {
    Point3 side = walker_unit_dir(cross(charState.up, charState.dir));
    Point3 u = walker_unit_dir(cross(charState.dir, side));
    set_axis(m, 0, mul(side, -s));
    set_axis(m, 1, mul(u, s));
    set_axis(m, 2, mul(charState.dir, -s));
  }
  Point3 p = tremorAmp > 0.f ? add(charState.origin, mul(tremorOffset, tremorAmp)) : charState.origin;
  Point3 k = params->skinManOffset;
  // The skin offset is rotated by the scaled rows, so it is given in body space and grows with
  // scale.
  if (!is_zero(k))
    p = add(p, rotate(m, k));
  set_axis(m, 3, p);

  // When attached, the world matrix comes from computeWorldTm with an identity local matrix, and
  // the rows built above are not used.
  if (attached)
  {
    TMatrix local, world;
    local.identity();
    computeWorldTm(world, local);
    animChar->setTm(world);
    tm = world;
    transPos = axis(world, 3);
    return;
  }

  // Mode 1 blends both rotation and position toward alignTm, with its x and z rows negated to
  // match the drawn rows' sign. When the blend ends, the start direction and position are
  // restored, the mode clears and the placement is reported. The physics body is synced either
  // way.
  if (alignMode == 1)
  {
    TMatrix target = alignTm, out;
    set_axis(target, 0, mul(axis(alignTm, 0), -1.f));
    set_axis(target, 2, mul(axis(alignTm, 2), -1.f));
    if (interpolateTm(1, m, target, alignTime, alignDuration, out))
      animChar->setTm(out);
    else
    {
      charState.up = worldUp;
      charState.dir = charState.lookDir = charState.moveDir = alignStartDir;
      charState.origin = alignStartPos;
      alignMode = 0;
      motionFacet.onPlaced();
    }
    if (physBody)
      physBody->syncToWalker(false);
    return;
  }
  // Modes 2 and 3 keep the current position and flip only the z row. When the blend ends, the
  // facing is restored and an upright matrix is set at once.
  if (alignMode == 2 || alignMode == 3)
  {
    TMatrix target = alignTm, out;
    set_axis(target, 2, mul(axis(alignTm, 2), -1.f));
    if (interpolateTm(alignMode, m, target, alignTime, alignDuration, out))
      animChar->setTm(out);
    else
    {
      charState.dir = charState.lookDir = alignStartDir;
      alignMode = 0;
      upright_rows(m, charState.up, charState.dir, scale);
      animChar->setTm(m);
    }
    return;
  }
  // tm and transPos are updated only on this plain path and the attached path.
  animChar->setTm(m);
  tm = m;
  transPos = p;
}

namespace
{
// Quaternion as (x, y, z, w), used only for the align blend.
struct AlignQuat
{
  float x, y, z, w;
};

// Off-diagonal terms of the row-vector rotation of q: m01, m02, m10, m12, m20, m21.
void quat_off_diagonal(const AlignQuat &q, float out[6])
{
  out[0] = 2 * (q.x * q.y + q.z * q.w), out[1] = 2 * (q.x * q.z - q.y * q.w);
  out[2] = 2 * (q.x * q.y - q.z * q.w), out[3] = 2 * (q.y * q.z + q.x * q.w);
  out[4] = 2 * (q.x * q.z + q.y * q.w), out[5] = 2 * (q.y * q.z - q.x * q.w);
}

// A mirrored frame (negative determinant) has row 2 flipped first. Each component's size comes
// from a diagonal sum, with negative rounding clamped to 0, and its sign from the one of 16 sign
// patterns whose off-diagonal terms best match. q and -q match equally, and the first pattern
// found wins. Identity gives (0,0,0,1).
AlignQuat quat_from_rows(TMatrix m)
{
  float det = dot(axis(m, 0), cross(axis(m, 1), axis(m, 2)));
  if (det < 0.f)
    set_axis(m, 2, mul(axis(m, 2), -1.f));
  float m00 = m.m[0][0], m11 = m.m[1][1], m22 = m.m[2][2];
  auto half_root = [](float r) { return r > 0.f ? 0.5f * sqrtf(r) : 0.f; };
  float mag[4] = {half_root(1 + m00 - m11 - m22), half_root(1 - m00 + m11 - m22), half_root(1 - m00 - m11 + m22),
    half_root(1 + m00 + m11 + m22)};
  float want[6] = {m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][2], m.m[2][0], m.m[2][1]};
  AlignQuat best = {mag[0], mag[1], mag[2], mag[3]};
  float best_err = FLT_MAX;
  for (int signs = 0; signs < 16; signs++)
  {
    AlignQuat q = {signs & 1 ? -mag[0] : mag[0], signs & 2 ? -mag[1] : mag[1], signs & 4 ? -mag[2] : mag[2],
      signs & 8 ? -mag[3] : mag[3]};
    float got[6], err = 0.f;
    quat_off_diagonal(q, got);
    for (int i = 0; i < 6; i++)
      err += (got[i] - want[i]) * (got[i] - want[i]);
    if (err < best_err)
    {
      best_err = err;
      best = q;
    }
  }
  return best;
}

// A zero or NaN length gives the identity rotation. Blended quaternions are normalised first
// because a slerp mix is not unit length. Only the 3x3 rows are written, and row 3 is left as it
// is.
void rows_from_quat(AlignQuat q, TMatrix &m)
{
  float l2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(l2 > 0.f))
  {
    set_axis(m, 0, Point3(1, 0, 0));
    set_axis(m, 1, Point3(0, 1, 0));
    set_axis(m, 2, Point3(0, 0, 1));
    return;
  }
  float k = 1.f / sqrtf(l2);
  q = {q.x * k, q.y * k, q.z * k, q.w * k};
  float off[6];
  quat_off_diagonal(q, off);
  m.m[0][0] = 1 - 2 * (q.y * q.y + q.z * q.z), m.m[0][1] = off[0], m.m[0][2] = off[1];
  m.m[1][0] = off[2], m.m[1][1] = 1 - 2 * (q.x * q.x + q.z * q.z), m.m[1][2] = off[3];
  m.m[2][0] = off[4], m.m[2][1] = off[5], m.m[2][2] = 1 - 2 * (q.x * q.x + q.y * q.y);
}
} // namespace

// out gets the rows for the elapsed/duration fraction, and its result is true while the blend
// runs. Once elapsed passes duration, out is `to` and the result is false.
bool interpolateTm(int mode, const TMatrix &from, const TMatrix &to, float elapsed, float duration, TMatrix &out)
{
  // A blend without a positive duration (or with NaN times) is over at once.
  if (!(duration > 0.f) || !(elapsed <= duration) || (mode != 1 && mode != 2 && mode != 3))
  {
    out = to;
    return false;
  }
  float r = elapsed / duration;
  AlignQuat q0 = quat_from_rows(from), q1 = quat_from_rows(to);
  // Near c = ±1 the blend is linear, so the code never divides by sin θ ≈ 0. A negative c flips w0
  // so the shorter arc is taken, since q and -q are the same rotation. Example: c = 0 gives θ =
  // π/2, and at r = 0.5 w0 = w1 ≈ 0.707.
  float c = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
  float w0, w1;
  if (c >= 0.9999f)
    w0 = 1 - r, w1 = r;
  else if (c <= -0.9999f)
    w0 = -(1 - r), w1 = r;
  else
  {
    float th = acosf(fabsf(c)), sn = sinf(th);
    w0 = sinf((1 - r) * th) / sn;
    w1 = sinf(r * th) / sn;
    if (c < 0.f)
      w0 = -w0;
  }
  AlignQuat q = {w0 * q0.x + w1 * q1.x, w0 * q0.y + w1 * q1.y, w0 * q0.z + w1 * q1.z, w0 * q0.w + w1 * q1.w};
  rows_from_quat(q, out);
  // Only mode 1 moves the position, linearly; other modes keep from's translation.
  if (mode == 1)
    set_axis(out, 3, add(mul(axis(from, 3), 1 - r), mul(axis(to, 3), r)));
  else
    set_axis(out, 3, axis(from, 3));
  return true;
}

// Yaw and pitch run from aimDir to dir, each wrapped into [-π, π]: yaw 170° to -170° gives 340°,
// wrapped to -20°. asin is clamped at ±1, and the 64-pass bound stops on huge or infinite angles.
void Walker::aimAngles(const Point3 &dir, float &pitch, float &yaw)
{
  auto pitch_of = [](const Point3 &v) {
    return v.y <= -1.f ? -1.5707964f : v.y >= 1.f ? 1.5707964f : asinf(v.y);
  };
  auto wrap = [](float a) {
    const float pi = 3.1415927f, two_pi = 6.2831855f;
    for (int i = 0; i < 64 && a > pi; i++)
      a -= two_pi;
    for (int i = 0; i < 64 && a < -pi; i++)
      a += two_pi;
    return a;
  };
  yaw = wrap(atan2f(dir.z, dir.x) - atan2f(aimDir.z, aimDir.x));
  pitch = wrap(pitch_of(dir) - pitch_of(aimDir));
}

// A ray starts 0.5 above the origin and runs 5 down. On a hit the walker moves to y = o.y + 0.5 -
// frac*5: frac 0.2 puts it 0.5 below its old origin. Nothing happens without a body or while
// levitating.
void Walker::placeOnGround()
{
  if (!physBody || charState.charMoveType == CMT_LEVITATE)
    return;
  Point3 o = charState.origin;
  Point3 start(o.x, o.y + 0.5f, o.z);
  float frac = 1.f;
  int pmid = -1;
  Point3 n;
  if (trace_ray_static_scene_for_kind(3, start, Point3(0, -5, 0), frac, pmid, n))
    motionFacet.teleportTo(Point3(o.x, o.y + 0.5f - frac * 5.f, o.z));
}
