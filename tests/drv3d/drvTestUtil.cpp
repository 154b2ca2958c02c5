/*
 * Implements the DriverTest fixture and the helpers shared by the driver tests. SetUp resets every
 * driver global the tests touch and points the settings getters at the fixture's blocks. TearDown
 * shuts the driver down and undoes those hooks. bringUp can wrap the new device in a
 * CountingDevice. The seam installers let plain TestBuffer and TestTexture structs be passed where
 * driver buffers and textures are expected, by casting the pointers back.
 */
#include "drvTestUtil.h"
#include <3d/ost_drvBuffers.h>
#include <workCycle/ost_workCycle.h>
#include <stdlib.h>
#include <string.h>

// Each test runs in its own process, side by side with others: two llvmpipe threads each.
static const bool few_render_threads = setenv("LP_NUM_THREADS", "2", 0) == 0;

// Owned here: deleted in TearDown, and by the wrapper lambda before it makes a new one.
CountingDevice *DriverTest::counter = nullptr;
// File-scope so that the captureless getter lambdas below can read them.
static DataBlock *current_settings = nullptr, *current_game_params = nullptr;

void DriverTest::SetUp()
{
  (void)few_render_threads;
  ost_d3d9_restore_default_profile();
  drv_adapter_select_sleep_msec = 0;
  drv_device_wrapper = nullptr;
  drv_texture_seam = drv_default_texture_seam;
  drv_buffer_seam = drv_default_buffer_seam;
  current_settings = &settings;
  current_game_params = nullptr;
  // The getters read current_settings at call time, so useSettings calls made after SetUp take
  // effect without setting the getters again.
  settings_block_getter = [] { return (const DataBlock *)current_settings; };
  game_params_block_getter = [] { return (const DataBlock *)current_game_params; };
  windowed = true;
  fatal_message_hook = report_to_stderr;
  useSettings("video{ resolution:t=\"64x64\"; }");
}

void DriverTest::TearDown()
{
  // Shuts down only if a driver was created; tests whose bringUp failed skip this.
  if (is_driver_created())
    shutdown_driver();
  delete counter;
  counter = nullptr;
  drv_device_wrapper = nullptr;
  settings_block_getter = nullptr;
  game_params_block_getter = nullptr;
  current_settings = current_game_params = nullptr;
  ost_d3d9_restore_default_profile();
}

void DriverTest::useSettings(const char *text)
{
  settings.reset();
  // A failed parse ends this helper only; the calling test goes on with an empty block.
  ASSERT_TRUE(settings.loadFromText(text, (int)strlen(text)));
}

void DriverTest::useGameParams(const char *text)
{
  gameParams.reset();
  ASSERT_TRUE(gameParams.loadFromText(text, (int)strlen(text)));
  // The game-params getter returns null until this is called.
  current_game_params = &gameParams;
}

bool DriverTest::bringUp(bool wrap)
{
  // Cleared first so that a wrapper from an earlier bringUp(true) does not carry over.
  drv_device_wrapper = nullptr;
  if (wrap)
    drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
      // Deletes any earlier wrapper, so if the device is created again only the newest wrapper is
      // kept.
      delete counter;
      counter = new CountingDevice(d);
      return counter;
    };
  if (!init_driver())
    return false;
  // The window handle lands in hwnd; callbacks stays null unless a test sets it.
  return init_driver_window(nullptr, "OstrelDrvTest", SW_SHOW, &hwnd, nullptr, "drv3d test", callbacks, nullptr);
}

bool DriverTest::loseAndReset()
{
  ost_d3d9_lose_device(realDevice(), 0);
  return reset_3d_device();
}

OstD3D9Adapter test_adapter(const char *description, uint32_t guid_data1)
{
  // A copy of the default adapter, so the default profile itself is left unchanged.
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  // snprintf cuts the name to fit the buffer and always terminates it.
  snprintf(a.identifier.Description, sizeof(a.identifier.Description), "%s", description);
  a.identifier.DeviceIdentifier.Data1 = guid_data1;
  return a;
}

const DWORD TEST_VS20[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001,
  0x04000004, 0xC00F0000, 0x90E40000, 0xA0E40000, 0xA0E40001, 0x02000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};
const DWORD TEST_PS20[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0x800F0800, 0x90E40000,
  0x0000FFFF};
// Position is 16 bytes at offset 0 and the colour sits at 16, matching TestVertex's 20 bytes.
const D3DVERTEXELEMENT9 TEST_DECL[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
  {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};

void install_test_buffer_seam()
{
  // Undoes as_vb's cast; any object passed here must really be a TestBuffer.
  drv_buffer_seam.vertexBuffer = [](VertexBufferObj *o) { return reinterpret_cast<TestBuffer *>(o)->vb; };
  drv_buffer_seam.indexBuffer = [](IndexBufferObj *o) { return reinterpret_cast<TestBuffer *>(o)->ib; };
}

void install_test_texture_seam()
{
  drv_texture_seam.kind = [](BaseTexture *t) {
    IDirect3DBaseTexture9 *d = reinterpret_cast<TestTexture *>(t)->tex;
    // Cube textures report DRV_TEX_CUBE; every other resource type counts as 2D.
    return d->GetType() == D3DRTYPE_CUBETEXTURE ? (int)DRV_TEX_CUBE : (int)DRV_TEX_2D;
  };
  drv_texture_seam.d3dTexture = [](BaseTexture *t) { return reinterpret_cast<TestTexture *>(t)->tex; };
  drv_texture_seam.flags = [](BaseTexture *t) { return reinterpret_cast<TestTexture *>(t)->flags; };
}

VertexBufferObj *make_test_vb(const TestVertex *v, int count)
{
  // The size is 20 bytes per vertex, e.g. 60 for a triangle.
  VertexBufferObj *vb = create_vb(0, int(sizeof(TestVertex)) * count, 0);
  if (!vb)
    return nullptr;
  void *p = nullptr;
  // If the lock fails the memcpy is skipped; otherwise the result is unlock's. The buffer is
  // destroyed on either failure.
  bool filled = vb->lock(0, 0, &p, 0) && (memcpy(p, v, sizeof(TestVertex) * count), vb->unlock());
  if (!filled)
  {
    vb->destroy();
    return nullptr;
  }
  return vb;
}
