/*
 * Checks camera-controller switching and fly mode, and loading the cameras config with its
 * defaults. For the third-person camera it checks following, inertia, angle limits, the clip
 * search against static-scene walls, rising out of the target's body, a fixed matrix and a fixed
 * target. It also checks the link camera following a node matrix and sphere sweeps against the
 * static scene. The tests share globals: static_ray_tracers, player_input_idle_time,
 * currentCameraController, tpsVertSpeedSamples and camera_tm. The fixture resets them around each
 * test so walls and inputs from one test do not reach the next.
 */
#include "cameraTestUtil.h"
#include <math.h>
#include <stdio.h>
#include <unistd.h>
#include <vector>

using namespace tmops;

namespace
{
// Appends "tag:activate" or "tag:deactivate" to the shared log, so the order of calls across
// controllers can be compared.
class CamRecController : public ICameraController
{
public:
  std::vector<std::string> *log;
  std::string tag;
  CamRecController(std::vector<std::string> *l, std::string t) : log(l), tag(std::move(t)) {}
  const char *getName() override { return "sample"; }
  void activate() override { log->push_back(tag + ":activate"); }
  void deactivate() override { log->push_back(tag + ":deactivate"); }
};

// A snapshot of everything act can change, including the global vertical-speed samples. Two equal
// snapshots mean act did nothing.
std::vector<float> tps_state(const TpsCamera &c)
{
  return {c.pos.x, c.pos.y, c.pos.z, c.dir.x, c.dir.y, c.dir.z, c.lookPoint.x, c.lookPoint.y, c.lookPoint.z, c.hangleVel,
    c.vangleVel, c.hangle, c.vangle, c.dist, tpsVertSpeedSamples.sum, float(tpsVertSpeedSamples.index)};
}

// The player's controller whose turn inputs the third-person camera reads.
class CamPlayerCtrl final : public PlayerController
{
public:
  // Does nothing, so the turn inputs a test writes into input stay as written.
  void update(float, int) override {}
};

class CameraTest : public ::testing::Test
{
protected:
  CamFakeTarget *target = nullptr;
  RefPtr<CamPlayerCtrl> ctrl;
  void SetUp() override
  {
    // Removes walls left by an earlier test. Idle time 0 means the player counts as using the
    // controls.
    clear_static_ray_tracers();
    target = new CamFakeTarget;
    ctrl = new CamPlayerCtrl;
    target->controller = ctrl.get();
    player_input_idle_time = 0.f;
  }
  void TearDown() override
  {
    // The target's controller pointer is detached before the target goes, and ctrl releases the
    // controller afterwards.
    target->controller = nullptr;
    cam_drop_target(target);
    clear_static_ray_tracers();
    currentCameraController = nullptr;
  }
};
} // namespace

TEST_F(CameraTest, ControllerSwitchDeactivatesTheOldAndActivatesTheNew)
{
  std::vector<std::string> log;
  CamRecController a(&log, "a"), b(&log, "b");
  switch_camera_controller(&a);
  // Switching to the controller already current logs nothing more, so "a" activates only once.
  switch_camera_controller(&a);
  switch_camera_controller(&b);
  EXPECT_EQ(currentCameraController, &b);
  EXPECT_EQ(log, (std::vector<std::string>{"a:activate", "a:deactivate", "b:activate"}));

  camera_tm.identity();
  // Fly mode takes its start matrix from camera_tm, so its camera begins at x = 7.
  camera_tm.m[3][0] = 7;
  toggle_fly_mode();
  FlyModeController *fly = get_fly_mode_controller();
  EXPECT_EQ(currentCameraController, fly);
  EXPECT_STREQ(fly->getName(), "flymode");
  EXPECT_EQ(fly->camera->tm.m[3][0], 7.f);
  camera_tm.identity();
  // Toggling back restores b with a fresh activate.
  toggle_fly_mode();
  EXPECT_EQ(currentCameraController, &b);
  EXPECT_EQ(log.back(), "b:activate");
  switch_camera_controller(nullptr);
  EXPECT_EQ(log.back(), "b:deactivate");
}

TEST_F(CameraTest, MissingConfigGivesTheDefaults)
{
  // A missing file gives null blocks. The cameras then use their built-in defaults, checked below.
  CamerasConfig cfg = load_cameras_config("no/such/cameras.blk");
  EXPECT_FALSE(cfg.useTpsCamera);
  EXPECT_EQ(cfg.tps, nullptr);
  EXPECT_EQ(cfg.link, nullptr);
  TpsCamera c(target, cfg.tps);
  // d converts degrees to radians, so ±80° is ±1.396 rad.
  const float d = 0.017453292f;
  EXPECT_FLOAT_EQ(c.max_vangle, 80 * d);
  EXPECT_FLOAT_EQ(c.min_vangle, -80 * d);
  EXPECT_EQ(c.hangle, 0.f);
  EXPECT_FLOAT_EQ(c.fov, 1.3f);
  EXPECT_FLOAT_EQ(c.min_dist, 0.5f);
  EXPECT_FLOAT_EQ(c.max_dist, 2.5f);
  EXPECT_FLOAT_EQ(c.dist, 2.5f);
  EXPECT_FLOAT_EQ(c.move_inertia, 0.75f);
  EXPECT_FLOAT_EQ(c.stop_inertia, 0.2f);
  EXPECT_FLOAT_EQ(c.target_inertia, 5.f);
  EXPECT_FLOAT_EQ(c.sens, 1.f);
  EXPECT_FLOAT_EQ(c.move_back_speed, 0.3f);
  EXPECT_TRUE(c.clip);
  EXPECT_EQ(c.clip_iter, 6);
  EXPECT_FALSE(c.inverse);
  EXPECT_EQ(c.distScale, 1.f);
  LinkCamera l(target, cfg.link);
  EXPECT_EQ(l.axis.x, 1.f);
  EXPECT_EQ(l.up_axis.y, 1.f);
  EXPECT_FLOAT_EQ(l.move_inertia, 0.75f);
  EXPECT_EQ(l.stop_inertia, 0.f);
  EXPECT_FLOAT_EQ(l.fov, 1.3f);
}

TEST_F(CameraTest, ConfigFileIsRead)
{
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string path = std::string(cwd) + "/camTest_cameras.blk";
  const char *fn = path.c_str();
  FILE *f = fopen(fn, "wt");
  ASSERT_NE(f, nullptr);
  // The keys are typed (:b, :r, :i, :p3). hangle is given in degrees, and keys that are left out,
  // such as max_dist, keep their defaults.
  fputs("use_tps_camera:b=yes\nTpsCamera{ hangle:r=90; fov:r=1.0; clip_iter:i=3; offset:p3=0,1.5,0; inverse:b=yes; }\n"
        "link_camera{ ofs:p3=1,2,3; stop_inertia:r=0.5; }\n",
    f);
  fclose(f);
  CamerasConfig cfg = load_cameras_config(fn);
  EXPECT_TRUE(cfg.useTpsCamera);
  TpsCamera c(target, cfg.tps);
  EXPECT_FLOAT_EQ(c.hangle, 90 * 0.017453292f);
  EXPECT_FLOAT_EQ(c.fov, 1.f);
  EXPECT_EQ(c.clip_iter, 3);
  EXPECT_FLOAT_EQ(c.offset.y, 1.5f);
  EXPECT_TRUE(c.inverse);
  EXPECT_FLOAT_EQ(c.max_dist, 2.5f);
  LinkCamera l(target, cfg.link);
  EXPECT_EQ(l.ofs.z, 3.f);
  EXPECT_EQ(l.stop_inertia, 0.5f);
  remove(fn);
}

// The target is at z = 10 and the offset is 1 up. With target_inertia 5 and dt 0.1 the look point
// moves half the way.
TEST_F(CameraTest, TpsActFollowsTheTargetWithInertiaAndOffset)
{
  target->tm.m[3][2] = 10;
  auto b = cam_blk("offset:p3=0,1,0\n");
  TpsCamera c(target, b.get());
  EXPECT_EQ(c.lookPoint.z, 10.f);
  c.act(0.1f);
  // kt = 0.5: lookPoint halfway to the offset point; straight behind along +z at max_dist
  EXPECT_NEAR(c.lookPoint.y, 0.5f, 1e-6f);
  EXPECT_NEAR(c.lookPoint.z, 10.f, 1e-6f);
  EXPECT_NEAR(c.pos.y, 0.5f, 1e-6f);
  // The camera stands max_dist = 2.5 behind the look point along +z, at z = 7.5.
  EXPECT_NEAR(c.pos.z, 7.5f, 1e-5f);
  EXPECT_GT(target->animTmCalls, 0);
  // The third-person camera reads the target's animation matrix and never its node matrix.
  EXPECT_EQ(target->nodeTmCalls, 0);
  TMatrix tm;
  EXPECT_TRUE(c.getCameraTm(tm));
  EXPECT_NEAR(tm.m[0][0], 1.f, 1e-6f); // right = up x (0, 0, 1)
  EXPECT_NEAR(tm.m[1][1], 1.f, 1e-6f);
  EXPECT_NEAR(tm.m[2][2], 1.f, 1e-6f);
  EXPECT_NEAR(tm.m[3][2], 7.5f, 1e-5f);
}

TEST_F(CameraTest, TpsDtZeroChangesNothing)
{
  // Air time, vertical speed, idle time and a turn input are all set, so every input act reads
  // could change the state if the step were taken.
  target->inAir = 1.f;
  target->vel = Point3(0, 5, 0);
  player_input_idle_time = 1.f;
  ctrl->input.turnX = 0.5f;
  TpsCamera c(target, nullptr);
  c.act(0.1f);
  c.act(0.1f);
  std::vector<float> before = tps_state(c);
  EXPECT_NE(tpsVertSpeedSamples.sum, 0.f);
  for (float dt : {0.f, -0.f, 1e-20f, -1e-20f})
  {
    c.act(dt);
    EXPECT_EQ(tps_state(c), before) << dt;
  }
  c.act(1e-19f); // above 2^-64: acts
  EXPECT_NE(tps_state(c), before);
}

// Without input each act multiplies the velocities by stop_inertia 0.2: 1 → 0.2 → 0.04. hangle
// adds each decayed velocity times dt.
TEST_F(CameraTest, TpsVelocitiesDecayByStopInertiaAndTurnWithMoveInertia)
{
  TpsCamera c(target, nullptr);
  c.hangleVel = 1.f;
  c.vangleVel = 0.5f;
  c.act(0.01f);
  EXPECT_NEAR(c.hangleVel, 0.2f, 1e-7f);
  EXPECT_NEAR(c.vangleVel, 0.1f, 1e-7f);
  c.act(0.01f);
  EXPECT_NEAR(c.hangleVel, 0.04f, 1e-7f);
  EXPECT_NEAR(c.vangleVel, 0.02f, 1e-7f);
  EXPECT_NEAR(c.hangle, 0.01f * 0.2f + 0.01f * 0.04f, 1e-7f);

  ctrl->input.turnX = 2.f;
  ctrl->input.turnY = 1.f; // not inverse: negated
  c.act(0.01f);
  // With input, 0.04 · 0.75 + 2 · 0.25 = 0.53. For the pitch the input is negated: 0.02 · 0.75 − 1
  // · 0.25 = −0.235.
  EXPECT_NEAR(c.hangleVel, 0.04f * 0.75f + 2.f * 0.25f, 1e-6f);
  EXPECT_NEAR(c.vangleVel, 0.02f * 0.75f - 0.25f, 1e-6f);
}

TEST_F(CameraTest, TpsAnglesStayInTheirLimitsAndPitchIsClamped)
{
  TpsCamera c(target, nullptr);
  // Negative turnY raises vangle because the input is negated. 40 acts are enough to reach the
  // limit and stay clamped there.
  ctrl->input.turnY = -3.f;
  for (int i = 0; i < 40; i++)
  {
    c.act(0.1f);
    EXPECT_LE(c.vangle, c.max_vangle);
  }
  EXPECT_FLOAT_EQ(c.vangle, c.max_vangle);
  ctrl->input.turnY = 3.f;
  for (int i = 0; i < 60; i++)
  {
    c.act(0.1f);
    EXPECT_GE(c.vangle, c.min_vangle);
  }
  EXPECT_FLOAT_EQ(c.vangle, c.min_vangle);

  struct Case
  {
    float vy, idle, inAir, dirY;
  } cases[] = {
    {1000.f, 1.f, 1.f, sinf(1.3962634f)},
    {-1000.f, 1.f, 1.f, sinf(-1.5533430f)},
    {1000.f, 0.2f, 1.f, 0.f}, // the player is using the controls
    {1000.f, 1.f, 0.05f, 0.f}, // not long enough in the air
  };
  ctrl->input.turnY = 0;
  for (const Case &k : cases)
  {
    TpsCamera t(target, nullptr);
    target->vel = Point3(0, k.vy, 0);
    target->inAir = k.inAir;
    player_input_idle_time = k.idle;
    t.act(0.1f);
    EXPECT_NEAR(t.dir.y, k.dirY, 1e-5f) << k.vy << " " << k.idle << " " << k.inAir;
    EXPECT_EQ(t.vangle, 0.f);
  }
  // a small average moves the pitch by its excess over 0.1
  TpsCamera t(target, nullptr);
  // Here a vertical speed of 6.6 yields a pitch of 0.5 · 0.02 = 0.01 rad.
  target->vel = Point3(0, 11.f * 0.6f, 0);
  target->inAir = 1.f;
  player_input_idle_time = 1.f;
  t.act(0.1f);
  EXPECT_NEAR(t.dir.y, sinf(0.5f * 0.02f), 1e-6f);
}

TEST_F(CameraTest, SetAnglesWrapsAndClamps)
{
  TpsCamera c(target, nullptr);
  struct
  {
    float h, v, eh, ev;
  } cases[] = {{4.f, 0.f, 4.f - 6.2831855f, 0.f}, {-7.f, 0.1f, -7.f + 6.2831855f, 0.1f}, {0.f, 1.5f, 0.f, c.max_vangle},
    {0.f, -1.5f, 0.f, c.min_vangle}, {0.f, 6.f, 0.f, 6.f - 6.2831855f}};
  for (auto &k : cases)
  {
    c.setAngles(k.h, k.v);
    EXPECT_NEAR(c.hangle, k.eh, 1e-6f);
    EXPECT_NEAR(c.vangle, k.ev, 1e-6f);
  }
}

TEST_F(CameraTest, TpsClipFindsTheFreeDistance)
{
  RtDumpDesc d;
  // Places a wall at z = −1.3, so the camera's 2.5 m spot behind the origin is blocked but 1.2 m
  // is free.
  cam_add_wall_z(d, -1.3f, 10.f);
  cam_set_static_scene(d);
  for (int iter : {0, 6})
  {
    auto b = cam_blk("clip_iter:i=" + std::to_string(iter) + "\n");
    TpsCamera c(target, b.get());
    EXPECT_TRUE(c.isBlocked(Point3(0, 0, 0), 2.5f));
    EXPECT_FALSE(c.isBlocked(Point3(0, 0, 0), 1.2f));
    c.act(0.1f);
    // With no search steps the camera falls straight to min_dist. With 6 steps it lands within
    // (2.5 − 0.5)/64 ≈ 0.031 of the wall, never past it.
    if (iter == 0)
      EXPECT_FLOAT_EQ(c.dist, c.min_dist);
    else
    {
      EXPECT_LE(c.dist, 1.3f);
      EXPECT_GE(c.dist, 1.3f - (2.5f - 0.5f) / 64);
      EXPECT_FALSE(c.isBlocked(Point3(0, 0, 0), c.dist));
    }
  }
  // clip off: the wall does not matter
  auto b = cam_blk("clip:b=no\n");
  TpsCamera c(target, b.get());
  c.act(0.1f);
  EXPECT_FLOAT_EQ(c.dist, 2.5f);
}

// With clip_vangle the view tilts down as far as the clip has brought the camera in: pulled in to
// min_dist by a wall close behind the followed point it looks down at about clip_vangle from above
// the point, and it rises back as the distance grows. Without the key the pitch stays the player's.
TEST_F(CameraTest, TpsClipVangleTiltsTheViewAsTheClipBringsItIn)
{
  RtDumpDesc d;
  // A wall 0.4 behind pulls the camera in below 0.6 in both cases, but only clip_vangle (−60°)
  // tilts the view.
  cam_add_wall_z(d, -0.4f, 10.f);
  cam_set_static_scene(d);
  {
    TpsCamera plain(target, nullptr);
    for (int i = 0; i < 5; i++)
      plain.act(0.1f);
    EXPECT_LT(plain.dist, 0.6f);
    EXPECT_EQ(plain.dir.y, 0.f);
  }
  auto b = cam_blk("clip_vangle:r=-60\n");
  TpsCamera c(target, b.get());
  for (int i = 0; i < 5; i++)
    c.act(0.1f);
  const float pitch = asinf(c.dir.y) / 0.017453292f;
  EXPECT_LT(c.dist, 0.6f);
  EXPECT_LT(pitch, -50.f);
  EXPECT_GE(pitch, -60.01f);
  // With the view tilted down, the camera stands higher than the followed point.
  EXPECT_GT(c.pos.y, 0.25f) << "above the followed point";
  EXPECT_FALSE(c.isBlocked(c.lookPoint, c.dist));

  // (the pitch follows the last act's distance: one act late)
  clear_static_ray_tracers();
  float last = c.dir.y;
  for (int i = 0; i < 20; i++)
  {
    c.act(0.1f);
    EXPECT_GE(c.dir.y, last - 0.01f) << "act " << i;
    last = c.dir.y;
  }
  EXPECT_GT(asinf(c.dir.y) / 0.017453292f, -45.f);
}

// A wall beside the way (0.4 m to the side of the followed point, along the view) pulls the camera
// in under the plain test's sphere of half the distance; with clip_radius it keeps its distance,
// and a wall across the way still stops it on its free side.
TEST_F(CameraTest, TpsClipRadiusIgnoresAWallBesideTheWay)
{
  RtDumpDesc d;
  // Places a wall along the view, 0.4 to the side of the followed point. It blocks the plain test
  // but does not block the camera's path with clip_radius 0.2.
  cam_add_wall_x(d, 0.4f, 10.f);
  cam_set_static_scene(d);
  {
    TpsCamera c(target, nullptr);
    c.act(0.1f);
    EXPECT_LT(c.dist, 1.f);
  }
  auto b = cam_blk("clip_radius:r=0.2\n");
  {
    TpsCamera c(target, b.get());
    EXPECT_FLOAT_EQ(c.clip_radius, 0.2f);
    c.act(0.1f);
    EXPECT_FLOAT_EQ(c.dist, 2.5f);
  }
  // Adds a wall across the way at z = −1.3 as well, and clip_radius must still stop the camera on
  // its free side.
  cam_add_wall_z(d, -1.3f, 10.f);
  cam_set_static_scene(d);
  TpsCamera c(target, b.get());
  c.act(0.1f);
  EXPECT_LE(c.dist, 1.3f);
  EXPECT_GE(c.dist, 1.3f - (2.5f - 0.5f) / 64);
  EXPECT_FALSE(c.isBlocked(Point3(0, 0, 0), c.dist));
  EXPECT_TRUE(c.isBlocked(Point3(0, 0, 0), 1.35f));
  // a tiny or a negative radius: an act as quick as ever, the wall across still stops it
  for (const char *odd : {"clip_radius:r=1e-9\n", "clip_radius:r=-1\n"})
  {
    auto o = cam_blk(odd);
    TpsCamera t(target, o.get());
    t.act(0.1f);
    EXPECT_LE(t.dist, 1.3f) << odd;
  }
}

// A wall closer behind the followed point than min_dist: the camera comes in to the wall's face
// (the search goes on below min_dist) rather than stand beyond it, whatever the number of steps
// that finds the face.
TEST_F(CameraTest, TpsWallCloserThanMinDistStopsTheCameraAtItsFace)
{
  RtDumpDesc d;
  // The wall is 0.2 behind, closer than min_dist 0.5, so even min_dist is blocked. The search must
  // continue below min_dist.
  cam_add_wall_z(d, -0.2f, 10.f);
  cam_set_static_scene(d);
  for (int iter : {1, 6, 12})
  {
    auto b = cam_blk("min_dist:r=0.5\nclip_iter:i=" + std::to_string(iter) + "\n");
    TpsCamera c(target, b.get());
    EXPECT_TRUE(c.isBlocked(Point3(0, 0, 0), c.min_dist));
    for (int i = 0; i < 3; i++)
      c.act(0.1f);
    EXPECT_GT(c.pos.z, -0.2f) << iter << " steps: in front of the wall";
    EXPECT_LT(c.dist, 0.2f) << iter;
    EXPECT_FALSE(c.isBlocked(c.lookPoint, c.dist)) << iter;
    if (iter == 12)
    {
      // With 12 steps the camera gets within 0.01 of the wall's face.
      EXPECT_LT(c.pos.z, -0.19f) << "at the face";
    }
  }
}

// Come in so close (a wall right behind her head) that it would stand inside the target's body,
// the camera rises along the wall until it clears the body by BODY_GAP, keeping its look; a ceiling
// above stops the rise. In open space, and with the clip off, the body changes nothing.
TEST_F(CameraTest, TpsRisesOutOfTheTargetsBodyAlongTheWall)
{
  // The body is a capsule from y 0.4 to 1.4 with radius 0.4. The followed point is 1.6 up, and the
  // open case shows the camera at that height after one act.
  target->bodyA = Point3(0, 0.4f, 0), target->bodyB = Point3(0, 1.4f, 0), target->bodyRadius = 0.4f;
  auto b = cam_blk("offset:p3=0,1.6,0\nmin_dist:r=0.3\ntarget_inertia:r=100\n");
  // Returns the distance from p to the capsule's axis segment, minus the radius. The projection is
  // clamped to the segment's ends, and a negative result means p is inside the body.
  auto body_gap = [&](const Point3 &p) {
    const Point3 ab = sub(target->bodyB, target->bodyA), ap = sub(p, target->bodyA);
    float t = dot(ap, ab) / dot(ab, ab);
    t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
    return length(sub(ap, mul(ab, t))) - target->bodyRadius;
  };
  {
    TpsCamera open(target, b.get());
    open.act(0.1f);
    EXPECT_FLOAT_EQ(open.dist, 2.5f);
    EXPECT_FLOAT_EQ(open.pos.y, 1.6f);
  }
  RtDumpDesc d;
  // A camera less than 0.25 behind (0, 1.6, 0) would be inside the body. For example, at z = −0.2
  // it is √(0.2² + 0.2²) ≈ 0.283 from the top end (0, 1.4, 0), which is under the 0.4 radius.
  cam_add_wall_z(d, -0.25f, 10.f);
  cam_set_static_scene(d);
  {
    TpsCamera c(target, b.get());
    for (int i = 0; i < 5; i++)
      c.act(0.1f);
    EXPECT_GT(c.pos.z, -0.25f) << "in front of the wall";
    EXPECT_GT(c.pos.y, 1.6f) << "risen";
    EXPECT_NEAR(body_gap(c.pos), TpsCamera::BODY_GAP, 0.01f);
    EXPECT_FLOAT_EQ(c.dir.z, 1.f) << "the look is kept";
  }
  {
    auto off = cam_blk("offset:p3=0,1.6,0\nmin_dist:r=0.3\ntarget_inertia:r=100\nclip:b=no\n");
    TpsCamera c(target, off.get());
    c.act(0.1f);
    EXPECT_FLOAT_EQ(c.pos.y, 1.6f);
  }
  // a ceiling 0.2 over the followed point
  cam_add_floor(d, 1.8f, 10.f);
  cam_set_static_scene(d);
  TpsCamera c(target, b.get());
  for (int i = 0; i < 5; i++)
    c.act(0.1f);
  EXPECT_GT(c.pos.y, 1.6f);
  EXPECT_LT(c.pos.y, 1.8f) << "below the ceiling";
}

TEST_F(CameraTest, TpsDistanceDropsAtOnceAndGrowsSlowly)
{
  TpsCamera c(target, nullptr);
  c.act(0.1f);
  EXPECT_FLOAT_EQ(c.dist, 2.5f);
  RtDumpDesc d;
  cam_add_wall_z(d, -1.3f, 10.f);
  cam_set_static_scene(d);
  // A new wall cuts the distance within one act, without easing.
  c.act(0.1f);
  float near = c.dist;
  EXPECT_LE(near, 1.3f);
  clear_static_ray_tracers();
  for (int i = 1; i <= 5; i++)
  {
    c.act(0.1f);
    // Once the way is free the distance grows by move_back_speed · dt = 0.3 · 0.1 = 0.03 per act.
    EXPECT_NEAR(c.dist, near + 0.03f * i, 1e-5f);
  }
  // The look point is the origin and the view is along +z, so the camera's z equals −dist.
  EXPECT_NEAR(c.pos.z, -c.dist, 1e-5f);
}

TEST_F(CameraTest, FixedTpsCameraShowsTheGivenMatrixAndDoesNotAct)
{
  TpsCamera c(target, nullptr);
  c.hangleVel = 3.f;
  TMatrix m;
  m.identity();
  set_axis(m, 0, Point3(0, 0, -1));
  set_axis(m, 2, Point3(2, 0, 0)); // not normalised
  set_axis(m, 3, Point3(4, 5, 6));
  c.dist = 1.f;
  // The fixed matrix resets dist to max_dist and stops the turn. dir comes from the normalised z
  // row (2, 0, 0) → (1, 0, 0), and pos from the position row.
  c.setFixedTm(true, m);
  EXPECT_TRUE(c.isFixed());
  EXPECT_EQ(c.dist, c.max_dist);
  EXPECT_EQ(c.hangleVel, 0.f);
  EXPECT_EQ(c.dir.x, 1.f);
  EXPECT_EQ(c.pos.y, 5.f);
  std::vector<float> before = tps_state(c);
  ctrl->input.turnX = 1.f;
  c.act(0.1f);
  EXPECT_EQ(tps_state(c), before);
  TMatrix out;
  EXPECT_TRUE(c.getCameraTm(out));
  // The fixed matrix is returned byte for byte, with its unnormalised z row included.
  EXPECT_EQ(memcmp(&out, &m, sizeof(m)), 0);
  // Unfixing keeps the state as it was. Only the next act moves the camera again.
  c.setFixedTm(false, m);
  EXPECT_EQ(tps_state(c), before);
  c.act(0.1f);
  EXPECT_NE(tps_state(c), before);
}

TEST_F(CameraTest, TpsFixedTargetLooksAtThePoint)
{
  TpsCamera c(target, nullptr);
  // The camera turns until it faces (10, 0, 0) from the target at the origin, standing 2.5 m back
  // on −x.
  c.fixedTarget = true;
  c.fixedTargetPoint = Point3(10, 0, 0);
  c.hangleVel = 1.f;
  for (int i = 0; i < 50; i++)
    c.act(0.2f);
  EXPECT_EQ(c.hangleVel, 0.f);
  EXPECT_NEAR(c.dir.x, 1.f, 1e-3f);
  EXPECT_NEAR(c.pos.x, -2.5f, 1e-2f);
  EXPECT_NEAR(c.vangle, 0.f, 1e-3f);
  // dir = (-sin h, ., cos h) continues from here
  EXPECT_NEAR(-sinf(c.hangle), c.dir.x, 1e-3f);
}

TEST_F(CameraTest, LinkCameraFollowsTheNodeMatrix)
{
  // ofs and axis are given in node space. ofs (0, 1, 0) moves pos 1 up from the node's (1, 2, 3).
  // axis (0, 0, 1) maps through the node's z row to world +x.
  auto b = cam_blk("ofs:p3=0,1,0\naxis:p3=0,0,1\n");
  LinkCamera l(target, b.get());
  set_axis(target->nodeTm, 0, Point3(0, 0, -1));
  set_axis(target->nodeTm, 2, Point3(1, 0, 0));
  set_axis(target->nodeTm, 3, Point3(1, 2, 3));
  // The link camera reads only the node matrix, and its result does not depend on dt.
  l.act(123.f);
  EXPECT_EQ(target->animTmCalls, 0);
  EXPECT_NEAR(l.pos.y, 3.f, 1e-6f);
  EXPECT_NEAR(l.dir.x, 1.f, 1e-6f);
  Point3 p, dd;
  l.getPosDir(p, dd);
  EXPECT_NEAR(p.x, 2.f, 1e-6f);
  TMatrix tm, itm, prod;
  l.getViewTm(itm, tm);
  EXPECT_NEAR(tm.m[0][2], -1.f, 1e-6f);
  EXPECT_NEAR(tm.m[1][1], 1.f, 1e-6f);
  // The view matrix and the camera matrix must be inverses of each other.
  mul_tm(tm, itm, prod);
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(prod.m[r][k], r == k ? 1.f : 0.f, 1e-5f);

  TMatrix f;
  f.identity();
  set_axis(f, 2, Point3(0, 3, 0));
  l.setFixedTm(true, f);
  l.getPosDir(p, dd);
  EXPECT_EQ(p.x, 0.f);
  // In fixed mode, getPosDir returns the position row and the normalised z row: (0, 3, 0) → (0, 1,
  // 0).
  EXPECT_EQ(dd.y, 1.f);
  l.getCameraTm(tm);
  EXPECT_EQ(memcmp(&tm, &f, sizeof(f)), 0);
}

TEST_F(CameraTest, LinkCameraWithUpAlongTheAxisHasZeroSideAxes)
{
  // The up axis is parallel to the view axis, so their cross product is zero and no side axis can
  // be built. The side rows stay exactly zero instead of being normalised.
  auto b = cam_blk("axis:p3=1,0,0\nup_axis:p3=2,0,0\n");
  LinkCamera l(target, b.get());
  l.act(0.f);
  TMatrix tm;
  l.getCameraTm(tm);
  for (int r = 0; r < 2; r++)
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(tm.m[r][k], 0.f);
  EXPECT_EQ(tm.m[2][0], 1.f);
  TMatrix itm;
  l.getViewTm(itm, tm); // singular: no crash
}

TEST_F(CameraTest, SweepSphereAgainstTheStaticScene)
{
  RtDumpDesc d;
  // Places a floor at y = 0 reaching 10 to each side.
  cam_add_floor(d, 0.f, 10.f);
  cam_set_static_scene(d);
  struct
  {
    Point3 c;
    float r;
    Point3 m;
    float t0;
    bool hit;
    float t;
  } cases[] = {
    {Point3(0, 2, 0), 0.5f, Point3(0, -4, 0), 3.4e38f, true, 0.375f},
    {Point3(0, 2, 0), 0.5f, Point3(0, -4, 0), 0.2f, false, 0.2f},     // beyond the limit
    {Point3(0, 0.2f, 0), 0.5f, Point3(0, 0, 0), 3.4e38f, true, -0.3f}, // overlaps at the start
    {Point3(0, 2, 0), 0.5f, Point3(4, 0, 0), 3.4e38f, false, 3.4e38f},
    {Point3(0, 0.6f, 0), 0.5f, Point3(0, 0, 0), 3.4e38f, false, 3.4e38f},
    {Point3(11, 0.2f, 0), 0.5f, Point3(0, 0, 0), 3.4e38f, false, 3.4e38f}, // past the edge
    {Point3(10.3f, 0.2f, 0), 0.5f, Point3(0, 0, 0), 3.4e38f, true, -(0.5f - sqrtf(0.13f))}, // at the edge
  };
  for (auto &k : cases)
  {
    float t = k.t0;
    Point3 n(9, 9, 9);
    EXPECT_EQ(sweep_sphere_static_scene(static_ray_tracers, k.c, k.r, k.m, t, n), k.hit) << k.c.x << " " << k.c.y;
    EXPECT_NEAR(t, k.t, 1e-4f * fabsf(k.t) + 1e-4f);
    if (k.hit && k.c.x == 0)
    {
      EXPECT_NEAR(n.y, 1.f, 1e-5f);
    }
  }
  clear_static_ray_tracers();
  // With no tracers left, a sweep hits nothing.
  float t = 1.f;
  Point3 n;
  EXPECT_FALSE(sweep_sphere_static_scene(static_ray_tracers, Point3(0, 0, 0), 1.f, Point3(0, 0, 0), t, n));
}
