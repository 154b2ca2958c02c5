/*
 * Checks draw_fullscreen_texture in two ways. On the real device it draws a 2 x 2 point-sampled
 * texture over a 64 x 64 window, reads the pixels back and compares each one with its quarter's
 * texel colour. On a recording device it checks that exactly one triangle strip is drawn, the
 * bytes of that strip, how depth state is switched around the draw, that fog is off, how many
 * shaders are created, and that nothing is recorded while the device is lost. WithQuadrants adds
 * texture creation and cleanup to either base fixture, so both fixtures share one TearDown order.
 */
#include "../drv3d/drawRecorder.h"
#include <3d/ost_drvTextures.h>
#include <scene/ost_fullscreenTexture.h>

namespace
{
// Colours are packed 0xAARRGGBB with opaque alpha, the same layout the read-back pixels use.
const DWORD RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF;

// A 2 x 2 driver texture, point-sampled: red, green / blue, white.
BaseTexture *make_quadrants()
{
  // One mip level of 32-bit texels; on failure the driver's error text goes into the test output
  // and the caller gets null.
  BaseTexture *t = create_tex(nullptr, 2, 2, TEXCF_NONPOW2 | TEXFMT_A8R8G8B8, 1, "quadrants");
  EXPECT_NE(t, nullptr) << get_last_error_text();
  if (!t)
    return nullptr;
  const DWORD texels[4] = {RED, GREEN, BLUE, WHITE};
  // The row pitch of 8 bytes is 2 texels of 4 bytes each, so the array holds the top row (red,
  // green) and then the bottom row (blue, white).
  EXPECT_TRUE(static_cast<Texture *>(t)->updateFromImage32((const uint8_t *)texels, 8, 0, 0));
  // Point sampling keeps each quarter of the window a flat texel colour; blended edges would make
  // the per-pixel check in FillsTheTargetWithTheTexture fail.
  t->setFilter(1);
  t->setMipFilter(1);
  return t;
}

template <class Base>
class WithQuadrants : public Base
{
protected:
  // Shaders are released first, and the texture is unbound from stage 0 before it is destroyed, so
  // the device no longer refers to it; only then does the base fixture tear down.
  void TearDown() override
  {
    release_fullscreen_texture_shaders();
    if (texture)
    {
      settex(nullptr, 0);
      texture->destroy();
    }
    Base::TearDown();
  }
  // The texture is kept in the member so that TearDown destroys it; each test calls this once.
  BaseTexture *quadrants() { return texture = make_quadrants(); }
  BaseTexture *texture = nullptr;
};

// On the real device, read back.
class FullscreenPicture : public WithQuadrants<DriverTest>
{
};
// Every device call recorded.
class FullscreenTexture : public WithQuadrants<RecordedDriverTest>
{
};

// Channels within +-2 (the window has no alpha).
bool near_colour(DWORD got, DWORD want)
{
  // Compares the blue, green and red bytes (shifts 0, 8 and 16) and skips the alpha byte, e.g. got
  // 0x00FD0001 against RED gives differences of 1, 0 and 2, so it is true.
  for (int shift = 0; shift < 24; shift += 8)
    if (abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2)
      return false;
  return true;
}
} // namespace

TEST_F(FullscreenPicture, FillsTheTargetWithTheTexture)
{
  ASSERT_TRUE(bringUp());
  BaseTexture *tex = quadrants();
  ASSERT_NE(tex, nullptr);
  // The frame is cleared to grey first, so any pixel the draw misses shows as grey and counts as
  // wrong; px is 64 x 64 and row-major.
  std::vector<DWORD> px = drawFrame(0xFF808080, [&] { draw_fullscreen_texture(tex); });
  // the texture's top row lands at the top of the window, each texel on one quarter
  int wrong = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++)
    {
      // The upper 32 rows should be red then green and the lower 32 blue then white, which also
      // catches a vertical flip.
      DWORD want = y < 32 ? (x < 32 ? RED : GREEN) : (x < 32 ? BLUE : WHITE);
      if (!near_colour(px[y * 64 + x], want))
        wrong++;
    }
  // On failure the four corner pixels are printed in hex to show whether the image is flipped or
  // missing.
  EXPECT_EQ(wrong, 0) << std::hex << "corners 0x" << px[0] << " 0x" << px[63] << " 0x" << px[63 * 64] << " 0x"
                      << px[64 * 64 - 1];
}

TEST_F(FullscreenTexture, DrawsOneStripWithDepthOffThenOnAgain)
{
  BaseTexture *tex = quadrants();
  ASSERT_NE(tex, nullptr);
  ASSERT_TRUE(beginscene());
  // Discards what beginscene recorded, so draws and states hold only the calls of the one draw.
  rec().clearLog();
  draw_fullscreen_texture(tex);
  ASSERT_EQ(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[0].type, D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(rec().draws[0].count, 2u);
  EXPECT_EQ(rec().draws[0].stride, 8u);
  // Two floats per vertex (stride 8), giving the clip-space corners (-1,-1), (-1,1), (1,-1), (1,1)
  // in strip order, which cover the whole target.
  const float want[8] = {-1, -1, -1, 1, 1, -1, 1, 1};
  EXPECT_EQ(memcmp(rec().draws[0].bytes.data(), want, sizeof(want)), 0);
  // The last texture bound to stage 0 must be non-null, i.e. the draw bound a texture.
  ASSERT_FALSE(rec().stage0.empty());
  EXPECT_NE(rec().stage0.back(), nullptr);
  // off before the draw, back on after it
  std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> depth;
  for (auto &s : rec().states)
    if (s.first == D3DRS_ZENABLE || s.first == D3DRS_ZWRITEENABLE)
      depth.push_back(s);
  // Exactly four depth changes: depth test and depth write turned off before the draw, then depth
  // test set to a value other than false and depth write turned back on after it.
  ASSERT_EQ(depth.size(), 4u);
  EXPECT_EQ(depth[0], std::make_pair(D3DRS_ZENABLE, (DWORD)D3DZB_FALSE));
  EXPECT_EQ(depth[1], std::make_pair(D3DRS_ZWRITEENABLE, (DWORD)FALSE));
  EXPECT_EQ(depth[2].first, D3DRS_ZENABLE);
  EXPECT_NE(depth[2].second, (DWORD)D3DZB_FALSE);
  EXPECT_EQ(depth[3], std::make_pair(D3DRS_ZWRITEENABLE, (DWORD)TRUE));
  EXPECT_EQ(renderStateValue(D3DRS_FOGENABLE), FALSE);
  EXPECT_TRUE(endscene());
}

TEST_F(FullscreenTexture, ShadersAreMadeOnceAndAgainAfterRelease)
{
  // nothing to release before the first draw
  release_fullscreen_texture_shaders();
  EXPECT_EQ(rec().vsCreates, 0);
  BaseTexture *tex = quadrants();
  ASSERT_NE(tex, nullptr);
  ASSERT_TRUE(beginscene());
  draw_fullscreen_texture(tex);
  draw_fullscreen_texture(tex);
  // The second draw reuses the shaders made by the first, so each count stays at 1.
  EXPECT_EQ(rec().vsCreates, 1);
  EXPECT_EQ(rec().psCreates, 1);
  release_fullscreen_texture_shaders();
  draw_fullscreen_texture(tex);
  EXPECT_EQ(rec().vsCreates, 2);
  EXPECT_EQ(rec().psCreates, 2);
  EXPECT_EQ(rec().draws.size(), 3u);
  EXPECT_TRUE(endscene());
}

TEST_F(FullscreenTexture, NothingIsDrawnWhileTheDeviceIsLost)
{
  BaseTexture *tex = quadrants();
  ASSERT_NE(tex, nullptr);
  ASSERT_TRUE(beginscene());
  rec().clearLog();
  // Once the device is reported lost, the draw must record neither a draw call nor a state change.
  ost_d3d9_lose_device(realDevice(), 2);
  draw_fullscreen_texture(tex);
  EXPECT_TRUE(rec().draws.empty());
  EXPECT_TRUE(rec().states.empty());
}
