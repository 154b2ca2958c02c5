#include "texLoadTestUtil.h"
#include <3d/ost_drv3d.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <stdlib.h>
#include <string.h>

// Each test runs in its own process, side by side with others: two llvmpipe threads each.
static const bool few_render_threads = setenv("LP_NUM_THREADS", "2", 0) == 0;

static DataBlock *settings = nullptr;
static const DataBlock *get_test_settings() { return settings; }

void TexLoadTest::SetUp()
{
  (void)few_render_threads;
  bringUp(ost_d3d9_default_profile());
}

void TexLoadTest::TearDown()
{
  for (BaseTexture *t : made)
    t->destroy();
  made.clear();
  if (is_driver_created())
    shutdown_driver();
  settings_block_getter = nullptr;
  delete settings;
  settings = nullptr;
  ost_d3d9_restore_default_profile();
}

void TexLoadTest::bringUp(const OstD3D9Profile &profile)
{
  for (BaseTexture *t : made)
    t->destroy();
  made.clear();
  if (is_driver_created())
    shutdown_driver();
  ost_d3d9_set_profile(profile);
  if (!settings)
  {
    settings = new DataBlock;
    const char *text = "video{ resolution:t=\"64x64\"; }";
    ASSERT_TRUE(settings->loadFromText(text, (int)strlen(text)));
  }
  settings_block_getter = get_test_settings;
  windowed = true;
  drv_adapter_select_sleep_msec = 0;
  ASSERT_TRUE(init_driver());
  HWND hwnd = nullptr;
  ASSERT_TRUE(init_driver_window(nullptr, "OstrelTexLoadTest", SW_SHOW, &hwnd, nullptr, "texload", nullptr, nullptr))
    << lastError();
}

void TexLoadTest::destroy(BaseTexture *tex)
{
  for (size_t i = 0; i < made.size(); i++)
    if (made[i] == tex)
      made.erase(made.begin() + (ptrdiff_t)i);
  tex->destroy();
}

BaseTexture *TexLoadTest::loadDdsx(const std::vector<uint8_t> &bytes, int quality, int flags, int levels)
{
  InPlaceMemLoadCB cb(bytes.data(), (int)bytes.size());
  return keep(create_ddsx_tex(cb, flags, levels, quality));
}

OstD3D9Profile profile_refusing(std::vector<D3DFORMAT> formats)
{
  OstD3D9Profile p = ost_d3d9_default_profile();
  p.adapters[0].refusedFormats = formats;
  return p;
}

OstD3D9Profile profile_without_cube_mips()
{
  OstD3D9Profile p = ost_d3d9_default_profile();
  p.adapters[0].caps.TextureCaps &= ~(DWORD)D3DPTEXTURECAPS_MIPCUBEMAP;
  return p;
}

static std::vector<uint8_t> copy_rows(const D3DLOCKED_RECT &lr, int row_bytes, int rows)
{
  std::vector<uint8_t> out;
  for (int r = 0; r < rows; r++)
  {
    const uint8_t *p = (const uint8_t *)lr.pBits + (size_t)r * lr.Pitch;
    out.insert(out.end(), p, p + row_bytes);
  }
  return out;
}

std::vector<uint8_t> read_level(Tex *t, int level, int row_bytes, int rows)
{
  D3DLOCKED_RECT lr;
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
      const uint8_t *p = (const uint8_t *)box.pBits + (size_t)s * box.SlicePitch + (size_t)r * box.RowPitch;
      out.insert(out.end(), p, p + row_bytes);
    }
  t->tex->UnlockBox(level);
  return out;
}
