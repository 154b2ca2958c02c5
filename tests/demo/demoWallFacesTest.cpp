// Her body against the demo level's walls: her capsule (0.4 m) driven into every side of every
// static box she can reach, coming from the box's far side, walking and backing, at a walk and a
// run, straight in and slanting along the face, never comes nearer to the face than her radius
// less 2 cm, and slides along it when pushed aslant.
#include "gameWorld/walkerActTestUtil.h"
#include <demoWriter.h>
#include <testLevelWriter.h>
#include <physics/ost_physMath.h>

using namespace physvec;

namespace
{
constexpr float HER_RADIUS = 0.4f, NEAREST = 0.38f, STEP = 0.01f;

// Her clip capsule as the demo's heroine has it; the rest as the walker tests' own.
const char *const HER_DESC = "walker{ clip{ rad:r=0.4; rad_damage:r=0.4; capsuleHeightSit:r=0.5; }\n"
                             "  nodes{ clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; footL:t=\"footL\";"
                             " footR:t=\"footR\"; }\n}\n";

// One side of a box: the face's plane lies across `axis` (0: x, 2: z) at `at`, facing `sign`.
struct BoxSide
{
  int box, axis;
  float sign, at;
  Point3 normal() const { return axis == 0 ? Point3(sign, 0, 0) : Point3(0, 0, sign); }
  Point3 along() const { return axis == 0 ? Point3(0, 0, 1) : Point3(1, 0, 0); }
  const char *name() const { return axis == 0 ? (sign > 0 ? "east" : "west") : (sign > 0 ? "north" : "south"); }
};

float rect_dist(const TestLevelBox &b, float x, float z)
{
  float dx = fmaxf(fabsf(x - b.center[0]) - b.size[0] / 2, 0.f), dz = fmaxf(fabsf(z - b.center[2]) - b.size[2] / 2, 0.f);
  return sqrtf(dx * dx + dz * dz);
}

// A place from which she can walk 1 m straight at the face with no other box within her radius
// of her way and the floor under her: before the face's middle first, then half metres off it.
bool approach(const TestLevelSpec &s, const BoxSide &side, Point3 &start)
{
  const TestLevelBox &b = s.boxes[size_t(side.box)];
  const int t = 2 - side.axis;
  for (float off : {0.f, 0.5f, -0.5f, 1.f, -1.f, 2.f, -2.f, 3.f, -3.f})
  {
    if (fabsf(off) > b.size[t] / 2 - 0.05f && off != 0)
      continue;
    bool clear = true;
    for (float d = HER_RADIUS; d <= HER_RADIUS + 1.05f && clear; d += 0.1f)
    {
      float p[3] = {0, 0, 0};
      p[side.axis] = side.at + side.sign * d;
      p[t] = b.center[t] + off;
      clear = p[0] > s.floorMin[0] + HER_RADIUS && p[0] < s.floorMax[0] - HER_RADIUS && p[2] > s.floorMin[1] + HER_RADIUS &&
              p[2] < s.floorMax[1] - HER_RADIUS;
      for (size_t i = 0; i < s.boxes.size() && clear; i++)
        clear = int(i) == side.box || rect_dist(s.boxes[i], p[0], p[2]) > HER_RADIUS + 0.05f;
      start = Point3(p[0], 0, p[2]);
    }
    if (clear)
      return true;
  }
  return false;
}

class DemoWalls : public WalkerLevelTest
{
protected:
  const TestLevelSpec spec = demo_level_spec();
  RtDumpDesc levelCollision() override { return test_level_collision(spec); }
};
} // namespace

TEST_F(DemoWalls, HerCapsuleStopsAtItsRadiusFromEveryFace)
{
  std::vector<BoxSide> sides;
  for (size_t i = 0; i < spec.boxes.size(); i++)
    for (int axis : {0, 2})
      for (float sign : {-1.f, 1.f})
        sides.push_back({int(i), axis, sign, spec.boxes[i].center[axis] + sign * spec.boxes[i].size[axis] / 2});
  struct
  {
    const char *how;
    float speed, slant; // slant: the share of the speed along the face
    bool backing;
  } moves[] = {
    {"walking", 1.5f, 0, false},
    {"backing", 1.5f, 0, true},
    {"walking aslant", 1.5f, 0.7f, false},
    {"backing, strafing", 1.5f, 0.7f, true},
    {"running", 4.f, 0, false},
    {"running backwards", 4.f, 0, true},
    {"running aslant", 4.f, 0.7f, false},
  };
  // one body for the whole table, put before each face as a quick load puts her
  Walker *w = spawn(Point3(0, 0, 21), HER_DESC);
  w->physBody->body()->sweepTest = 1; // as the player's body has it
  int tried = 0;
  for (const BoxSide &side : sides)
  {
    Point3 start;
    if (!approach(spec, side, start))
      continue;
    tried++;
    const TestLevelBox &b = spec.boxes[size_t(side.box)];
    for (const auto &m : moves)
    {
      SCOPED_TRACE(testing::Message() << "box " << side.box << " at (" << b.center[0] << ", " << b.center[2] << "), its "
                                      << side.name() << " face, " << m.how << " from (" << start.x << ", " << start.z << ")");
      // she comes from the box's far side (a quick load, or a walk round it), then meets the face
      Point3 before = start;
      (side.axis == 0 ? before.x : before.z) = 2 * b.center[side.axis] - (side.axis == 0 ? start.x : start.z);
      run("::t_ctrl.vel = Point3(0, 0, 0)");
      w->motionFacet.teleportTo(before);
      cycle(STEP);
      w->motionFacet.teleportTo(start);
      const int t = 2 - side.axis;
      const float mid = b.center[t], half = b.size[t] / 2;
      const Point3 n = side.normal(), along = side.along() * (dot(start, side.along()) > mid ? -1.f : 1.f);
      const Point3 v = (-n * sqrtf(1 - m.slant * m.slant) + along * m.slant) * m.speed;
      w->charState.lookDir = w->charState.dir = m.backing ? n : -n;
      char cmd[96];
      snprintf(cmd, sizeof(cmd), "::t_ctrl.vel = Point3(%g, 0, %g)", v.x, v.z);
      run(cmd);
      float nearest = 1e9f, slid = 0;
      for (int f = 0; f < int((1.f / m.speed + 0.5f) / STEP); f++)
      {
        cycle(STEP);
        const Point3 p = w->charState.origin;
        // in front of the face the box's nearest point lies on it
        if (fabsf(dot(p, side.along()) - mid) <= half)
          nearest = fminf(nearest, ((side.axis == 0 ? p.x : p.z) - side.at) * side.sign);
        slid = dot(p - start, along);
      }
      EXPECT_GE(nearest, NEAREST);
      if (m.slant > 0)
        EXPECT_GT(slid, 0.3f) << "she slides along the face";
    }
  }
  EXPECT_GE(tried, 100) << "faces she can reach";
}

