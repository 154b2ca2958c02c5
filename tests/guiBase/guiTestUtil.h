#pragma once
#include "../drv3d/drvTestUtil.h"
#include <gui/ost_stdGuiRender.h>
#include <qfbWrite.h>
#include <string>
#include <vector>

// The driver headless at 1280 x 720 with a dump of the GUI shader (and "gui_float", a class of
// another vertex layout), the renderer initialised, draws counted, and a temporary folder for
// font files.
class GuiTest : public DriverTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  // The settings the driver comes up with; frames and their pixels are 1280 x 720 only with these.
  virtual const char *driverSettings() const { return "video{ resolution:t=\"1280x720\"; }"; }

  // Writes the file into the temporary folder and answers its path.
  std::string writeFile(const std::string &name, const std::vector<uint8_t> &bytes);
  // The box font of height 12 as "<tmp>/box.bin", loaded; answers its font index.
  int loadBoxFont(int version = 3);
  // One 1280 x 720 frame over a clear to `clear`: draw runs inside a GUI pass; answers the
  // pixels (alpha 255). Tests start inside a scene (begun by SetUp).
  template <class Fn>
  std::vector<DWORD> guiFrame(DWORD clear, Fn draw)
  {
    EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(clear), 1.0f));
    StdGuiRender::start_render();
    draw();
    StdGuiRender::end_render();
    return readFrame();
  }
  // Ends the scene, presents it and answers the pixels.
  std::vector<DWORD> readFrame();
  bool inScene = false;

  std::string tmp;
  std::vector<uint8_t> dumpBytes;
  static int draws; // face-buffer draws issued
public:
  static constexpr int W = 1280, H = 720;
};
