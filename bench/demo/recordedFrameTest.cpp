// A frame of the demo level recorded at the device and replayed by a plain loop gives back the
// frame's pixels: what the demo bench's loop draws is the game's own frame.
#include "demoGame.h"
#include <3d/ost_drv3d.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <set>

namespace
{
struct Picture
{
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
};

Picture back_buffer()
{
  Picture p;
  p.pixels = demogame::read_back_buffer(p.w, p.h);
  return p;
}

int differing_pixels(const Picture &a, const Picture &b)
{
  int n = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); i++)
    n += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
  return n;
}

// Warms the level up, then draws the same moment twice (no act between), the second time recorded:
// its starting states are those its recording ends with.
Picture record_frame()
{
  for (int i = 0; i < 10; i++)
  {
    demogame::act();
    demogame::draw(false);
    demogame::present();
  }
  demogame::act();
  demogame::draw(false);
  demogame::present();
  demogame::draw(true);
  demogame::finish();
  Picture p = back_buffer();
  demogame::present();
  return p;
}

TEST(RecordedDemoFrame, ReplaysToTheSamePixels)
{
  ASSERT_TRUE(demogame::level_running());
  Picture drawn = record_frame();
  ASSERT_EQ(drawn.w, 1280);
  ASSERT_EQ(drawn.h, 720);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < drawn.pixels.size(); i += 97)
    colours.insert(drawn.pixels[i] & 0xFFFFFF);
  EXPECT_GT(colours.size(), 5u) << "the level's frame is more than a cleared screen";
  EXPECT_GT(demogame::recorder->ops[0].size(), 100u);
  printf("recorded %d device calls, %d user-pointer draws, %d state blocks applied\n",
    int(demogame::recorder->ops[0].size()), demogame::recorder->upDraws, demogame::recorder->blockApplies);

  // A picture in the back buffer that the replay must overwrite, then the replay.
  demogame::recorder->real->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF00FF, 1, 0);
  demogame::replay_draw();
  demogame::finish();
  Picture replayed = back_buffer();
  ASSERT_EQ(replayed.pixels.size(), drawn.pixels.size());
  EXPECT_EQ(differing_pixels(drawn, replayed), 0);
  demogame::present_replayed();
}

// Draws from memory keep their own copy of the vertices and indices: the caller's arrays are
// overwritten after the recording, and the replay still draws what was recorded. (Runs last: it
// sets states on the device behind the driver's back.)
TEST(RecordedDemoFrame, UserPointerDrawsReplayTheirRecordedVertices)
{
  struct Vertex
  {
    float x, y, z, rhw;
    uint32_t colour;
  };
  Vertex triangle[3] = {{100, 100, 0.5f, 1, 0xFFFF0000}, {600, 100, 0.5f, 1, 0xFFFF0000}, {100, 600, 0.5f, 1, 0xFFFF0000}};
  Vertex quad[4] = {{700, 100, 0.5f, 1, 0xFF00FF00}, {1200, 100, 0.5f, 1, 0xFF00FF00},
    {1200, 600, 0.5f, 1, 0xFF00FF00}, {700, 600, 0.5f, 1, 0xFF00FF00}};
  uint16_t indices[6] = {0, 1, 2, 0, 2, 3};

  RecordingDevice &rec = *demogame::recorder;
  IDirect3DSurface9 *bb = nullptr;
  ASSERT_EQ(rec.real->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  rec.ops[0].clear();
  int upBefore = rec.upDraws;
  rec.recording = true;
  ASSERT_TRUE(beginscene());
  rec.SetRenderTarget(0, bb);
  rec.SetVertexShader(nullptr);
  rec.SetPixelShader(nullptr);
  rec.SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  const D3DRENDERSTATETYPE off[] = {D3DRS_ZENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_STENCILENABLE,
    D3DRS_SCISSORTESTENABLE, D3DRS_FOGENABLE, D3DRS_LIGHTING};
  for (D3DRENDERSTATETYPE s : off)
    rec.SetRenderState(s, FALSE);
  rec.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rec.SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  rec.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rec.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  rec.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rec.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  rec.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  rec.DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex));
  rec.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad, sizeof(Vertex));
  endscene();
  rec.recording = false;
  bb->Release();
  EXPECT_EQ(rec.upDraws - upBefore, 2);
  demogame::finish();
  Picture drawn = back_buffer();
  ASSERT_EQ(drawn.pixels.size(), size_t(1280 * 720));
  EXPECT_EQ(drawn.pixels[200 * 1280 + 200] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(drawn.pixels[300 * 1280 + 1000] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(drawn.pixels[650 * 1280 + 640] & 0xFFFFFF, 0u);

  for (Vertex &v : triangle)
    v = Vertex{0, 0, 0, 1, 0xFF0000FF};
  for (Vertex &v : quad)
    v = Vertex{0, 0, 0, 1, 0xFF0000FF};
  for (uint16_t &i : indices)
    i = 0;
  rec.real->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF00FF, 1, 0);
  demogame::replay_draw();
  demogame::finish();
  Picture replayed = back_buffer();
  EXPECT_EQ(differing_pixels(drawn, replayed), 0);
}

int run_tests() { return RUN_ALL_TESTS() == 0 ? 0 : 1; }
} // namespace

int main(int argc, char **argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (!demogame::run(argv[0], "1280x720", run_tests))
  {
    fprintf(stderr, "recorded frame test: the game folder's settings could not be used\n");
    return 2;
  }
  return 0;
}
