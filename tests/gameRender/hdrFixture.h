#pragma once
#include "gameRenderFixture.h"
#include <mirokPostFx.h>
#include <shaders/ost_shaderMaterial.h>
#include <3d/ost_drv3d.h>
#include <mainScene.h>

// The generated level with the HDR effect made by the chain from the blocks the test gives.
class HdrFixture : public GameRenderFixture
{
protected:
  void TearDown() override
  {
    mirok_user_adaptation = true;
    postfx_motion = PostfxMotionParams();
    GameRenderFixture::TearDown();
  }
  // mirok: the body of the block MirokPostFx; hdr: the body of the block hdr; mode: useHdr.
  MirokPostFx *startHdr(const std::string &mirok = "", const std::string &hdr = "", const char *mode = "fake",
    bool route = false)
  {
    bringUp(route);
    TestLevelSpec spec;
    spec.gameParamsPostfx = "MirokPostFx{ use:b=yes; " + mirok + " }\nhdr{ " + hdr + " }\n";
    startLevel(spec, true, std::string("graphics{ useHdr:t=\"") + mode + "\"; }\n");
    EXPECT_NE(mirok_postfx, nullptr);
    EXPECT_EQ(postfx ? postfx->hdr : nullptr, static_cast<PostfxHdrEffect *>(mirok_postfx));
    return mirok_postfx;
  }
  static Color4 color4(PostFxRenderer &r, int var)
  {
    Color4 c(-99, -99, -99, -99);
    EXPECT_TRUE(r.getMat() && r.getMat()->getColor4Variable(var, c));
    return c;
  }
  static float real(PostFxRenderer &r, int var)
  {
    float v = -99;
    EXPECT_TRUE(r.getMat() && r.getMat()->getRealVariable(var, v));
    return v;
  }
  // Names the HDR effect's surfaces for the routing log (the adaptation pair by the way they start).
  void nameHdrSurfaces(MirokPostFx *fx)
  {
    nameSurfaces();
    auto name = [&](BaseTexture *t, const std::string &n) { nameSurface(t, n); };
    name(fx->prevFrame, "prev");
    name(fx->prevFrameLowRes, "prevLow");
    name(fx->lowResA, "lowresA");
    name(fx->lowResB, "lowresB");
    name(fx->glowTex, "glow");
    name(fx->skyTex, "sky");
    for (int k = 0; k < MirokPostFx::DOWNSAMPLES; k++)
      name(fx->downsample[k], "ds" + std::to_string(k));
    name(fx->curAdapt, "adaptA");
    name(fx->lastAdapt, "adaptB");
    set_backbuffer_target();
  }
  // One pass of the effect over the world renderer's target, recorded; time as the frame's.
  std::vector<std::string> hdrPass(MirokPostFx *fx, float time = 0.02f)
  {
    game_main_scene.beforeDraw(0, 0);
    EXPECT_TRUE(beginscene());
    fx->time = time;
    router->log.clear();
    router->recording = router->recordStates = true;
    fx->render(world_renderer->targetTex, world_renderer->targetTexId);
    router->recording = router->recordStates = false;
    EXPECT_TRUE(endscene());
    return router->log;
  }
};
