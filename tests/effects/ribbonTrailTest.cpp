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

// Samples every segTime between keys, the newest key replaced while it is within one spacing of
// the key before it.
TEST(RibbonTrail, KeysSamplesAndReplacement)
{
  RibbonHolder h(10, 0.9f); // spacing 0.1
  RibbonTrail &r = h.r;
  r.addPoint(ribbon_p(0), ribbon_p(0), ribbon_p(0));
  EXPECT_EQ(r.count, 1);
  r.update(0.35f);
  r.addPoint(ribbon_p(3.5f), ribbon_p(0), ribbon_p(7));
  std::vector<float> t = h.times();
  ASSERT_EQ(t.size(), 5u);
  const float expect[5] = {0.35f, 0.3f, 0.2f, 0.1f, 0};
  for (int i = 0; i < 5; i++)
    EXPECT_NEAR(t[i], expect[i], 1e-6f) << i;
  // the newest key again within one spacing of the key before it: replaced
  r.update(0.05f);
  r.addPoint(ribbon_p(4), ribbon_p(0), ribbon_p(8));
  EXPECT_EQ(r.count, 5);
  EXPECT_EQ(r.at(0).pos.x, 4.f);
  EXPECT_NEAR(r.at(0).time, 0.4f, 1e-6f);
}

// The samples between two keys lie on the curve with control points at 0.333 of the neighbours'
// span (not a third): the curve through 0 and 3.5 with both outer neighbours repeated.
TEST(RibbonTrail, SamplesOnTheCurve)
{
  RibbonHolder h(10, 0.9f);
  RibbonTrail &r = h.r;
  r.addPoint(ribbon_p(0), ribbon_p(0), ribbon_p(0));
  r.update(0.35f);
  r.addPoint(ribbon_p(3.5f), ribbon_p(7), ribbon_p(7));
  for (int i = 1; i < 4; i++)
  {
    const TrailPoint &s = r.at(i);
    float u = s.time / 0.35f;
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
  RibbonHolder h(10, 0.9f);
  RibbonTrail &r = h.r;
  for (int i = 0; i < 6; i++)
  {
    r.addPoint(ribbon_p(float(i)), ribbon_p(0), ribbon_p(0));
    r.update(0.1f);
  }
  ASSERT_EQ(r.count, 6);
  r.update(0.35f); // time 0.95, cut 0.05: the second-oldest (0.1) is after the cut, t=0 stays
  EXPECT_EQ(h.times().back(), 0.f);
  r.update(0.1f); // time 1.05, cut 0.15: t=0.1 is the one kept at or before the cut
  std::vector<float> t = h.times();
  EXPECT_NEAR(t.back(), 0.1f, 1e-6f);
  EXPECT_EQ(r.count, 5);
  r.update(0.5f); // cut 0.65 passes the newest (0.5)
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
