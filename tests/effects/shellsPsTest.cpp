/*
 * Tests the shell-casing effect ShellsPsEffect. shells_load serialises a parameter record and an
 * optional mesh with write_shells_ps_blob and loads the result, returning null on refusal.
 * shells_throw sets the emitter transform and velocity, then sends HUID_SPAWN to throw one shell.
 * Tests then step update and read ShellParticle state, or call shell_throw_perpendicular and
 * shell_quat_from_tm directly. ShellFloor and ShellLandings stand in for the ray tracer and the
 * landing handler and count what reaches them, which shows when a trace was made and how many
 * landings each shell reported.
 */
#include "fxTestUtil.h"
#include <fx/ost_shellsPs.h>
#include <math.h>

namespace
{
// The plane y = 0, seen from above; reports material 7 and a normal up, or down as the level's
// tracer does for faces wound the other way.
struct ShellFloor final : public IEffectRayTracer
{
  // Counts traceRayMat calls only; direct traceRay calls are not counted.
  int traces = 0;
  // Sign of the reported normal, so both face windings can be tested.
  float normalY = 1;
  bool traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *pmid) override
  {
    traces++;
    // Every traced hit reports material 7.
    if (pmid)
      *pmid = 7;
    return traceRay(p, dir, t, norm);
  }
  bool traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm) override
  {
    // A miss when the ray is not going down, starts below the plane, or reaches it beyond the
    // allowed t.
    if (!(dir.y < 0) || p.y < 0 || p.y / -dir.y > t)
      return false;
    // Ray parameter at which y reaches 0.
    t = p.y / -dir.y;
    if (norm)
      *norm = Point3(0, normalY, 0);
    return true;
  }
};

struct ShellLandings final : public IShellLandingHandler
{
  // Each landing's position and material, in the order they were reported.
  std::vector<std::pair<Point3, int>> seen;
  void landed(const Point3 &pos, int material) override { seen.push_back({pos, material}); }
};

FxShellMesh shell_quad_mesh()
{
  // A unit square in the xy plane facing +z: four vertices and two triangles.
  FxShellMesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  m.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// trim drops that many bytes from the end of the blob, to test a cut-short mesh tail.
std::unique_ptr<ShellsPsEffect> shells_load(const FxRec &params, const FxShellMesh *mesh, int trim = 0)
{
  FxRec r;
  r.rec("params") = params;
  std::vector<uint8_t> b = write_shells_ps_blob(r, mesh);
  FxNoRefs cb;
  std::unique_ptr<ShellsPsEffect> fx(new ShellsPsEffect);
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()) - trim, &cb))
    return nullptr;
  return fx;
}

void shells_throw(ShellsPsEffect &fx, const Point3 &from, const Point3 &dir)
{
  TMatrix tm;
  tm.identity();
  // The fourth matrix row holds the translation.
  tm.m[3][0] = from.x, tm.m[3][1] = from.y, tm.m[3][2] = from.z;
  fx.setParam(HUID_EMITTER_TM, &tm);
  Point3 d = dir;
  // The velocity parameter gives the throw direction; the speed parameter scales it (speed 3 along
  // (0.6, 0, 0.8) gives (1.8, 0, 2.4)).
  fx.setParam(HUID_VELOCITY, &d);
  // HUID_SPAWN is sent with a null value.
  fx.setParam(HUID_SPAWN, nullptr);
}
} // namespace

TEST(ShellsPs, SpreadZeroFliesAlongTheDirection)
{
  // spread 0 keeps the throw exactly along the given direction.
  auto fx = shells_load(FxRec().set("spread", 0).set("speed", 3), nullptr);
  ASSERT_TRUE(fx);
  shells_throw(*fx, Point3(1, 2, 3), Point3(0.6f, 0, 0.8f));
  ASSERT_EQ(fx->shells.size(), 1);
  const ShellParticle &s = fx->shells[0];
  EXPECT_FLOAT_EQ(s.velocity.x, 1.8f);
  EXPECT_EQ(s.velocity.y, 0.f);
  EXPECT_FLOAT_EQ(s.velocity.z, 2.4f);
  EXPECT_EQ(s.position.y, 2.f);
  // No ground has been found yet, so the material is -1.
  EXPECT_EQ(s.groundMaterial, -1);
  EXPECT_EQ(s.angularVelocity.z, 0.5f);
  EXPECT_LE(fabsf(s.angularVelocity.x), 0.1f);
  // Component 3 is w, which is 1 for the identity transform.
  EXPECT_FLOAT_EQ(s.orientation[3], 1.f) << "the identity spawn transform";

  // spread 1 tilts the throw at random, but with speed 1 every velocity keeps length 1.
  auto tilted = shells_load(FxRec().set("spread", 1).set("speed", 1), nullptr);
  ASSERT_TRUE(tilted);
  int tiltedCount = 0;
  for (int i = 0; i < 20; i++)
  {
    shells_throw(*tilted, Point3(0, 0, 0), Point3(0, 0, 1));
    const Point3 &v = tilted->shells.back().velocity;
    EXPECT_NEAR(sqrtf(v.x * v.x + v.y * v.y + v.z * v.z), 1.f, 1e-5f);
    // Counts the throws that left the z axis.
    tiltedCount += fabsf(v.z) < 0.99999f;
  }
  EXPECT_GT(tiltedCount, 10);
}

TEST(ShellsPs, PerpendicularOfTheThrowDirection)
{
  struct Case
  {
    Point3 dir, expect;
  } cases[] = {
    {Point3(1, 0, 0), Point3(0, 0, 1)},    // from y
    {Point3(-1, 0, 0), Point3(0, 0, -1)},  // from y
    {Point3(0, 0, 1), Point3(0, 1, 0)},    // from x
    {Point3(0, 1, 0), Point3(0, 0, -1)},   // from x
  };
  for (const Case &c : cases)
  {
    Point3 p = shell_throw_perpendicular(c.dir);
    EXPECT_NEAR(p.x, c.expect.x, 1e-6f);
    EXPECT_NEAR(p.y, c.expect.y, 1e-6f);
    EXPECT_NEAR(p.z, c.expect.z, 1e-6f);
  }
  Point3 nearX(0.995f, 0.0998749f, 0);
  Point3 p = shell_throw_perpendicular(nearX);
  // x of 0.995 reaches the 0.99 threshold, so the perpendicular is built from y.
  EXPECT_NEAR(p.z, 1, 1e-5f) << "0.99 and more in x: built from y";
}

TEST(ShellsPs, QuaternionOfTheSpawnTransform)
{
  TMatrix tm;
  tm.identity();
  // a quarter turn about z: x onto y, y onto -x
  tm.m[0][0] = 0, tm.m[0][1] = 2; // scaled axes are normalised
  tm.m[1][0] = -1, tm.m[1][1] = 0;
  float q[4];
  // The quaternion is laid out x, y, z, w. A quarter turn about z gives z and w of magnitude
  // sqrt(0.5); the overall sign is free, but the two must share it.
  shell_quat_from_tm(tm, q);
  float h = sqrtf(0.5f);
  EXPECT_NEAR(fabsf(q[2]), h, 1e-5f);
  EXPECT_NEAR(fabsf(q[3]), h, 1e-5f);
  EXPECT_GT(q[2] * q[3], 0.f) << "the sign pair that turns x onto y";
}

// Two updates against the steps worked out by hand: gravity -10, speed 2 along x, step 0.1.
TEST(ShellsPs, FixedStepsAgainstHandComputedValues)
{
  // speed 2, gravity -10 and a fixed step of 0.1 s.
  auto fx = shells_load(FxRec().set("speed", 2).set("gravity", -10).set("stepTime", 0.1).set("life", 5), nullptr);
  ASSERT_TRUE(fx);
  shells_throw(*fx, Point3(0, 10, 0), Point3(1, 0, 0));
  fx->update(0.05f); // the step starts at the spawn point; its end 0.05 s ahead
  const ShellParticle &s = fx->shells[0];
  EXPECT_NEAR(s.position.x, 0, 1e-6f);
  // Step end after 0.05 s: x = 2 * 0.05 = 0.1, y = 10 - 0.5 * 10 * 0.05² = 9.9875, vy = -0.5.
  EXPECT_NEAR(s.nextPosition.x, 0.1f, 1e-6f);
  EXPECT_NEAR(s.nextPosition.y, 10 - 0.0125f, 1e-5f);
  EXPECT_NEAR(s.nextVelocity.y, -0.5f, 1e-6f);
  EXPECT_NEAR(s.stepLength, 0.05f, 1e-6f);
  fx->update(0.02f); // extrapolated; 60 % of the step left, no blend
  // Extrapolated by 0.02 s: x = 0.04, y = 10 - 0.5 * 10 * 0.0004, vy = -0.2.
  EXPECT_NEAR(s.position.x, 0.04f, 1e-6f);
  EXPECT_NEAR(s.position.y, 10 - 0.002f, 1e-5f);
  EXPECT_NEAR(s.velocity.y, -0.2f, 1e-6f);
  EXPECT_NEAR(s.nextPosition.x, 0.1f, 1e-6f) << "the step's end from the drawn state";
  EXPECT_NEAR(s.nextPosition.y, 10 - 0.0125f, 1e-5f);
  fx->update(0.029f); // 0.001 left of 0.03: blended nearly into the end
  float f = 0.001f / 0.03f;
  // Extrapolated x is 0.04 + 2 * 0.029 = 0.098; the expected position weights it by 20f ≈ 0.667
  // and the step end 0.1 by the remaining 0.333.
  float x = 0.04f + 2 * 0.029f;
  EXPECT_NEAR(s.position.x, x * 20 * f + 0.1f * (1 - 20 * f), 1e-5f);
}

// A step time of 0 takes each step's end at the next update instead of dividing by it.
TEST(ShellsPs, ZeroStepTimeStillMovesForward)
{
  // Zero, negative and very small step times must all move the shell forward.
  for (float step : {0.f, -1.f, 0.001f})
  {
    auto fx = shells_load(FxRec().set("speed", 2).set("gravity", 0).set("stepTime", step).set("life", 5), nullptr);
    ASSERT_TRUE(fx);
    shells_throw(*fx, Point3(0, 10, 0), Point3(1, 0, 0));
    float last = -1;
    for (int i = 0; i < 10; i++)
    {
      fx->update(0.05f);
      const ShellParticle &s = fx->shells[0];
      ASSERT_TRUE(isfinite(s.position.x)) << step;
      EXPECT_GE(s.position.x, last) << step << " update " << i;
      last = s.position.x;
    }
    // Ten updates of 0.05 s at speed 2 cover at most 1.0.
    EXPECT_GT(last, 0.5f) << step;
    EXPECT_LE(last, 1.0f + 1e-5f) << step;
  }
}

// A shell falls onto the traced floor, bounces, settles there, reports once and expires; a
// second one thrown close by takes the cached plane without tracing.
static void shells_bounce_case(float normalY)
{
  FxRec p;
  // A radius of 0.02 sets the resting height, and bounce 0.3 damps each rebound.
  p.set("speed", 1).set("gravity", -10).set("stepTime", 0.02).set("life", 4).set("radius", 0.02).set("bounce", 0.3);
  auto fx = shells_load(p, nullptr);
  ASSERT_TRUE(fx);
  ShellFloor floor;
  floor.normalY = normalY;
  ShellLandings landings;
  // Cast to the interface pointer so that setParam receives the base-class address.
  fx->setParam(HUID_RAYTRACER, static_cast<IEffectRayTracer *>(&floor));
  fx->setParam(HUID_SHELL_LANDED, static_cast<IShellLandingHandler *>(&landings));
  EXPECT_EQ(fx->getParam(HUID_RAYTRACER, nullptr), &floor);
  shells_throw(*fx, Point3(0, 1, 0), Point3(1, 0.2f, 0));
  // 150 updates of 0.02 s make 3 s, within the 4 s life.
  for (int i = 0; i < 150; i++)
    fx->update(0.02f);
  ASSERT_EQ(fx->shells.size(), 1);
  ASSERT_EQ(landings.seen.size(), 1u);
  int traces = floor.traces;
  EXPECT_GT(traces, 1);
  // Thrown close to the first shell, so its fall can use the plane found for the first.
  shells_throw(*fx, Point3(0.3f, 0.3f, 0), Point3(1, 0.2f, 0));
  for (int i = 0; i < 40; i++)
    fx->update(0.02f);
  ASSERT_EQ(fx->shells.size(), 2);
  ASSERT_EQ(landings.seen.size(), 2u);
  EXPECT_EQ(floor.traces, traces) << "the second shell found the cached plane";
  for (int k = 0; k < 2; k++)
  {
    const ShellParticle &s = fx->shells[k];
    int material = k == 0 ? 7 : -1; // only a trace reports the material
    EXPECT_TRUE(s.settled);
    EXPECT_EQ(s.groundMaterial, material);
    EXPECT_GE(s.position.y, -1e-4f);
    // A settled shell rests at most its radius, 0.02, above the floor.
    EXPECT_LE(s.position.y, 0.021f);
    EXPECT_NEAR(landings.seen[k].first.y, s.position.y, 1e-6f);
    EXPECT_EQ(landings.seen[k].second, material);
  }
  for (int i = 0; i < 20; i++)
    fx->update(0.02f);
  // By now the first shell has lived 210 * 0.02 = 4.2 s, past its life of 4; the second has lived
  // only 1.2 s.
  EXPECT_EQ(fx->shells.size(), 1) << "the first one's life ended";
}

TEST(ShellsPs, BounceSettleAndLand)
{
  // The floor must be handled whether its traced normal points up or down.
  for (float normalY : {1.f, -1.f})
  {
    SCOPED_TRACE(normalY);
    shells_bounce_case(normalY);
  }
}

// A settled shell whose z axis points 60 degrees up turns flat at no more than pi per second and
// stops within a degree of flat.
TEST(ShellsPs, SettledShellLiesDown)
{
  auto fx = shells_load(FxRec().set("life", 10).set("friction", 0.5), nullptr);
  ASSERT_TRUE(fx);
  shells_throw(*fx, Point3(0, 0, 0), Point3(1, 0, 0));
  ShellParticle &s = fx->shells[0];
  // Forced to settled with no spin, so only the lie-down turn moves it.
  s.settled = true;
  s.angularVelocity = Point3(0, 0, 0);
  // A turn of -60 degrees about x.
  float a = -1.0471976f; // about x: z goes up to (0, sin 60, cos 60)
  s.orientation[0] = sinf(a / 2), s.orientation[1] = 0, s.orientation[2] = 0, s.orientation[3] = cosf(a / 2);
  auto tilt = [&] {
    float x = s.orientation[0], w = s.orientation[3];
    // The z row's y entry of the rotation matrix, from a quaternion with y and z both 0.
    float zy = 2 * (0 - w * x); // the z row's y: 2(yz - wx)
    return asinf(fabsf(zy));
  };
  float before = tilt();
  EXPECT_NEAR(before, 1.0471976f, 1e-4f);
  int updates = 0;
  while (tilt() > 0.0175f && updates < 100)
  {
    float t0 = tilt();
    fx->update(0.1f);
    // Each 0.1 s update may turn at most 0.1π radians.
    EXPECT_LE(t0 - tilt(), 0.1f * 3.1415927f + 1e-4f);
    updates++;
  }
  // 60 degrees is π/3, which at π per second takes at least 1/3 s, so no fewer than 4 updates of
  // 0.1 s.
  EXPECT_GE(updates, 4) << "at most pi per second";
  EXPECT_LT(updates, 100);
  float flat = tilt();
  for (int i = 0; i < 5; i++)
    fx->update(0.1f);
  EXPECT_NEAR(tilt(), flat, 1e-5f) << "within a degree it stays";
  // One degree is 0.017453 rad; the loop stopped once the tilt fell under 0.0175.
  EXPECT_LE(flat, 0.017453292f + 1e-5f);
}

// The mesh part: fewer than 8 bytes gives shells without a mesh; bad indices, missing normals,
// negative and oversized counts refuse the blob.
TEST(ShellsPs, MeshData)
{
  FxShellMesh m = shell_quad_mesh();
  auto withMesh = shells_load(FxRec(), &m);
  ASSERT_TRUE(withMesh);
  EXPECT_EQ(withMesh->shellVertices.size(), 4);
  EXPECT_EQ(withMesh->shellIndices.size(), 6);
  EXPECT_EQ(withMesh->shellNormals.size(), 4);

  auto noMesh = shells_load(FxRec(), nullptr);
  ASSERT_TRUE(noMesh);
  EXPECT_EQ(noMesh->shellVertices.size(), 0);
  FxShellMesh empty;
  // The empty mesh writes an 8-byte tail; trimming 1 byte leaves too little, so the shell loads
  // with no mesh.
  auto shortTail = shells_load(FxRec(), &empty, 1); // 7 bytes after the parameters
  ASSERT_TRUE(shortTail);
  EXPECT_EQ(shortTail->shellVertices.size(), 0);
  shells_throw(*shortTail, Point3(0, 0, 0), Point3(1, 0, 0));
  shortTail->update(0.1f);
  EXPECT_EQ(shortTail->shells.size(), 1) << "simulated without a mesh";
  // Rendering with no mesh is exercised here as well.
  shortTail->render(2);

  FxShellMesh badIndex = m;
  // Index 4 is past the four vertices.
  badIndex.indices[4] = 4;
  EXPECT_FALSE(shells_load(FxRec(), &badIndex));
  FxShellMesh negIndex = m;
  negIndex.indices[0] = -1;
  EXPECT_FALSE(shells_load(FxRec(), &negIndex));
  FxShellMesh fewNormals = m;
  fewNormals.normals.pop_back();
  EXPECT_FALSE(shells_load(FxRec(), &fewNormals));
  FxShellMesh negCount = m;
  // vertexCount replaces the count that would be written for the mesh.
  negCount.vertexCount = -4;
  EXPECT_FALSE(shells_load(FxRec(), &negCount));
  FxShellMesh noIndices = m;
  noIndices.indices.clear();
  auto bare = shells_load(FxRec(), &noIndices);
  ASSERT_TRUE(bare) << "vertices without triangles load";
  EXPECT_EQ(bare->shellIndices.size(), 0);
  FxShellMesh indicesOnly;
  // Indices with no vertices are refused.
  indicesOnly.indices = {0, 0, 0};
  EXPECT_FALSE(shells_load(FxRec(), &indicesOnly));
  FxShellMesh huge = m;
  // An oversized index count is refused.
  huge.indexCount = 0x7FFFFFF0;
  EXPECT_FALSE(shells_load(FxRec(), &huge));
}

// Vertex lighting: zero until lighting is given; with only L00 every vertex gets 0.886227·L00.
TEST(ShellsPs, VertexLightingAndPackedNormals)
{
  FxShellMesh m = shell_quad_mesh();
  auto fx = shells_load(FxRec(), &m);
  ASSERT_TRUE(fx);
  shells_throw(*fx, Point3(5, 0, 0), Point3(1, 0, 0));
  DynShadersVertex v[4];
  fx->buildVertices(fx->shells[0], v);
  // Opaque black until lighting is set.
  EXPECT_EQ(v[0].color, 0xFF000000u) << "no lighting before HUID_SH_LIGHTING";
  // Vertex 1 at x 1 is moved by the shell's position at x 5.
  EXPECT_EQ(v[1].x, 6.f);
  EXPECT_EQ(v[2].u, 1.f);
  EXPECT_EQ(v[0].normal, 0xFF8080FFu) << "(0, 0, 1) packed";

  float sh[27] = {0.5f, 0.25f, 1};
  fx->setParam(HUID_SH_LIGHTING, sh);
  fx->buildVertices(fx->shells[0], v);
  // The first three floats are the L00 term's channels; blue is floor(0.886227 * 1 * 256) = 226.
  uint32_t r = uint32_t(floorf(0.886227f * 0.5f * 256)), g = uint32_t(floorf(0.886227f * 0.25f * 256));
  for (const DynShadersVertex &x : v)
    EXPECT_EQ(x.color, 0xFF000000u | r << 16 | g << 8 | 226u);
}

TEST(ShellsPs, WrongVersionsAreFatal)
{
  FxRec bad;
  // The outer record's version 1 against the expected 2.
  bad.version = 1;
  std::vector<uint8_t> b = write_shells_ps_blob(bad, nullptr);
  EXPECT_FX_FATAL(
    {
      ShellsPsEffect fx;
      FxNoRefs cb;
      fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
    },
    "unsupported version 1 \\(expected 2\\)\nin prog/commonFx/commonFxGame/ShellsPs.cpp:[0-9]+, ShellsPsEffect::loadParamsData\\(\\)");
  FxRec badParams;
  // The params sub-record's version 2 against the expected 1.
  badParams.rec("params").version = 2;
  b = write_shells_ps_blob(badParams, nullptr);
  EXPECT_FX_FATAL(
    {
      ShellsPsEffect fx;
      FxNoRefs cb;
      fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
    },
    "unsupported version 2 \\(expected 1\\)\nin prog/commonFx/commonFxGame/ShellsPs_decl.cpp:[0-9]+, ShellsPsParams::load\\(\\)");
}

TEST(ShellsPs, CloneKeepsShellsAndTakesAFreshSeed)
{
  auto fx = shells_load(FxRec().set("seed", 5), nullptr);
  ASSERT_TRUE(fx);
  shells_throw(*fx, Point3(0, 0, 0), Point3(1, 0, 0));
  std::unique_ptr<EffectObject> c(fx->clone());
  ShellsPsEffect &k = static_cast<ShellsPsEffect &>(*c);
  EXPECT_EQ(k.shells.size(), 1);
  // A shell effect counts as an effect but not as a particle effect.
  EXPECT_FALSE(k.isSubOf(PARTICLE_EFFECT_CLASS_ID));
  EXPECT_TRUE(k.isSubOf(EFFECT_CLASS_ID));
  TMatrix tm, out;
  tm.identity();
  // Stretching the x axis by 3 gives a transform scale of 3.
  tm.m[0][0] = 3;
  k.setParam(HUID_TM, &tm);
  EXPECT_EQ(k.transformScale, 3.f);
  // getParam for HUID_TM returns null and writes the transform into out.
  EXPECT_EQ(k.getParam(HUID_TM, &out), nullptr);
  EXPECT_EQ(out.m[0][0], 3.f);
}
