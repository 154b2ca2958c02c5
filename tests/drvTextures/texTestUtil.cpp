/*
 * Implements the TexTest helpers: make wraps create_tex and fails the test when no texture comes
 * back, level_bytes copies one level row by row, and window_pixel reads a single presented pixel.
 */
#include "texTestUtil.h"

Tex *TexTest::make(int w, int h, uint32_t flags, int levels, TexImage32 *image)
{
  BaseTexture *t = create_tex(image, w, h, (int)flags, levels, "test");
  EXPECT_NE(t, nullptr) << lastError();
  return asTex(t);
}

std::vector<uint8_t> level_bytes(IDirect3DTexture9 *tex, int level, int row_bytes)
{
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT lr;
  std::vector<uint8_t> out;
  // On a missing level or a failed lock the result is empty, which fails any comparison with
  // expected bytes.
  if (FAILED(tex->GetLevelDesc(level, &desc)) || FAILED(tex->LockRect(level, &lr, nullptr, D3DLOCK_READONLY)))
    return out;
  for (UINT y = 0; y < desc.Height; y++)
    out.insert(out.end(), (uint8_t *)lr.pBits + y * lr.Pitch, (uint8_t *)lr.pBits + y * lr.Pitch + row_bytes);
  tex->UnlockRect(level);
  return out;
}

DWORD window_pixel(IDirect3DDevice9 *device, int x, int y)
{
  DWORD px = 0;
  EXPECT_TRUE(ost_d3d9_read_window_pixels(device, x, y, 1, 1, &px));
  return px | 0xFF000000;
}
