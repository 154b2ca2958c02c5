#pragma once
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include "../drv3d/drvTestUtil.h"
#include <3d/ost_drvTextures.h>
#include <vector>

// The driver brought up with every device call going through `counter`.
class TexTest : public DriverTest
{
protected:
  bool bringUp() { return DriverTest::bringUp(true); }

  static Tex *asTex(BaseTexture *t) { return static_cast<Tex *>(t); }
  // A texture made by create_tex, failing the test when there is none.
  Tex *make(int w, int h, uint32_t flags, int levels = 1, TexImage32 *image = nullptr);
};

// Reads one level of a lockable 2D device texture: the bytes of each row, pitch dropped.
std::vector<uint8_t> level_bytes(IDirect3DTexture9 *tex, int level, int row_bytes);
// Colour of texel (x, y) in the window after a present, opaque.
DWORD window_pixel(IDirect3DDevice9 *device, int x, int y);
