#pragma once
#include "../drv3d/drvTestUtil.h"
#include "../../prog/engine2/dynRender/dynRenderInternal.h"
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderMaterial.h>
#include <string>
#include <vector>

// The module's driver calls as a log of short texts, forwarded to the driver:
//   "createVb 800 0x420", "lockVb 0 40 D" (D discard, N no-overwrite, - neither), "unlockVb",
//   "flipVb", "setvdecl", "setvsrc 0 20", "setind 32768" ("setind q 0" for the quad index
//   buffer), "states", "render 0 4 0 2" (start vertex, vertices, start index, triangles).
// Drawing reaches the device only with forwardDraws; the indices written by each index lock are
// kept in indexWrites.
struct DynCallLog
{
  static std::vector<std::string> calls;
  static std::vector<std::vector<uint16_t>> indexWrites;
  static bool forwardDraws;
  static void install();
  static void clear();
  // The entries that start with one of the prefixes.
  static std::vector<std::string> only(std::initializer_list<const char *> prefixes);
};

// The driver headless with a dump of globals (gi int, gr real, gc and gc2 color4, gt texture)
// and the classes "tint" (float4 position and colour) and "dyn28" (the 28-byte layout).
class DynRenderTest : public DriverTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  // A counted reference to a material of the class in that diffuse colour.
  ShaderMaterial *material(const char *cls, Color4 diffuse = Color4(1, 0, 0, 1));
  // The 64 x 64 window after draw ran over a clear to blue.
  template <class Fn>
  std::vector<DWORD> drawFrame(Fn draw)
  {
    return DriverTest::drawFrame(CLEAR_BLUE, draw);
  }

  static constexpr DWORD CLEAR_BLUE = 0xFF0000FF, RED = 0xFFFF0000;
  std::vector<ShaderMaterial *> materials;
  std::vector<uint8_t> dumpBytes;
};

// float4 position and colour: 20 bytes.
extern const ShaderChannelTriple TINT_CHANNELS[2];
struct TintVertex
{
  float x, y, z, w;
  uint32_t color;
};
