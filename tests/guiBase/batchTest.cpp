/*
 * Tests the GUI render cache's batching. Repeating the current state must not flush, and a quad
 * joins an earlier pending batch of its key unless a later batch overlaps it. Full chunks and
 * direct batches force breaks, and frames and quads report their quad counts. keys() reads the
 * pending batch keys in index order, and draws grows by one for each batch drawn. Plain rects have
 * key -1, and text batches use fontKey's value.
 */
#include "guiTestUtil.h"
#include <3d/ost_drvTextures.h>
#include <algorithm>
#include <array>
#include <string>

using namespace StdGuiRender;

namespace
{
class GuiBatch : public GuiTest
{
protected:
  std::vector<int> keys()
  {
    std::vector<int> k;
    for (int i = 0; i < get_pending_batch_count(); i++)
      k.push_back(get_pending_batch_key(i));
    return k;
  }
  // Text batches are keyed as -2 minus the font's first texture id, so texture id 3 gives -5.
  int fontKey(int font)
  {
    const FontRec *f = get_font_rec(font);
    return -2 - f->texIds[0];
  }
};

TEST_F(GuiBatch, SettingTheSameStateTwiceFlushesNothing)
{
  // Every setter is called a second time with the same values, including the shader as
  // "gui_default" and as null. None of these repeats may flush the one pending batch, and only a
  // changed font fx argument draws it.
  BaseTexture *tex = create_tex(nullptr, 8, 8, TEXCF_RGB | TEXFMT_A8R8G8B8, 1, "plain");
  ASSERT_NE(tex, nullptr);
  TextureId id = add_managed_texture_basetex("gui_batch_plain", tex);
  start_render();
  set_font_fx(2, 56, 0, 0, Z3DCOLOR(0, 0, 0, 255));
  set_font_tex2(id, 32, 32, 0);
  set_color(Z3DCOLOR(10, 20, 30, 255));
  set_texture(id);
  render_rect_t(0, 0, 10, 10);
  ASSERT_EQ(get_pending_batch_count(), 1);
  set_color(Z3DCOLOR(10, 20, 30, 255));
  set_texture(id);
  set_font_fx(2, 56, 0, 0, Z3DCOLOR(0, 0, 0, 255));
  set_font_tex2(id, 32, 32, 0);
  set_shader("gui_default");
  set_shader(nullptr);
  EXPECT_EQ(get_pending_batch_count(), 1);
  EXPECT_EQ(draws, 0);
  set_font_fx(1, 56, 0, 0, Z3DCOLOR(0, 0, 0, 255)); // a change flushes
  EXPECT_EQ(get_pending_batch_count(), 0);
  EXPECT_EQ(draws, 1);
  reset_font_fx();
  reset_font_tex2();
  end_render();
  remove_managed_texture(id);
  tex->destroy();
}

TEST_F(GuiBatch, TextsOfOneFontShareABatchUnlessSomethingOverlapsTheLaterOne)
{
  // The first rect lies away from "CD", so "CD" joins the "AB" batch. After flush_cache draws two
  // batches, the rect at y 80..120 covers "CD" at y 100, so a third batch opens. That gives 2 + 3
  // draws in all.
  int font = loadBoxFont();
  start_render();
  goto_xy(10, 50);
  draw_str("AB");
  render_rect(500, 500, 600, 600);
  goto_xy(10, 100);
  draw_str("CD");
  EXPECT_EQ(keys(), (std::vector<int>{fontKey(font), -1}));
  flush_cache();
  goto_xy(10, 50);
  draw_str("AB");
  render_rect(0, 80, 200, 120);
  goto_xy(10, 100);
  draw_str("CD");
  EXPECT_EQ(keys(), (std::vector<int>{fontKey(font), -1, fontKey(font)}));
  end_render();
  EXPECT_EQ(draws, 2 + 3);
}

TEST_F(GuiBatch, OverlappingQuadOfTheSameTextureOpensABatch)
{
  start_render();
  // Rects sharing only an edge do not overlap. The third rect overlaps the first, so it cannot
  // join and opens a second -1 batch.
  render_rect(0, 0, 100, 100);
  render_rect(100, 0, 200, 100); // touching only
  EXPECT_EQ(get_pending_batch_count(), 1);
  render_rect(50, 50, 150, 150);
  EXPECT_EQ(keys(), (std::vector<int>{-1, -1}));
  set_color(Z3DCOLOR(0, 0, 0, 128)); // transparency splits batches too
  render_rect(300, 300, 310, 310);
  EXPECT_EQ(get_pending_batch_count(), 3);
  end_render();
}

TEST_F(GuiBatch, FullChunkFlushesEverythingBeforeTheNextQuad)
{
  // The 255 rects sit on a 20-unit grid with 10-unit sides, so none overlap and they share one
  // batch. The 256th rect finds the chunk full, so everything is drawn first and a new batch
  // starts. reset_quad_stats then returns 256 and clears the count to 0.
  start_render();
  for (int i = 0; i < 255; i++)
    render_rect(float(i % 50) * 20, float(i / 50) * 20, float(i % 50) * 20 + 10, float(i / 50) * 20 + 10);
  EXPECT_EQ(get_pending_batch_count(), 1);
  EXPECT_EQ(draws, 0);
  render_rect(0, 600, 10, 610);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(get_pending_batch_count(), 1);
  end_render();
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(reset_quad_stats(), 256);
  EXPECT_EQ(reset_quad_stats(), 0);
}

TEST_F(GuiBatch, DirectBatchStopsTheWalk)
{
  start_render();
  render_rect(0, 0, 10, 10);
  // Quads appended with gui_render_cache_add_to_last after start_quad_batch form a batch that
  // later quads can neither join nor look past.
  start_quad_batch(-1);
  GuiVertex q[4] = {{800, 800, 0xFFFFFFFFu, 0, 0, 0, 0}, {800, 880, 0xFFFFFFFFu, 0, 0, 0, 0},
    {880, 880, 0xFFFFFFFFu, 0, 0, 0, 0}, {880, 800, 0xFFFFFFFFu, 0, 0, 0, 0}};
  const uint16_t ind[6] = {0, 2, 1, 2, 0, 3};
  gui_render_cache_add_to_last(q, 4, ind, 2);
  render_rect(500, 500, 510, 510); // same key, no overlap, but cannot pass the direct batch
  EXPECT_EQ(get_pending_batch_count(), 3);
  end_render();
  EXPECT_EQ(draws, 3);
}

// Quads of three textures, small ones packed close, large ones over many cells and some partly off
// screen, each joining the earliest batch of its texture that no later overlapping quad keeps it
// from (a plain model of every pending quad), round after round.
TEST_F(GuiBatch, QuadsJoinTheEarliestBatchNoOverlapBlocksAmongManyPending)
{
  // Three textures give three keys, so batches of different keys interleave in the model.
  TextureId ids[3];
  BaseTexture *texs[3];
  for (int t = 0; t < 3; t++)
  {
    texs[t] = create_tex(nullptr, 8, 8, TEXCF_RGB | TEXFMT_A8R8G8B8, 1, "plain");
    ASSERT_NE(texs[t], nullptr);
    ids[t] = add_managed_texture_basetex(("gui_batch_model_" + std::to_string(t)).c_str(), texs[t]);
  }
  struct ModelBatch
  {
    int key;
    std::vector<std::array<int, 4>> boxes;
  };
  // Boxes are half-open, so boxes that only touch do not overlap.
  auto overlap = [](const std::array<int, 4> &a, const std::array<int, 4> &b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
  };
  // The fixed seed makes every run draw the same quads.
  uint32_t seed = 5;
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % uint32_t(n));
  };
  start_render();
  for (int round = 0; round < 12; round++)
  {
    std::vector<ModelBatch> model;
    for (int q = 0; q < 200; q++)
    {
      int t = rnd(3);
      int x = rnd(1300) - 40, y = rnd(740) - 30;
      // About one quad in ten is large in a dimension (100..399 wide or 80..279 high). The rest
      // are 2..13 wide and 2..11 high.
      int w = rnd(10) == 0 ? 100 + rnd(300) : 2 + rnd(12), h = rnd(10) == 0 ? 80 + rnd(200) : 2 + rnd(10);
      // A quad starting left of or above the screen is stretched so its far edge reaches at least
      // 1.
      w = std::max(w, 1 - x), h = std::max(h, 1 - y); // every quad reaches the screen
      set_texture(ids[t]);
      render_rect_t(float(x), float(y), float(x + w), float(y + h));
      std::array<int, 4> box = {x * 8, y * 8, (x + w) * 8, (y + h) * 8};
      int found = -1;
      // Walks from the newest batch back, stops at the first one whose boxes overlap, and keeps
      // the earliest same-key batch passed before that point.
      for (int i = int(model.size()) - 1; i >= 0; i--)
      {
        bool hit = false;
        for (const auto &b : model[i].boxes)
          hit = hit || overlap(b, box);
        if (hit)
          break;
        if (model[i].key == int(ids[t]))
          found = i;
      }
      // No reachable batch of this key exists, so a new one opens at the end, as the cache is
      // expected to do.
      if (found < 0)
      {
        model.push_back({int(ids[t]), {}});
        found = int(model.size()) - 1;
      }
      model[found].boxes.push_back(box);
      std::vector<int> want;
      for (const ModelBatch &b : model)
        want.push_back(b.key);
      // After every quad, the cache's pending keys must equal the model's keys.
      ASSERT_EQ(keys(), want) << "round " << round << ", quad " << q;
    }
    // Each round starts from an empty cache.
    flush_cache();
  }
  end_render();
  for (int t = 0; t < 3; t++)
  {
    remove_managed_texture(ids[t]);
    texs[t]->destroy();
  }
}
} // namespace

namespace
{
struct FrameCase
{
  float thickness;
  int quads; // fill and strips
};

TEST_F(GuiBatch, FramesFillTheInsideAndDrawFourStrips)
{
  const FrameCase cases[] = {{5, 5}, {0, 1}, {-2, 1}, {60, 4}, {1e-30f, 1}};
  start_render();
  for (const FrameCase &c : cases)
  {
    // A 100 x 50 frame. Thickness 5 gives a fill plus four strips. Thickness 60 exceeds half the
    // height, so four strips and no fill. A zero, negative or tiny thickness gives the fill alone.
    render_frame(Z3DCOLOR(1, 2, 3, 255), 0, 0, 100, 50, c.thickness, Z3DCOLOR(4, 5, 6, 255));
    flush_cache();
    EXPECT_EQ(reset_quad_stats(), c.quads) << c.thickness;
  }
  const float p[8] = {10, 10, 10, 20, 20, 20, 20, 10}, uv[8] = {};
  render_quad_t(p, uv);
  const float far[8] = {2000, 2000, 2000, 2010, 2010, 2010, 2010, 2000};
  // Only the first quad lies in the viewport, so only it is counted.
  render_quad_t(far, uv); // outside the viewport
  flush_cache();
  EXPECT_EQ(reset_quad_stats(), 1);
  end_render();
}
} // namespace
