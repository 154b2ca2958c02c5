#include "texTestUtil.h"
#include <stdlib.h>
#include <string.h>

// Each test runs in its own process, side by side with others: two llvmpipe threads each.
static const bool few_render_threads = setenv("LP_NUM_THREADS", "2", 0) == 0;

TexLogDevice *TexTest::dev = nullptr;
static DataBlock *current_settings = nullptr, *current_game_params = nullptr;

void TexTest::SetUp()
{
  (void)few_render_threads;
  ost_d3d9_restore_default_profile();
  drv_adapter_select_sleep_msec = 0;
  drv_device_wrapper = nullptr;
  drv_texture_seam = drv_default_texture_seam;
  current_settings = &settings;
  current_game_params = nullptr;
  settings_block_getter = [] { return (const DataBlock *)current_settings; };
  game_params_block_getter = [] { return (const DataBlock *)current_game_params; };
  windowed = true;
  fatal_message_hook = report_to_stderr;
  useSettings("video{ resolution:t=\"64x64\"; }");
}

void TexTest::TearDown()
{
  if (is_driver_created())
    shutdown_driver();
  delete dev;
  dev = nullptr;
  drv_device_wrapper = nullptr;
  settings_block_getter = nullptr;
  game_params_block_getter = nullptr;
  current_settings = current_game_params = nullptr;
  ost_d3d9_restore_default_profile();
}

void TexTest::useSettings(const char *text)
{
  settings.reset();
  ASSERT_TRUE(settings.loadFromText(text, (int)strlen(text)));
}

void TexTest::useGameParams(const char *text)
{
  gameParams.reset();
  ASSERT_TRUE(gameParams.loadFromText(text, (int)strlen(text)));
  current_game_params = &gameParams;
}

bool TexTest::bringUp()
{
  drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
    delete dev;
    dev = new TexLogDevice(d);
    return dev;
  };
  if (!init_driver())
    return false;
  HWND hwnd = nullptr;
  return init_driver_window(nullptr, "OstrelTexTest", SW_SHOW, &hwnd, nullptr, "textures test", nullptr, nullptr);
}

bool TexTest::loseAndReset()
{
  ost_d3d9_lose_device(realDevice(), 0);
  return reset_3d_device();
}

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
