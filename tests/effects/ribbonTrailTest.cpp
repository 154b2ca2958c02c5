#include <fx/ost_ribbonTrail.h>
#include <gtest/gtest.h>
#include <math.h>
#include <vector>

namespace
{
struct RibbonHolder
{
  RibbonTrail r;
  RibbonHolder(int segs, float len)
  {
    r.init();
    r.resize(segs, len);
  }
  ~RibbonHolder() { r.clear(); }
  std::vector<float> times() const
  {
    std::vector<float> t;
    for (int i = 0; i < r.count; i++)
      t.push_back(r.at(i).time);
    return t;
  }
};

Point3 ribbon_p(float x) { return Point3(x, 0, 0); }
} // namespace

TEST(RibbonTrail, InitAndResize)
{
  RibbonTrail r;
  r.init();
  EXPECT_EQ(r.points, nullptr);
  EXPECT_EQ(r.capacity, 0);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.segTime, 1.f);
  EXPECT_EQ(r.timeLength, 1.f);
  r.addPoint(ribbon_p(1), ribbon_p(0), ribbon_p(0)); // no ring: nothing
  EXPECT_EQ(r.count, 0);
  r.resize(1, 0.5f); // raised to 2 segments
  EXPECT_EQ(r.capacity, 3);
  EXPECT_FLOAT_EQ(r.segTime, 0.5f);
  r.resize(11, 1.f);
  EXPECT_EQ(r.capacity, 12);
  EXPECT_FLOAT_EQ(r.segTime, 0.1f);
  r.clear();
  EXPECT_EQ(r.points, nullptr);
  EXPECT_EQ(r.capacity, 0);
}

// Samples every segTime between keys (spacing 1/8: exact in binary).
TEST(RibbonTrail, SamplesBetweenKeys)
{
  RibbonHolder h(9, 1.f);
  RibbonTrail &r = h.r;
  r.addPoint(ribbon_p(0), ribbon_p(0), ribbon_p(0));
  EXPECT_EQ(r.count, 1);
  r.update(0.4375f);
  r.addPoint(ribbon_p(3.5f), ribbon_p(0), ribbon_p(7));
  EXPECT_EQ(h.times(), (std::vector<float>{0.4375f, 0.375f, 0.25f, 0.125f, 0}));
}

// A key within one spacing of the key before the newest replaces the newest.
TEST(RibbonTrail, CloseKeysReplaceTheNewest)
{
  RibbonHolder h(9, 1.f);
  RibbonTrail &r = h.r;
  r.addPoint(ribbon_p(0), ribbon_p(0), ribbon_p(0));
  r.update(0.0625f);
  r.addPoint(ribbon_p(1), ribbon_p(0), ribbon_p(0));
  EXPECT_EQ(r.count, 2) << "the second point always stays";
  r.update(0.03125f);
  r.addPoint(ribbon_p(2), ribbon_p(0), ribbon_p(0));
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.at(0).pos.x, 2.f);
  EXPECT_EQ(r.at(0).time, 0.09375f);
  r.update(0.0625f); // 0.15625 from the key before: a new key, no sample between
  r.addPoint(ribbon_p(3), ribbon_p(0), ribbon_p(0));
  EXPECT_EQ(h.times(), (std::vector<float>{0.15625f, 0.09375f, 0}));
}

// The samples between two keys lie on the curve with control points at 0.333 of the neighbours'
// span (not a third): the curve through 0 and 3.5 with both outer neighbours repeated.
TEST(RibbonTrail, SamplesOnTheCurve)
{
  RibbonHolder h(9, 1.f);
  RibbonTrail &r = h.r;
  r.addPoint(ribbon_p(0), ribbon_p(0), ribbon_p(0));
  r.update(0.4375f);
  r.addPoint(ribbon_p(3.5f), ribbon_p(7), ribbon_p(7));
  for (int i = 1; i < 4; i++)
  {
    const TrailPoint &s = r.at(i);
    float u = s.time / 0.4375f;
    float c1 = 3.5f * 0.333f, c2 = 3.5f - 3.5f * 0.333f;
    float x = 3 * c1 * u + 3 * (c2 - 2 * c1) * u * u + (3.5f + 3 * (c1 - c2)) * u * u * u;
    EXPECT_NEAR(s.pos.x, x, 1e-5f) << i;
    EXPECT_NEAR(s.vec1.x, 2 * x, 1e-5f) << i;
    EXPECT_NEAR(s.vec2.x, 7 * u, 1e-5f) << "the second vector is linear";
  }
  EXPECT_NEAR(r.at(3).pos.x, 0.99969f, 2e-5f);
}

// Ageing keeps the points younger than the cut and one at or before it; a newest point at or
// before the cut empties the trail and restarts its clock.
TEST(RibbonTrail, AgeingDropsOldPoints)
{
  RibbonHolder h(9, 1.f);
  RibbonTrail &r = h.r;
  for (int i = 0; i < 6; i++)
  {
    r.addPoint(ribbon_p(float(i)), ribbon_p(0), ribbon_p(0));
    r.update(0.125f);
  }
  ASSERT_EQ(h.times(), (std::vector<float>{0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0}));
  r.update(0.3125f); // cut 0.0625: the second-oldest is after it, t=0 stays
  EXPECT_EQ(r.count, 6);
  r.update(0.125f); // cut 0.1875: t=0.125 is the one kept at or before the cut
  EXPECT_EQ(h.times(), (std::vector<float>{0.625f, 0.5f, 0.375f, 0.25f, 0.125f}));
  r.update(0.5f); // cut 0.6875 passes the newest
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.time, 0.f);
  EXPECT_EQ(r.head, 0);
}

TEST(RibbonTrail, ClockRebasedPastOneThousand)
{
  RibbonHolder h(4, 3.f);
  RibbonTrail &r = h.r;
  for (int i = 0; i < 1002; i++)
  {
    r.addPoint(ribbon_p(float(i)), ribbon_p(0), ribbon_p(0));
    r.update(1.f);
  }
  EXPECT_LT(r.time, 1000.f);
  EXPECT_NEAR(r.time, 2.f, 1e-3f);
  for (int i = 0; i < r.count; i++)
    EXPECT_LE(r.at(i).time, r.time);
}

// A spacing far below what the clock's float can step near 1000 s (the clock set there directly)
// must not hang: only the ring's worth of samples is taken.
TEST(RibbonTrail, TinySpacingLateInTheClockDoesNotHang)
{
  RibbonHolder h(3, 2e-5f); // spacing 1e-5, under half a float step at 999.5
  RibbonTrail &r = h.r;
  r.time = 999.5f;
  r.addPoint(ribbon_p(0), ribbon_p(0), ribbon_p(0));
  r.addPoint(ribbon_p(1), ribbon_p(0), ribbon_p(0));
  ASSERT_EQ(r.count, 2);
  r.time = 999.6f;
  r.addPoint(ribbon_p(2), ribbon_p(0), ribbon_p(0));
  EXPECT_EQ(r.count, r.capacity);
  EXPECT_EQ(r.at(0).pos.x, 2.f);
  EXPECT_EQ(r.at(0).time, 999.6f);
}

TEST(RibbonTrail, CopyIsIndependent)
{
  RibbonHolder h(4, 1.f);
  h.r.addPoint(ribbon_p(1), ribbon_p(0), ribbon_p(0));
  RibbonTrail c;
  c.init();
  c.copyFrom(h.r);
  ASSERT_NE(c.points, h.r.points);
  c.at(0).pos.x = 5;
  EXPECT_EQ(h.r.at(0).pos.x, 1.f);
  c.clear();
}
