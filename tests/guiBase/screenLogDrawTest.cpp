#include "guiTestUtil.h"
#include <util/ost_screenLog.h>

using namespace StdGuiRender;

namespace
{
class GuiScreenLog : public GuiTest
{
protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    screen_log_clear();
  }
  void TearDown() override
  {
    screen_log_shown = true;
    screen_log_clear();
    GuiTest::TearDown();
  }
};

// Shadow and text of a line overlap, so each line needs two batches; later lines join them.
TEST_F(GuiScreenLog, MessagesDrawWithAShadowInTwoBatches)
{
  loadBoxFont();
  screen_log_add("AB", Z3DCOLOR(255, 0, 0));
  screen_log_add("", Z3DCOLOR(255, 0, 0));
  screen_log_add("C", Z3DCOLOR(0, 255, 0));
  EXPECT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF808080u), 1.0f));
  screen_log_draw();
  EXPECT_FALSE(render_started);
  std::vector<DWORD> px = readFrame();
  EXPECT_EQ(draws, 2);
  // line height 1.5 x 12: "C" on the third line, its baseline at 20 + 36; its shadow one pixel down-right
  int x = 20 + 1, y = 20 + 36 - 12;
  auto near = [](DWORD got, DWORD want) {
    for (int k = 0; k < 24; k += 8)
      if (abs(int((got >> k) & 0xFF) - int((want >> k) & 0xFF)) > 1)
        return false;
    return true;
  };
  EXPECT_PRED2(near, px[size_t(y) * W + x], 0xFF00FF00u);
  EXPECT_PRED2(near, px[size_t(y + 12) * W + x + 1 + 6], 0xFF000000u); // the shadow's last row
  EXPECT_PRED2(near, px[size_t(20 - 12) * W + 21], 0xFFFF0000u);
}

TEST_F(GuiScreenLog, DrawingOpensAPassOnlyWhenNoneIsOpen)
{
  loadBoxFont();
  screen_log_draw();
  EXPECT_EQ(draws, 0); // empty list
  screen_log_add("x", Z3DCOLOR(0xFFFFFFFFu));
  start_render();
  screen_log_draw();
  EXPECT_TRUE(render_started);
  EXPECT_EQ(draws, 0); // drawn with the open pass
  end_render();
  EXPECT_EQ(draws, 2);
  readFrame();
}

TEST_F(GuiScreenLog, AgedMessagesFade)
{
  loadBoxFont();
  screen_log_add("A", Z3DCOLOR(255, 0, 0));
  screen_log_elapsed = 1.8f; // time left 0.73: alpha 0.73 x 255
  screen_log_update();
  EXPECT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF808080u), 1.0f));
  screen_log_draw();
  std::vector<DWORD> px = readFrame();
  float a = int((1.0f - 1.8f * 0.15f) * 255) / 255.f;
  DWORD p = px[size_t(20 - 12) * W + 21];
  EXPECT_NEAR(int((p >> 16) & 0xFF), 255 * a + 128 * (1 - a), 1);
  EXPECT_NEAR(int(p & 0xFF), 128 * (1 - a), 1);
}

// Hidden, the log keeps and ages its messages but draws nothing and opens no pass; shown again, it
// draws what is left.
TEST_F(GuiScreenLog, AHiddenLogDrawsNothing)
{
  loadBoxFont();
  screen_log_add("A", Z3DCOLOR(255, 0, 0));
  screen_log_shown = false;
  EXPECT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF808080u), 1.0f));
  screen_log_draw();
  EXPECT_EQ(draws, 0);
  EXPECT_FALSE(render_started);
  screen_log_elapsed = 1.0f;
  screen_log_update();
  ASSERT_EQ(screen_log_count(), 1);
  EXPECT_NEAR(screen_log_entry(0)->timeLeft, 0.85f, 1e-5f);
  screen_log_shown = true;
  screen_log_draw();
  EXPECT_EQ(draws, 2);
  std::vector<DWORD> px = readFrame();
  EXPECT_NE(px[size_t(20 - 12) * W + 21] & 0xFFFFFFu, 0x808080u) << "shown again, it draws what is left";
}

TEST_F(GuiScreenLog, WithoutAFontNothingIsDrawn)
{
  screen_log_add("x", Z3DCOLOR(0xFFFFFFFFu));
  screen_log_font = 3;
  screen_log_draw();
  EXPECT_EQ(draws, 0);
  EXPECT_FALSE(render_started);
  readFrame();
}
} // namespace
