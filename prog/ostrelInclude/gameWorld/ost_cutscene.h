#pragma once
// Scripted cutscenes: the "cutscene" camera controller and the native object of the script class
// "NativeCutsceneController". Directions are (yaw, pitch, roll) in degrees. Main thread only.
#include <gameWorld/ost_cameras.h>
#include <bezier/ost_bezierSpline.h>
#include <math/ost_quat.h>
#include <memory>
#include <string>
#include <vector>

class CutsceneCamera : public ICameraController
{
public:
  float fov = 1.3f;
  TMatrix tm;
  float timeSinceKey = 0.f;
  ICameraController *fly;
  bool flyMode = false;
  bool showMouse = false;

  CutsceneCamera();
  const char *getName() override { return "cutscene"; }
  void activate() override { timeSinceKey = 3.4028235e38f; }
  void deactivate() override {}
  bool onMouseEvent(float x, float y, int buttons, int flags, void *event) override;
  bool onKeyboardEvent(int key_code, int event_id, void *event) override;
  bool onShortcut(int id) override;
  void act(float mouse_dx, float mouse_dy) override;
  void afterInput() override {}
  void beforeRender() override {}
  bool getCameraTm(TMatrix &out) override;
  void setCameraTm(const TMatrix &) override {}
  void getFov(float &f) override { f = fov; }
  bool allowsGuiMouse() override { return showMouse; }
};

// Camera axes of a direction (degrees): yaw about the world up, then pitch, then roll.
void tmOfDir(const Point3 &dir, TMatrix &tm);
Point3 dirOfTm(const TMatrix &tm);
// Distance along the spline of the fraction k: wrapped on a closed spline, clamped on an open one.
float splineDist(const BezierSpline &spline, float k);

class AnimData;

// A camera played from an animation file: the first position and rotation tracks.
struct AnimCamera
{
  AnimData *anim = nullptr; // one reference, or null
  std::string nodeName;     // empty: the first track of each group
  float time = 0.f;
  TMatrix tm;
  float fov = 1.3f;

  AnimCamera() { tm.identity(); }
  ~AnimCamera() { release(); }
  AnimCamera(const AnimCamera &) = delete;
  AnimCamera &operator=(const AnimCamera &) = delete;
  void release();
  // Samples the tracks at the fraction k of the position track's length.
  void sample(float k);
};

class NativeCutsceneController
{
public:
  struct SplineSlot
  {
    std::unique_ptr<BezierSpline, void (*)(BezierSpline *)> spline{nullptr, delete_camera_path_object};
    std::vector<Point3> points;
  };

  ICameraController *savedController = nullptr;
  std::unique_ptr<CutsceneCamera> camera;
  Point3 pos = Point3(0, 0, 0), dir = Point3(0, 0, 0);
  float fov = 1.3f;
  Point3 dirResult = Point3(0, 0, 0);
  std::vector<std::string> splineNames; // name -> index
  std::vector<std::unique_ptr<SplineSlot>> splines; // owned slots: their addresses stay
  AnimCamera animCamera;

  NativeCutsceneController() = default;
  ~NativeCutsceneController();
  NativeCutsceneController(const NativeCutsceneController &) = delete;
  NativeCutsceneController &operator=(const NativeCutsceneController &) = delete;

  void nativeStart();
  void nativeStop();
  void showMouseCursor(bool on);
  float timeSinceKeyPressed();
  void setFlyMode(bool on);
  Point3 nativeGetCurPos() { return pos; }
  Point3 nativeGetCurDir() { return dir; }
  float nativeGetCurFov() { return fov; }
  Point3 nativeGetDirByTarget(const Point3 &from, const Point3 &to);
  void nativeSetCameraPos(const Point3 &p);
  void nativeSetCameraDir(const Point3 &a);
  void nativeSetCameraFov(float f);
  void nativeBlendCameraPos(const Point3 &a, const Point3 &b, float t);
  void nativeBlendCameraDir(const Point3 &a, const Point3 &b, float t);
  void nativeBlendCameraFov(float a, float b, float t);
  void nativeBlendCameraAround(const Point3 &p, const Point3 &centre, const Point3 &angles, float t);
  void filterCameraSmooth(bool blend_pos, bool blend_dir, bool blend_fov, float weight, float duration);
  void filterCameraShakePos(const Point3 &dir, float amplitude, float damping, float frequency, float threshold);
  void filterCameraShakeDir(const Point3 &angles, float damping, float frequency, float threshold);
  void filterCameraShakeFov(float amplitude, float damping, float frequency, float threshold);
  void clearfilterCamera();
  void addSplinePoint(const char *name, const Point3 &p);
  void buildSpline(const char *name, bool closed);
  // The slot index + 1, 0 for an unknown name.
  int getSplineStart(const char *name);
  void nativeMovePosBySpline(const char *name, float k);
  void nativeMoveBySpline(const char *name, const Point3 &offset, float k, float curve_scale, float bank_scale);

  void loadAnimCamera(const char *file_name, const char *node_name);
  void updateAnimCamera(float k);
  void closeAnimCamera();

  // -1 for a name never added.
  int findSpline(const char *name) const;

private:
  void clearSplines();
  // The built spline of a known name, or null.
  BezierSpline *builtSpline(const char *name);
};

// The spline most recently built (null when none or destroyed) and its points.
extern const BezierSpline *lastBuiltSpline;
extern const std::vector<Point3> *lastBuiltSplinePoints;

// Registers the script class "NativeCutsceneController" in the current VM's root table.
void bind_cutscene_controller();
// The game's hooks: the root functions "script_update_cutscene" (dt) and "script_break_cutscene"
// when defined; a failing call is fatal.
void call_script_update_cutscene(float dt);
void call_script_break_cutscene();
