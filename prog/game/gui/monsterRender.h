#pragma once
// The GUI monster's off-screen part: a character with a fixed light and effects on its bones,
// drawn by a camera of its own into a 512 x 512 render target registered as a managed texture.
// Each renderer's texture name is one no live renderer holds. Main thread only.
#include <3d/ost_geomNodeTree.h>
#include <3d/ost_texMgr.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <util/ost_string.h>

namespace AnimV20
{
class IAnimCharacter2;
}
class BaseTexture;
class EffectObject;
class TrailEffectBase;

// The fixed light: nine red-green-blue spherical-harmonics coefficients.
extern const float monster_light_table[27];

// The render-target name counter: 0 and 1 in turn at creation, one less per destruction.
extern int monster_target_name_counter;

struct MonsterRender
{
  static constexpr int TARGET_SIZE = 512;
  static constexpr int TRAILS = 5;
  static constexpr uint32_t TARGET_FLAGS = 0x230F6;

  TextureId textureId = BAD_TEXTUREID;
  AnimV20::IAnimCharacter2 *character = nullptr;
  EffectObject *selfFx = nullptr;
  EffectObject *trails = nullptr;
  TrailEffectBase *trailsInUse = nullptr; // trails, when it is a trail effect
  int emitterIds[TRAILS] = {};
  Point3 jitter[TRAILS];
  String resourceName, animStateName, selfFxName;
  bool selfFxMode = false; // false: the bone goes to HUID_EMITTER_TM, true: to HUID_TM
  GeomNodeTree::Node *selfFxNode = nullptr;
  GeomNodeTree::Node *trailsNodes[4] = {}; // head, spine, left finger, right finger
  float yAngle = 0.f, yOffset = 0.f;
  float cameraDistance = -1.f; // computed at the first render after a load
  float height = 1.8f;
  BaseTexture *target = nullptr;
  int hdrModeVar = -1;
  float scale = 1.f;
  float bonusColor[4] = {1.f, 1.f, 1.f, 1.f};
  EffectObject *eyesFx = nullptr;
  GeomNodeTree::Node *eyesNode = nullptr;
  Point3 eyesOffset = Point3(0, 0, 0);
  int lastRenderTime = 0;

  // The effect resources the clones came from and the fast physics the character uses: each
  // holds one resource reference while its object lives.
  String trailsName, eyesFxName, fastPhysName;

  // Fatal "Driver3d error:\n%s" when the target cannot be made, "Shader variable '%s' not
  // found." without "is_frozen" or "mirok_girl_mode".
  MonsterRender();
  ~MonsterRender();
  MonsterRender(const MonsterRender &) = delete;
  MonsterRender &operator=(const MonsterRender &) = delete;

  // The character of the resource (null or "": none); resets y offset, camera distance, height.
  void load(const char *name);
  // The character's model replaced by its cached copy with the texture from rebound to to.
  void setTexture(const char *from, const char *to);
  void setSelfFx(const char *fx_name, bool mode, const char *bone);
  void setTrailsFx(const char *fx_name);
  void setAnim(const char *state);
  void setFastPhys(const char *res_name);
  void setEyesFx(const char *fx_name, const char *bone, const Point3 &offset);

  // The time step of a render at now (milliseconds): at most 0.1 s; now becomes the last time.
  float takeTimeStep(int now);
  // The camera of the current settings (computes the distance when it is not yet known): its
  // axes are rows 0 to 2, its position row 3.
  TMatrix cameraTm();
  // Draws the character off-screen into the target; the driver's state is given back.
  void render();
  // Five new trail points (three random draws each), then the trails' update by dt.
  void updateTrailEmitters(float dt);

  void releaseCharacter();

private:
  void renderScene(float dt);
};
