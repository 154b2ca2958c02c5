/*
 * Gives the texture-loading tests a driver brought up on a device profile and helpers that build
 * DDSx descriptions, adjust texel bytes and read texture levels back from the device. Textures
 * created through keep() are listed in made and destroyed before each shutdown, either in TearDown
 * or when bringUp restarts the driver. Readback helpers lock a level read-only and copy tightly
 * packed rows, so tests can compare against the bytes they wrote.
 */
#include "texLoadTestUtil.h"
#include <algorithm>
#include <string.h>

void TexLoadTest::SetUp()
{
  DriverTest::SetUp();
  bringUp(ost_d3d9_default_profile());
}

void TexLoadTest::TearDown()
{
  destroyMade();
  DriverTest::TearDown();
}

void TexLoadTest::destroyMade()
{
  for (BaseTexture *t : made)
    t->destroy();
  made.clear();
}

void TexLoadTest::bringUp(const OstD3D9Profile &profile)
{
  // Kept textures belong to the device about to go away, so they are destroyed before the driver
  // shuts down.
  destroyMade();
  if (is_driver_created())
    shutdown_driver();
  ost_d3d9_set_profile(profile);
  ASSERT_TRUE(DriverTest::bringUp()) << lastError();
}

// Dropping the texture from made stops destroyMade from destroying it a second time.
void TexLoadTest::destroy(BaseTexture *tex)
{
  for (size_t i = 0; i < made.size(); i++)
    if (made[i] == tex)
      made.erase(made.begin() + (ptrdiff_t)i);
  tex->destroy();
}

BaseTexture *TexLoadTest::loadDdsx(const std::vector<uint8_t> &bytes, int quality, int flags, int levels)
{
  // The load callback reads straight from the vector, so bytes must outlive the create call.
  InPlaceMemLoadCB cb(bytes.data(), (int)bytes.size());
  return keep(create_ddsx_tex(cb, flags, levels, quality));
}

DdsxDesc plain_ddsx(uint32_t format, int bits_per_texel, int w, int h, int levels)
{
  DdsxDesc d;
  d.format = format;
  d.bitsPerTexel = bits_per_texel;
  d.width = w;
  d.height = h;
  d.levels = levels;
  return d;
}

std::vector<uint8_t> a16_high_bytes(const std::vector<uint8_t> &texels)
{
  std::vector<uint8_t> out;
  // Each 8-byte texel gives its four high bytes in the order B, G, R, A. With the probe's first
  // texel 22 11 44 33 66 55 88 77 this takes bytes 5, 3, 1 and 7, giving 55 33 11 77. A trailing
  // part of a texel shorter than 8 bytes is dropped.
  for (size_t i = 0; i + 8 <= texels.size(); i += 8)
    out.insert(out.end(), {texels[i + 5], texels[i + 3], texels[i + 1], texels[i + 7]});
  return out;
}

void put_a16_probe(std::vector<uint8_t> &body)
{
  const uint8_t first[8] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77};
  memcpy(body.data(), first, 8);
}

const std::vector<uint8_t> A16_PROBE_ARGB = {0x55, 0x33, 0x11, 0x77};

std::vector<uint8_t> in_corner(const std::vector<uint8_t> &stored, int stored_row_bytes, int stored_rows,
  int row_bytes, int rows)
{
  std::vector<uint8_t> out((size_t)row_bytes * rows, 0);
  // Rows and columns beyond the smaller of the two sizes are left zero, so a stored level wider or
  // taller than the target is cut to fit.
  for (int r = 0; r < stored_rows && r < rows; r++)
    memcpy(out.data() + (size_t)r * row_bytes, stored.data() + (size_t)r * stored_row_bytes,
      (size_t)std::min(stored_row_bytes, row_bytes));
  return out;
}

static std::vector<uint8_t> copy_rows(const D3DLOCKED_RECT &lr, int row_bytes, int rows)
{
  // A negative row size or row count gives an empty vector instead of a huge allocation.
  std::vector<uint8_t> out(size_t(row_bytes > 0 ? row_bytes : 0) * size_t(rows > 0 ? rows : 0));
  for (int r = 0; r < rows && row_bytes > 0; r++)
    memcpy(out.data() + size_t(r) * row_bytes, (const uint8_t *)lr.pBits + (size_t)r * lr.Pitch, size_t(row_bytes));
  return out;
}

std::vector<uint8_t> read_level(Tex *t, int level, int row_bytes, int rows)
{
  D3DLOCKED_RECT lr;
  // A level that cannot be locked gives an empty vector, so a comparison with expected bytes fails
  // instead of crashing.
  if (FAILED(t->tex->LockRect(level, &lr, nullptr, D3DLOCK_READONLY)))
    return {};
  std::vector<uint8_t> out = copy_rows(lr, row_bytes, rows);
  t->tex->UnlockRect(level);
  return out;
}

std::vector<uint8_t> read_face_level(CubeTex *t, int face, int level, int row_bytes, int rows)
{
  D3DLOCKED_RECT lr;
  if (FAILED(t->tex->LockRect((D3DCUBEMAP_FACES)face, level, &lr, nullptr, D3DLOCK_READONLY)))
    return {};
  std::vector<uint8_t> out = copy_rows(lr, row_bytes, rows);
  t->tex->UnlockRect((D3DCUBEMAP_FACES)face, level);
  return out;
}

std::vector<uint8_t> read_volume_level(VolTex *t, int level, int row_bytes, int rows, int slices)
{
  D3DLOCKED_BOX box;
  if (FAILED(t->tex->LockBox(level, &box, nullptr, D3DLOCK_READONLY)))
    return {};
  std::vector<uint8_t> out;
  for (int s = 0; s < slices; s++)
    for (int r = 0; r < rows; r++)
    {
      // Each slice starts SlicePitch bytes after the one before, and each row RowPitch bytes after
      // the one before, so padding in both is skipped.
      const uint8_t *p = (const uint8_t *)box.pBits + (size_t)s * box.SlicePitch + (size_t)r * box.RowPitch;
      out.insert(out.end(), p, p + row_bytes);
    }
  t->tex->UnlockBox(level);
  return out;
}
