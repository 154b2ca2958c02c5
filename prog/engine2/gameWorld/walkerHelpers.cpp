// Walker node set, tuning block, blob-shadow spheres, capsules and body-part hit capsules.
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_walkerIK.h>
#include <anim/ost_animCharacter2.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <string.h>

using namespace tmops;

// Shared walker helpers. They find nodes by the names in a data block (required ones are fatal
// when missing) and load tuning values with lengths multiplied by scale. They place blob-shadow
// spheres on a node or spread along a bone, and build capsules for clipping and body-part hits.
// BodyParts holds one capsule per child block, rebuilds every capsule from its nodes' positions
// before each trace or debug draw, and reports the hit with the smallest ray distance.
Point3 walker_unit_dir(const Point3 &v)
{
  float l = length(v);
  // Vectors shorter than 1e-6 become zero instead of NaN.
  return l >= 1e-6f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

static WalkerNode *find_walker_node(IAnimCharacter2 *ch, const DataBlock &blk, const char *key, bool required,
  const char *role)
{
  // A missing key searches for "-n/a-".
  const char *name = blk.getStr(key, "-n/a-");
  WalkerNode *n = ch ? ch->findNode(name) : nullptr;
  if (!n && required)
    OST_FATAL("%s node <%s> not found", role, name);
  return n;
}

void lookupWalkerNodes(IAnimCharacter2 *ch, const DataBlock &blk, float scale, WalkerNodes &out)
{
  out.clipcap0 = find_walker_node(ch, blk, "clipcap0", true, "clipcap0");
  out.clipcap1 = find_walker_node(ch, blk, "clipcap1", true, "clipcap1");
  out.cameraTarget = find_walker_node(ch, blk, "cameraTarget", false, "");
  out.director = find_walker_node(ch, blk, "director", false, "");
  out.eyes = find_walker_node(ch, blk, "eyes", true, "eyes");
  // eyesPos points into the eyes node's translation row, so it follows the node as it moves.
  out.eyesPos = (const Point3 *)&out.eyes->wtm.m[3][0];
  out.weapon0 = find_walker_node(ch, blk, "weapon0", false, "");
  out.weapon1 = find_walker_node(ch, blk, "weapon1", false, "");
  out.footL = find_walker_node(ch, blk, "footL", false, "");
  out.footR = find_walker_node(ch, blk, "footR", false, "");

  Tab<ShadowSphere> spheres{container_allocator};
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *sb = blk.getBlock(i);
    const char *bn = sb->getBlockName();
    if (!bn || strcmp(bn, "shadow") != 0)
      continue;
    // With node2, spheres are spread at segment midpoints from pos to node2 in
    // ceil(scale*len/(2r)) pieces: len 1, r 0.25, scale 1 gives spheres at 0.25 and 0.75. They are
    // stored in node's local space so they move with it.
    WalkerNode *node = find_walker_node(ch, *sb, "node", true, "shadow");
    WalkerNode *node2 = find_walker_node(ch, *sb, "node2", false, "");
    float r = sb->getReal("rad", 1.f) * scale;
    Point3 p = sb->getPoint3("pos", Point3(0, 0, 0));
    if (!node2)
    {
      spheres.push_back(ShadowSphere{node, p, r}, 8);
      continue;
    }
    Point3 wp = transform(node->wtm, p);
    Point3 d = sub(axis(node2->wtm, 3), wp);
    int n = r > 0.f ? (int)ceilf(scale * length(d) / (2.f * r)) : 1;
    if (n < 1)
      n = 1;
    TMatrix inv;
    // A non-invertible node matrix leaves the world points stored as local.
    if (!inverse_tm(node->wtm, inv))
      inv.identity();
    for (int j = 0; j < n; j++)
    {
      Point3 q = add(wp, mul(d, (j + 0.5f) / n));
      spheres.push_back(ShadowSphere{node, transform(inv, q), r}, 8);
    }
  }
  out.shadowSpheres.clear();
  for (const ShadowSphere &s : spheres)
    out.shadowSpheres.push_back(s, 1);
}

void loadWalkerParams(WalkerParams &o, const DataBlock &b, float s)
{
  o.rad = b.getReal("rad", 0.5f) * s;
  // The sit radius, damage radius and sit height default to the base values; defaults given in
  // unscaled units come out equal after scaling.
  o.rad_sit = b.paramExists("rad_sit") ? b.getReal("rad_sit", 0.f) * s : o.rad;
  o.rad_death = b.getReal("rad_death", 0.25f) * s;
  o.footUpOffset = b.getReal("footUpOffset", 0.5f) * s;
  o.footDownOffset = b.getReal("footDownOffset", 0.2f) * s;
  o.shadowDown = b.getReal("shadowDown", 4.f) * s;
  o.rad_damage = b.getReal("rad_damage", o.rad / s) * s;
  o.walk_ctrl_k = b.getReal("walk_ctrl_k", 200.f);
  o.walk_ctrl_d = b.getReal("walk_ctrl_d", 20.f);
  o.fallTimeThres = b.getReal("fallTimeThres", 2.f);
  o.fallLandDistThres = b.getReal("fallLandDistThres", 0.5f);
  o.clipcap_extrude = b.getReal("clipcap_extrude", 1.f);
  o.capsuleHeight = b.getReal("capsuleHeight", 1.f) * s;
  o.capsuleHeightSit = b.getReal("capsuleHeightSit", o.capsuleHeight / s) * s;
  o.skinManOffset = b.getPoint3("skinManOffset", Point3(0, 0, 0));
  o.weapon_radius = b.getReal("weapon_radius", 0.01f);
  // Stored squared. The FLT_MAX default overflows to infinity, so no limit applies.
  float acc = b.getReal("max_walk_accel", FLT_MAX);
  o.max_walk_accel = acc * acc;
  o.trace_rad_k = b.getReal("trace_rad_k", 0.5f);
  // Stored as the cosine of the angle given in degrees.
  o.max_floor_angle = cosf(b.getReal("max_floor_angle", 50.f) * 0.017453292f);
  o.clip_box = b.getBool("clip_box", false);
  o.clip_box_corner0 = b.getPoint3("clip_box_corner0", Point3(0, 0, 0));
  o.clip_box_corner1 = b.getPoint3("clip_box_corner1", Point3(0, 0, 0));
}

void addShadowSpheres(const WalkerNodes &nodes, float ground_y, float intensity)
{
  for (const ShadowSphere &s : nodes.shadowSpheres)
  {
    Point3 w = transform(s.node->wtm, s.localPos);
    game_world_services().shadowsAddSphere(w, s.radius, w.y - ground_y, intensity);
  }
}

void WalkerCapsule::set(const Point3 &from, const Point3 &c1, float extrude, float rad)
{
  a = from;
  // b sits at extrude times the way to c1. lenSq is floored at 1e-10 so a degenerate capsule
  // divides safely. The box is padded by the radius, and planeA/planeB are the end-plane offsets
  // along dir.
  b = add(from, mul(sub(c1, from), extrude));
  radius = rad;
  radiusSq = rad * rad;
  axis = sub(b, a);
  lenSq = length_sq(axis);
  if (lenSq < 1e-10f)
    lenSq = 1e-10f;
  len = sqrtf(lenSq);
  dir = mul(axis, 1.f / len);
  axisOverLenSq = mul(axis, 1.f / lenSq);
  for (int i = 0; i < 3; i++)
  {
    float pa = (&a.x)[i], pb = (&b.x)[i];
    (&boxMin.x)[i] = fminf(pa, pb) - rad;
    (&boxMax.x)[i] = fmaxf(pa, pb) + rad;
  }
  planeA = -dot(dir, a);
  planeB = dot(dir, b);
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool WalkerCapsule::closestApproach(const Point3 &start, const Point3 &n, float max_t, float &line_t) const
{
  // Finds the axis point nearest the ray line, clamped to [0, len], or min(0.5, len) when
  // parallel. It projects that onto the ray within [0, max_t], takes the nearest axis point again
  // and tests it against the radius. line_t is set even on a miss, and n is expected to be unit
  // length.
  float c = dot(dir, n);
  float den = 1.f - c * c;
  float k;
  if (den != 0.f)
    k = clampf(dot(sub(dir, mul(n, c)), sub(start, a)) / den, 0.f, len);
  else
    k = fminf(0.5f, len);
  float l = clampf(dot(sub(add(a, mul(dir, k)), start), n), 0.f, max_t);
  Point3 p = add(start, mul(n, l));
  float u = clampf(dot(dir, sub(p, a)), 0.f, len);
  Point3 q = add(a, mul(dir, u));
  line_t = l;
  return length(sub(q, p)) <= radius;
}

// One part per child block. Nodes may be missing, and such parts are skipped in traces and
// drawing.
BodyParts::BodyParts(IAnimCharacter2 *anim_char, const DataBlock &blk) : animChar(anim_char)
{
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *pb = blk.getBlock(i);
    BodyPart p;
    p.node0Name = pb->getStr("node0", "");
    p.node1Name = pb->getStr("node1", "");
    p.node0 = anim_char ? anim_char->findNode(p.node0Name.str()) : nullptr;
    p.node1 = anim_char ? anim_char->findNode(p.node1Name.str()) : nullptr;
    p.radius = pb->getReal("radius", 0.f);
    p.multiplier = pb->getReal("multiplier", 1.f);
    p.decay = pb->getReal("decay", 0.2f);
    parts.push_back(p, 8);
  }
}

BodyParts::~BodyParts() { parts.clearAndShrink(); }

void BodyParts::update()
{
  for (BodyPart &p : parts)
  {
    if (p.node0 && p.node1)
      p.capsule.set(axis(p.node0->wtm, 3), axis(p.node1->wtm, 3), 1.f, p.radius);
    // hitDist is reset each update so hits from an earlier trace do not count.
    p.hitDist = FLT_MAX;
  }
}

bool BodyParts::traceRay(const Point3 &dir, const Point3 &start, float &max_dist, float *multiplier, float *decay)
{
  if (!animChar)
    return false;
  update();
  float l = length(dir);
  Point3 n = l > 0.f ? mul(dir, 1.f / l) : Point3(0, 0, 0);
  BodyPart *best = nullptr;
  for (BodyPart &p : parts)
  {
    if (!p.node0 || !p.node1)
      continue;
    float t;
    if (p.capsule.closestApproach(start, n, max_dist, t))
    {
      p.hitDist = t;
      if (!best || t < best->hitDist)
        best = &p;
    }
  }
  // On success max_dist shrinks to the hit distance; on failure it stays as it was.
  if (!best || best->hitDist > max_dist)
    return false;
  max_dist = best->hitDist;
  if (multiplier)
    *multiplier = best->multiplier;
  if (decay)
    *decay = best->decay;
  return true;
}

void BodyParts::drawDebug()
{
  update();
  for (const BodyPart &p : parts)
    if (p.node0 && p.node1)
      walker_debug_draw().capsule(p.capsule.a, p.capsule.b, p.capsule.radius, Z3DCOLOR(0xFF00FF00u));
}
