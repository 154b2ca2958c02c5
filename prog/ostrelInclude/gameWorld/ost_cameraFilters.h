#pragma once
// Post-processing of the frame's camera: smoothing against the previous frame and three damped
// sine shakes. A filter lives in its scene's filter list and removes and destroys itself when
// its effect has died out.
#include <gameWorld/ost_gameScene.h>

class SceneCameraFilter : public CameraFilter
{
public:
  GameScene *scene;
  explicit SceneCameraFilter(GameScene *s) : scene(s) {}

protected:
  // Nulls every list entry naming this filter, then deletes it; nothing may touch it afterwards.
  void removeAndDestroy();
};

class CameraSmoothFilter : public SceneCameraFilter
{
public:
  bool pendingFirst = true, timed, blendPos, blendDir, blendFov;
  TMatrix prevTm;
  float prevFov = 0.f, keepFactor, prevWeight, timeLeft;

  CameraSmoothFilter(GameScene *s, bool blend_pos, bool blend_dir, bool blend_fov, float weight, float duration);
  void update(float dt) override;
  void apply(TMatrix &tm, float &fov) override;
};

// Position shake; the direction shake shares its fields and update.
class CameraShakePosFilter : public SceneCameraFilter
{
public:
  Point3 shakeDir;
  float amplitude, endThreshold, frequency, damping, elapsed = 0.f;
  Point3 shakeOffset;

  CameraShakePosFilter(GameScene *s, const Point3 &dir, float amplitude, float damping, float frequency, float threshold);
  void update(float dt) override;
  void apply(TMatrix &tm, float &fov) override;
};

class CameraShakeDirFilter : public CameraShakePosFilter
{
public:
  // angles in degrees
  CameraShakeDirFilter(GameScene *s, const Point3 &angles, float damping, float frequency, float threshold);
  void apply(TMatrix &tm, float &fov) override;
};

class CameraShakeFovFilter : public SceneCameraFilter
{
public:
  float amplitude, endThreshold, frequency, damping, elapsed = 0.f, shakeOffset;

  CameraShakeFovFilter(GameScene *s, float amplitude, float damping, float frequency, float threshold);
  void update(float dt) override;
  void apply(TMatrix &tm, float &fov) override;
};
