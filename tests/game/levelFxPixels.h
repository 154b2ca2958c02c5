#pragma once
// Effects drawn over the generated level: screen boxes of drawn quads and frame differences.
#include "levelFrameFixture.h"
#include <fx/ost_effectObject.h>
#include <gameFx.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <shaders/ost_fxInterface.h>
#include <math.h>
#include <algorithm>
#include <mainScene.h>

struct ScreenBox
{
  int x0, y0, x1, y1;
  bool has(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The screen box of a drawn quad (its centre ± right ± up), widened by margin pixels.
inline ScreenBox quad_screen_box(const FxParticle &q, int w, int h, int margin = 3)
{
  ScreenBox b{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
  for (float sr : {-1.f, 1.f})
    for (float su : {-1.f, 1.f})
    {
      Point3 c(q.pos.x + q.right.x * sr + q.up.x * su, q.pos.y + q.right.y * sr + q.up.y * su,
        q.pos.z + q.right.z * sr + q.up.z * su);
      auto [x, y] = level_frame_project(c, w, h);
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
    }
  b.x0 -= margin, b.y0 -= margin, b.x1 += margin, b.y1 += margin;
  return b;
}

// The drawn quads of a record array (hidden records left out).
inline std::vector<FxParticle> drawn_quads(const FxParticle *q, int n)
{
  std::vector<FxParticle> out;
  for (int i = 0; i < n; i++)
    if (q[i].sortKey > 0.f)
      out.push_back(q[i]);
  return out;
}

inline bool on_screen(std::pair<int, int> p, int w, int h) { return p.first >= 0 && p.first < w && p.second >= 0 && p.second < h; }

struct FrameDiff
{
  int inside = 0, outside = 0;
};

// Pixels that differ between the two frames, inside and outside the quads' screen boxes.
inline FrameDiff diff_against_boxes(const std::vector<DWORD> &a, const std::vector<DWORD> &b, const std::vector<ScreenBox> &boxes,
  int w, int h)
{
  FrameDiff d;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      size_t i = size_t(y) * w + x;
      if (a[i] == b[i])
        continue;
      bool in = std::any_of(boxes.begin(), boxes.end(), [&](const ScreenBox &s) { return s.has(x, y); });
      (in ? d.inside : d.outside)++;
    }
  return d;
}

// The level and its pack: the effect classes and textures registered, the effect renderer up.
class LevelFxPixels : public LevelFrameFixture
{
protected:
  void loadFxLevel(const TestLevelSpec &spec)
  {
    register_texture_gameres_factory();
    register_common_fx_factories();
    FxInterface::init();
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    load_game_res_pack("res/level.grp");
    current_scene_path = ("levels/" + spec.name + ".bin").c_str();
    load_level(current_scene_path.str());
    game_main_scene.viewBox(level_chunk_handler.scenesBox());
  }
  void TearDown() override
  {
    unload_level();
    FxInterface::close();
    term_game_res_system();
    LevelFrameFixture::TearDown();
  }
};

