#pragma once
// Camera controllers (the one current controller sees every frame) and the game cameras the
// player's controller follows its hero with. Main thread only.
#include <gameWorld/ost_gameEntity.h>
#include <gui/ost_cameraController.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class DataBlock;
struct StaticRayTracerSlot;

// The act period the controllers' act hook advances by (set by the frame hooks).
extern float camera_controller_act_dt;

constexpr int KEY_ESCAPE = 1;

// What a camera reads of its followed entity (getCameraTargetFacet answers one of these).
class ICameraTarget
{
public:
  virtual Point3 getCameraTargetPos() = 0;
  // anim_char_tm: the animated character's own matrix; else the camera-target node's, unit axes.
  virtual void getCameraTargetTm(TMatrix &tm, bool anim_char_tm) = 0;
  // The target's body, which the clipping third-person camera stays out of: the capsule round the
  // segment a-b; false when it has none.
  virtual bool getCameraTargetBody(Point3 & /*a*/, Point3 & /*b*/, float & /*radius*/) { return false; }

protected:
  ~ICameraTarget() = default;
};
// What the third-person camera reads of the target's motion (getMotionFacet answers one of these).
class ICameraMotion
{
public:
  virtual float getInAirTime() = 0;
  virtual Point3 getVel() = 0;

protected:
  ~ICameraMotion() = default;
};

// The player input controller's idle time: act seconds since the last fire or script-action input.
extern float player_input_idle_time;

class GameCamera
{
public:
  WeakRef target;

  virtual ~GameCamera() {}
  virtual void getPos(Point3 &p) = 0;
  virtual void getDir(Point3 &d) = 0;
  virtual bool getCameraTm(TMatrix &tm) = 0;
  virtual void getPosDir(Point3 &p, Point3 &d) = 0;
  virtual void setAngles(float h, float v) = 0;
  virtual void act(float dt) = 0;
  virtual void activate() = 0;
  virtual void hook0() = 0;
  virtual void hook1(int) {}
  virtual void setTarget(GameEntity *e) = 0;
  virtual void setFixedTm(bool /*fixed*/, const TMatrix & /*tm*/) {}
  virtual bool isFixed() { return false; }
  virtual void hook2(int) {}
  virtual void getFov(float & /*fov*/) {}
};

// Moving average of the target's vertical speed over the last 11 acts, shared by every TpsCamera.
struct TpsVertSpeedSamples
{
  static constexpr int COUNT = 11;
  float samples[COUNT] = {};
  int index = 0;
  float sum = 0.f;
  void reset();
  void add(float s);
  float average() const { return sum / COUNT; }
};
extern TpsVertSpeedSamples tpsVertSpeedSamples;

class TpsCamera : public GameCamera
{
public:
  Point3 pos, dir, lookPoint;
  float hangleVel = 0.f, vangleVel = 0.f;
  float hangle = 0.f, vangle = 0.f;
  float dist = 0.f;
  Point3 offset;
  float min_vangle = 0.f, max_vangle = 0.f;
  float fov = 1.3f;
  float max_dist = 2.5f, min_dist = 0.5f;
  float distScale = 1.f;
  float move_inertia = 0.75f, stop_inertia = 0.2f;
  float sens = 1.f;
  float target_inertia = 5.f;
  float move_back_speed = 0.3f;
  int clip_iter = 6;
  // The view's pitch once the clip has brought the camera in to min_dist (key clip_vangle, off
  // without it): pulled in against a wall, the camera rises over her and looks down on her
  // instead of standing in her body.
  bool clipPitch = false;
  float clip_vangle = 0.f;
  // The camera's clearance along its way from the followed point (key clip_radius, 0: off): the
  // blocked test sweeps a sphere of this radius instead of testing one of half the distance,
  // so a wall beside the way (she walks along one) no longer pulls the camera in.
  float clip_radius = 0.f;
  TMatrix fixedTm;
  bool fixed = false;
  bool clip = true;
  bool inverse = false;
  bool fixedTarget = false;
  Point3 fixedTargetPoint = Point3(0, 0, 0);

  // blk: the "TpsCamera" block (null: defaults).
  TpsCamera(GameEntity *target, const DataBlock *blk);

  void getPos(Point3 &p) override { p = pos; }
  void getDir(Point3 &d) override { d = dir; }
  bool getCameraTm(TMatrix &tm) override;
  void getPosDir(Point3 &p, Point3 &d) override { p = pos, d = dir; }
  void setAngles(float h, float v) override;
  void act(float dt) override;
  void activate() override {}
  void hook0() override {}
  void setTarget(GameEntity *e) override { target = e; }
  void setFixedTm(bool fixed, const TMatrix &tm) override;
  bool isFixed() override { return fixed; }
  void getFov(float &f) override { f = fov; }
  virtual void setDistScale(float s) { distScale = s; }

  // Whether a sphere of radius r/2 halfway along -dir from s (with clip_radius above r/2: that
  // sphere swept from s to r along -dir) overlaps the static scene or the body of a walker other
  // than the target.
  bool isBlocked(const Point3 &s, float r);
  // p raised out of the target's body (BODY_GAP beyond its capsule), at most to BODY_GAP under
  // the static scene above it; p itself when it is clear.
  Point3 outOfTargetBody(const Point3 &p);
  static constexpr float BODY_GAP = 0.05f;
  // The view pitch p tilted towards clip_vangle as far as the clip has brought the camera in.
  float clip_pitch(float p) const;
};

class LinkCamera : public GameCamera
{
public:
  Point3 pos, ofs, axis, dir, up, up_axis;
  float move_inertia = 0.75f, stop_inertia = 0.f, fov = 1.3f;
  TMatrix fixedTm;
  bool fixed = false;

  // blk: the "link_camera" block (null: defaults).
  LinkCamera(GameEntity *target, const DataBlock *blk);

  void getPos(Point3 &p) override { p = pos; }
  void getDir(Point3 &d) override { d = dir; }
  bool getCameraTm(TMatrix &tm) override;
  void getPosDir(Point3 &p, Point3 &d) override;
  void setAngles(float, float) override {}
  void act(float dt) override;
  void activate() override {}
  void hook0() override {}
  void setTarget(GameEntity *e) override { target = e; }
  void setFixedTm(bool fixed, const TMatrix &tm) override;
  bool isFixed() override { return fixed; }
  void getFov(float &f) override { f = fov; }
  virtual void hook3() {}
  virtual void hook4() {}
  virtual void hook5() {}
  virtual void hook6(int) {}
  // itm: the inverse of the camera matrix tm.
  virtual void getViewTm(TMatrix &itm, TMatrix &tm);
  virtual void hook7(int) {}
  virtual void hook8() {}
};

// Right = normalise(up x d) (zero when parallel), y = d x right, z = d, position p.
void camera_look_tm(const Point3 &d, const Point3 &p, const Point3 &up, TMatrix &tm);

// "config/cameras.blk": the "TpsCamera" and "link_camera" blocks and use_tps_camera; a missing file
// reads as empty. The blocks stay valid until the next load.
struct CamerasConfig
{
  bool useTpsCamera = false;
  const DataBlock *tps = nullptr;
  const DataBlock *link = nullptr;
};
CamerasConfig load_cameras_config(const char *fn = "config/cameras.blk");
