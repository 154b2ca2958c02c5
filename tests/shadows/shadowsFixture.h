#pragma once
// The headless driver at 1280 x 720 with the game's "ps30" dump (as the shader model 3.0 card loads
// it) and the shadows and omni lights started as the game core starts them.
#include "../game/levelFrameFixture.h"
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include <dynLights.h>
#include <shadows.h>
#include <shaders/ost_shaderVars.h>
#include <3d/ost_drvStates.h>
#include <functional>

class ShadowsFixture : public LevelFrameFixture
{
protected:
  // tweak changes the default profile before the device is made.
  void startShadows(const std::function<void(OstD3D9Adapter &)> &tweak = nullptr,
    IDirect3DDevice9 *(*wrap)(IDirect3DDevice9 *) = nullptr, uint32_t extra_caps2 = 0)
  {
    if (tweak)
    {
      OstD3D9Profile p = ost_d3d9_default_profile();
      tweak(p.adapters[0]);
      ost_d3d9_set_profile(p);
    }
    bringUpGame(false, wrap, "ps30");
    drv.caps.capsFlags2 |= extra_caps2;
    shader_model_index = 7;
    shadows_init();
    dyn_lights.enabled = true;
    dyn_lights_init();
    started = true;
  }
  void TearDown() override
  {
    if (started)
      shadows_release();
    dyn_lights_init(0, 0, nullptr);
    shadow_caster_hooks.clear();
    shader_model_index = 255;
    LevelFrameFixture::TearDown();
  }
  // A camera at pos looking along +z (or with x mirrored), 1280 x 720 perspective, planes 0.5 and 100.
  void camera(const Point3 &pos, bool mirrored = false)
  {
    TMatrix view;
    view.identity();
    if (mirrored)
      view.m[0][0] = -1;
    view.m[3][0] = mirrored ? pos.x : -pos.x;
    view.m[3][1] = -pos.y;
    view.m[3][2] = -pos.z;
    ASSERT_TRUE(settm(TM_VIEW, view));
    float hk = 1.3f * 1.3333334f;
    ASSERT_TRUE(set_perspective(hk * 720.f / 1280.f, hk, 0.5f, 100.f));
  }
  static TexFields &fieldsOf(BaseTexture *t) { return dynamic_cast<ResettableResource *>(t)->fields(); }
  static Color4 shaderVec(const char *name)
  {
    float v[4] = {-9, -9, -9, -9};
    EXPECT_TRUE(get_global_shader_color4(find_shader_var_id(name), v)) << name;
    return Color4(v[0], v[1], v[2], v[3]);
  }
  static int shaderInt(const char *name)
  {
    int v = -99;
    EXPECT_TRUE(get_global_shader_int(find_shader_var_id(name), v)) << name;
    return v;
  }
  bool started = false;
};
