#pragma once
// The game's HDR post effect: from the world renderer's frame to the final image with eye
// adaptation, glow, after-glow, star rays, light shafts from the sun, a camera motion blur and a
// colour matrix. Made by the post-effect chain (at most one, in the global mirok_postfx); "fake"
// mode runs every pass, simple mode only the previous-frame blend and the colour matrix. Main
// thread, except construction on the level-loading thread under the driver lock.
#include "postfx.h"
#include <math/ost_point3.h>
#include <stddef.h>
#include <stdint.h>

// The settings shared with the script class MirokPostFxSettings: 164 bytes, fields in order.
struct MirokPostFxSettingsRecord
{
  float hueShift; // degrees
  Color3 saturationColor;
  float saturation; // percent
  Color3 grayColor;
  Color3 contrastColor;
  float contrast; // percent
  Color3 contrastPivotColor;
  float contrastPivot; // percent
  Color3 brightnessColor;
  float brightness; // percent
  float adaptationMul, adaptationMin, adaptationMax;
  float adaptationTimeHighToNorm, adaptationTimeNormToHigh; // seconds
  float glowRadius, glowPower;
  float starAlphaThreshold;
  float darkMultiplier, darkThreshold;
  float volfogRange, volfogMul;
  Color3 volfogColor;
  Point3 sunDir; // unit vector
  bool useRawSkyMask;
  float volfogFade;
  float volfogMaxAngle; // radians
};
static_assert(sizeof(MirokPostFxSettingsRecord) == 164, "the record is shared with scripts");
static_assert(offsetof(MirokPostFxSettingsRecord, useRawSkyMask) == 152);

// Sun direction of a horizontal angle and an elevation (degrees): (cos e cos h, sin e, cos e sin h).
Point3 mirok_sun_dir(float horizontal, float elevation);

// A star ray: a blur along its angle and an additive, coloured blur of that into the glow.
struct StarRay
{
  PostFxRenderer blur, additive;
  float angle = 0, radius = 0.1f, power = 1;
  Point3 fadeK = Point3(1, 1, 1);
  Color3 color = Color3(1, 1, 1);

  // Defaults from defaultRayParams unless the block has useCustom; its angle is always its own.
  void init(const DataBlock &blk, const DataBlock &defaults, float aspect);
};

class MirokPostFx final : public PostfxHdrEffect
{
public:
  enum
  {
    GLOW_BLURS = 4,
    DOWNSAMPLES = 5,
    TAPS = 8,
  };

  float frameFactor = -1; // motion-blur frame factor, below 0 off
  float afterGlowFadeSpeed = 0;
  Point3 motionVelocity = Point3(0, 0, 0);
  float motionAmount = 0;
  TMatrix postColorMatrix, preColorMatrix, colorMatrix;
  bool showAlpha = false;

  BaseTexture *lowResA = nullptr, *lowResB = nullptr, *glowTex = nullptr, *skyTex = nullptr, *prevFrame = nullptr,
              *prevFrameLowRes = nullptr;
  TextureId lowResAId = BAD_TEXTUREID, lowResBId = BAD_TEXTUREID, glowTexId = BAD_TEXTUREID,
            skyTexId = BAD_TEXTUREID, prevFrameId = BAD_TEXTUREID, prevFrameLowResId = BAD_TEXTUREID;
  IPoint2 lowResSize = IPoint2(256, 256);
  int width = 0, height = 0;

  float glowEdgeK = 0.1f, glowFadeK = 1, glowAngleU = 45, glowAngleV = 135;
  float darkMultiplier = 0.5f, darkThreshold = 0.5f, darkCurve = 3;
  float volfogFade = 0.005f, volfogMaxAngle = 0, volfogMaxAngleCos = 1;
  float screenAspect = 0.75f;
  float time = 0;
  float adaptationReset = 1;
  bool betterGlow = false, simpleMode = false, useAdaptation = false, firstFrame = true;
  // The adaptation pass stands still while set (a large screenshot's tiles share one exposure).
  bool adaptationFrozen = false;

  PostFxRenderer blendOver, afterGlow, glowCurve, skyMask, skyPlane, glowBlur[GLOW_BLURS], fogBlur, motionBlur[2],
    combine;
  MirokPostFxSettingsRecord settings;

  BaseTexture *downsample[DOWNSAMPLES] = {};
  TextureId downsampleId[DOWNSAMPLES] = {BAD_TEXTUREID, BAD_TEXTUREID, BAD_TEXTUREID, BAD_TEXTUREID, BAD_TEXTUREID};
  PostFxRenderer downsampleBlur[DOWNSAMPLES - 1];
  BaseTexture *curAdapt = nullptr, *lastAdapt = nullptr;
  TextureId curAdaptId = BAD_TEXTUREID, lastAdaptId = BAD_TEXTUREID;
  PostFxRenderer adaptation, starCurve;
  Tab<StarRay *> rays;
  float starAlphaThreshold = 0.9f;
  float glowCurveQ[4] = {}; // the glow's quarter curve, normalised

  MirokPostFx(const DataBlock &hdr, const DataBlock &blk, int w, int h);
  MirokPostFx(const MirokPostFx &) = delete;
  MirokPostFx &operator=(const MirokPostFx &) = delete;
  ~MirokPostFx() override { destroy(); }

  void init(const DataBlock &hdr, const DataBlock &blk, int w, int h);
  void destroy();
  void updateColorMatrix();
  void updateFilterWeights();
  void applySettings(const MirokPostFxSettingsRecord &rec);
  void setSunDir(float horizontal, float elevation) { settings.sunDir = mirok_sun_dir(horizontal, elevation); }
  // The settings record with the live star threshold, dark values and fog fade and angle put in.
  MirokPostFxSettingsRecord getSettings() const;

  void addTime(float dt) override { time += dt; }
  void render(BaseTexture *src, TextureId src_id) override;
  TextureId getPrevFrameTexId() const override { return prevFrameId; }

  // The colour matrix the combine pass applies: pre, then the settings' matrix, then post.
  TMatrix finalColorMatrix() const;

private:
  void initFullMode(const DataBlock &blk);
  void initStar(const DataBlock &blk);
  void renderAfterGlow(BaseTexture *src);
  void renderPrevFrameBlend(BaseTexture *src);
  void renderMotionBlur(BaseTexture *src);
  void renderGlow();
  void renderStar();
  float renderLightShafts(int w, int h);
  void renderCombine(TextureId src_id, int w, int h, float fog_amount);
  void renderAdaptation();
};

// The frame's passes in order, for an optional hook called as each begins (and once with
// MIROK_PASS_END): the frame benchmark times them.
enum MirokPass
{
  MIROK_PASS_AFTER_GLOW,
  MIROK_PASS_BLEND,
  MIROK_PASS_MOTION_BLUR,
  MIROK_PASS_LOW_COPY,
  MIROK_PASS_GLOW,
  MIROK_PASS_STAR,
  MIROK_PASS_SHAFTS,
  MIROK_PASS_PREV_COPY,
  MIROK_PASS_COMBINE,
  MIROK_PASS_ADAPTATION,
  MIROK_PASS_END
};
extern void (*mirok_pass_hook)(int pass);

extern MirokPostFx *mirok_postfx;
// The chain's maker of the HDR effect (installed in create_hdr_post_effect).
PostfxHdrEffect *create_mirok_postfx(const DataBlock &hdr, const DataBlock &blk, int w, int h);

// The user's switch (the graphics setting useAdaptation, default true) that adaptation also needs.
extern bool mirok_user_adaptation;

// Camera motion for the motion blur: process-wide factors set by scripts.
struct PostfxMotionParams
{
  Point3 speedK = Point3(0.001f, 0.001f, 0.005f);
  float rotK[2] = {0.15f, 0.15f};
  Point3 thresholdMin = Point3(0.005f, 0.005f, 0.03f);
  Point3 thresholdRange = Point3(100, 100, 16.666667f); // reciprocal of max - min
  Point3 speedLimit = Point3(0.07f, 0.07f, 0.07f);
  Point3 prevPos = Point3(0, 0, 0), prevForward = Point3(0, 0, 1);
};
extern PostfxMotionParams postfx_motion;
// Once per act: the camera's world transform and its inverse; nothing without the effect.
void postfx_motion_update(const TMatrix &camera, const TMatrix &view);
void postfx_motion_reset(const TMatrix &camera);
// The thresholds as the script sets them: 1 / (max - min) per axis, 1000000 for a difference too
// small to divide by.
void postfx_motion_set_thresholds(const Point3 &min, const Point3 &max);

// The script table postfx and the classes ColorCurveFxMode and MirokPostFxSettings.
void bind_postfx();
