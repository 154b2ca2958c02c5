#pragma once
// The post-effect chain of a level: the HDR effect (made through create_hdr_post_effect), the
// motion blur, the colour curve and the old TV look. Each frame it turns the world renderer's
// target into the final image in the back buffer. Main thread, except construction and the
// level chunk's init on the loading thread under the driver lock.
#include <3d/ost_texMgr.h>
#include <generic/ost_tab.h>
#include <math/ost_colorF.h>
#include <math/ost_ipoint.h>
#include <math/ost_point2.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <shaders/ost_postFx.h>
#include <util/ost_string.h>

class BaseTexture;
class DataBlock;

// The mode record, copied from the user's settings: the hdr mode name ("none" or "fake") and
// whether the camera motion blur runs (graphics/motionBlur: the chain's stage, and the HDR
// effect's blur, which reads postfx_mode).
struct PostfxMode
{
  String hdrMode = String("none");
  bool motionBlur = true;
};
extern PostfxMode postfx_mode;

// The process-wide hdr mode (0 none, 1 fake), also held by the shader variable hdr_mode.
extern int hdr_mode;

// The HDR effect as the chain drives it.
class PostfxHdrEffect
{
public:
  virtual ~PostfxHdrEffect() = default;
  virtual void addTime(float dt) = 0;
  // Renders the whole chain from the source into the back buffer.
  virtual void render(BaseTexture *src, TextureId src_id) = 0;
  // The previous-frame texture bound to prev_frame_tex, BAD_TEXTUREID for none.
  virtual TextureId getPrevFrameTexId() const = 0;
};
// Makes the HDR effect from the blocks hdr and MirokPostFx at the post-effect size
// (create_mirok_postfx; tests put their own); null runs the chain without it.
extern PostfxHdrEffect *(*create_hdr_post_effect)(const DataBlock &hdr, const DataBlock &settings, int w, int h);

// texsz_consts of a source of w x h: (0.5, -0.5, 0.5 + 0.5 / w, 0.5 + 0.5 / h).
Color4 postfx_texsz_consts(int w, int h);
// A render target of the post passes: clamped, registered as a managed texture under its name;
// fatal "Driver3d error:\n%s" when it cannot be made. The release removes and destroys it.
BaseTexture *create_postfx_target(int w, int h, int flags, const char *name, TextureId &out_id);
// The same with a debug name of its own.
BaseTexture *create_postfx_target(int w, int h, int flags, const char *debug_name, const char *reg_name,
  TextureId &out_id);
void release_postfx_target(BaseTexture *&tex, TextureId &id);
// Fatal "Shader variable '%s' not found." for an unknown name.
int get_required_shader_var_id(const char *name);

// The colour curve. Its values live in process-wide state (ColorCurveState); the object marks that
// the stage is on.
struct ColorCurveMode
{
  Color3 gray, saturation, contrast;
  float centre;
};
enum
{
  COLOR_CURVE_NORMAL,
  COLOR_CURVE_DEAD,
  COLOR_CURVE_TIMEBACK,
  COLOR_CURVE_SLOMO,
  COLOR_CURVE_MODES
};
struct ColorCurveState
{
  ColorCurveMode modes[COLOR_CURVE_MODES];
  ColorCurveMode target, current;
  float fadeSpeed = 10;
  PostFxRenderer pass;
  int texVar = -1, texszVar = -1, grayVar = -1, saturationVar = -1, contrastVar = -1, contrastNegZeroVar = -1;
};
extern ColorCurveState color_curve;

class ColorCurveFx
{
public:
  bool enabled = false;

  ColorCurveFx(const DataBlock &blk) { init(blk); }
  ColorCurveFx(const ColorCurveFx &) = delete;
  ColorCurveFx &operator=(const ColorCurveFx &) = delete;
  ~ColorCurveFx() { destroy(); }

  void init(const DataBlock &blk);
  void update(float dt);
  // dst null: the back buffer.
  void render(BaseTexture *dst, BaseTexture *src, TextureId src_id);
  void destroy();
};
// 1 dead, 2 timeback, 3 slomo, anything else normal.
void color_curve_set_mode(bool immediate, int index);
void color_curve_set_target(const ColorCurveMode &mode, bool immediate);
void color_curve_set_values(const Color3 &gray, const Color3 &contrast, const Color3 &saturation, float centre,
  bool immediate);
void color_curve_get_values(Color3 &gray, Color3 &saturation, Color3 &contrast, float &centre);
// The material's values from the current ones.
void color_curve_update_material();

// A separable blur kernel of n taps: f = (i + 1) / ((n + 1) / 2) - 1, h = f * range,
// offset = dir * h * radius, weight e^(-h^2) (1 - f^2) normalised to a sum of 1. n below 1 is 1.
void build_blur_kernel(int n, float range, float radius, const Point2 &dir, Tab<Point2> &offsets,
  Tab<Color4> &weights);

// Camera-speed blur (the simple chain's first stage).
class MotionBlurFx
{
public:
  int texVar = -1, blurTexVar = -1, texszVar = -1, velocityVar = -1, levelVar = -1, shaderModeVar = -1,
      maskTexVar = -1;
  Point3 velocity = Point3(0, 0, 0);
  float lastDt = 0;
  float planeZ = 20;
  float blurStepBase = 0, blurStepSlope = 0, sideBase = 0, sideSlope = 0;
  float maxVel = 0;
  BaseTexture *targ = nullptr, *lowresA = nullptr, *lowresB = nullptr;
  TextureId targId = BAD_TEXTUREID, lowresAId = BAD_TEXTUREID, lowresBId = BAD_TEXTUREID, maskId = BAD_TEXTUREID;
  IPoint2 blurSize = IPoint2(512, 256), targSize = IPoint2(0, 0);
  PostFxRenderer pass; // its mesh is the quad, present only when initialised
  Point3 prevCameraPos = Point3(0, 0, 0);
  bool hasPrevCamera = false;
  DataBlock *settings = nullptr;

  MotionBlurFx(const DataBlock &blk, int w, int h) { init(blk, w, h); }
  MotionBlurFx(const MotionBlurFx &) = delete;
  MotionBlurFx &operator=(const MotionBlurFx &) = delete;
  ~MotionBlurFx() { destroy(); }

  void init(const DataBlock &blk, int w, int h);
  bool isInitialised() const { return pass.getMesh() != nullptr; }
  void update(float dt);
  // The camera's world transform this frame (the update reads the current view otherwise).
  void updateCamera(float dt, const Point3 &camera_pos, const TMatrix &view);
  // src and dst may be the same texture; dst null: the back buffer.
  void render(BaseTexture *src, TextureId src_id, BaseTexture *dst);
  void destroy();
  // Blur strength N and side blend L for a speed in m/s (the speed limited to the maximum).
  float blurStep(float speed) const;
  float sideBlend(float speed) const;

private:
  void initShader(const char *mask);
  void createTargets(int w, int h);
};

// The three filters of the motion blur: the copy, the horizontal and the vertical kernel.
struct MotionBlurFilters
{
  GeneralFilterShader copy, horizontal, vertical;
  Tab<Point2> copyOffsets, hOffsets, vOffsets;
  Tab<Color4> copyWeights, hWeights, vWeights;
};
extern MotionBlurFilters motion_blur_filters;

// The old TV and old film look.
class OldTv
{
public:
  PostFxRenderer pass;
  float tvScale = 0, filmScale = 0;
  float time = 0;
  TextureId interferenceTex = BAD_TEXTUREID, distortionTex = BAD_TEXTUREID, dirtTex = BAD_TEXTUREID;
  float interferenceScale = 1, interferencePeriod = 0.5f, interferenceRepeat = 4;
  int framesPerSide = 8;
  float distortionPeriod = 5, distortionScaleTv = 0.1f, distortionScaleFilm = 0.1f, distortionBrightness = 1;
  float sepiaDesaturate = 0.5f, sepiaToning = 0.5f;
  Color3 sepiaDark = Color3(0, 0, 0), sepiaLight = Color3(1, 1, 1);
  float dirtScale = 1, dirtPeriod = 0.06f, dirtFrameSize = 0.3f;
  float dirtTexcoord[4] = {1, 1, 0, 0};
  float dirtTimer = 0;
  enum
  {
    SOURCE_TEX,
    SOURCE_TEX_OFFSET,
    INTERFERENCE_TEX,
    INTERFERENCE_SCALE,
    INTERFERENCE_OFFSET_REPEAT_SCALE,
    DISTORTION_TEX,
    DISTORTION_NOISE_OFFSET,
    DISTORTION_SCALE,
    DISTORTION_BRIGHTNESS,
    SEPIA_DESATURATE,
    SEPIA_TONING,
    SEPIA_DARK,
    SEPIA_LIGHT,
    DIRT_TEX,
    DIRT_TEXCOORD,
    DIRT_SCALE,
    VAR_COUNT
  };
  static const char *const VAR_NAMES[VAR_COUNT];
  int vars[VAR_COUNT];

  explicit OldTv(const DataBlock &blk) { init(blk); }
  OldTv(const OldTv &) = delete;
  OldTv &operator=(const OldTv &) = delete;
  ~OldTv() { destroy(); }

  void init(const DataBlock &blk);
  void update(float dt);
  bool isActive() const;
  // The material's values for a source of w x h.
  void setParams(TextureId src_id, int w, int h);
  void render(BaseTexture *src, TextureId src_id, BaseTexture *dst);
  void destroy();
};

class Postfx
{
public:
  PostfxHdrEffect *hdr = nullptr;
  MotionBlurFx *motionBlur = nullptr;
  ColorCurveFx *colorCurve = nullptr;
  OldTv *oldTv = nullptr;
  int width = 0, height = 0;
  BaseTexture *tempTex = nullptr;
  TextureId tempTexId = BAD_TEXTUREID;
  DataBlock *first = nullptr, *second = nullptr;
  PostfxMode mode;

  Postfx(const DataBlock *first, const DataBlock *second, const PostfxMode *mode);
  Postfx(const Postfx &) = delete;
  Postfx &operator=(const Postfx &) = delete;
  ~Postfx() { destroy(); }

  // Absent blocks or mode keep the stored ones.
  void init(const DataBlock *first, const DataBlock *second, const PostfxMode *mode);
  void update(float dt);
  // src null: the frame is in the back buffer. The image always ends in the back buffer.
  void render(BaseTexture *src, TextureId src_id);
  void destroy();
  void ensureTempTarget();
  // The HDR effect's previous-frame texture, BAD_TEXTUREID without one.
  TextureId prevFrameTexId() const;

private:
  // The sub-block of that name: the second block's, else the first's, else null.
  const DataBlock *settingsBlock(const char *name) const;
  void destroyEffects();
  void copyToTemp();
};
extern Postfx *postfx;

// Binds prev_frame_tex to the chain's previous-frame texture or to none.
void bind_prev_frame_tex(bool to_chain);
