/*
 * Drives the script-bound cutscene controller from the test script VM and checks its native side.
 * Starting hands the current camera controller over to a cutscene camera, and stopping or dropping
 * the script object hands it back. Each test creates t_c from script, calls its methods with run,
 * and reads results through script getters or directly from the native object that cs() finds. The
 * other tests cover key handling and the break and update hooks, direction, position and fov
 * blending, camera filters, spline moves and an animated camera track. SetUp makes a recording
 * player controller current, so its log shows when the cutscene takes and returns control.
 */
#include "worldScriptTestUtil.h"
#include <gameWorld/ost_cameraFilters.h>
#include <gameWorld/ost_cutscene.h>
#include <animWriter.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

namespace
{
// Recording player camera: getCameraTm always succeeds with tm, getFov gives fov, and activate and
// deactivate append to log so a test can check the order of the hand-over.
class CsRecController : public ICameraController
{
public:
  TMatrix tm;
  float fov = 1.3f;
  std::vector<std::string> log;
  // The comma operator copies tm into m and then yields true.
  bool getCameraTm(TMatrix &m) override { return m = tm, true; }
  void getFov(float &f) override { f = fov; }
  const char *getName() override { return "sample"; }
  void activate() override { log.push_back("activate"); }
  void deactivate() override { log.push_back("deactivate"); }
};

class CutsceneTest : public WorldScriptTest
{
protected:
  CsRecController player;
  // The player sits at (1, 2, 3) with fov 0.9; the tests read these back as the cutscene's
  // starting position and fov, e.g. the z of 3 after nativeStart.
  void SetUp() override
  {
    WorldScriptTest::SetUp();
    bind_cutscene_controller();
    player.tm.identity();
    set_axis(player.tm, 3, Point3(1, 2, 3));
    player.fov = 0.9f;
    currentCameraController = &player;
  }
  // currentCameraController is cleared only after the script world is torn down, so a cutscene
  // still alive at that point can still hand the view back to the player.
  void TearDown() override
  {
    WorldScriptTest::TearDown();
    currentCameraController = nullptr;
  }
  // Evaluates e three times, once with each of ".x", ".y" and ".z" appended, so an expression that
  // builds a new object is run three times.
  static Point3 p3(const std::string &e) { return Point3(f(e + ".x"), f(e + ".y"), f(e + ".z")); }
  // Looks up the native object behind the script global, "t_c" by default.
  static NativeCutsceneController *cs(const char *name = "t_c") { return native<NativeCutsceneController>(name); }
};
} // namespace

TEST_F(CutsceneTest, StartAndStopHandTheViewOverAndBack)
{
  run("t_c <- NativeCutsceneController()");
  NativeCutsceneController *c = cs();
  ASSERT_NE(c, nullptr);
  // Before nativeStart there is no cutscene camera, so the fov set is dropped and nativeGetCurFov
  // still answers 1.3.
  run("t_c.nativeSetCameraFov(2.0)"); // no camera yet: nothing
  EXPECT_FLOAT_EQ(f("t_c.nativeGetCurFov()"), 1.3f);
  run("t_c.nativeStart()");
  ASSERT_TRUE(c->camera);
  EXPECT_EQ(currentCameraController, c->camera.get());
  EXPECT_EQ(player.log, (std::vector<std::string>{"deactivate"}));
  // A camera that has never seen a key starts with the largest finite float as its time since the
  // last key.
  EXPECT_EQ(c->camera->timeSinceKey, 3.4028235e38f);
  Point3 p = p3("t_c.nativeGetCurPos()");
  EXPECT_EQ(p.z, 3.f);
  // After start the script getter reports the player's fov of 0.9, while the camera's own fov
  // field still holds 1.3.
  EXPECT_FLOAT_EQ(f("t_c.nativeGetCurFov()"), 0.9f);
  EXPECT_FLOAT_EQ(c->camera->fov, 1.3f);
  // a second start keeps the saved controller
  run("t_c.nativeStart()");
  // Starting again does not overwrite savedController with the cutscene's own camera, so
  // nativeStop can still give the view back to the player.
  EXPECT_EQ(c->savedController, &player);
  run("t_c.nativeStop()");
  EXPECT_EQ(currentCameraController, &player);
  EXPECT_EQ(player.log, (std::vector<std::string>{"deactivate", "activate"}));
}

TEST_F(CutsceneTest, ReleasingTheObjectGivesTheViewBack)
{
  run("t_c <- NativeCutsceneController(); t_c.nativeStart()");
  EXPECT_STREQ(currentCameraController->getName(), "cutscene");
  // Releasing the last script reference to the controller restores the player camera without any
  // call to nativeStop.
  run("t_c = null");
  EXPECT_EQ(currentCameraController, &player);
}

TEST_F(CutsceneTest, EscapeReleaseCallsTheBreakHookOnce)
{
  run("t_breaks <- 0\nfunction script_break_cutscene() { ::t_breaks++ }\nt_c <- NativeCutsceneController(); "
      "t_c.nativeStart()");
  CutsceneCamera *cam = cs()->camera.get();
  // Each act call adds this step to timeSinceKey, as the 0.5 read at the end shows.
  camera_controller_act_dt = 0.5f;
  cam->act(0, 0);
  // At its starting value the counter stays above 1e30 after a step and does not wrap or turn
  // negative.
  EXPECT_GT(cam->timeSinceKey, 1e30f);
  cam->timeSinceKey = 5.f;
  // Any key release zeroes the counter but is not consumed; only Escape is.
  EXPECT_FALSE(cam->onKeyboardEvent(2, keyboard_up_event_id(), nullptr));
  EXPECT_EQ(cam->timeSinceKey, 0.f);
  // An event id one above the release id is treated as a press, so Escape does not break the
  // cutscene here.
  EXPECT_FALSE(cam->onKeyboardEvent(KEY_ESCAPE, keyboard_up_event_id() + 1, nullptr)); // press, not release
  EXPECT_EQ(i("t_breaks"), 0);
  // Releasing Escape calls script_break_cutscene once and reports the event as handled.
  EXPECT_TRUE(cam->onKeyboardEvent(KEY_ESCAPE, keyboard_up_event_id(), nullptr));
  EXPECT_EQ(i("t_breaks"), 1);
  cam->act(0, 0);
  EXPECT_FLOAT_EQ(f("t_c.timeSinceKeyPressed()"), 0.5f);
  // fly mode: the events go to the fly controller, which takes every mouse event and no key
  run("t_c.setFlyMode(true)");
  EXPECT_FALSE(cam->onKeyboardEvent(KEY_ESCAPE, keyboard_up_event_id(), nullptr));
  EXPECT_TRUE(cam->onMouseEvent(1, 2, 0, 0, nullptr));
  EXPECT_EQ(i("t_breaks"), 1);
  // Removes the script globals so they cannot leak into later tests.
  run("delete ::getroottable().script_break_cutscene; delete ::getroottable().t_breaks");
}

TEST_F(CutsceneTest, UpdateHookIsCalledWhenDefined)
{
  // With no script_update_cutscene in the root table the call is a no-op and does not fail.
  call_script_update_cutscene(0.1f); // not defined: nothing
  run("t_dt <- 0.0\nfunction script_update_cutscene(dt) { ::t_dt += dt }");
  call_script_update_cutscene(0.25f);
  EXPECT_FLOAT_EQ(f("t_dt"), 0.25f);
  run("delete ::getroottable().script_update_cutscene");
}

TEST_F(CutsceneTest, DirectionsAndPlacing)
{
  run("t_c <- NativeCutsceneController(); t_c.nativeStart()");
  // The direction is a triple whose x is a heading in degrees: looking from the origin to (1, 0,
  // 1) gives 45, with no pitch and no roll.
  Point3 d = p3("t_c.nativeGetDirByTarget(Point3(0,0,0), Point3(1,0,1))");
  EXPECT_NEAR(d.x, 45.f, 1e-4f);
  EXPECT_NEAR(d.y, 0.f, 1e-5f);
  EXPECT_EQ(d.z, 0.f);
  run("t_c.nativeSetCameraDir(t_c.nativeGetDirByTarget(Point3(0,0,0), Point3(1,0,1)))");
  // tm is a reference into the live camera, so the later blends can be checked through it
  // directly.
  TMatrix &tm = cs()->camera->tm;
  // At a heading of 45 the view axis (row 2) is (0.7071, 0, 0.7071), i.e. unit length and level.
  EXPECT_NEAR(tm.m[2][0], 0.7071f, 1e-4f);
  EXPECT_NEAR(tm.m[2][1], 0.f, 1e-6f);
  EXPECT_NEAR(tm.m[2][2], 0.7071f, 1e-4f);
  EXPECT_EQ(tm.m[3][2], 3.f); // the position stays
  // dirOfTm gives back a direction without roll
  Point3 a(30, -20, 0);
  TMatrix m;
  // tmOfDir and dirOfTm are inverses for a direction without roll: (30, -20, 0) comes back within
  // 1e-3.
  tmOfDir(a, m);
  Point3 b = dirOfTm(m);
  EXPECT_NEAR(b.x, 30.f, 1e-3f);
  EXPECT_NEAR(b.y, -20.f, 1e-3f);
  EXPECT_NEAR(b.z, 0.f, 1e-3f);
  // A zero direction gives the identity rotation.
  tmOfDir(Point3(0, 0, 0), m);
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(m.m[r][k], r == k ? 1.f : 0.f, 1e-6f);
  // roll: the up axis turns
  tmOfDir(Point3(0, 0, 90), m);
  EXPECT_NEAR(m.m[1][0], 1.f, 1e-6f);

  // Blending between equal directions returns that direction for any fraction.
  run("t_c.nativeBlendCameraDir(Point3(10, 20, 0), Point3(10, 20, 0), 0.3)");
  Point3 cd = p3("t_c.nativeGetCurDir()");
  EXPECT_NEAR(cd.x, 10.f, 1e-3f);
  EXPECT_NEAR(cd.y, 20.f, 1e-3f);
  EXPECT_NEAR(cd.z, 0.f, 1e-3f);
  // Headings are interpolated linearly: halfway from 0 to 90 gives 45.
  run("t_c.nativeBlendCameraDir(Point3(0, 0, 0), Point3(90, 0, 0), 0.5)");
  EXPECT_NEAR(f("t_c.nativeGetCurDir().x"), 45.f, 1e-3f);

  // Position blend is linear: 0.25 of the way from the origin to (10, 0, -2) gives (2.5, 0, -0.5).
  run("t_c.nativeBlendCameraPos(Point3(0,0,0), Point3(10,0,-2), 0.25)");
  EXPECT_NEAR(tm.m[3][0], 2.5f, 1e-6f);
  EXPECT_NEAR(tm.m[3][2], -0.5f, 1e-6f);
  run("t_c.nativeBlendCameraFov(1.0, 2.0, 0.5)");
  EXPECT_FLOAT_EQ(cs()->camera->fov, 1.5f);
  // Turns the point (1, 0, 0) about the origin by a quarter turn in the first component at t = 1,
  // which ends on the z axis at distance 1; the sign of z is left unchecked.
  run("t_c.nativeBlendCameraAround(Point3(1,0,0), Point3(0,0,0), Point3(1.5707963, 0, 0), 1.0)");
  Point3 p = p3("t_c.nativeGetCurPos()");
  EXPECT_NEAR(p.x, 0.f, 1e-5f);
  EXPECT_NEAR(fabsf(p.z), 1.f, 1e-5f);
  EXPECT_NEAR(p.y, 0.f, 1e-5f);
}

TEST_F(CutsceneTest, ScriptArgumentsAndResults)
{
  run("t_c <- NativeCutsceneController(); t_c.nativeStart(); t_c.nativeSetCameraFov(1.1)");
  // A string where a number is expected is rejected with this message and leaves the earlier fov
  // of 1.1 in place.
  EXPECT_EQ(err("t_c.nativeSetCameraFov(\"wide\")"), "Incorrect function argument");
  EXPECT_FLOAT_EQ(f("t_c.nativeGetCurFov()"), 1.1f);
  EXPECT_FLOAT_EQ(cs()->camera->fov, 1.1f);
  EXPECT_EQ(err("t_c.nativeSetCameraPos(5)"), "Incorrect function argument");
  // Calling the method on a plain table instead of a controller instance is refused.
  EXPECT_EQ(err("NativeCutsceneController.nativeStart.call({})"), "the object is not a class instance");
  run("t_c.nativeSetCameraFov(2)"); // an integer counts as a number
  EXPECT_FLOAT_EQ(cs()->camera->fov, 2.f);
  // nativeGetCurPos returns a new object on every call, so changing t_p does not move the camera,
  // and two results never compare equal.
  run("t_p <- t_c.nativeGetCurPos(); t_p.x = 100");
  EXPECT_EQ(f("t_c.nativeGetCurPos().x"), 1.f);
  EXPECT_FALSE(b("t_c.nativeGetCurPos() == t_c.nativeGetCurPos()"));
}

TEST_F(CutsceneTest, FiltersGoToTheCurrentScene)
{
  // Filters are added to the current scene's list, so they work without nativeStart.
  run("t_c <- NativeCutsceneController()");
  run("t_c.filterCameraSmooth(true, false, true, 0.5, 2.0)");
  run("t_c.filterCameraShakePos(Point3(1,0,0), 1.0, 1.0, 10.0, 0.5)");
  run("t_c.filterCameraShakeDir(Point3(0,0,0), 1.0, 1.0, 0.5)");
  run("t_c.filterCameraShakeFov(0.1, 1.0, 1.0, 0.05)");
  ASSERT_EQ(scene->cameraFilters.size(), 4);
  EXPECT_NE(dynamic_cast<CameraSmoothFilter *>(scene->cameraFilters[0]), nullptr);
  EXPECT_NE(dynamic_cast<CameraShakeDirFilter *>(scene->cameraFilters[2]), nullptr);
  // A wrong argument type adds no filter, so the count stays at 4.
  EXPECT_EQ(err("t_c.filterCameraShakeFov(0.1, 1.0, \"x\", 0.05)"), "Incorrect function argument");
  EXPECT_EQ(scene->cameraFilters.size(), 4);
  run("t_c.clearfilterCamera()");
  EXPECT_EQ(scene->cameraFilters.size(), 0);
}

TEST_F(CutsceneTest, SplineMoves)
{
  run("t_c <- NativeCutsceneController(); t_c.nativeStart()");
  // For a name with no spline this answers 0.
  EXPECT_EQ(i("t_c.getSplineStart(\"loop\")"), 0);
  run("t_c.nativeMovePosBySpline(\"loop\", 0.5)"); // unknown: nothing
  run("foreach (p in [Point3(0,0,0), Point3(10,0,0), Point3(10,0,10), Point3(0,0,10)]) t_c.addSplinePoint(\"loop\", p)");
  run("t_c.addSplinePoint(\"line\", Point3(0,0,0)); t_c.addSplinePoint(\"line\", Point3(0,0,10));"
      "t_c.addSplinePoint(\"line\", Point3(0,0,20))");
  EXPECT_EQ(i("t_c.getSplineStart(\"loop\")"), 1);
  EXPECT_EQ(i("t_c.getSplineNext(\"line\")"), 2);
  // A spline that has points but has not been built yet does not move the camera, which stays at z
  // = 3.
  run("t_c.nativeMovePosBySpline(\"loop\", 0.5)"); // not built: nothing
  EXPECT_EQ(f("t_c.nativeGetCurPos().z"), 3.f);
  run("t_c.buildSpline(\"loop\", true); t_c.buildSpline(\"line\", false)");
  NativeCutsceneController *c = cs();
  // Splines are stored in the order their names were first used, so index 0 is "loop" and 1 is
  // "line".
  const BezierSpline &loop = *c->splines[0]->spline;
  const BezierSpline &line = *c->splines[1]->spline;
  // lastBuiltSpline is the spline of the most recent buildSpline call.
  EXPECT_EQ(lastBuiltSpline, &line);
  // splineDist maps a fraction to a length along the spline: on the closed loop it wraps (1.5 to
  // 0.5, -0.25 to 0.75), and on the open line it clamps to 0 below and to len - 0.0001 above.
  struct
  {
    const BezierSpline *sp;
    float k, expect;
  } dists[] = {
    {&loop, 1.5f, 0.5f}, {&loop, -0.25f, 0.75f}, {&loop, 0.3f, 0.3f},
    {&line, 2.f, -1.f}, {&line, -1.f, 0.f}, {&line, 0.5f, 0.5f},
  };
  for (auto &k : dists)
  {
    float s = splineDist(*k.sp, k.k);
    // A negative expect marks the clamped upper end instead of a fraction.
    if (k.expect < 0)
      EXPECT_FLOAT_EQ(s, k.sp->len - 0.0001f);
    else
      EXPECT_NEAR(s, k.expect * k.sp->len, 1e-3f);
  }
  // A fraction of 1.5 on the closed loop wraps to the point at half its length.
  run("t_c.nativeMovePosBySpline(\"loop\", 1.5)");
  Point3 p = p3("t_c.nativeGetCurPos()");
  Point3 half = loop.getPoint(0.5f * loop.len);
  EXPECT_NEAR(p.x, half.x, 1e-4f);
  EXPECT_NEAR(p.z, half.z, 1e-4f);

  // a straight line: no curvature, no roll; the direction follows the line
  run("t_c.nativeMoveBySpline(\"line\", Point3(0, 5, 0), 0.5, 1.0, 30.0)");
  Point3 d = p3("t_c.nativeGetCurDir()");
  EXPECT_NEAR(d.x, 0.f, 1e-3f);
  EXPECT_NEAR(d.y, 5.f, 1e-3f);
  EXPECT_NEAR(d.z, 0.f, 1e-4f);
  // the closed loop banks by -bankScale at most
  run("t_c.nativeMoveBySpline(\"loop\", Point3(0, 0, 0), 0.1, 1000.0, 20.0)");
  EXPECT_NEAR(f("t_c.nativeGetCurDir().z"), -20.f, 1e-3f);

  // a vertical line: the horizontal tangent vanishes, the roll is 0
  run("t_c.addSplinePoint(\"up\", Point3(0,0,0)); t_c.addSplinePoint(\"up\", Point3(0,10,0)); t_c.buildSpline(\"up\", false)");
  // A spline straight up has no horizontal tangent, so the roll is exactly 0.
  run("t_c.nativeMoveBySpline(\"up\", Point3(0, 0, 0), 0.5, 1.0, 30.0)");
  EXPECT_EQ(f("t_c.nativeGetCurDir().z"), 0.f);

  // Stopping frees the splines: lastBuiltSpline is cleared and "loop" is unknown again.
  run("t_c.nativeStop()");
  EXPECT_EQ(lastBuiltSpline, nullptr);
  EXPECT_EQ(i("t_c.getSplineStart(\"loop\")"), 0);
}

TEST_F(CutsceneTest, AnimatedCameraPlaysTheFirstTracks)
{
  AnimSpec spec;
  // Position track "cam" has two keys at times 0 and 1000, moving from (0, 0, 0) to (10, 0, 0);
  // track "other" is a single key that is never played.
  AnimSpec::Track pos{"cam", 1.f, {0, 1000}, {0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, /**/ 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  AnimSpec::Track other{"other", 1.f, {0}, {7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  spec.point3.push_back({ANIM_WR_POS, {pos, other}});
  const float s = sqrtf(0.5f);
  // Rotation track "cam" turns from the identity quaternion to one with equal y and w components
  // of sqrt(0.5), which is a quarter turn about y.
  AnimSpec::Track rot{"cam", 1.f, {0, 1000},
    {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, /**/ 0, 0, 0, 1, 0, s, 0, s, 0, s, 0, s, 0, s, 0, s}};
  spec.quat.push_back({ANIM_WR_ROT, {rot}});
  std::vector<uint8_t> bytes = write_anim_v200(spec);
  FILE *fp = fopen("cam.a2d", "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), fp);
  fclose(fp);

  run("t_c <- NativeCutsceneController(); t_c.nativeStart(); t_c.nativeSetCameraFov(1.7)");
  // The first position and rotation tracks are played whatever node name is passed.
  run("t_c.loadAnimCamera(\"cam.a2d\", \"other\")"); // the node name is not used
  NativeCutsceneController *c = cs();
  ASSERT_NE(c->animCamera.anim, nullptr);
  // The animated camera keeps the fov current at load time, here 1.7.
  EXPECT_EQ(c->animCamera.fov, 1.7f);
  TMatrix &tm = c->camera->tm;
  struct
  {
    // k is the time in seconds given to updateAnimCamera, x the expected position and zx the
    // expected x of the view axis; a negative zx skips that check.
    float k, x, zx;
  } cases[] = {{1.f, 10.f, 1.f}, {0.f, 0.f, 0.f}, {0.5f, 5.f, -1.f}, {2.f, 10.f, 1.f}};
  for (auto &k : cases)
  {
    run("t_c.updateAnimCamera(" + std::to_string(k.k) + ")");
    EXPECT_NEAR(tm.m[3][0], k.x, 1e-5f) << k.k;
    EXPECT_EQ(tm.m[3][1], 0.f);
    if (k.zx >= 0)
    {
      EXPECT_NEAR(tm.m[2][0], k.zx, 1e-5f) << k.k; // 90 degrees about y at the end
    }
  }
  // The animation time is stored unclamped, even though the pose is clamped.
  EXPECT_NEAR(c->animCamera.time, 2.f, 1e-6f);
  // Even after the fov is set to 1.1, updating and closing the animated camera puts back its fov
  // of 1.7, and the camera keeps the last animated pose at x = 10 with heading 90.
  run("t_c.nativeSetCameraFov(1.1); t_c.updateAnimCamera(1.0); t_c.closeAnimCamera()");
  EXPECT_EQ(c->animCamera.anim, nullptr);
  EXPECT_EQ(f("t_c.nativeGetCurPos().x"), 10.f);
  EXPECT_NEAR(f("t_c.nativeGetCurDir().x"), 90.f, 1e-3f);
  EXPECT_FLOAT_EQ(f("t_c.nativeGetCurFov()"), 1.7f);

  // a missing file: no animation
  run("t_c.loadAnimCamera(\"none.a2d\", \"\")");
  EXPECT_EQ(c->animCamera.anim, nullptr);
  EXPECT_EQ(err("t_c.loadAnimCamera(5, \"\")"), "Incorrect function argument");
}
