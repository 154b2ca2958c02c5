#pragma once
#include "../../prog/engine2/drv3d/drvTexturesInternal.h"
#include "../drv3d/drvTestUtil.h"
#include "clipWrite.h"
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <videoPlayer/ost_oggVideo.h>
#include <memory>
#include <string>
#include <vector>

// Clock the players read in these tests: a counter in microseconds set by hand.
struct VideoFakeClock
{
  static inline int64_t now = 0;
  static inline int calls = 0;
  static void install();
  static void uninstall();
};

// The driver up headless, a temporary folder for clips, the fake clock in place.
class VideoTest : public DriverTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  // Runs before the driver comes up (caps profiles).
  virtual void beforeBringUp() {}

  // Writes a clip into the temporary folder; fails the test when it cannot.
  std::string clip(const char *name, const ClipSpec &spec);

  std::string dir;
};

// Bytes of a driver texture's level 0, row by row (row_bytes of each row).
std::vector<uint8_t> video_tex_bytes(BaseTexture *tex, int row_bytes);
// A managed texture's driver texture (no reference kept).
BaseTexture *video_managed_tex(TextureId id);
