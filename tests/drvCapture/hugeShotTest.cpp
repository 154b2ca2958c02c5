/*
 * Tests make_huge_screenshot, which renders the scene once per tile with a narrowed projection and
 * stitches the tiles into an image that many times wider and taller. HugeShotTest brings up a 64 x
 * 48 window with a known perspective. Tests plug in a scene and a renderer through current_scene
 * and scene_renderer. TileOrderRenderer exposes the order of the tiles and each tile's projection.
 * QuadrantScene draws a picture whose stitched result must match a single frame. A huge image's
 * pixels belong to the test and are freed from default_allocator.
 */
#include "captureTestUtil.h"
#include <workCycle/ost_workCycle.h>
#include <memory/ost_mem.h>
#include <limits.h>

namespace
{
// Values given to set_perspective. HK is the 64 : 48 window ratio, and ZN and ZF are reused in the
// expected projection terms.
const float WK = 1.0f, HK = 64.0f / 48.0f, ZN = 1.0f, ZF = 100.0f;
const uint32_t QUADRANT_COLOURS[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}; // TL, TR, BL, BR

// Scene whose hooks all do nothing. Where a renderer fills the target itself, the scene draws
// nothing.
class NoScene : public EngineScene
{
public:
  void act() override {}
  void draw() override {}
  void beforeDraw(int, float) override {}
  void selected(EngineScene *) override {}
  void deselected(EngineScene *) override {}
};

// Four quads in view space that fill the view's quadrants, at a depth beyond half the far distance.
class QuadrantScene final : public NoScene
{
public:
  void draw() override
  {
    // Counts draws, so tests can tell how many passes were made (one per tile, plus any direct
    // draw).
    draws++;
    clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF000000u), 1.0f);
    TMatrix4 ident;
    ident.identity();
    settm(TM_WORLD, ident);
    settm(TM_VIEW, ident);
    IDirect3DDevice9 *d = get_d3d_device();
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Depth test and lighting are off and no shaders are bound, so the vertex colours reach the
    // target unchanged. With culling off, winding does not matter.
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // z is 75, beyond half of ZF. ex and ey grow with z over WK and HK, and the factor 1.5 makes
    // the quads run past the view's edges, so each fills its quadrant completely.
    const float z = 0.75f * ZF, ex = 1.5f * z / WK, ey = 1.5f * z / HK;
    // The quads are given as x0, x1, y0, y1 in the order TL, TR, BL, BR of QUADRANT_COLOURS, with
    // y positive upward.
    const float quads[4][4] = {{-ex, 0, 0, ey}, {0, ex, 0, ey}, {-ex, 0, -ey, 0}, {0, ex, -ey, 0}};
    for (int q = 0; q < 4; q++)
    {
      float x0 = quads[q][0], x1 = quads[q][1], y0 = quads[q][2], y1 = quads[q][3];
      DWORD c = QUADRANT_COLOURS[q];
      struct
      {
        float x, y, z;
        DWORD c;
      } v[6] = {{x0, y0, z, c}, {x0, y1, z, c}, {x1, y1, z, c}, {x0, y0, z, c}, {x1, y1, z, c}, {x1, y0, z, c}};
      draw_up(D3DPT_TRIANGLELIST, 2, v, sizeof(v[0]));
    }
  }
  int draws = 0;
};

// Fills the whole target with the next colour of a list at each call and notes the projections.
class TileOrderRenderer final : public SceneRenderer
{
public:
  void render(EngineScene *) override
  {
    TMatrix4 proj;
    gettm(TM_PROJ, &proj);
    projections.push_back(proj);
    // The nth call uses COLOURS[n-1], so a tile's colour tells when it was rendered.
    clearview(D3DCLEAR_TARGET, Z3DCOLOR(COLOURS[projections.size() - 1]), 1.0f);
  }
  static constexpr uint32_t COLOURS[4] = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u};
  std::vector<TMatrix4> projections;
};

class HugeShotTest : public CaptureTest
{
protected:
  void SetUp() override
  {
    CaptureTest::SetUp();
    // Every test starts from this window and perspective, which the huge shot must restore
    // afterwards.
    ASSERT_TRUE(bringUp("video{ resolution:t=\"64x48\"; }")) << lastError();
    ASSERT_TRUE(set_perspective(WK, HK, ZN, ZF));
  }
  void TearDown() override
  {
    // A huge image is allocated for the test to own. Other images go back through
    // release_screen_capture.
    if (img.huge)
      default_allocator->free(img.pixels);
    CaptureTest::TearDown();
  }
  // Every pixel of each quarter of the image has the quarter's colour.
  void expectQuarters(const uint32_t (&colours)[4])
  {
    // The quarter index adds 2 for the bottom half and 1 for the right half, giving the TL, TR,
    // BL, BR order of the colour arrays.
    expect_image(img, [&](int x, int y) { return colours[(y >= img.height / 2) * 2 + (x >= img.width / 2)]; });
  }
  ScreenshotImage img;
};
} // namespace

TEST_F(HugeShotTest, TwoTilesPutTheFirstTileTopRightAndGoRightToLeft)
{
  NoScene scene;
  TileOrderRenderer renderer;
  current_scene = &scene;
  scene_renderer = &renderer;
  // 2 tiles per side makes 4 tiles of 64 x 48, so the result is 128 x 96.
  ASSERT_TRUE(make_huge_screenshot(2, img)) << message();
  EXPECT_TRUE(img.huge);
  EXPECT_FALSE(img.fast);
  ASSERT_EQ(img.width, 128);
  ASSERT_EQ(img.height, 96);
  EXPECT_EQ(img.stride, 128 * 4);
  // One render call per tile, four in all.
  ASSERT_EQ(renderer.projections.size(), 4u);
  const uint32_t(&c)[4] = TileOrderRenderer::COLOURS;
  // The top-right quarter has the first colour and the top-left the second; the bottom row repeats
  // this with the third and fourth. Tiles go right to left, top row first.
  expectQuarters({c[1], c[0], c[3], c[2]});

  // The first tile's window: the left half, top half of the near plane, mirrored horizontally.
  const TMatrix4 &p = renderer.projections[0];
  // Each tile spans half the view on each axis, so the scale terms double.
  EXPECT_FLOAT_EQ(p.m[0][0], 2 * WK);
  EXPECT_FLOAT_EQ(p.m[1][1], 2 * HK);
  EXPECT_FLOAT_EQ(p.m[2][0], -1.0f);
  EXPECT_FLOAT_EQ(p.m[2][1], -1.0f);
  EXPECT_FLOAT_EQ(p.m[2][3], 1.0f);
  // The depth term is the same as for the full view: only the window on the near plane changes.
  EXPECT_FLOAT_EQ(p.m[3][2], -ZN * ZF / (ZF - ZN));
  // The last tile's offsets have the opposite signs, for the opposite corner.
  EXPECT_FLOAT_EQ(renderer.projections[3].m[2][0], 1.0f);
  EXPECT_FLOAT_EQ(renderer.projections[3].m[2][1], 1.0f);
}

// The tiles put together show what one frame shows, far objects included.
TEST_F(HugeShotTest, TilesStitchIntoTheSamePictureAsOneFrame)
{
  QuadrantScene scene;
  current_scene = &scene;
  ASSERT_TRUE(beginscene());
  // One direct draw gives the single-frame reference and counts as the first draw.
  scene.draw();
  ASSERT_TRUE(endscene());
  ASSERT_TRUE(present_frame(true));
  ASSERT_TRUE(make_screenshot(img));
  ASSERT_EQ(img.width, 64);
  expectQuarters(QUADRANT_COLOURS);
  // Released before img is reused for the huge shot.
  release_screen_capture(img.fast);

  ASSERT_TRUE(make_huge_screenshot(2, img)) << message();
  ASSERT_EQ(img.width, 128);
  ASSERT_EQ(img.height, 96);
  // 1 direct draw plus 4 tiles.
  EXPECT_EQ(scene.draws, 5);
  expectQuarters(QUADRANT_COLOURS);

  // The frame's own perspective is back afterwards.
  float wk, hk, zn, zf;
  ASSERT_TRUE(drv_get_perspective(wk, hk, zn, zf));
  EXPECT_EQ(wk, WK);
  EXPECT_EQ(zf, ZF);

  ASSERT_TRUE(save_screenshot(img));
  EXPECT_EQ(message(), "Huge Screen shot \"" + savedFile("tga") + "\"saved");
  Picture pic;
  ASSERT_TRUE(read_tga(savedFile("tga"), pic));
  EXPECT_EQ(pic.w, 128);
  // (100,10) lies in the top-right quarter and (10,90) in the bottom-left, checked in the saved
  // file.
  EXPECT_EQ(pic.at(100, 10), QUADRANT_COLOURS[1]);
  EXPECT_EQ(pic.at(10, 90), QUADRANT_COLOURS[2]);
}

TEST_F(HugeShotTest, TileCountBelowOneCountsAsOne)
{
  QuadrantScene scene;
  current_scene = &scene;
  // Both counts give one tile: a 64 x 48 image and one draw each, two draws in all.
  for (int tiles : {0, -3})
  {
    ASSERT_TRUE(make_huge_screenshot(tiles, img)) << message();
    EXPECT_TRUE(img.huge);
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 48);
    expectQuarters(QUADRANT_COLOURS);
    // Freed and reset so that the next pass, and TearDown, do not see stale pixels.
    default_allocator->free(img.pixels);
    img = ScreenshotImage();
  }
  EXPECT_EQ(scene.draws, 2);
}

// 1024 tiles of 64 x 48 need 3 x 2^32 bytes: 0 in 32 bits.
TEST_F(HugeShotTest, ImageSizeBeyondTheHeapIsRefusedBeforeRendering)
{
  struct
  {
    int tiles;
    const char *message;
  } cases[] = {{1024, "Not enough memory: 12884901888 needed"}, {65536, "Not enough memory: 52776558133248 needed"},
    {INT_MAX, "Not enough memory: 18446744073709551615 needed"}};
  QuadrantScene scene;
  current_scene = &scene;
  for (const auto &c : cases)
  {
    EXPECT_FALSE(make_huge_screenshot(c.tiles, img));
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(message(), c.message) << c.tiles;
  }
  // No draws happened, so the size is refused before any tile is rendered.
  EXPECT_EQ(scene.draws, 0);
}

TEST_F(HugeShotTest, WithoutPerspectiveDataNothingIsCaptured)
{
  QuadrantScene scene;
  current_scene = &scene;
  TMatrix4 proj;
  proj.identity();
  // With an identity projection in TM_PROJ, make_huge_screenshot fails for lack of perspective
  // data, as the expected error shows.
  ASSERT_TRUE(settm(TM_PROJ, proj));
  EXPECT_FALSE(make_huge_screenshot(2, img));
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_THAT(lastError(), ::testing::StartsWith("No perspective data available in "));
  EXPECT_THAT(message(), ::testing::StartsWith("Can't make ScreenShot: No perspective data available in "));
  EXPECT_EQ(scene.draws, 0);
}
