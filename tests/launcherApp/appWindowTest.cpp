/*
 * Tests the launcher window through LauncherAppTest, whose fixed screen metrics, settable clock
 * and pump let each check be exact. It covers the frame size and centring, the three-second script
 * tick, exit, and the caption search for a running launcher. It also covers the demo pack's page
 * reaching the window, and how a bitmask cuts both the drawn pixels and the clicks.
 */
#include "ostrelPaths.h"
#include "appTestUtil.h"
#include <imageWriters.h>
#include <fstream>
#include <sstream>

using LauncherWindow = LauncherAppTest;

TEST_F(LauncherWindow, TheClientSizeGetsTheFrameAndTheWindowIsCentred)
{
  ASSERT_TRUE(openPage("", "<body></body>", 800, 600));
  RECT outer, client;
  ASSERT_TRUE(GetWindowRect(app_window_handle, &outer));
  ASSERT_TRUE(GetClientRect(app_window_handle, &client));
  // 800 plus a 3-pixel dialog frame on each side gives 806. 600 plus two frames and the 19-pixel
  // caption gives 625.
  EXPECT_EQ(outer.right - outer.left, 806);
  EXPECT_EQ(outer.bottom - outer.top, 625);
  // Centred on the 1024 x 768 screen: (1024 − 806) / 2 = 109 and (768 − 625) / 2 = 71.
  EXPECT_EQ(outer.left, (1024 - 806) / 2);
  EXPECT_EQ(outer.top, (768 - 625) / 2);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  EXPECT_EQ(FindWindowA("GameLauncherWnd", caption.c_str()), app_window_handle);
}

TEST_F(LauncherWindow, TheTickRunsEveryThreeSecondsAlsoWithoutAPage)
{
  ASSERT_TRUE(open("ticks <- 0; function on3SecTick() { ticks++; }", {}));
  // One millisecond short of the period, so no tick yet.
  LauncherFakeClock::now() += 2999;
  pump();
  EXPECT_EQ(global("ticks"), "0");
  LauncherFakeClock::now() += 1;
  pump();
  EXPECT_EQ(global("ticks"), "1");
  // The timer keeps running while the window is minimised.
  sdlwin_fake_minimize(app_window_handle);
  LauncherFakeClock::now() += 3000;
  pump();
  EXPECT_EQ(global("ticks"), "2") << "minimised too";
}

TEST_F(LauncherWindow, ExitClosesTheWindowAndEndsTheLoop)
{
  ASSERT_TRUE(openPage("function quit() { exit(); }", "<body></body>"));
  ASSERT_TRUE(invoke_script_function("quit", nullptr, true));
  pump();
  EXPECT_TRUE(quitSeen);
  // The handle is cleared once exit has destroyed the window.
  EXPECT_EQ(app_window_handle, nullptr);
}

TEST_F(LauncherWindow, TheSingleInstanceSearchFindsTheCaption)
{
  ASSERT_TRUE(openPage("", "<body></body>"));
  ShowWindow(app_window_handle, SW_MINIMIZE);
  // A caption that doesn't match leaves the window minimised. The matching one restores it.
  EXPECT_FALSE(find_running_launcher("Another launcher"));
  EXPECT_TRUE(IsIconic(app_window_handle));
  EXPECT_TRUE(find_running_launcher(caption.c_str()));
  EXPECT_FALSE(IsIconic(app_window_handle)) << "restored";
}

// The demo's pack as the build writes it: its page reaches the offscreen window after the first
// frame, and the mask's cut corners are transparent and let no click through.
TEST_F(LauncherWindow, TheDemoPageReachesTheWindow)
{
  std::ifstream in(LAUNCHER_DEMO_PACK, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  ASSERT_GT(bytes.str().size(), 100u);
  launcher_write_file(dir / "launcher.dat", bytes.str());
  pack = std::make_unique<FileManager>();
  launcher_settings.dataPack = pack.get();
  ASSERT_TRUE(load_launcher_settings(pack.get(), launcher_settings));
  window = std::make_unique<AppWindow>(pack.get(), &sounds, launcher_settings.localized);
  ASSERT_TRUE(window->create(nullptr, "", launcher_settings.caption, launcher_settings.width, launcher_settings.height,
    pack->getFile("bitmask.bmp")));
  window->show(SW_SHOWNORMAL);
  pump();
  ASSERT_TRUE(invoke_script_function("onInitComplete", nullptr, true));
  pump();
  EXPECT_EQ(std::string(launcher_settings.caption), "Varnok Launcher");
  uint32_t px = 0;
  ASSERT_TRUE(sdlwin_read_window_pixel(app_window_handle, 760, 300, &px));
  EXPECT_EQ(px, 0xFF1C2633u) << std::hex << px; // the body's background
  ASSERT_TRUE(sdlwin_read_window_pixel(app_window_handle, 1, 1, &px));
  // Zero is a fully transparent pixel.
  EXPECT_EQ(px, 0u) << "cut away by the mask";
  EXPECT_EQ(getText("CLOCK"), std::string("Open for 0:00"));
  LauncherFakeClock::now() += 3000;
  pump();
  // One tick advances the page's clock text by three seconds.
  EXPECT_EQ(getText("CLOCK"), std::string("Open for 0:03"));
  // The settings tab takes the place of the banner.
  ASSERT_TRUE(sdlwin_read_window_pixel(app_window_handle, 300, 200, &px));
  EXPECT_NE(px, 0xFF1C2633u);
  click(260, 120);
  ASSERT_TRUE(sdlwin_read_window_pixel(app_window_handle, 300, 200, &px));
  EXPECT_EQ(px, 0xFF1C2633u) << std::hex << px;
  EXPECT_TRUE(isVisible("LANG"));
}

TEST_F(LauncherWindow, PointsOutsideTheMaskReachNoElement)
{
  BmpDesc d;
  d.width = 40;
  d.height = 20;
  // Mask bytes of 1 keep a pixel and 0 cut it. The left 10 of the 40 columns are cut.
  std::vector<uint8_t> px(40 * 20, 1);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 10; x++)
      px[y * 40 + x] = 0; // the left quarter cut away
  std::vector<uint8_t> bmp = write_bmp(d, px);
  ASSERT_TRUE(open("downs <- 0; function down() { downs++; }",
    {{"main.html", "<body style='margin:0' onMouseDown='down'><div style='height:20px'></div></body>"},
      {"bitmask.bmp", std::string(bmp.begin(), bmp.end())}},
    40, 20));
  // A press inside the cut area reaches no element, so the body's handler does not run.
  click(5, 5);
  EXPECT_EQ(global("downs"), "0");
  click(25, 5);
  EXPECT_EQ(global("downs"), "1");
  uint32_t argb = 0;
  ASSERT_TRUE(sdlwin_read_window_pixel(app_window_handle, 5, 5, &argb));
  // The top byte is alpha: 0 where the mask cuts, 0xFF where it keeps.
  EXPECT_EQ(argb >> 24, 0u);
  ASSERT_TRUE(sdlwin_read_window_pixel(app_window_handle, 25, 5, &argb));
  EXPECT_EQ(argb >> 24, 0xFFu);
}

TEST_F(LauncherWindow, APictureThePackLacksIsDiscardedAndThePageStillWorks)
{
  ASSERT_TRUE(openPage("clicks <- 0; function hit() { clicks++; }",
    "<body style='margin:0'><img src='missing.png' width=10 height=10><div id='d' onClick='hit' "
    "style='height:50px'>x</div></body>"));
  // The missing image is dropped, and the click still lands on the div below it.
  click(20, 30);
  EXPECT_EQ(global("clicks"), "1");
}
