/*
 * Head and eye look-at for HeadLookAt, together with the quaternion helpers it uses. Directions
 * are measured in a base frame, which is the base bone's world rotation after baseRot. In that
 * frame x is the pitch axis and yaw turns from y toward z. solveHead clamps the target's angles,
 * or falls back to defHeadAngles outside a dead zone, and builds a goal rotation. It eases headRot
 * toward that goal at headTurnSpeed and blends with the animated pose by lookWeight; the eyes then
 * repeat this from the updated head with their own limits. initHead must have found a head and a
 * base bone, or nothing is solved or drawn.
 */
#include <gameWorld/ost_walkerIK.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <float.h>
#include <string.h>
#include <stdio.h>
#include <strings.h>

using namespace tmops;

static const float DEG = 0.017453292f;

static Point3 unit_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

template <class T>
static void quat_rows(T x, T y, T z, T w, T r[3][3])
{
  // These are the rows of the rotation for quaternion (x, y, z, w) in the row-vector convention.
  // The diagonal form 2(x² + w²) − 1 equals 1 − 2(y² + z²) only for a unit quaternion.
  r[0][0] = 2 * (x * x + w * w) - 1, r[0][1] = 2 * (x * y + w * z), r[0][2] = 2 * (x * z - w * y);
  r[1][0] = 2 * (x * y - w * z), r[1][1] = 2 * (y * y + w * w) - 1, r[1][2] = 2 * (y * z + w * x);
  r[2][0] = 2 * (x * z + w * y), r[2][1] = 2 * (y * z - w * x), r[2][2] = 2 * (z * z + w * w) - 1;
}

LookQuat look_quat_from_tm(const TMatrix &tm)
{
  double m[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      m[r][c] = tm.m[r][c];
  float det = dot(axis(tm, 0), cross(axis(tm, 1), axis(tm, 2)));
  // A mirrored matrix, with negative determinant, has its third row negated so it reads as a
  // proper rotation.
  if (det < 0.f)
    for (int c = 0; c < 3; c++)
      m[2][c] = -m[2][c];
  // Magnitudes come from the diagonal, with negative arguments from rounding clamped to 0.
  auto half_root = [](double v) { return v < 0. ? 0. : 0.5 * sqrt(v); };
  double ax = half_root(1 + m[0][0] - m[1][1] - m[2][2]);
  double ay = half_root(1 - m[0][0] + m[1][1] - m[2][2]);
  double az = half_root(1 - m[0][0] - m[1][1] + m[2][2]);
  double aw = half_root(1 + m[0][0] + m[1][1] + m[2][2]);
  double best[4] = {0, 0, 0, 1}, bestErr = DBL_MAX;
  // All 16 sign choices are scored by their off-diagonal error, and the best one is kept. q and −q
  // score the same, so the first of the pair wins.
  for (int s = 0; s < 16; s++)
  {
    double q[4] = {(s & 8) ? -ax : ax, (s & 4) ? -ay : ay, (s & 2) ? -az : az, (s & 1) ? -aw : aw};
    double r[3][3];
    quat_rows(q[0], q[1], q[2], q[3], r);
    double e = 0;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        if (i != j)
          e += (r[i][j] - m[i][j]) * (r[i][j] - m[i][j]);
    if (e < bestErr)
    {
      bestErr = e;
      memcpy(best, q, sizeof(q));
    }
  }
  // The small components taken from the diagonal lose precision; with the signs chosen, take them
  // from the off-diagonal entries over the largest component instead.
  int k = 0;
  for (int i = 1; i < 4; i++)
    if (fabs(best[i]) > fabs(best[k]))
      k = i;
  // c is the largest component, which is at least 0.5 for a unit quaternion, so dividing by 4c is
  // well conditioned. f is 0 only for an all-zero result, which is then kept as is.
  double c = best[k], f = c != 0. ? 1. / (4. * c) : 0.;
  if (f != 0.)
  {
    double sxy = m[0][1] + m[1][0], sxz = m[0][2] + m[2][0], syz = m[1][2] + m[2][1];
    double dx = m[1][2] - m[2][1], dy = m[2][0] - m[0][2], dz = m[0][1] - m[1][0];
    double r[4][4] = {{c, sxy * f, sxz * f, dx * f}, {sxy * f, c, syz * f, dy * f}, {sxz * f, syz * f, c, dz * f},
      {dx * f, dy * f, dz * f, c}};
    memcpy(best, r[k], sizeof(best));
  }
  LookQuat out;
  out.x = float(best[0]), out.y = float(best[1]), out.z = float(best[2]), out.w = float(best[3]);
  return out;
}

void look_quat_to_tm(const LookQuat &q, TMatrix &m)
{
  // An all-zero quaternion writes identity rows. The translation row is untouched on either path.
  if (q.x == 0.f && q.y == 0.f && q.z == 0.f && q.w == 0.f)
  {
    set_axis(m, 0, Point3(1, 0, 0));
    set_axis(m, 1, Point3(0, 1, 0));
    set_axis(m, 2, Point3(0, 0, 1));
    return;
  }
  float r[3][3];
  quat_rows(q.x, q.y, q.z, q.w, r);
  for (int i = 0; i < 3; i++)
    set_axis(m, i, Point3(r[i][0], r[i][1], r[i][2]));
}

LookQuat look_slerp(const LookQuat &a, const LookQuat &b, float t)
{
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  float ka, kb;
  // Nearly equal inputs use linear weights. For nearly opposite inputs the weights are (t − 1, t).
  if (c >= 0.9999f)
    ka = 1 - t, kb = t;
  else if (c <= -0.9999f)
    ka = t - 1, kb = t;
  else
  {
    float th = acosf(c);
    // A negative dot means the inputs are more than a half-turn apart as rotations, so a is
    // negated and the angle is measured from −a. The result is not renormalised.
    if (c < 0.f)
    {
      th = float(M_PI) - th;
      ka = -sinf((1 - t) * th) / sinf(th);
    }
    else
      ka = sinf((1 - t) * th) / sinf(th);
    kb = sinf(t * th) / sinf(th);
  }
  LookQuat r;
  r.x = ka * a.x + kb * b.x, r.y = ka * a.y + kb * b.y, r.z = ka * a.z + kb * b.z, r.w = ka * a.w + kb * b.w;
  return r;
}

Point2 look_angles(const Point3 &d)
{
  // (0, 1, 0) gives yaw 0 and pitch 0, and (0, 0, 1) gives yaw π/2. Pitch is asin of x, and x
  // outside [-1, 1] is held at ±π/2.
  float yaw = atan2f(d.z, d.y);
  if (yaw > float(M_PI))
    yaw -= 2 * float(M_PI);
  else if (yaw < -float(M_PI))
    yaw += 2 * float(M_PI);
  float pitch = d.x <= -1.f ? -float(M_PI) / 2 : d.x >= 1.f ? float(M_PI) / 2 : asinf(d.x);
  return Point2(yaw, pitch);
}

Point3 look_dir(const Point2 &a)
{
  // This inverts look_angles for a unit vector: yaw π/2 with pitch 0 gives (0, 0, 1).
  float cp = cosf(a.y);
  return Point3(sinf(a.y), cp * cosf(a.x), cp * sinf(a.x));
}

static Point2 clamp_angles(const Point2 &a, const Point2 &lo, const Point2 &hi)
{
  return Point2(fminf(fmaxf(a.x, lo.x), hi.x), fminf(fmaxf(a.y, lo.y), hi.y));
}

static TMatrix rot_only(const TMatrix &m)
{
  TMatrix r = m;
  set_axis(r, 3, Point3(0, 0, 0));
  return r;
}

static TMatrix rows_tm(const Point3 &a, const Point3 &b, const Point3 &c)
{
  TMatrix m;
  set_axis(m, 0, a);
  set_axis(m, 1, b);
  set_axis(m, 2, c);
  set_axis(m, 3, Point3(0, 0, 0));
  return m;
}

// The rotation q written into a node's local matrix, its translation kept.
static void set_local_rot(GeomNodeTree::Node *n, const LookQuat &q) { look_quat_to_tm(q, n->tm); }

static Point2 deg_pair(const DataBlock &b, const char *key, Point2 def)
{
  // Angle pairs in the block are in degrees and are converted to radians.
  Point2 p = b.getPoint2(key, def);
  return Point2(p.x * DEG, p.y * DEG);
}

HeadLookAt::HeadLookAt()
{
  baseRot.identity();
  // The defaults are ±70° yaw and ±60° pitch, with a ±80° dead zone, matching the defaults
  // initHead reads.
  minAngles = Point2(-70 * DEG, -60 * DEG), maxAngles = Point2(70 * DEG, 60 * DEG);
  deadZoneMin = Point2(-80 * DEG, -80 * DEG), deadZoneMax = Point2(80 * DEG, 80 * DEG);
  defHeadAngles = Point2(0, 0);
}

void HeadLookAt::initHead(GeomNodeTree &tree, const DataBlock &blk)
{
  // World matrices are needed now, for the eye positions and the head inverse below.
  tree.calcWtm();
  headNode = tree.findNode(blk.getStr("head", "Bip01 Head"));
  headIndex = headNode ? tree.getNodeIndex(headNode) : -1;
  if (!headNode)
    return;
  // A named base bone is used as given, even if not found. Without a name, the nearest ancestor
  // whose name starts with "Bip01 Neck", compared case-insensitively, becomes the base.
  if (const char *b = blk.getStr("base", nullptr))
    baseNode = tree.findNode(b);
  else
    for (GeomNodeTree::Node *n = headNode->parent; n && !baseNode; n = n->parent)
      if (n->name && strncasecmp(n->name, "Bip01 Neck", 10) == 0)
        baseNode = n;
  if (!baseNode)
    return;

  // baseRot turns by baseAngle degrees about baseAxis. A zero axis leaves the identity.
  Point3 ax = unit_or_zero(blk.getPoint3("baseAxis", Point3(1, 0, 0)));
  baseRot.identity();
  if (length_sq(ax) > 0.f)
  {
    float a = blk.getReal("baseAngle", 0.f) * DEG, c = cosf(a), s = sinf(a), k = 1 - c;
    baseRot = rows_tm(Point3(k * ax.x * ax.x + c, k * ax.x * ax.y + ax.z * s, k * ax.x * ax.z - ax.y * s),
      Point3(k * ax.x * ax.y - ax.z * s, k * ax.y * ax.y + c, k * ax.y * ax.z + ax.x * s),
      Point3(k * ax.x * ax.z + ax.y * s, k * ax.y * ax.z - ax.x * s, k * ax.z * ax.z + c));
  }

  Point3 sum(0, 0, 0);
  int found = 0;
  // eye0 and eye1 each need their block and a found node; a slot that fails either test stays
  // unset.
  for (int i = 0; i < 2; i++)
  {
    char name[16];
    snprintf(name, sizeof(name), "eye%d", i);
    const DataBlock *eb = blk.getBlockByName(name);
    if (!eb)
      continue;
    GeomNodeTree::Node *n = tree.findNode(eb->getStr("name", nullptr));
    if (!n)
      continue;
    EyeLookAt &e = eyes[i];
    e.eyeNode = n;
    e.eyeRot = look_quat_from_tm(n->tm);
    e.minEyeAngles = deg_pair(*eb, "minEyeAngles", Point2(-30, -30));
    e.maxEyeAngles = deg_pair(*eb, "maxEyeAngles", Point2(30, 30));
    sum = add(sum, axis(n->wtm, 3));
    found++;
  }
  TMatrix hinv;
  // lookFrom, in head space, is the mean position of the found eyes. With no eye, or a head matrix
  // that does not invert, the block's lookFrom is used.
  if (found && inverse_tm(headNode->wtm, hinv))
    lookFrom = transform(hinv, mul(sum, 1.f / found));
  else
    lookFrom = blk.getPoint3("lookFrom", Point3(0, 0, 0));

  // The turn speeds change only when they are present as real parameters; otherwise the current
  // values stay.
  int p = blk.findParam("headTurnSpeed");
  if (p >= 0 && blk.getParamType(p) == DataBlock::TYPE_REAL)
    headTurnSpeed = blk.getReal(p);
  p = blk.findParam("eyeTurnSpeed");
  if (p >= 0 && blk.getParamType(p) == DataBlock::TYPE_REAL)
    eyeTurnSpeed = blk.getReal(p);
  minAngles = deg_pair(blk, "minAngles", Point2(-70, -60));
  maxAngles = deg_pair(blk, "maxAngles", Point2(70, 60));
  deadZoneMin = deg_pair(blk, "deadZoneMin", Point2(-80, -80));
  deadZoneMax = deg_pair(blk, "deadZoneMax", Point2(80, 80));
  defHeadAngles = deg_pair(blk, "defHeadAngles", Point2(0, 0));
  // headRot starts at the head's bind local rotation, and later solves ease from the last solved
  // rotation.
  headRot = look_quat_from_tm(headNode->tm);
}

TMatrix HeadLookAt::baseFrame() const
{
  // The translation is dropped, and baseRot is applied in the base bone's frame.
  TMatrix b = rot_only(baseNode->wtm), r;
  mul_tm_to(baseRot, b, r);
  return r;
}

void HeadLookAt::solveHead(float dt, GeomNodeTree &tree)
{
  if (!headNode || !baseNode || lookWeight <= 0.f)
    return;
  tree.calcWtm();
  TMatrix B = baseFrame(), Binv;
  if (!inverse33(B, Binv))
    return;
  Point3 E = transform(headNode->wtm, lookFrom);
  Point3 d = unit_or_zero(rotate(Binv, sub(lookTarget, E)));
  Point2 a = look_angles(d);
  // Outside the dead zone the target counts as out of reach and the head goes to defHeadAngles.
  // Inside it the angles are clamped: with the defaults, yaw 75° becomes 70°, while yaw 85° gives
  // the default.
  if (a.x < deadZoneMin.x || a.x > deadZoneMax.x || a.y < deadZoneMin.y || a.y > deadZoneMax.y)
    a = defHeadAngles;
  else
    a = clamp_angles(a, minAngles, maxAngles);
  d = look_dir(a);
  lookDir = unit_or_zero(rotate(B, d));

  // u is world up in the base frame, flipped so its x is not negative.
  Point3 u = unit_or_zero(rotate(Binv, Point3(0, 1, 0)));
  if (u.x < 0.f)
    u = mul(u, -1.f);
  Point3 side = unit_or_zero(cross(u, d));
  Point3 up = cross(d, side);
  // When the head's up would fall below 0.7 in x, more than about 45.6° off the base's x axis, up
  // is set to x 0.7 with its y/z direction kept (0.7² + 0.714² = 1). The look direction is then
  // rebuilt and clamped again.
  if (up.x < 0.7f)
  {
    float l = sqrtf(up.y * up.y + up.z * up.z);
    float yy = l > 0.f ? up.y / l : 0.f, zz = l > 0.f ? up.z / l : 0.f;
    up = unit_or_zero(Point3(0.7f, 0.71414286f * yy, 0.71414286f * zz));
    side = unit_or_zero(cross(up, d));
    d = cross(side, up);
    d = look_dir(clamp_angles(look_angles(d), minAngles, maxAngles));
    side = unit_or_zero(cross(up, d));
    up = cross(d, side);
  }

  // The goal rows are up, look and side, taken to world by B; this is the layout renderDebug reads
  // back, with row 1 as the head's facing.
  TMatrix goal = rows_tm(rotate(B, up), rotate(B, d), rotate(B, side)), local = goal;
  if (headNode->parent)
  {
    TMatrix pinv;
    if (!inverse33(rot_only(headNode->parent->wtm), pinv))
      return;
    mul_tm_to(goal, pinv, local);
  }
  LookQuat qg = look_quat_from_tm(local);
  // t of 1 or more snaps to the goal; for example, speed 5 at dt 0.02 covers 10% of the way each
  // frame. lookWeight below 1 then blends from the animated local rotation toward the result.
  float t = headTurnSpeed * dt;
  LookQuat q = t < 1.f ? look_slerp(headRot, qg, t) : qg;
  if (lookWeight < 1.f)
    q = look_slerp(look_quat_from_tm(headNode->tm), q, lookWeight);
  set_local_rot(headNode, q);
  int last = headIndex - 1 > -1 ? headIndex - 1 : -1;
  if (last < tree.lastValidWtm)
    tree.lastValidWtm = last;
  // The head's world matrix must be current before the eyes read it.
  tree.calcWtm();
  headRot = q;
  for (EyeLookAt &e : eyes)
    if (e.eyeNode)
      solveEye(dt, e);
}

void HeadLookAt::solveEye(float dt, EyeLookAt &eye)
{
  if (lookWeight <= 0.f || !eye.eyeNode)
    return;
  GeomNodeTree::Node *n = eye.eyeNode;
  // An eye without a parent works in world space.
  TMatrix P = n->parent ? rot_only(n->parent->wtm) : TMatrix(), Pinv;
  if (!n->parent)
    P.identity();
  if (!inverse33(P, Pinv))
    return;
  Point3 d = unit_or_zero(rotate(Pinv, sub(lookTarget, axis(n->wtm, 3))));
  Point3 e = look_dir(clamp_angles(look_angles(d), eye.minEyeAngles, eye.maxEyeAngles));
  Point3 r = unit_or_zero(rotate(Pinv, axis(headNode->wtm, 0)));
  Point3 r0 = unit_or_zero(cross(r, e));
  // Row 1 points away from the target, and row 0 is built from the head's up row crossed with the
  // eye direction.
  TMatrix goal = rows_tm(r0, mul(e, -1.f), cross(e, r0));
  LookQuat qg = look_quat_from_tm(goal);
  float t = eyeTurnSpeed * dt;
  LookQuat q = t < 1.f ? look_slerp(eye.eyeRot, qg, t) : qg;
  if (lookWeight < 1.f)
    q = look_slerp(look_quat_from_tm(n->tm), q, lookWeight);
  set_local_rot(n, q);
  // eyeRot is read back from the written matrix, and only this node's world matrix is refreshed.
  eye.eyeRot = look_quat_from_tm(n->tm);
  if (n->parent)
    mul_tm_to(n->tm, n->parent->wtm, n->wtm);
  else
    n->wtm = n->tm;
}

void HeadLookAt::renderDebug()
{
  if (!headNode || !baseNode)
    return;
  IWalkerDebugDraw &dd = walker_debug_draw();
  TMatrix B = baseFrame();
  Point3 E = transform(headNode->wtm, lookFrom);
  // Magenta shows the head's row 1, white the solved lookDir, yellow the base's x axis, and
  // magenta each eye's reversed row 1.
  dd.line(E, add(E, axis(headNode->wtm, 1)), Z3DCOLOR(0xFFFF00FFu));
  dd.line(E, add(E, lookDir), Z3DCOLOR(0xFFFFFFFFu));
  dd.line(E, add(E, axis(B, 0)), Z3DCOLOR(0xFFFFFF00u));
  for (const EyeLookAt &e : eyes)
    if (e.eyeNode)
      dd.line(axis(e.eyeNode->wtm, 3), sub(axis(e.eyeNode->wtm, 3), axis(e.eyeNode->wtm, 1)), Z3DCOLOR(0xFFFF00FFu));
}
