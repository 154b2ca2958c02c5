/*
 * Checks loading of camera-zone and camera-path chunks built by write_acam_payload, including
 * malformed and overflowing counts that must fail. It then checks zone containment, priority
 * switching in the zone tracker, path evaluation in blending and segment modes, and a
 * quaternion/matrix round trip. It also checks how point lights add to SH9 lighting.
 * CamChunkStream wraps a payload in a length-prefixed block so CameraPaths::load reads it the way
 * it reads a dump.
 */
#include <gameWorld/ost_cameraPaths.h>
#include <gameWorld/ost_levelLighting.h>
#include <ioSys/ost_memIo.h>
#include <qbldWriter.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <memory>

namespace
{
// A chunk body inside a block, as the dump reader hands it over.
struct CamChunkStream
{
  // The buffer is declared before cb, so cb is destroyed first. cb points into buf's storage, so
  // buf must not be resized once cb exists.
  std::vector<uint8_t> buf;
  std::unique_ptr<InPlaceMemLoadCB> cb;
  explicit CamChunkStream(const std::vector<uint8_t> &payload)
  {
    // The block starts with the payload size as a native 4-byte int, and beginBlock reads it.
    int32_t n = int32_t(payload.size());
    buf.resize(4);
    memcpy(buf.data(), &n, 4);
    buf.insert(buf.end(), payload.begin(), payload.end());
    cb = std::make_unique<InPlaceMemLoadCB>(buf.data(), int(buf.size()));
    cb->beginBlock();
  }
};

bool cam_load(CameraPaths &cp, const std::vector<uint8_t> &payload)
{
  // The stream lives until load returns, because the loader reads straight from its buffer.
  CamChunkStream s(payload);
  return cp.load(*s.cb);
}

// Kind 0 is a box. tm[9..11] is its position and extra[0..2] its half sizes.
AcamEntry cam_box(const char *name, float x, float y, float z, float hx, float hy, float hz)
{
  AcamEntry e;
  e.kind = 0;
  e.name = name;
  e.tm[9] = x, e.tm[10] = y, e.tm[11] = z;
  e.extra[0] = hx, e.extra[1] = hy, e.extra[2] = hz;
  return e;
}

// Kind 2 is a sphere with its radius in extra[0].
AcamEntry cam_sphere(const char *name, float x, float y, float z, float r)
{
  AcamEntry e;
  e.kind = 2;
  e.name = name;
  e.tm[9] = x, e.tm[10] = y, e.tm[11] = z;
  e.extra[0] = r;
  return e;
}

// Kind 1 is a path. zoneRefs are entry indices, and x, y, z set the entry's own camera position.
AcamEntry cam_path(const char *name, std::vector<int32_t> zones, int priority, float x = 0, float y = 0, float z = 0)
{
  AcamEntry e;
  e.kind = 1;
  e.name = name;
  e.zoneRefs = std::move(zones);
  e.priority = priority;
  e.tm[9] = x, e.tm[10] = y, e.tm[11] = z;
  return e;
}

AcamKey cam_key(float px, float py, float pz, float rx, float ry, float rz, float weight = 1, float fov = 1)
{
  AcamKey k;
  k.pos[0] = px, k.pos[1] = py, k.pos[2] = pz;
  k.refPoint[0] = rx, k.refPoint[1] = ry, k.refPoint[2] = rz;
  k.weight = weight;
  k.fov = fov;
  return k;
}
} // namespace

TEST(CameraPathsChunk, LoadCasesTable)
{
  AcamEntry box = cam_box("b", 0, 0, 0, 1, 1, 1);
  AcamEntry path = cam_path("p", {0}, 1);
  // Copies the entry, lets f change the copy, and returns it, so each case below alters only its
  // own copy.
  auto with = [](AcamEntry e, auto f) {
    f(e);
    return e;
  };
  struct Case
  {
    const char *what;
    std::vector<uint8_t> payload;
    bool ok;
  } cases[] = {
    {"good", write_acam_payload({box, path}), true},
    {"empty chunk", {}, false},
    {"wrong version", write_acam_payload({box, path}, 0x20050524), false},
    {"wrong entry tag", write_acam_payload({box, with(path, [](AcamEntry &e) { e.tag = 0x05051515; })}), false},
    {"entry count past the end", write_acam_payload({box}, 0x20050523, 1000), false},
    {"negative entry count", write_acam_payload({}, 0x20050523, -1 - 0x7FFFFFFF), false},
    {"name length past the end", write_acam_payload({with(box, [](AcamEntry &e) { e.nameLength = 0x7FFFFFF0; })}), false},
    {"negative name length", write_acam_payload({with(box, [](AcamEntry &e) { e.nameLength = -4; })}), false},
    {"zone refs past the end", write_acam_payload({box, with(path, [](AcamEntry &e) { e.zoneRefCount = 0x40000001; })}), false},
    {"key count x 52 past 32 bits",
      write_acam_payload({box, with(path, [](AcamEntry &e) {
        // The key count below is 82,595,525, and times 52 that is 2^32 + 4, so a 32-bit size would
        // come out as 4.
        e.hasKeys = true;
        e.keys = {cam_key(0, 0, 0, 0, 0, 0)};
        e.keyCount = 0x04EC4EC5; // x 52 wraps to a small 32-bit size
      })}),
      false},
    {"truncated key block", [&] {
       auto b = write_acam_payload({box, with(path, [](AcamEntry &e) {
         e.hasKeys = true;
         e.keys = {cam_key(0, 0, 0, 0, 0, 0), cam_key(1, 0, 0, 1, 0, 0)};
       })});
       // Cutting off 10 bytes ends the data inside the last key.
       b.resize(b.size() - 10);
       return b;
     }(),
      false},
    {"unknown kind skips the entry", write_acam_payload({with(box, [](AcamEntry &e) { e.kind = 7; }), path}), true},
  };
  for (const Case &c : cases)
  {
    // Each case loads into a fresh CameraPaths.
    CameraPaths cp;
    EXPECT_EQ(cam_load(cp, c.payload), c.ok) << c.what;
  }
}

TEST(CameraPathsChunk, ZonesPathsAndReferences)
{
  // Refs 0 and 1 name the box and the sphere, and 9 and -1 name no entry. anywhere = 1 also puts
  // this path in the "anywhere" zone.
  AcamEntry keyed = cam_path("keyed", {0, 1, 9, -1}, 3);
  keyed.hasKeys = true;
  keyed.keys = {cam_key(0, 5, 0, 0, 0, 0), cam_key(10, 5, 0, 10, 0, 0)};
  keyed.flags = 1;
  keyed.segmentMode = 1;
  keyed.anywhere = 1;
  AcamEntry single = cam_path("single", {2}, 1);
  single.hasKeys = true;
  single.keys = {cam_key(1, 2, 3, 1, 2, 3)};
  single.segmentMode = 1;
  // This entry's own camera is at (4, 5, 6) with a fov angle of 1 rad. Its key block holds no
  // keys.
  AcamEntry zeroKeys = cam_path("zero", {0}, 2, 4, 5, 6);
  zeroKeys.hasKeys = true;
  zeroKeys.fovAngle = 1.0f;
  CameraPaths cp;
  ASSERT_TRUE(cam_load(cp, write_acam_payload({cam_box("b", 0, 0, 0, 1, 1, 1), cam_sphere("s", 5, 0, 0, 2), keyed,
                             cam_box("b2", 0, 0, 0, 1, 1, 1), single, zeroKeys})));
  // Zone indices count only zone entries: b = 0, s = 1, b2 = 2. The path's anywhere flag appends a
  // fourth zone.
  ASSERT_EQ(cp.zones.size(), 4u); // b, s, b2, anywhere
  EXPECT_EQ(cp.zones[3].name, "anywhere");
  EXPECT_EQ(cp.zones[3].kind, CameraZone::ANYWHERE);
  ASSERT_EQ(cp.paths.size(), 3u);
  EXPECT_EQ(cp.paths[1]->getIndex(), 1);
  // Entry 2 is a path, 9 and -1 name nothing: ignored.
  ASSERT_EQ(cp.zones[0].paths.size(), 2u);
  EXPECT_EQ(cp.zones[0].paths[0], cp.paths[0]);
  // Zone 0 lists keyed and then zero in entry order. single refers to entry 2, which is a path, so
  // it lands in no zone.
  EXPECT_EQ(cp.zones[0].paths[1], cp.paths[2]);
  EXPECT_EQ(cp.zones[1].paths.size(), 1u);
  EXPECT_TRUE(cp.zones[2].paths.empty());
  EXPECT_EQ(cp.zones[3].paths.size(), 1u);
  EXPECT_TRUE(cp.paths[0]->segmentMode);
  EXPECT_FALSE(cp.paths[1]->segmentMode); // one key: no segments
  // A key block of zero keys: the entry's own camera as the one key.
  ASSERT_EQ(cp.paths[2]->keys.size(), 1u);
  EXPECT_FLOAT_EQ(cp.paths[2]->keys[0].pos.y, 5);
  // The stored fov is 1/tan(angle/2). For 1 rad that is 1/tan(0.5) ≈ 1.830.
  EXPECT_NEAR(cp.paths[2]->keys[0].fov, 1 / tanf(0.5f), 1e-5);
  EXPECT_EQ(cp.paths[2]->flags, 0);
}

TEST(CameraZones, FaceAndSurfaceAreInside)
{
  CameraPaths cp;
  AcamEntry rotated = cam_box("r", 10, 0, 0, 1, 2, 3);
  // Axes turned 90 degrees about y: local x is world -z.
  float tm[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 10, 0, 0};
  memcpy(rotated.tm, tm, sizeof(tm));
  // Box b spans ±1, ±2, ±3 around the origin, and sphere s has radius 2 at (0, 10, 0).
  ASSERT_TRUE(cam_load(cp, write_acam_payload({cam_box("b", 0, 0, 0, 1, 2, 3), cam_sphere("s", 0, 10, 0, 2), rotated})));
  struct
  {
    int zone;
    Point3 p;
    bool inside;
  } cases[] = {
    {0, {1, 0, 0}, true}, {0, {0, -2, 0}, true}, {0, {1, 2, 3}, true}, {0, {1.001f, 0, 0}, false},
    {1, {0, 12, 0}, true}, {1, {0, 10, -2}, true}, {1, {0, 12.01f, 0}, false},
    {2, {10, 0, 1}, true}, {2, {10, 0, 1.01f}, false}, {2, {10, 0, -1}, true}, {2, {13, 0, 0}, true}, {2, {13.01f, 0, 0}, false},
  };
  for (auto &c : cases)
    EXPECT_EQ(cp.zones[c.zone].contains(c.p), c.inside) << c.zone << " " << c.p.x << "," << c.p.y << "," << c.p.z;
}

TEST(CameraZoneTracker, PrioritySwitchSnapsToTheNewPath)
{
  CameraPaths cp;
  // The origin lies in both zones. "high" (priority 5) sits on box a, and "low" (priority 2) sits
  // on sphere b.
  ASSERT_TRUE(cam_load(cp, write_acam_payload({cam_box("a", 0, 0, 0, 5, 5, 5), cam_sphere("b", 0, 0, 0, 4),
                             cam_path("high", {0}, 5, 0, 1, 0), cam_path("low", {1}, 2, 0, 2, 0)})));
  // A blend of 0.5 means only the first query of a path snaps. Later evaluations move halfway
  // towards the key.
  cp.setBlend(0.5f);
  CameraZoneTracker t;
  EXPECT_EQ(cp.query(t, Point3(0, 0, 0)), cp.paths[0]);
  EXPECT_EQ(cp.query(t, Point3(0, 0, 0)), cp.paths[0]);
  // Evaluated without snapping after the first query: blending continues.
  EXPECT_FALSE(cp.paths[0]->snap);
  // The name is given in upper case and still finds "high". Its priority drops to 1, below low's
  // 2.
  cp.setPriority("HIGH", 1);
  EXPECT_EQ(cp.paths[0]->getPriority(), 1);
  EXPECT_EQ(cp.query(t, Point3(0, 0, 0)), cp.paths[1]);
  // The new path snapped to its raw key at once.
  EXPECT_FLOAT_EQ(cp.paths[1]->curPos.y, 2);
  // Outside every zone: nothing, and the camera is released.
  TMatrix m;
  float fov = -1;
  // (100, 0, 0) is outside both zones. fov is left as given and the tracker's current path is
  // cleared.
  EXPECT_FALSE(cp.getCameraTm(fov, t, Point3(100, 0, 0), m));
  EXPECT_EQ(fov, -1);
  EXPECT_EQ(t.current, nullptr);
  // Back in: a path answers with its matrix.
  EXPECT_TRUE(cp.getCameraTm(fov, t, Point3(0, 0, 4.5f), m));
  EXPECT_FLOAT_EQ(m.m[3][1], 1);
  EXPECT_NEAR(fov, 1 / tanf(1.5707964f * 0.5f), 1e-5);
}

// The single key sits at the origin. The first evaluation snaps to it and then clears snap.
TEST(CameraPathEvaluate, BlendMovesAQuarterPerEvaluation)
{
  CameraPath p;
  p.keys = {CameraPathKey{{0, 0, 0, 1}, {0, 0, 0}, {0, 0, 0}, 1, 1, 0}};
  p.blend = 0.25f;
  Point3 pos;
  Quat rot;
  float fov;
  p.evaluate(0, Point3(0, 0, 0), pos, rot, fov);
  EXPECT_FALSE(p.snap);
  p.keys[0].pos = Point3(8, 0, 0);
  p.evaluate(0, Point3(0, 0, 0), pos, rot, fov);
  // 0 + 0.25 · (8 − 0) = 2, then 2 + 0.25 · (8 − 2) = 3.5.
  EXPECT_FLOAT_EQ(pos.x, 2);
  p.evaluate(0, Point3(0, 0, 0), pos, rot, fov);
  EXPECT_FLOAT_EQ(pos.x, 3.5f);
  // With blend 1 the snap stays and every evaluation shows the raw key.
  CameraPath q;
  q.keys = p.keys;
  q.evaluate(0, Point3(0, 0, 0), pos, rot, fov);
  EXPECT_TRUE(q.snap);
  q.keys[0].pos = Point3(-1, 0, 0);
  q.evaluate(0, Point3(0, 0, 0), pos, rot, fov);
  EXPECT_FLOAT_EQ(pos.x, -1);
}

TEST(CameraPathEvaluate, BlendingModeKeyOnThePointDominates)
{
  CameraPath p;
  p.flags = 1;
  // In blending mode each key's weight is divided by its squared distance from the point, and the
  // results are normalised.
  p.keys = {CameraPathKey{{0, 0, 0, 1}, {0, 5, 0}, {0, 0, 0}, 1, 1, 0},
    CameraPathKey{{0, 0, 0, 1}, {10, 5, 0}, {10, 0, 0}, 1, 3, 0},
    CameraPathKey{{0, 0, 0, 1}, {20, 5, 0}, {20, 0, 0}, 2, 5, 0}};
  CameraPathKey k = p.rawKey(Point3(10, 0, 0));
  // 10000 against 1/100 and 2/100: the others fall below 0.001 of the total and drop out.
  EXPECT_FLOAT_EQ(k.pos.x, 10);
  EXPECT_FLOAT_EQ(k.fov, 3);
  // Half way between the first two: weights 1/25 each, the third 2/225.
  k = p.rawKey(Point3(5, 0, 0));
  float w0 = 1 / 25.f, w1 = 1 / 25.f, w2 = 2 / 225.f, tot = w0 + w1 + w2;
  EXPECT_NEAR(k.pos.x, (10 * w1 + 20 * w2) / tot, 1e-4);
  EXPECT_NEAR(k.fov, (1 * w0 + 3 * w1 + 5 * w2) / tot, 1e-4);
}

// (2.5, 1, 0) falls a quarter along the first segment, giving fov 1 + 0.25·(3 − 1) = 1.5. (10, 0,
// 7.5) falls three quarters along the second, giving 3 + 0.75·(5 − 3) = 4.5.
TEST(CameraPathEvaluate, SegmentModeInterpolatesAlongTheNearestSegment)
{
  CameraPath p;
  p.flags = 1;
  p.segmentMode = true;
  p.keys = {CameraPathKey{{0, 0, 0, 1}, {0, 5, 0}, {0, 0, 0}, 1, 1, 0},
    CameraPathKey{{0, 0, 0, 1}, {10, 5, 0}, {10, 0, 0}, 1, 3, 0},
    CameraPathKey{{0, 0, 0, 1}, {10, 5, 10}, {10, 0, 10}, 1, 5, 0}};
  CameraPathKey k = p.rawKey(Point3(2.5f, 1, 0));
  EXPECT_NEAR(k.pos.x, 2.5f, 1e-5);
  EXPECT_NEAR(k.fov, 1.5f, 1e-5);
  k = p.rawKey(Point3(10, 0, 7.5f));
  EXPECT_NEAR(k.pos.z, 7.5f, 1e-5);
  EXPECT_NEAR(k.fov, 4.5f, 1e-5);
}

TEST(CameraPathEvaluate, KeylessLookType2TurnsByItsLookWeight)
{
  AcamEntry turning = cam_path("turn", {0}, 1, 0, 0, 0);
  // This path has no keys, only its own camera. lookType 2 turns towards the followed point by
  // lookWeight, and lookType 1 keeps the authored rotation.
  turning.lookType = 2;
  turning.lookWeight = 0.5f;
  AcamEntry fixed = turning;
  fixed.name = "fixed";
  fixed.lookType = 1;
  CameraPaths cp;
  ASSERT_TRUE(cam_load(cp, write_acam_payload({cam_box("b", 0, 0, 0, 50, 50, 50), turning, fixed})));
  Point3 pos;
  Quat rot, rotFixed;
  float fov;
  // The followed point straight along +x; the authored camera looks along +z.
  cp.paths[0]->evaluate(0, Point3(10, 0, 0), pos, rot, fov);
  cp.paths[1]->evaluate(0, Point3(10, 0, 0), pos, rotFixed, fov);
  // The fixed path keeps the identity rotation the entry was given.
  EXPECT_FLOAT_EQ(rotFixed.w, 1);
  TMatrix m;
  tm_from_quat(rot, m);
  // Half way from +z to +x: forward (0.707, 0, 0.707).
  EXPECT_NEAR(m.m[2][0], 0.7071f, 2e-3);
  EXPECT_NEAR(m.m[2][2], 0.7071f, 2e-3);
}

TEST(QuatFromTm, RoundTripsRotationsAndMirrors)
{
  // The last quaternion is (1, 2, 3, 4)/√30.
  const Quat qs[] = {{0, 0, 0, 1}, {0.7071068f, 0, 0, 0.7071068f}, {0, 0.7071068f, 0, -0.7071068f}, {0.5f, 0.5f, 0.5f, 0.5f},
    {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}};
  for (const Quat &q : qs)
  {
    TMatrix m;
    tm_from_quat(q, m);
    Quat r = quat_from_tm(m);
    // q and −q are the same rotation, so the check compares |q·r| with 1 rather than the signs.
    float d = fabsf(q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w);
    EXPECT_NEAR(d, 1, 1e-5) << q.x << "," << q.y << "," << q.z << "," << q.w;
  }
  TMatrix mirror;
  mirror.identity();
  mirror.m[2][2] = -1;
  // A matrix with one axis flipped (a mirror) still gives a unit quaternion with |w| = 1, the
  // identity rotation.
  Quat r = quat_from_tm(mirror);
  EXPECT_NEAR(fabsf(r.w), 1, 1e-6);
}

// --- point lighting ---------------------------------------------------------------------------

TEST(PointLighting, LightAtThePointHasNoDirection)
{
  // The colour is (0.9, 0.45, 0.09) and the kind is 0. With distance 0 clamped to 0.9, the factor
  // is 7/0.9, so 0.9 gives 7, 0.45 gives 3.5 and 0.09 gives 0.7.
  LevelLight l{Point3(1, 2, 3), Point3(0.9f, 0.45f, 0.09f), 0};
  SH9 sh{}, want{};
  addLevelLightToSH(Point3(1, 2, 3), sh, l, 0xFF);
  // Unmatched: factor 7 over 0.9, direction zero: only the constant basis and the z^2 term.
  sh_add_directional_light(Point3(0, 0, 0), want, Point3(7.f, 3.5f, 0.7f), 0.96f);
  for (int i = 0; i < 27; i++)
    EXPECT_FLOAT_EQ(sh.data()[i], want.data()[i]) << i;
}

TEST(PointLighting, MatchedAndUnmatchedFactors)
{
  struct
  {
    uint8_t mask;
    int32_t kind;
    float dist;
    float k;
    bool ambient;
  } cases[] = {
    {0x01, 0x02, 2, 7, false}, {0x02, 0x102, 2, 1.5f, true}, {0x00, 0xFF, 0.5f, 7, false}, {0x04, 0x04, 0.5f, 1.5f, true},
  };
  for (auto &c : cases)
  {
    LevelLight l{Point3(0, c.dist, 0), Point3(1, 1, 1), c.kind};
    SH9 sh{}, want{};
    addLevelLightToSH(Point3(0, 0, 0), sh, l, c.mask);
    float kk = c.k / fmaxf(c.dist, 0.9f);
    sh_add_directional_light(Point3(0, 1, 0), want, Point3(kk, kk, kk), 0.96f);
    // Ambient adds 0.3 to the first three of the 27 floats.
    if (c.ambient)
      for (int ch = 0; ch < 3; ch++)
        want.data()[ch] += 0.3f;
    for (int i = 0; i < 27; i++)
      EXPECT_NEAR(sh.data()[i], want.data()[i], 1e-5f * (1 + fabsf(want.data()[i]))) << i << " mask " << int(c.mask);
  }
}

TEST(PointLighting, ReciprocalSquareRootApproximation)
{
  // Relative error stays within 1e-5 across 14 orders of magnitude.
  for (float q : {1e-6f, 0.25f, 1.f, 2.f, 1234.5f, 1e8f})
    EXPECT_NEAR(fast_rsqrt(q) * sqrtf(q), 1.f, 1e-5) << q;
}

TEST(PointLighting, AllLevelLightsInOrder)
{
  // Empties the global light list so the first add returns index 0.
  release_level_lighting();
  EXPECT_EQ(add_level_light(Point3(0, 1, 0), Point3(1, 0, 0), 1), 0);
  EXPECT_EQ(add_level_light(Point3(1, 0, 0), Point3(0, 1, 0), 2), 1);
  SH9 a{}, b{};
  // Adding all lights at once must equal adding each light in list order, with the same mask.
  addLevelLightsToSH(Point3(0, 0, 0), a, 1);
  addLevelLightToSH(Point3(0, 0, 0), b, levelLights[0], 1);
  addLevelLightToSH(Point3(0, 0, 0), b, levelLights[1], 1);
  for (int i = 0; i < 27; i++)
    EXPECT_FLOAT_EQ(a.data()[i], b.data()[i]);
  release_level_lighting();
  EXPECT_EQ(levelLights.size(), 0);
}
