#pragma once
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9_profile.h>
#include <ioSys/ost_memIo.h>
#include <gtest/gtest.h>
#include <texWriters.h>
#include <stdint.h>
#include <string>
#include <vector>

// The driver brought up headless on a device profile; textures kept with keep() are
// destroyed before it shuts down.
class TexLoadTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Shuts the driver down (if up) and brings it up again on the profile.
  void bringUp(const OstD3D9Profile &profile);
  std::string lastError() const { return drv_last_error_raw(); }

  BaseTexture *keep(BaseTexture *tex)
  {
    if (tex)
      made.push_back(tex);
    return tex;
  }
  void destroy(BaseTexture *tex);

  // create_ddsx_tex over the bytes in memory.
  BaseTexture *loadDdsx(const std::vector<uint8_t> &bytes, int quality, int flags = 0, int levels = 0);

  std::vector<BaseTexture *> made;
};

// The default profile without a format, or without mip-mapped cube textures.
OstD3D9Profile profile_refusing(std::vector<D3DFORMAT> formats);
OstD3D9Profile profile_without_cube_mips();

inline Tex *as_tex(BaseTexture *t) { return t ? drv_tex_resettable(t)->asTex() : nullptr; }
inline CubeTex *as_cube(BaseTexture *t) { return t ? drv_tex_resettable(t)->asCubeTex() : nullptr; }
inline VolTex *as_vol(BaseTexture *t) { return t ? drv_tex_resettable(t)->asVolTex() : nullptr; }

// Texel bytes of a locked level, rows packed tightly (row_bytes each), read back from the device.
std::vector<uint8_t> read_level(Tex *t, int level, int row_bytes, int rows);
std::vector<uint8_t> read_face_level(CubeTex *t, int face, int level, int row_bytes, int rows);
std::vector<uint8_t> read_volume_level(VolTex *t, int level, int row_bytes, int rows, int slices);

// Bytes [ofs, ofs + size) of v.
inline std::vector<uint8_t> slice_of(const std::vector<uint8_t> &v, size_t ofs, size_t size)
{
  return std::vector<uint8_t>(v.begin() + (ptrdiff_t)ofs, v.begin() + (ptrdiff_t)(ofs + size));
}
