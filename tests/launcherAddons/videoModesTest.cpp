/*
 * Tests the video-mode script functions. getVideoModes fills a drop-down's popup from the Direct3D
 * 9 adapter's modes, getDefResolution reports the desktop size, addVideoMode appends a mode the
 * list lacks, and setGameVideoMode writes nothing when the chosen mode equals the stored one. The
 * adapter's modes come from a profile set for each test, and the Direct3D creator and desktop-size
 * hooks can be replaced. TearDown restores the real creator and the default profile.
 */
#include "addonsTestUtil.h"
#include <d3d9/ost_d3d9_profile.h>
#include <videoModes.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A creator that yields no Direct3D object, which forces the fallback list.
IDirect3D9 *no_direct3d(UINT) { return nullptr; }
int video_test_width = 0, video_test_height = 0;
// Reports the size held in the globals; a width of 0 makes the lookup fail.
bool fixed_desktop(int *w, int *h)
{
  *w = video_test_width, *h = video_test_height;
  return video_test_width > 0;
}
} // namespace

class LauncherVideoModes : public LauncherAddonPage
{
protected:
  void SetUp() override
  {
    // Calls LauncherAppTest::SetUp directly, so no add-on script runs and fillAddonsList is never
    // called; the class is reused only for its helpers.
    LauncherAppTest::SetUp();
    ASSERT_TRUE(openPage("", "<body><widget type='dropdown' id='RES' style='width:150px'><popup></popup></widget>"
                             "<widget type='dropdown' id='PLAIN'><popup><option>old</option></popup></widget>"
                             "<div id='NOPOPUP'><p>keep</p></div></body>"));
  }
  void TearDown() override
  {
    video_modes_create_d3d = Direct3DCreate9;
    ost_d3d9_restore_default_profile();
    LauncherAppTest::TearDown();
  }
  void useModes(std::initializer_list<D3DDISPLAYMODE> modes)
  {
    OstD3D9Profile p = ost_d3d9_sm3_profile();
    // Only the first adapter's mode list is replaced.
    p.adapters[0].modes = modes;
    ost_d3d9_set_profile(p);
  }
  // "value=text" of each option of the drop-down's popup.
  std::string options(const char *id)
  {
    std::string out;
    for (HELEMENT c : children(find_popup_child(el(id))))
      out += (out.empty() ? "" : ", ") + attr(c, "value") + "=" + text(c);
    return out;
  }
};

static D3DDISPLAYMODE xrgb(UINT w, UINT h, UINT hz = 60) { return {w, h, hz, D3DFMT_X8R8G8B8}; }

TEST_F(LauncherVideoModes, ModesAreListedOncePerSizeInAdapterOrder)
{
  struct Case
  {
    std::initializer_list<D3DDISPLAYMODE> modes;
    const char *options;
  } cases[] = {
    {{xrgb(1280, 1024), xrgb(1024, 768, 60), xrgb(1920, 1080), xrgb(1024, 768, 75)},
      "1280 x 1024=1280 x 1024, 1024 x 768=1024 x 768, 1920 x 1080=1920 x 1080"},
    {{xrgb(640, 480), xrgb(800, 600), xrgb(959, 720), xrgb(960, 719)}, "640 x 480=640 x 480"},
    {{xrgb(1280, 700), xrgb(960, 720), {1600, 1200, 60, D3DFMT_R5G6B5}}, "960 x 720=960 x 720"},
    {{}, "640 x 480=640 x 480"},
  };
  for (const Case &c : cases)
  {
    useModes(c.modes);
    getVideoModes("RES");
    pump();
    EXPECT_EQ(options("RES"), c.options);
  }
}

TEST_F(LauncherVideoModes, WithoutDirect3DTheFallbackListIsOffered)
{
  video_modes_create_d3d = no_direct3d;
  ASSERT_EQ(run("getVideoModes(\"RES\");"), "");
  pump();
  // Without Direct3D, these eight sizes are offered.
  EXPECT_EQ(options("RES"), "640 x 480=640 x 480, 800 x 600=800 x 600, 1024 x 768=1024 x 768, 1280 x 800=1280 x 800, "
                            "1280 x 960=1280 x 960, 1280 x 1024=1280 x 1024, 1400 x 1050=1400 x 1050, "
                            "1600 x 1200=1600 x 1200");
}

TEST_F(LauncherVideoModes, TheDropDownsWidthBecomesThePopupsAttribute)
{
  useModes({xrgb(1024, 768)});
  getVideoModes("RES");
  getVideoModes("PLAIN");
  pump();
  // The drop-down's width style is copied to its popup as a width attribute; PLAIN has no width,
  // so its popup gets none.
  EXPECT_EQ(attr(find_popup_child(el("RES")), "width"), "150px");
  EXPECT_EQ(attr(find_popup_child(el("PLAIN")), "width"), "<missing>");
  // PLAIN's existing "old" option is replaced, not kept.
  EXPECT_EQ(options("PLAIN"), "1024 x 768=1024 x 768") << "a second fill replaces the options";
  useModes({xrgb(1600, 900), xrgb(1024, 768)});
  getVideoModes("PLAIN");
  pump();
  EXPECT_EQ(options("PLAIN"), "1600 x 900=1600 x 900, 1024 x 768=1024 x 768");
}

TEST_F(LauncherVideoModes, WithoutAPopupThePageStaysAsItWas)
{
  // An element without a popup and an id that matches nothing both leave the page unchanged.
  std::string before = html(el("NOPOPUP"));
  getVideoModes("NOPOPUP");
  getVideoModes("MISSING");
  pump();
  EXPECT_EQ(html(el("NOPOPUP")), before);
  EXPECT_EQ(scriptError("getVideoModes(5)"), "Incorrect function argument");
}

TEST_F(LauncherVideoModes, TheDefaultResolutionComesFromTheDesktop)
{
  // On the real desktop only the "W x H" form can be checked.
  EXPECT_TRUE(std::regex_match(evalString("getDefResolution()"), std::regex("[1-9][0-9]* x [1-9][0-9]*")));
  auto *saved = video_modes_desktop_size;
  video_modes_desktop_size = fixed_desktop;
  video_test_width = 1600, video_test_height = 900;
  EXPECT_EQ(evalString("getDefResolution()"), "1600 x 900");
  video_test_width = 0;
  // When the desktop size cannot be read, the answer is 1024 x 768.
  EXPECT_EQ(evalString("getDefResolution()"), "1024 x 768");
  video_modes_desktop_size = saved;
}

// The shipped settings spell the mode "1280x720", the list "1280 x 720": the drop-down shows the
// stored mode whatever its spelling, and choosing it again asks the game for no test (the
// player's copy is not even made).
TEST_F(LauncherVideoModes, TheStoredModeShowsInAnySpellingAndChoosingItWritesNothing)
{
  useModes({xrgb(1024, 768), xrgb(1280, 720)});
  // The player's settings file is missing on purpose, so a missing file must not be fatal.
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = false;
  mkdir((dir / "game").c_str(), 0755);
  // The file is deleted before each case, so its absence after the call shows that nothing was
  // written.
  const std::string player = dir / "user/Varnok/settings.blk";
  // Every pairing of 4 stored and 3 chosen spellings, which differ in spacing and in the case of
  // the x, must be treated as the same mode.
  for (const char *stored : {"1280x720", "1280 x 720", "1280X720", "1280 x720"})
    for (const char *chosen : {"1280 x 720", "1280x720", "1280 X 720"})
    {
      unlink(player.c_str());
      launcher_write_file(dir / "game/settings.blk",
        std::string("video{\n  resolution:t=\"") + stored + "\"\n  windowed:b=no\n}\n");
      ASSERT_EQ(run("getVideoModes(\"RES\");"), "");
      pump();
      ASSERT_EQ(run("setValueStr(\"RES\", getGameSettingStr(\"game\", \"video/resolution\", \"\"));"), "");
      pump();
      EXPECT_EQ(evalString("getValueStr(\"RES\", \"<nothing shown>\")"), "1280 x 720") << stored;
      // With the same mode chosen again, the call still answers true.
      ASSERT_EQ(run(std::string("ok <- setGameVideoMode(\"game\", \"") + chosen + "\", false);"), "");
      EXPECT_EQ(evalString("ok ? \"yes\" : \"no\""), "yes");
      // access answers -1 when the file does not exist.
      EXPECT_EQ(access(player.c_str(), F_OK), -1) << stored << " chosen as " << chosen << ": "
                                                  << launcher_read_file(player);
    }
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = true;
}

// A mode the drop-down must offer joins the machine's list after it, spelled as the list spells
// its modes, unless the list names it already in any spelling; a text naming no mode adds nothing.
// The call answers the mode as the list spells it, "" for a text naming none. Any size a display
// lists is a mode (16384 at least), the wide and the 8K screens' too.
TEST_F(LauncherVideoModes, AModeTheListLacksJoinsItOnce)
{
  useModes({xrgb(1024, 768), xrgb(1280, 720)});
  const struct
  {
    const char *mode, *options, *answer;
  } cases[] = {
    {"640x360", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720, 640 x 360=640 x 360", "640 x 360"},
    {" 800 X600", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720, 800 x 600=800 x 600", "800 x 600"},
    {"1280x720", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720", "1280 x 720"},
    {"1024 x 768", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720", "1024 x 768"},
    {"5120x1440", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720, 5120 x 1440=5120 x 1440", "5120 x 1440"},
    {"7680 x 4320", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720, 7680 x 4320=7680 x 4320", "7680 x 4320"},
    {"16384x16384", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720, 16384 x 16384=16384 x 16384", "16384 x 16384"},
    {"wide", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720", ""},
    {"abc", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720", ""},
    {"0x0", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720", ""},
    {"", "1024 x 768=1024 x 768, 1280 x 720=1280 x 720", ""},
  };
  for (const auto &c : cases)
  {
    // Each case refills the list and adds the mode twice; the second answer is kept, so an added
    // mode must be found and not appended again.
    ASSERT_EQ(run(std::string("getVideoModes(\"RES\"); addVideoMode(\"RES\", \"") + c.mode + "\"); added <- addVideoMode(\"RES\", \"" +
                  c.mode + "\");"),
      "");
    pump();
    EXPECT_EQ(options("RES"), c.options) << c.mode;
    EXPECT_EQ(evalString("added"), c.answer) << c.mode;
  }
  // A mode added this way can then be selected and shown.
  ASSERT_EQ(run("getVideoModes(\"RES\"); addVideoMode(\"RES\", \"640 x 360\"); setValueStr(\"RES\", \"640 x 360\");"), "");
  pump();
  EXPECT_EQ(evalString("getValueStr(\"RES\", \"<nothing shown>\")"), "640 x 360");
  // A missing element and an element without a popup are both ignored.
  addVideoMode("MISSING", "640x360");
  addVideoMode("NOPOPUP", "640x360");
  pump();
  EXPECT_EQ(scriptError("addVideoMode(\"RES\", 5)"), "Incorrect function argument");
}
