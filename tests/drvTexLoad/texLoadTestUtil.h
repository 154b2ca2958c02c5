#pragma once
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include "../drv3d/drvTestUtil.h"
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_memIo.h>
#include <texWriters.h>
#include <stdint.h>
#include <string>
#include <vector>

// The driver brought up on a device profile; textures kept with keep() are destroyed
// before it shuts down.
class TexLoadTest : public DriverTest
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Shuts the driver down (if up) and brings it up again on the profile.
  void bringUp(const OstD3D9Profile &profile);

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

private:
  void destroyMade();
};

// The default profile without these formats.
inline OstD3D9Profile profile_refusing(std::vector<D3DFORMAT> formats)
{
  return profile_with([&](OstD3D9Adapter &a) { a.refusedFormats = formats; });
}

// An uncompressed DDSx description.
DdsxDesc plain_ddsx(uint32_t format, int bits_per_texel, int w, int h, int levels);
inline DdsxDesc argb_ddsx(int w, int h, int levels) { return plain_ddsx(D3DFMT_A8R8G8B8, 32, w, h, levels); }

// A8R8G8B8 bytes made of the high bytes of A16B16G16R16 texels.
std::vector<uint8_t> a16_high_bytes(const std::vector<uint8_t> &texels);
// The first A16B16G16R16 texel written by put_a16_probe (R 0x1122, G 0x3344, B 0x5566, A 0x7788)
// and its high bytes as A8R8G8B8 (B, G, R, A).
void put_a16_probe(std::vector<uint8_t> &body);
extern const std::vector<uint8_t> A16_PROBE_ARGB;

inline Tex *as_tex(BaseTexture *t) { return t ? drv_tex_resettable(t)->asTex() : nullptr; }
inline CubeTex *as_cube(BaseTexture *t) { return t ? drv_tex_resettable(t)->asCubeTex() : nullptr; }
inline VolTex *as_vol(BaseTexture *t) { return t ? drv_tex_resettable(t)->asVolTex() : nullptr; }

// Texel bytes of a locked level, rows packed tightly (row_bytes each), read back from the device.
std::vector<uint8_t> read_level(Tex *t, int level, int row_bytes, int rows);
std::vector<uint8_t> read_face_level(CubeTex *t, int face, int level, int row_bytes, int rows);
std::vector<uint8_t> read_volume_level(VolTex *t, int level, int row_bytes, int rows, int slices);

// A level of rows x row_bytes holding the stored rows (stored_rows x stored_row_bytes) at its top
// left, zeros elsewhere.
std::vector<uint8_t> in_corner(const std::vector<uint8_t> &stored, int stored_row_bytes, int stored_rows,
  int row_bytes, int rows);

// Bytes [ofs, ofs + size) of v.
inline std::vector<uint8_t> slice_of(const std::vector<uint8_t> &v, size_t ofs, size_t size)
{
  return std::vector<uint8_t>(v.begin() + (ptrdiff_t)ofs, v.begin() + (ptrdiff_t)(ofs + size));
}
