#pragma once
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "countingDevice.h"
#include <3d/ost_drv3d.h>
#include <d3d9/ost_d3d9_profile.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>
#include <testMain/fatalReport.h>

// The driver brought up headless from a settings text (64 x 64 unless told otherwise), on the
// stand-in's profile in force.
class DriverTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces "settings.blk" / "config/GameParams.blk" with this text.
  void useSettings(const char *text);
  void useGameParams(const char *text);
  // init_driver and init_driver_window; with wrap, every device call goes through `counter`.
  bool bringUp(bool wrap = false);
  IDirect3DDevice9 *realDevice() const { return counter ? counter->real : drv.device; }
  std::string lastError() const { return drv_last_error_raw(); }
  // Loses the device and rebuilds it.
  bool loseAndReset();
  // One frame of the 64 x 64 window: draw runs between a clear to `clear` and the present;
  // answers the window's pixels with alpha 255.
  template <class Fn>
  std::vector<DWORD> drawFrame(DWORD clear, Fn draw)
  {
    EXPECT_TRUE(beginscene());
    EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(clear), 1.0f));
    draw();
    return presentedPixels(realDevice());
  }
  // Ends the scene, presents it and answers the window's pixels (read through `device`) with alpha 255.
  static std::vector<DWORD> presentedPixels(IDirect3DDevice9 *device)
  {
    std::vector<DWORD> px(64 * 64);
    EXPECT_TRUE(endscene());
    EXPECT_TRUE(present_frame(true));
    EXPECT_TRUE(ost_d3d9_read_window_pixels(device, 0, 0, 64, 64, px.data()));
    for (DWORD &p : px)
      p |= 0xFF000000;
    return px;
  }

  DataBlock settings, gameParams;
  VideoModeCallbacks *callbacks = nullptr;
  HWND hwnd = nullptr;
  static CountingDevice *counter;
};

// Callbacks that accept every device and prefer the video module's depth rule.
class AcceptAllCallbacks : public VideoModeCallbacks
{
public:
  bool isDeviceValid(uint32_t) override { return true; }
  int compareDevices(uint32_t, uint32_t) override { return 0; }
};

// A profile adapter with a name and identifier of its own, based on the default one.
OstD3D9Adapter test_adapter(const char *description, uint32_t guid_data1);

// The default profile with its adapter changed by fn.
template <class Fn>
OstD3D9Profile profile_with(Fn fn)
{
  OstD3D9Profile p = ost_d3d9_default_profile();
  fn(p.adapters[0]);
  return p;
}
// Puts in force the default profile with its adapter's caps changed by fn.
template <class Fn>
void use_caps(Fn fn)
{
  ost_d3d9_set_profile(profile_with([&](OstD3D9Adapter &a) { fn(a.caps); }));
}

// Present callback counting the frames shown; fixtures reset the count.
inline int presents_seen = 0;
inline void count_present() { presents_seen++; }

// Fatal reports inside death tests: the report text between tags on stderr.
inline void report_to_stderr(const char *, const char *report, const char *)
{
  fprintf(stderr, "<report>%s</report>\n", report);
}

// vs_2_0: dcl_position v0; dcl_color v1; mad oPos, v0, c0, c1; mov oD0, v1
extern const DWORD TEST_VS20[];
// ps_2_0: dcl v0; mov oC0, v0
extern const DWORD TEST_PS20[];
extern const D3DVERTEXELEMENT9 TEST_DECL[];
struct TestVertex
{
  float x, y, z, w;
  DWORD colour;
};
// Stands in for the buffer objects that the driver's buffer part will own.
struct TestBuffer
{
  IDirect3DVertexBuffer9 *vb;
  IDirect3DIndexBuffer9 *ib;
};
inline VertexBufferObj *as_vb(TestBuffer &b) { return reinterpret_cast<VertexBufferObj *>(&b); }
inline IndexBufferObj *as_ib(TestBuffer &b) { return reinterpret_cast<IndexBufferObj *>(&b); }
void install_test_buffer_seam();
// A driver vertex buffer holding the vertices; null when it cannot be made or filled.
VertexBufferObj *make_test_vb(const TestVertex *v, int count);

// Stands in for driver textures: a device texture and its creation flags.
struct TestTexture
{
  IDirect3DBaseTexture9 *tex;
  uint32_t flags;
  ~TestTexture()
  {
    if (tex)
      tex->Release();
  }
};
inline BaseTexture *as_tex(TestTexture &t) { return reinterpret_cast<BaseTexture *>(&t); }
void install_test_texture_seam();
