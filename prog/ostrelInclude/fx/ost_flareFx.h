#pragma once
#include <fx/ost_animPlanes.h>

// FlareFx: one camera-facing sprite at the effect's position, seen only while the camera looks
// into the cone the flare shines in (along its transform's negative third axis). Passes 2 and 3.

struct FlareFxParams
{
  float size = 0;
  uint32_t color = 0xFFFFFFFF;
  float innerAngle = 0, outerAngle = 0; // full apertures in degrees; half-angles in radians once loaded
  float cameraOffset = 0;
  StdFxShaderParams shaderParams;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

class FlareFxEffect final : public EffectObject
{
public:
  FlareFxParams par;
  TMatrix tm;

  FlareFxEffect() { tm.identity(); }
  FlareFxEffect(const FlareFxEffect &o);
  FlareFxEffect &operator=(const FlareFxEffect &) = delete;
  ~FlareFxEffect() override;

  EffectObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float) override {}
  void render(int pass) override;

  // The sprite seen from cam; false when nothing is drawn (behind the camera, outside the outer
  // cone, or the camera within cameraOffset of the flare).
  bool buildQuad(const FxCameraFrame &cam, FxParticle &q) const;
};

EffectFactory *get_flare_fx_factory();
