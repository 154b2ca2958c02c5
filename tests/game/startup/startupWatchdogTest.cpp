// The start-up scene drawn on the driver: the loading picture for the back buffer over the
// whole window, acquired once and given back when the scene is left.
#include "../../drv3d/drvTestUtil.h"
#include <gameSettings.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <scene/ost_fullscreenTexture.h>

namespace
{
class StartupWatchdog : public DriverTest
{
};

TEST_F(StartupWatchdog, DrawsTheLoadingPictureAndGivesItBack)
{
  ASSERT_TRUE(bringUp());
  const DWORD GREEN = 0xFF20C040;
  BaseTexture *tex = create_tex(nullptr, 2, 2, TEXCF_NONPOW2 | TEXFMT_A8R8G8B8, 1, "picture");
  ASSERT_NE(tex, nullptr);
  const DWORD texels[4] = {GREEN, GREEN, GREEN, GREEN};
  ASSERT_TRUE(static_cast<Texture *>(tex)->updateFromImage32((const uint8_t *)texels, 8, 0, 0));
  // 64 x 64: ratio 100, the 1024 x 768 picture.
  EXPECT_STREQ(get_loading_picture_name(), "ui/loading-1024x768.ddsx");
  TextureId id = add_managed_texture_basetex("ui/loading-1024x768.ddsx", tex);
  int refs = get_managed_texture_refcount(id);

  std::vector<DWORD> px = drawFrame(0xFF000000, [] { resolution_watchdog.draw(); });
  int wrong = 0;
  for (DWORD p : px)
    if (p != GREEN)
      wrong++;
  EXPECT_EQ(wrong, 0) << std::hex << "0x" << px[0];
  EXPECT_EQ(resolution_watchdog.pictureId, id);
  EXPECT_EQ(resolution_watchdog.picture, tex);
  drawFrame(0xFF000000, [] { resolution_watchdog.draw(); });
  EXPECT_EQ(get_managed_texture_refcount(id), refs + 1) << "acquired once";

  resolution_watchdog.deselected(nullptr);
  EXPECT_EQ(get_managed_texture_refcount(id), refs);
  EXPECT_EQ(resolution_watchdog.pictureId, BAD_TEXTUREID);
  EXPECT_EQ(resolution_watchdog.picture, nullptr);
  remove_managed_texture(id);
  settex(nullptr, 0);
  tex->destroy();
}
} // namespace
