/*
 * Builds baked effect blobs with FxBakedBlob, turns them into bytes with write_baked_fx_blob,
 * loads them through loadParamsData, then steps time and reads each track's pose. A scoped
 * BakedResolver swaps the effect's static shader-name resolver for a local one that numbers names
 * from 100, so a test can check which id each track received; its destructor puts
 * FxInterface::getShaderId back. The cases cover the time window, key interpolation, shader words,
 * camera facing, refusal of malformed or cut blobs, version checks, parameters and cloning.
 */
#include "fxTestUtil.h"
#include <fx/ost_bakedScriptedFx.h>
#include <scene/ost_currentView.h>
#include <math.h>
#include <string>

namespace
{
// Shader names resolve to 100 + their order of first sight; the names seen are kept.
std::vector<std::string> baked_names;
// Looks the name up with a linear search, so a repeated name returns the id of its first sight and
// a new one is appended; for example, "a", "b", "a" resolve to 100, 101, 100.
int baked_resolve(const char *name)
{
  for (size_t i = 0; i < baked_names.size(); i++)
    if (baked_names[i] == name)
      return int(100 + i);
  baked_names.push_back(name);
  return int(100 + baked_names.size() - 1);
}

struct BakedResolver
{
  BakedResolver()
  {
    // baked_names lives at namespace scope and is shared by every test, so it is emptied here to
    // make ids start at 100 in each test.
    baked_names.clear();
    BakedScriptedEffect::resolveShaderId = baked_resolve;
  }
  // Restores the resolver so later tests that use the real shader lookup are not left with the
  // local table.
  ~BakedResolver() { BakedScriptedEffect::resolveShaderId = FxInterface::getShaderId; }
};

// Returns null when loadParamsData refuses the bytes, so callers can assert on the pointer alone;
// FxNoRefs is passed as the load callback.
std::unique_ptr<BakedScriptedEffect> baked_load(const FxBakedBlob &b)
{
  std::vector<uint8_t> data = write_baked_fx_blob(b);
  FxNoRefs cb;
  std::unique_ptr<BakedScriptedEffect> fx(new BakedScriptedEffect);
  if (!fx->loadParamsData((const char *)data.data(), int(data.size()), &cb))
    return nullptr;
  return fx;
}

// Three vertices with indices 0, 1 and last_index; 2 is in range, while 3 equals the vertex count
// and is used to make the loader refuse the mesh.
FxBakedBlob::Mesh baked_triangle(uint32_t last_index)
{
  FxBakedBlob::Mesh m;
  m.verts = {{{0, 0, 0}, 0, {0, 0}}, {{1, 0, 0}, 0, {1, 0}}, {{0, 1, 0}, 0, {0, 1}}};
  m.indices = {0, 1, last_index};
  return m;
}

// update takes a delta, so subtracting the current fx.time moves the effect to the absolute time
// t; the callers pass times in rising order.
void baked_at(BakedScriptedEffect &fx, float t)
{
  fx.update(t - fx.time);
}
} // namespace

// A track from 1 to 2 shows at 2 (inclusive) and not at 0.5 or 2.5.
TEST(BakedScriptedFx, TimeWindow)
{
  BakedResolver r;
  FxBakedBlob b;
  FxBakedBlob::Track t;
  t.startTime = 1;
  t.endTime = 2;
  b.tracks = {t};
  auto fx = baked_load(b);
  ASSERT_TRUE(fx);
  struct Case
  {
    float time;
    bool drawn;
  } cases[] = {{0.5f, false}, {1, true}, {2, true}, {2.5f, false}};
  for (const Case &c : cases)
  {
    baked_at(*fx, c.time);
    BakedPose pose;
    // trackPose reports whether the track is drawn at the current time; the cases show both window
    // ends count.
    EXPECT_EQ(fx->trackPose(fx->tracks[0], pose), c.drawn) << c.time;
  }
}

// No keys: the effect's origin, unrotated, unit scale, white.
TEST(BakedScriptedFx, TrackWithoutKeysRestsAtTheOrigin)
{
  BakedResolver r;
  FxBakedBlob b;
  b.tracks = {FxBakedBlob::Track()};
  auto fx = baked_load(b);
  ASSERT_TRUE(fx);
  TMatrix tm;
  tm.identity();
  // Row 3 holds the translation, so a key-less track is expected to sit at (5, -2, 0), the
  // effect's own offset.
  tm.m[3][0] = 5, tm.m[3][1] = -2;
  fx->setParam(HUID_TM, &tm);
  baked_at(*fx, 0.5f);
  BakedPose pose;
  ASSERT_TRUE(fx->trackPose(fx->tracks[0], pose));
  EXPECT_EQ(pose.pos.x, 5.f);
  EXPECT_EQ(pose.pos.y, -2.f);
  EXPECT_EQ(pose.pos.z, 0.f);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++)
      EXPECT_FLOAT_EQ(pose.axis[i][k], i == k ? 1.f : 0.f) << i << k;
  EXPECT_EQ(pose.color, 0xFFFFFFFFu);
}

TEST(BakedScriptedFx, KeyChannels)
{
  BakedResolver r;
  FxBakedBlob b;
  FxBakedBlob::Track t;
  t.endTime = 4;
  // Position keys read as x, y, z, time: at 0.5 the track is halfway from (0,0,0) to (2,4,0),
  // giving (1,2,0). Scale keys run 1 to 3 in x over times 0 to 2, so x scale is 1.5 at 0.5 and 2
  // at 1.
  t.pos = {{0, 0, 0, 0}, {2, 4, 0, 1}, {2, 4, 6, 3}};
  t.scale = {{1, 1, 1, 0}, {3, 1, 1, 2}};
  // Colour goes from 0 to all ones over one second; at 0.5 each channel is 127.5, which the
  // expected value 0x80 shows rounding to 128.
  t.color = {{0x00000000u, 0}, {0xFFFFFFFFu, 1}};
  float h = sqrtf(0.5f);
  t.rot = {{0, 0, 0, 1, 0}, {0, 0, h, h, 1}}; // a quarter turn about z
  b.tracks = {t};
  auto fx = baked_load(b);
  ASSERT_TRUE(fx);
  struct Case
  {
    float time;
    float x, y, z, sx;
    uint32_t color;
  } cases[] = {
    {0.5f, 1, 2, 0, 1.5f, 0x80808080u}, // 127.5 rounds to even
    {1, 2, 4, 0, 2, 0xFFFFFFFFu},
    {2, 2, 4, 3, 3, 0xFFFFFFFFu},
    {3.5f, 2, 4, 6, 3, 0xFFFFFFFFu}, // the last key holds
  };
  for (const Case &c : cases)
  {
    baked_at(*fx, c.time);
    BakedPose pose;
    ASSERT_TRUE(fx->trackPose(fx->tracks[0], pose));
    EXPECT_NEAR(pose.pos.x, c.x, 1e-5f) << c.time;
    EXPECT_NEAR(pose.pos.y, c.y, 1e-5f) << c.time;
    EXPECT_NEAR(pose.pos.z, c.z, 1e-5f) << c.time;
    EXPECT_EQ(pose.color, c.color) << c.time;
    // Before time 1 the rotation is still between keys, so the axis check only runs once the
    // quarter turn is complete.
    if (c.time >= 1)
    {
      // x axis turned onto y, scaled by sx
      EXPECT_NEAR(pose.axis[0].x, 0, 1e-5f);
      // At time 1 the x scale is 2, so the turned x axis is expected as (0, 2); from time 2 on it
      // is 3.
      EXPECT_NEAR(pose.axis[0].y, c.sx, 1e-5f) << c.time;
    }
  }
}

TEST(BakedScriptedFx, ShaderWordPicksBuiltInOrNamedShaders)
{
  BakedResolver r;
  FxBakedBlob b;
  b.shaders = {"first_fx", "second_fx"};
  FxBakedBlob::Track t;
  // Words 4 and 5 name the first and second entries of b.shaders, 2 is kept as a plain id, 0x100
  // is a flag bit above the low byte, and 9 falls past the two names.
  int words[] = {2, 4, 5, 5 | 0x100, 9};
  for (int w : words)
  {
    t.shader = w;
    b.tracks.push_back(t);
  }
  auto fx = baked_load(b);
  ASSERT_TRUE(fx);
  // Both names are resolved once, in list order, which is why they map to 100 and 101.
  ASSERT_EQ(baked_names, (std::vector<std::string>{"first_fx", "second_fx"}));
  EXPECT_EQ(fx->tracks[0].shaderId, 2);
  EXPECT_EQ(fx->tracks[1].shaderId, 100);
  EXPECT_EQ(fx->tracks[2].shaderId, 101) << "low byte 5: the second name";
  EXPECT_EQ(fx->tracks[3].shaderId, 101);
  // The flag bits stay in the track's shader word while the low byte alone picks the shader.
  EXPECT_EQ(fx->tracks[3].shader & 0x300, 0x100);
  EXPECT_EQ(fx->tracks[4].shaderId, -1) << "past the list: the current shader stays";
}

// Camera facing: the local axes read in camera space.
TEST(BakedScriptedFx, FacingModes)
{
  BakedResolver r;
  FxBakedBlob b;
  FxBakedBlob::Track t;
  t.shader = 0x100;
  t.pos = {{0, 0, 5, 0}};
  b.tracks = {t};
  t.shader = 0x200;
  b.tracks.push_back(t);
  auto fx = baked_load(b);
  ASSERT_TRUE(fx);
  // With this view the expectations read the camera's right as -z and its forward as +x; track 0
  // uses facing bit 0x100 and track 1 uses 0x200.
  set_current_view(Point3(0, 0, 0), Point3(0, 0, -1), Point3(0, 1, 0), Point3(1, 0, 0));
  BakedPose pose;
  ASSERT_TRUE(fx->trackPose(fx->tracks[0], pose));
  EXPECT_NEAR(pose.axis[0].z, -1, 1e-6f) << "local x along the camera's right";
  EXPECT_NEAR(pose.axis[2].x, 1, 1e-6f) << "local z along the camera's forward";
  EXPECT_EQ(pose.pos.z, 5.f);
  // Mode 0x200 keeps the local y axis and turns only the first axis across the view direction, so
  // its x part has size 1 and its z part is 0.
  ASSERT_TRUE(fx->trackPose(fx->tracks[1], pose));
  EXPECT_NEAR(pose.axis[1].y, 1, 1e-6f) << "the second axis stays";
  EXPECT_NEAR(fabsf(pose.axis[0].x), 1, 1e-6f) << "the first is across the view direction";
  EXPECT_NEAR(pose.axis[0].z, 0, 1e-6f);
}

// Broken data: indices at or past the vertex count, negative or oversized counts and cut blobs
// give no effect; a track naming a mesh outside the list loads (and is skipped when drawn).
TEST(BakedScriptedFx, BrokenDataIsRefused)
{
  BakedResolver r;
  FxBakedBlob good;
  good.meshes = {baked_triangle(2)};
  FxBakedBlob::Track t;
  t.mesh = 0;
  good.tracks = {t};
  ASSERT_TRUE(baked_load(good));
  FxBakedBlob badIndex = good;
  // Index 3 equals the triangle's vertex count, so the whole blob is refused, not just the mesh.
  badIndex.meshes = {baked_triangle(3)};
  EXPECT_FALSE(baked_load(badIndex));
  FxBakedBlob farMesh = good;
  // A mesh index past the list still loads; only the indices inside a mesh are range-checked at
  // load.
  farMesh.tracks[0].mesh = 7;
  EXPECT_TRUE(baked_load(farMesh));
  std::vector<uint8_t> data = write_baked_fx_blob(good);
  // Tries prefixes of 4, 9, 14 and so on bytes; every one must fail instead of reading past the
  // given size.
  for (size_t cut = 4; cut < data.size(); cut += 5)
  {
    BakedScriptedEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)data.data(), int(cut), &cb)) << cut;
  }
  FxBakedBlob manyKeys = good;
  manyKeys.tracks[0].pos = {{0, 0, 0, 0}};
  std::vector<uint8_t> d = write_baked_fx_blob(manyKeys);
  // the position key count (after shader, mesh, four textures and two times) made huge
  size_t at = d.size() - 16 - 16;
  // 0x40000000 keys would need far more bytes than the blob holds, so the count alone must make
  // the load fail.
  int32_t huge = 0x40000000;
  memcpy(&d[at], &huge, 4);
  BakedScriptedEffect fx;
  FxNoRefs cb;
  EXPECT_FALSE(fx.loadParamsData((const char *)d.data(), int(d.size()), &cb));
}

TEST(BakedScriptedFx, WrongVersionsAreFatal)
{
  BakedResolver r;
  struct Case
  {
    // A pointer to member picks which version field to spoil; each case writes one unsupported
    // value and expects a fatal error naming that value and loadParamsData.
    int FxBakedBlob::*field;
    int value;
  } cases[] = {{&FxBakedBlob::version, 1}, {&FxBakedBlob::shaderListVersion, 2},
    {&FxBakedBlob::meshListVersion, 0}, {&FxBakedBlob::trackListVersion, 1}};
  for (const Case &c : cases)
  {
    FxBakedBlob b;
    b.*c.field = c.value;
    std::vector<uint8_t> d = write_baked_fx_blob(b);
    EXPECT_FX_FATAL(
      {
        BakedScriptedEffect fx;
        FxNoRefs cb;
        fx.loadParamsData((const char *)d.data(), int(d.size()), &cb);
      },
      "unsupported version " + std::to_string(c.value) + " \\(expected [0-9]\\)\nin " +
        "prog/commonFx/commonFxGame/BakedScriptedFx.cpp:[0-9]+, BakedScriptedEffect::loadParamsData\\(\\)");
  }
}

TEST(BakedScriptedFx, ParamsAndClone)
{
  BakedResolver r;
  FxBakedBlob b;
  b.tracks = {FxBakedBlob::Track()};
  auto fx = baked_load(b);
  ASSERT_TRUE(fx);
  float c[3] = {0.5f, 0.25f, 2}, out[3] = {};
  fx->setParam(HUID_COLOR_MULT, c);
  // getParam hands back the output pointer when it fills it, and null for a null output or an id
  // the effect does not answer, such as HUID_SEED.
  EXPECT_EQ(fx->getParam(HUID_COLOR_MULT, out), out);
  EXPECT_EQ(out[2], 2.f);
  EXPECT_EQ(fx->getParam(HUID_COLOR_MULT, nullptr), nullptr);
  EXPECT_EQ(fx->getParam(HUID_SEED, out), nullptr);
  fx->update(0.25f);
  // The clone is expected to carry over the elapsed time, the tracks and the colour multiplier.
  std::unique_ptr<EffectObject> copy(fx->clone());
  BakedScriptedEffect &k = static_cast<BakedScriptedEffect &>(*copy);
  EXPECT_EQ(k.time, 0.25f);
  EXPECT_EQ(k.tracks.size(), 1);
  EXPECT_EQ(k.colorMult[1], 0.25f);
}
