// Camera zones and paths: the "aCAM" reader, the tracker query and path evaluation.
#include <gameWorld/ost_cameraPaths.h>
#include <debug/ost_debug3d.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_tmatrixOps.h>
#include <algorithm>
#include <ctype.h>
#include <math.h>
#include <string.h>

using namespace tmops;

static Point3 norm_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0 ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

// The sizes of x, y, z and w come from the diagonal. Signs are then chosen by trying all 16
// combinations against the six off-diagonal entries and keeping the closest match. A left-handed
// basis has Z flipped first.
Quat quat_from_tm(const TMatrix &tm)
{
  Point3 X = axis(tm, 0), Y = axis(tm, 1), Z = axis(tm, 2);
  if (dot(cross(X, Y), Z) < 0)
    Z = mul(Z, -1.f);
  auto half_root = [](float r) { return r < 0 ? 0.f : 0.5f * sqrtf(r); };
  float ax = half_root(1 + X.x - Y.y - Z.z), ay = half_root(1 - X.x + Y.y - Z.z);
  float az = half_root(1 - X.x - Y.y + Z.z), aw = half_root(1 + X.x + Y.y + Z.z);
  const float want[6] = {X.y, Y.x, X.z, Z.x, Y.z, Z.y};
  Quat best = {ax, ay, az, aw};
  float bestErr = INFINITY;
  for (int sx = 0; sx < 2; sx++)
    for (int sy = 0; sy < 2; sy++)
      for (int sz = 0; sz < 2; sz++)
        for (int sw = 0; sw < 2; sw++)
        {
          float x = sx ? -ax : ax, y = sy ? -ay : ay, z = sz ? -az : az, w = sw ? -aw : aw;
          const float got[6] = {2 * (x * y + z * w), 2 * (x * y - z * w), 2 * (x * z - y * w), 2 * (x * z + y * w),
            2 * (y * z + x * w), 2 * (y * z - x * w)};
          float err = 0;
          for (int i = 0; i < 6; i++)
            err += (got[i] - want[i]) * (got[i] - want[i]);
          if (err < bestErr)
          {
            bestErr = err;
            best = Quat{x, y, z, w};
          }
        }
  return best;
}

void tm_from_quat(const Quat &q, TMatrix &out)
{
  float x = q.x, y = q.y, z = q.z, w = q.w;
  // This uses the same convention quat_from_tm inverts; translation is zeroed and left for callers
  // to set.
  set_axis(out, 0, Point3(2 * (x * x + w * w) - 1, 2 * (x * y + z * w), 2 * (x * z - y * w)));
  set_axis(out, 1, Point3(2 * (x * y - z * w), 2 * (y * y + w * w) - 1, 2 * (y * z + x * w)));
  set_axis(out, 2, Point3(2 * (x * z + y * w), 2 * (y * z - x * w), 2 * (z * z + w * w) - 1));
  set_axis(out, 3, Point3(0, 0, 0));
}

static CameraPathKey lerp_key(const CameraPathKey &a, const CameraPathKey &b, float t)
{
  // refPoint, weight and any other fields are copied from a unchanged.
  CameraPathKey r = a;
  r.pos = add(a.pos, mul(sub(b.pos, a.pos), t));
  r.fov = a.fov + (b.fov - a.fov) * t;
  r.lookWeight = a.lookWeight + (b.lookWeight - a.lookWeight) * t;
  quat_slerp_fast(a.rot, b.rot, r.rot, t);
  return r;
}

namespace
{
struct SegDist
{
  float d = 0, proj = 0;
  bool inside = false;
};
} // namespace

// d is a squared distance and proj the signed distance along the segment from a. With a=(0,0,0)
// and b=(2,0,0): p=(1,1,0) gives proj 1, d 1, inside. p=(3,0,0) gives proj 3, past the length 2,
// so d is the squared distance to b, 1, and inside stays false.
static SegDist seg_dist(const Point3 &p, const Point3 &a, const Point3 &b)
{
  SegDist s;
  Point3 ab = sub(b, a);
  Point3 u = norm_or_zero(ab);
  s.proj = dot(u, sub(p, a));
  if (s.proj < 0)
    s.d = length_sq(sub(p, a));
  else if (s.proj * s.proj > length_sq(ab))
    s.d = length_sq(sub(p, b));
  else
  {
    s.d = length_sq(sub(p, a)) - s.proj * s.proj;
    s.inside = true;
  }
  return s;
}

static float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

CameraPathKey CameraPath::rawKey(const Point3 &point) const
{
  const int n = int(keys.size());
  // With bit 0 of flags clear, or with a single key, the first key is used as is.
  if (!(flags & 1) || n == 1)
    return keys[0];
  if (segmentMode)
  {
    auto segLen = [&](int i) { return length(sub(keys[i + 1].refPoint, keys[i].refPoint)); };
    auto segAt = [&](int i) { return seg_dist(point, keys[i].refPoint, keys[i + 1].refPoint); };
    int b = -1;
    SegDist best;
    for (int i = 0; i + 1 < n; i++)
    {
      SegDist s = segAt(i);
      // A segment wins if it is the first, or if it is closer without trading an inside match for
      // an outside one, or if the current best is farther away than this segment's length plus its
      // distance.
      if (b < 0 || (s.d < best.d && (s.inside || !best.inside)) || sqrtf(best.d) > segLen(i) + sqrtf(s.d))
      {
        b = i;
        best = s;
      }
    }
    float lb = segLen(b);
    CameraPathKey mainKey = lerp_key(keys[b], keys[b + 1], clamp01(lb > 0 ? best.proj / lb : 0));
    SegDist prev, next;
    bool hasPrev = b > 0, hasNext = b + 2 < n;
    if (hasPrev)
      prev = segAt(b - 1);
    if (hasNext)
      next = segAt(b + 1);
    // A neighbour segment counts only when the point projects inside it and its squared distance
    // is at most 6.25 times the best, i.e. 2.5 times the distance. If both neighbours qualify, the
    // closer one is kept.
    bool prevIn = hasPrev && prev.inside && !(prev.d > best.d * 6.25f);
    bool nextIn = hasNext && next.inside && !(next.d > best.d * 6.25f);
    if (prevIn && nextIn)
    {
      if (next.d < prev.d)
        prevIn = false;
      else
        nextIn = false;
    }
    CameraPathKey nb;
    float e;
    if (prevIn)
    {
      float l = segLen(b - 1);
      nb = lerp_key(keys[b - 1], keys[b], clamp01(l > 0 ? prev.proj / l : 0));
      e = prev.d;
    }
    else if (nextIn)
    {
      float l = segLen(b + 1);
      nb = lerp_key(keys[b + 1], keys[b + 2], clamp01(l > 0 ? next.proj / l : 0));
      e = next.d;
    }
    else
      return mainKey;
    // The blend factor is best.d / (best.d + e). A point on the main segment (best.d 0) gives
    // mainKey; equal distances give halfway.
    float den = e + best.d;
    return lerp_key(mainKey, nb, den > 0 ? best.d / den : 0);
  }

  // Distance-weighted blending.
  std::vector<float> w(n);
  std::vector<bool> kept(n, true);
  float total = 0;
  for (int i = 0; i < n; i++)
  {
    float s = length_sq(sub(keys[i].refPoint, point));
    // Each weight is the key's weight over its squared distance. Within 0.01 of a reference point
    // it is capped at 10000 times the key weight.
    w[i] = (s < 0.0001f ? 10000.f : 1.f / s) * keys[i].weight;
    total += w[i];
  }
  // Going from the last key back, keys under 0.1% of the running total are dropped while more than
  // one remains; the total shrinks as keys go.
  int left = n;
  for (int i = n - 1; i >= 0 && left > 1; i--)
    if (w[i] < total * 0.001f)
    {
      kept[i] = false;
      total -= w[i];
      left--;
    }
  std::vector<int> idx;
  for (int i = 0; i < n; i++)
    if (kept[i])
      idx.push_back(i);
  if (idx.size() == 1)
    return keys[idx[0]];
  CameraPathKey r = keys[idx[0]];
  r.pos = Point3(0, 0, 0);
  r.fov = r.lookWeight = 0;
  for (int i : idx)
  {
    float f = w[i] / total;
    r.pos = add(r.pos, mul(keys[i].pos, f));
    r.fov += keys[i].fov * f;
    r.lookWeight += keys[i].lookWeight * f;
  }
  float w0 = w[idx[0]], w1 = w[idx[1]];
  // Rotations are averaged by chained slerps, each further key moving the result by its share of
  // the weight so far. Weights 1, 1, 2 give t = 0.5 and then 2/4 = 0.5.
  quat_slerp_fast(keys[idx[0]].rot, keys[idx[1]].rot, r.rot, w1 / (w0 + w1));
  float acc = w0 + w1;
  for (size_t j = 2; j < idx.size(); j++)
  {
    acc += w[idx[j]];
    Quat q = r.rot;
    quat_slerp_fast(q, keys[idx[j]].rot, r.rot, w[idx[j]] / acc);
  }
  return r;
}

void CameraPath::evaluate(float, const Point3 &point, Point3 &pos, Quat &rot, float &fov)
{
  CameraPathKey k = rawKey(point);
  // lookWeight, capped at 1, turns the key's rotation toward a look-at from the key position to
  // the tracked point, with world Y as up. Looking straight up or down falls back to X as the side
  // axis.
  float lw = std::min(k.lookWeight, 1.f);
  if (lw > 0.001f)
  {
    Point3 d = norm_or_zero(sub(point, k.pos));
    Point3 right = norm_or_zero(cross(Point3(0, 1, 0), d));
    if (right.x == 0 && right.y == 0 && right.z == 0)
      right = Point3(1, 0, 0);
    TMatrix m;
    set_axis(m, 0, right);
    set_axis(m, 1, cross(d, right));
    set_axis(m, 2, d);
    set_axis(m, 3, Point3(0, 0, 0));
    Quat look = quat_from_tm(m), from = k.rot;
    quat_slerp_fast(from, look, k.rot, lw);
  }
  // A snap jumps straight to the target and stays on only while blend is exactly 1. Otherwise
  // position and rotation close a blend fraction of the gap on each call, whatever the ignored
  // time argument; fov is taken directly.
  if (snap)
  {
    curPos = k.pos;
    curRot = k.rot;
    snap = blend == 1.f;
  }
  else
  {
    curPos = add(curPos, mul(sub(k.pos, curPos), blend));
    Quat from = curRot;
    quat_slerp_fast(from, k.rot, curRot, blend);
  }
  pos = curPos;
  rot = curRot;
  fov = curFov = k.fov;
}

void CameraPath::debugDraw()
{
  // Only paths with bit 0 of flags are drawn. Segment paths get lines between consecutive
  // reference points and between positions; other paths get one sprite per point.
  if (!(flags & 1))
    return;
  if (segmentMode)
    for (size_t i = 0; i + 1 < keys.size(); i++)
    {
      draw_debug_line(keys[i].refPoint, keys[i + 1].refPoint, Z3DCOLOR(0xFF00FF20u));
      draw_debug_line(keys[i].pos, keys[i + 1].pos, Z3DCOLOR(0xFFFFFFA0u));
    }
  else
    for (const CameraPathKey &k : keys)
    {
      draw_debug_sprite(k.refPoint, 0.2f, 1, Z3DCOLOR(0xFF00FF20u));
      draw_debug_sprite(k.pos, 0.4f, 2, Z3DCOLOR(0xFFFFFFA0u));
    }
}

bool CameraZone::contains(const Point3 &p) const
{
  switch (kind)
  {
    case BOX:
    {
      // A box is tested in its local space against half-extents. ANYWHERE, and any other kind,
      // contains every point.
      Point3 l = transform(invTm, p);
      return fabsf(l.x) <= extent.x && fabsf(l.y) <= extent.y && fabsf(l.z) <= extent.z;
    }
    case SPHERE: return length_sq(sub(p, center)) <= radiusSq;
    default: return true;
  }
}

void CameraPaths::clear()
{
  // Zones hold non-owning path pointers; the paths are owned here and deleted.
  zones.clear();
  for (CameraPath *p : paths)
    delete p;
  paths.clear();
}

namespace
{
// Reads from a chunk whose every count is checked against the bytes left first.
struct ChunkReader
{
  IGenLoad &cb;
  // Negative counts, and counts past the end of the current block, are refused before any read.
  bool fits(int64_t n) { return n >= 0 && n <= int64_t(cb.getBlockRest()); }
  bool raw(void *p, int64_t n)
  {
    if (!fits(n))
      return false;
    cb.read(p, int(n));
    return true;
  }
  bool i32(int32_t &v) { return raw(&v, 4); }
  bool f32(float &v) { return raw(&v, 4); }
  bool u8(uint8_t &v) { return raw(&v, 1); }
};
} // namespace

bool CameraPaths::load(IGenLoad &cb)
{
  clear();
  ChunkReader r{cb};
  int32_t version = 0, count = 0;
  // Only the matching version is accepted. Each entry has at least a 4-byte kind word, so count is
  // checked against the bytes left.
  if (!r.i32(version) || version != CAMERA_PATHS_VERSION || !r.i32(count) || count < 0)
    return false;
  // The least entry is its kind word.
  if (!r.fits(int64_t(count) * 4))
    return false;
  struct PathRefs
  {
    std::vector<int32_t> zoneRefs;
    bool anywhere = false;
  };
  std::vector<PathRefs> refs;
  // Maps each entry index to its zone index, because paths refer to zones by entry index.
  std::vector<int> entryZone(count, -1);
  for (int e = 0; e < count; e++)
  {
    int32_t kind = 0;
    if (!r.i32(kind))
      return false;
    if (kind != 0 && kind != 1 && kind != 2)
      continue;
    // Each zone or path entry then holds a tag, a name length, the name bytes, a matrix and three
    // floats. Kind 0 is a box, 2 a sphere and 1 a path.
    int32_t tag = 0, nameLen = 0;
    if (!r.i32(tag) || tag != CAMERA_ENTRY_TAG || !r.i32(nameLen) || !r.fits(nameLen))
      return false;
    std::string name(size_t(nameLen), '\0');
    TMatrix tm;
    float extra[3];
    if (!r.raw(name.data(), nameLen) || !r.raw(&tm, sizeof(tm)) || !r.raw(extra, sizeof(extra)))
      return false;
    if (kind == 0 || kind == 2)
    {
      CameraZone z;
      z.name = name;
      if (kind == 0)
      {
        z.extent = Point3(extra[0], extra[1], extra[2]);
        // A singular box matrix gives a zero inverse and extent −1, so that zone contains no
        // point.
        if (!inverse_tm(tm, z.invTm))
        {
          memset(&z.invTm, 0, sizeof(z.invTm));
          z.extent = Point3(-1, -1, -1); // a flat box holds no point
        }
        z.kind = CameraZone::BOX;
      }
      else
      {
        z.center = axis(tm, 3);
        z.radius = extra[0];
        z.radiusSq = extra[0] * extra[0];
        z.kind = CameraZone::SPHERE;
      }
      entryZone[e] = int(zones.size());
      zones.push_back(std::move(z));
      continue;
    }
    PathRefs pr;
    int32_t refCount = 0;
    if (!r.i32(refCount) || !r.fits(int64_t(refCount) * 4))
      return false;
    pr.zoneRefs.resize(size_t(refCount));
    float fovAngle = 0, lookWeight = 0;
    int32_t priority = 0, lookType = 0, hasKeys = 0;
    uint8_t segMode = 0, reserved = 0, anywhere = 0;
    if (!r.raw(pr.zoneRefs.data(), int64_t(refCount) * 4) || !r.f32(fovAngle) || !r.f32(lookWeight) ||
        !r.i32(priority) || !r.u8(segMode) || !r.i32(lookType) || !r.u8(reserved) || !r.u8(anywhere) || !r.i32(hasKeys))
      return false;
    pr.anywhere = anywhere != 0;
    auto *p = new CameraPath;
    paths.push_back(p);
    p->name = name;
    p->priority = priority;
    p->segmentMode = segMode != 0;
    p->index = int(paths.size()) - 1;
    if (hasKeys)
    {
      int32_t keyCount = 0;
      // The size check covers the key array plus the 4-byte flags word that follows it.
      if (!r.i32(keyCount) || keyCount < 0 || !r.fits(int64_t(keyCount) * int64_t(sizeof(CameraPathKey)) + 4))
        return false;
      p->keys.resize(size_t(keyCount));
      if (!r.raw(p->keys.data(), int64_t(keyCount) * int64_t(sizeof(CameraPathKey))) || !r.i32(p->flags))
        return false;
    }
    if (p->keys.empty())
    {
      // Also a key block of zero keys: the path keeps the entry's own camera.
      CameraPathKey k;
      k.rot = quat_from_tm(tm);
      k.pos = k.refPoint = axis(tm, 3);
      k.weight = 1;
      // fov is stored as 1/tan(half angle), so an angle of π/2 gives 1. The look weight is used
      // only when lookType is 2.
      k.fov = 1.f / tanf(fovAngle * 0.5f);
      k.lookWeight = lookType == 2 ? lookWeight : 0.f;
      p->keys.push_back(k);
      p->flags = 0;
    }
    // Segment blending needs two keys, so a single-key path always uses its key as is.
    if (p->keys.size() == 1)
      p->segmentMode = false;
    refs.push_back(std::move(pr));
  }
  // One shared zone serves every path that asks for "anywhere". It is appended after the entry
  // zones, so the entryZone indices stay valid.
  int anywhereZone = -1;
  for (const PathRefs &pr : refs)
    if (pr.anywhere)
    {
      CameraZone z;
      z.name = "anywhere";
      z.kind = CameraZone::ANYWHERE;
      memset(&z.invTm, 0, sizeof(z.invTm));
      anywhereZone = int(zones.size());
      zones.push_back(std::move(z));
      break;
    }
  for (size_t i = 0; i < refs.size(); i++)
  {
    // Refs outside the entry range, or naming a non-zone entry, are ignored. paths[i] pairs with
    // refs[i] because each path entry pushes one of each.
    for (int32_t ref : refs[i].zoneRefs)
      if (ref >= 0 && ref < count && entryZone[ref] >= 0)
        zones[entryZone[ref]].paths.push_back(paths[i]);
    if (refs[i].anywhere)
      zones[anywhereZone].paths.push_back(paths[i]);
  }
  return true;
}

CameraPath *CameraPaths::query(CameraZoneTracker &t, const Point3 &point)
{
  t.candidates.clear();
  for (const CameraZone &z : zones)
    if (z.contains(point))
      t.candidates.insert(t.candidates.end(), z.paths.begin(), z.paths.end());
  if (t.candidates.empty())
  {
    t.current = nullptr;
    return nullptr;
  }
  // Highest priority comes first; stable_sort keeps zone order among equal priorities.
  std::stable_sort(t.candidates.begin(), t.candidates.end(),
    [](CameraPath *a, CameraPath *b) { return a->getPriority() > b->getPriority(); });
  CameraPath *first = t.candidates[0], *sel = first;
  // The current path stays selected while it is still a candidate and no candidate outranks it, so
  // overlapping equal-priority zones don't flip the camera between paths.
  if (t.current && t.current->getPriority() >= first->getPriority() &&
      std::find(t.candidates.begin(), t.candidates.end(), t.current) != t.candidates.end())
    sel = t.current;
  // A newly selected path is reset before its first evaluation.
  if (sel != t.current)
  {
    sel->reset();
    t.current = sel;
  }
  Point3 pos;
  Quat rot;
  float fov;
  // The outputs are discarded. What this call keeps is the update of curPos, curRot and curFov,
  // which getCameraTm then reads.
  sel->evaluate(0, point, pos, rot, fov);
  return sel;
}

bool CameraPaths::getCameraTm(float &fov, CameraZoneTracker &tracker, const Point3 &point, TMatrix &out)
{
  CameraPath *p = query(tracker, point);
  if (!p)
    return false;
  tm_from_quat(p->curRot, out);
  set_axis(out, 3, p->curPos);
  fov = p->curFov;
  return true;
}

void CameraPaths::setPriority(const char *name, int priority)
{
  // Names match case-insensitively, and every matching path is changed.
  for (CameraPath *p : paths)
    if (strcasecmp(p->getName(), name) == 0)
      p->setPriority(priority);
}

void CameraPaths::setBlend(float blend)
{
  for (CameraPath *p : paths)
    p->blend = blend;
}

void CameraPaths::debugDraw()
{
  for (CameraPath *p : paths)
    p->debugDraw();
}
