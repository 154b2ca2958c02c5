/*
 * Tests the lens-flare classes on the CPU, without a device. They cover LightLensFlare's distance
 * fade and size, SunLensFlare's source placement, how LevelLensFlare::update lays out the own
 * sprite and elements along the chain through the view centre, and the four-reading brightness
 * mean. ScriptedQuery stands in for a Direct3D occlusion query and answers GetData from a queue.
 * This lets the LensFlareQueryRing fixture check when results are polled, flushed and turned into
 * brightness.
 */
#include "flaresTestUtil.h"
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <math.h>
#include <deque>

namespace
{
void expect_point_near(const Point3 &p, float x, float y, float z)
{
  EXPECT_NEAR(p.x, x, 1e-4f);
  EXPECT_NEAR(p.y, y, 1e-4f);
  EXPECT_NEAR(p.z, z, 1e-4f);
}

// Full brightness up to 10, fading to 0 at 50, visible up to 100; the radius grows from nearRad 1
// towards farRad 3 with distance.
LightLensFlare light_at(float z)
{
  LightLensFlare l;
  l.visibleRange = 100;
  l.maxBrightRange = 10;
  l.minBrightRange = 50;
  l.nearRad = 1;
  l.farRad = 3;
  l.lightRadius = 2;
  l.setSource(Point3(0, 0, z));
  l.brightness = 0.75f;
  return l;
}

TEST(LightLensFlare, FadeAndSizeFollowTheDistance)
{
  look_along_z();
  const struct
  {
    float z;
    bool placed;
    float fade, size, brightness;
  } cases[] = {
    {5, true, 1, 1.1f, 0.75f},   // closer than maxBrightRange
    {10, true, 1, 1.2f, 0.75f},
    {30, true, 0.5f, 1.6f, 0.75f},
    {50, false, 0, 0, 0},        // at minBrightRange: fade 0
    {60, false, 0, 0, 0},        // beyond it: brightness 0 at once
    {150, false, -1, 0, 0},      // beyond visibleRange (fade kept)
  };
  for (const auto &c : cases)
  {
    LightLensFlare l = light_at(c.z);
    // Fade is preset to -1 to show the cases that leave it untouched, such as the light beyond
    // visibleRange.
    l.fade = -1;
    EXPECT_EQ(l.update(current_view), c.placed) << c.z;
    EXPECT_FLOAT_EQ(l.fade, c.fade) << c.z;
    EXPECT_NEAR(l.size, c.size, 1e-6f) << c.z;
    EXPECT_EQ(l.brightness, c.brightness) << c.z;
    // getLightSize returns lightRadius whatever the distance.
    EXPECT_EQ(l.getLightSize(), 2) << c.z;
  }
}

TEST(LightLensFlare, EqualBrightRangesAndEqualRadiiDoNotDivideByZero)
{
  look_along_z();
  LightLensFlare l = light_at(30);
  // Equal ranges give full fade and equal radii give nearRad, with no division by a zero span.
  l.maxBrightRange = l.minBrightRange = 40;
  l.farRad = l.nearRad;
  ASSERT_TRUE(l.update(current_view));
  EXPECT_EQ(l.fade, 1);
  EXPECT_EQ(l.size, 1);
  // A zero visibleRange with the light at the camera still yields nearRad.
  l.visibleRange = 0;
  l.setSource(Point3(0, 0, 0));
  ASSERT_TRUE(l.update(current_view));
  EXPECT_EQ(l.size, 1);
}

TEST(SunLensFlare, SourceFollowsTheCameraAndTheSizeItsViewDepth)
{
  set_current_view(Point3(1, 2, 3), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  SunLensFlare s;
  s.dist = 50;
  s.angle = asinf(0.1f);
  s.setSource(Point3(0, 0, 4)); // normalised
  expect_point_near(s.direction, 0, 0, 1);
  s.setSource(Point3(3, 0, 4));
  expect_point_near(s.direction, 0.6f, 0, 0.8f);
  ASSERT_TRUE(s.update(current_view));
  // The source is the camera position plus direction x dist: (1, 2, 3) + (30, 0, 40).
  expect_point_near(s.source, 1 + 30, 2, 3 + 40);
  EXPECT_NEAR(s.getLightSize(), 4, 1e-4f); // sin(angle) x view depth 40
  EXPECT_EQ(s.getFade(), 1);
  // The view centre point is the camera moved along the view direction by the source's view depth
  // of 40.
  expect_point_near(s.getViewCentrePoint(current_view), 1, 2, 43);
}

TEST(SunLensFlare, ZeroDirectionIsFatal)
{
  EXPECT_EXIT(
    {
      fatal_report_to_stderr();
      SunLensFlare s;
      s.setSource(Point3(0, 0, 0));
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("SunLight dir must be not 0, 0, 0!"));
}

TEST(LevelLensFlare, ElementChainRunsThroughTheViewCentre)
{
  look_along_z();
  LevelLensFlare lf;
  SunLensFlare *s = new SunLensFlare;
  lf.flare = s;
  s->dist = 50;
  s->angle = asinf(0.1f);
  s->setSource(Point3(3, 0, 4));
  s->brightness = 0.5f;
  s->own.rad = 2;
  s->own.color = 0x80FF4020;
  s->own.prepare();
  lf.elements.resize(2);
  for (LensFlareElement &e : lf.elements)
    new (&e) LensFlareElement();
  lf.elements[0].pos = 0.5f;
  lf.elements[0].rad = 1;
  lf.elements[0].color = 0xFFFFFFFF;
  lf.elements[1].pos = 1;
  lf.elements[1].rad = 0.5f;
  lf.elements[1].color = 0x40102030;
  for (LensFlareElement &e : lf.elements)
    e.prepare();
  lf.update(current_view);
  ASSERT_TRUE(lf.placed);

  // Source (30, 0, 40), light size 4; the view centre point (0, 0, 40).
  const FlareVertex *v = s->own.v;
  // Own half size = rad 2 x light size 4 = 8 around the source (30, 0, 40).
  expect_point_near(v[0].pos, 30 - 8, 8, 40);
  expect_point_near(v[1].pos, 30 - 8, -8, 40);
  expect_point_near(v[2].pos, 30 + 8, -8, 40);
  expect_point_near(v[3].pos, 30 + 8, 8, 40);
  // Bytes 0x80, 0xFF, 0x40, 0x20 times 0.5 give 0x40, 0x7F, 0x20, 0x10.
  EXPECT_EQ(v[0].color, 0x407F2010u); // every byte times fade x brightness, rounded down
  // Corner order and UVs run round the quad, unlike the strip order of point-flare quads.
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(v[i].u, uv[i][0]);
    EXPECT_EQ(v[i].v, uv[i][1]);
  }
  // Element 0 at pos 0.5 sits half-way between source x 30 and centre x 0, with half size 1 x 4.
  expect_point_near(lf.elements[0].v[0].pos, 15 - 4, 4, 40);
  expect_point_near(lf.elements[0].v[2].pos, 15 + 4, -4, 40);
  EXPECT_EQ(lf.elements[0].v[3].color, 0x7F7F7F7Fu);
  // Element 1 at pos 1 sits on the centre with half size 0.5 x 4 = 2.
  expect_point_near(lf.elements[1].v[0].pos, -2, 2, 40);
  EXPECT_EQ(lf.elements[1].v[1].color, 0x20081018u);
}

TEST(LensFlare, BrightnessIsTheMeanOfTheLastFourReadings)
{
  SunLensFlare s;
  s.brightness = 1;
  for (float &h : s.history)
    h = 1;
  s.historySum = 4;
  const float readings[] = {0.5f, 0.5f, 0.5f, 0.5f, 0, 1, 0.25f};
  // Each reading replaces the oldest of four: (3 + 0.5) / 4 = 0.875; after four 0.5s, a 0 gives
  // 0.375 and a 1 then gives (0.5 + 0.5 + 0 + 1) / 4 = 0.5.
  const float expected[] = {0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.5f, 0.4375f};
  for (int i = 0; i < 7; i++)
  {
    s.addReading(readings[i]);
    EXPECT_FLOAT_EQ(s.brightness, expected[i]) << i;
  }
}

// An occlusion query answering from a script: each GetData takes the next entry (-1: not ready).
struct ScriptedQuery : IDirect3DQuery9
{
  std::deque<int> answers;
  std::vector<DWORD> getFlags;
  // refs starts at 1 and Release never deletes, since the query is a member of the fixture.
  int begins = 0, ends = 0, refs = 1;

  HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetDevice(IDirect3DDevice9 **) override { return D3DERR_INVALIDCALL; }
  D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
  DWORD GetDataSize() override { return 4; }
  HRESULT Issue(DWORD flags) override
  {
    (flags & D3DISSUE_BEGIN ? begins : ends)++;
    return D3D_OK;
  }
  HRESULT GetData(void *data, DWORD size, DWORD flags) override
  {
    getFlags.push_back(flags);
    // An empty script answers -1, so polling past its end reads as not ready.
    int a = answers.empty() ? -1 : answers.front();
    if (!answers.empty())
      answers.pop_front();
    if (a < 0)
      return S_FALSE;
    // The answer is written only into a buffer of at least four bytes.
    if (size >= 4)
      *(DWORD *)data = DWORD(a);
    return S_OK;
  }
};

class LensFlareQueryRing : public ::testing::Test
{
protected:
  // Sets up a sun with 2 layers x 4 points = 8 test points, a full history of 1s and the scripted
  // query attached.
  void SetUp() override
  {
    look_along_z();
    sun = new SunLensFlare;
    lf.flare = sun;
    sun->dist = 50;
    sun->angle = 0.1f;
    sun->setSource(Point3(0, 0, 1));
    sun->numLayers = 2;
    sun->numPoints = 4;
    sun->testPoints.resize(8);
    sun->lightPower = 1;
    sun->brightness = 1;
    for (float &h : sun->history)
      h = 1;
    sun->historySum = 4;
    lf.query = &query;
  }
  // The query pointer is cleared before lf and query are destroyed.
  void TearDown() override { lf.query = nullptr; }
  void frame()
  {
    lf.update(current_view);
    lf.testVisibility(current_view);
  }

  ScriptedQuery query;
  LevelLensFlare lf;
  SunLensFlare *sun = nullptr;
};

TEST_F(LensFlareQueryRing, ResultsArePolledAndFlushedFromTheThirdFrame)
{
  // Frame 1 issues and polls (-1); frames 2 and 3 poll (-1, the third with FLUSH); frame 4 polls
  // with FLUSH and reads 4 of 8; frame 5 issues again and reads 8 at once.
  query.answers = {-1, -1, -1, 4, 8};
  frame(); // issued, polled: not ready
  EXPECT_EQ(query.begins, 1);
  EXPECT_EQ(lf.frameCounter, 1);
  frame();
  frame(); // third poll flushes
  EXPECT_EQ(query.begins, 1);
  EXPECT_EQ(sun->brightness, 1);
  frame(); // 4 of 8 points visible
  EXPECT_EQ(lf.frameCounter, 0);
  EXPECT_FLOAT_EQ(sun->brightness, 0.875f);
  frame(); // re-issued and read at once
  EXPECT_EQ(query.begins, 2);
  EXPECT_EQ(query.ends, 2);
  // The reading of 8/8 = 1 replaces an old 1, so the mean stays 0.875.
  EXPECT_FLOAT_EQ(sun->brightness, 0.875f);
  const DWORD flags[] = {0, 0, D3DGETDATA_FLUSH, D3DGETDATA_FLUSH, 0};
  ASSERT_EQ(query.getFlags.size(), 5u);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(query.getFlags[i], flags[i]) << i;
}

TEST_F(LensFlareQueryRing, HalfVisibleReachesHalfBrightnessAfterFourReadings)
{
  query.answers = {4, 4, 4, 4};
  const float expected[] = {0.875f, 0.75f, 0.625f, 0.5f};
  for (float e : expected)
  {
    frame();
    EXPECT_FLOAT_EQ(sun->brightness, e);
  }
}

TEST_F(LensFlareQueryRing, LightPowerScalesAndTheFractionIsLimitedToOne)
{
  sun->lightPower = 3;
  query.answers = {1, 8};
  frame();
  // Readings are visible/total x lightPower, so 1/8 x 3 = 0.375; the next 8/8 x 3 = 3 is capped at
  // 1.
  EXPECT_FLOAT_EQ(sun->brightness, 0.75f + 0.375f / 4 * 1); // 1 / 8 x 3 = 0.375
  frame();
  EXPECT_FLOAT_EQ(sun->brightness, (0.375f + 1 + 1 + 1) / 4);
}

TEST_F(LensFlareQueryRing, NoTestPointsMakeTheFlareInvisible)
{
  sun->numLayers = 0;
  query.answers = {0};
  frame();
  // With no test points, brightness is set to 0 and no query is issued.
  EXPECT_EQ(sun->brightness, 0);
  EXPECT_EQ(query.begins, 0);
  sun->numLayers = 2;
  sun->numPoints = 0;
  frame();
  EXPECT_EQ(sun->brightness, 0);
  // Zero points must not give 0/0.
  EXPECT_FALSE(isnan(sun->brightness));
}

TEST_F(LensFlareQueryRing, LightOutOfRangeIsNotTested)
{
  // At 500, beyond visibleRange 100, update does not place the light; the copy replaces the sun
  // made in SetUp.
  LightLensFlare *l = new LightLensFlare(light_at(500));
  delete lf.flare;
  lf.flare = l;
  l->numLayers = 1;
  l->numPoints = 1;
  l->testPoints.resize(1);
  query.answers = {1};
  frame();
  EXPECT_FALSE(lf.placed);
  EXPECT_EQ(l->brightness, 0);
  EXPECT_EQ(query.begins, 0);
}
} // namespace
