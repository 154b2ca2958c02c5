#pragma once
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include "texLogDevice.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9_profile.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

// The driver brought up headless (64 x 64 back buffer) from a settings text, every device call
// going through a logging device.
class TexTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces "settings.blk" / "config/GameParams.blk" with this text.
  void useSettings(const char *text);
  void useGameParams(const char *text);
  bool bringUp();
  IDirect3DDevice9 *realDevice() const { return dev ? dev->real : drv.device; }
  std::string lastError() const { return drv_last_error_raw(); }
  // Loses the device and rebuilds it.
  bool loseAndReset();

  static Tex *asTex(BaseTexture *t) { return static_cast<Tex *>(t); }
  // A texture made by create_tex, failing the test when there is none.
  Tex *make(int w, int h, uint32_t flags, int levels = 1, TexImage32 *image = nullptr);

  DataBlock settings, gameParams;

public:
  static TexLogDevice *dev;
};

// A profile in which the default adapter's caps are changed by fn.
template <class Fn>
void use_caps(Fn fn)
{
  OstD3D9Profile p = ost_d3d9_default_profile();
  fn(p.adapters[0].caps);
  ost_d3d9_set_profile(p);
}

// Reads one level of a lockable 2D device texture: the bytes of each row, pitch dropped.
std::vector<uint8_t> level_bytes(IDirect3DTexture9 *tex, int level, int row_bytes);
// Colour of texel (x, y) in the window after a present, opaque.
DWORD window_pixel(IDirect3DDevice9 *device, int x, int y);

inline void report_to_stderr(const char *, const char *report, const char *)
{
  fprintf(stderr, "<report>%s</report>\n", report);
}
