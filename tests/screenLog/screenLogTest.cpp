#include <util/ost_screenLog.h>
#include <util/ost_stdGuiRender.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
struct Draw
{
  float x, y;
  uint32_t color;
  std::string text;
};

struct Recorder final : StdGuiRender::Backend
{
  int starts = 0, ends = 0;
  std::vector<Draw> draws;
  void startRender(int, int, int) override { starts++; }
  void endRender() override { ends++; }
  void drawStr(float x, float y, Z3DCOLOR c, int, const char *text, int count) override
  {
    draws.push_back(Draw{x, y, c.u, std::string(text, count)});
  }
};

class ScreenLog : public ::testing::Test
{
protected:
  Recorder rec;
  StdGuiRender::FontRec font = {"default", 20};
  void SetUp() override
  {
    screen_log_clear();
    StdGuiRender::set_fonts(&font, 1);
    StdGuiRender::set_backend(&rec);
  }
  void TearDown() override
  {
    StdGuiRender::set_backend(nullptr);
    StdGuiRender::set_fonts(nullptr, 0);
    screen_log_clear();
  }
  void age(float seconds)
  {
    screen_log_elapsed += seconds;
    screen_log_update();
  }
};

TEST_F(ScreenLog, ThirtyThirdMessageDropsTheOldest)
{
  for (int i = 0; i < 33; i++)
    screen_log_add(("m" + std::to_string(i)).c_str(), Z3DCOLOR(0xFFFFFFFFu));
  ASSERT_EQ(screen_log_count(), 32);
  EXPECT_STREQ(screen_log_entry(0)->text, "m1");
  EXPECT_STREQ(screen_log_entry(31)->text, "m32");
  screen_log_draw();
  ASSERT_EQ(rec.draws.size(), 64u);
  EXPECT_EQ(rec.draws.back().text, "m32"); // newest drawn last, lowest
  EXPECT_FLOAT_EQ(rec.draws.back().y, 20 + 31 * 30);
}

TEST_F(ScreenLog, MessagesFadeAfterAboutOnePointSevenSeconds)
{
  screen_log_add("hello", Z3DCOLOR(255, 0, 0));
  age(1.6f);
  screen_log_draw();
  ASSERT_EQ(rec.draws.size(), 2u);
  EXPECT_EQ(rec.draws[0].color, 0xFF000000u); // black shadow, one pixel right and down
  EXPECT_FLOAT_EQ(rec.draws[0].x, 21);
  EXPECT_FLOAT_EQ(rec.draws[0].y, 21);
  EXPECT_EQ(rec.draws[1].color, 0xFFFF0000u);
  EXPECT_FLOAT_EQ(rec.draws[1].x, 20);
  rec.draws.clear();
  age(0.2f); // time left 0.73: fading
  screen_log_draw();
  ASSERT_EQ(rec.draws.size(), 2u);
  EXPECT_EQ(rec.draws[1].color >> 24, (uint32_t)(int)((1.0f - 1.8f * 0.15f) * 255));
  age(4.8f); // 6.6 s in all: nearly gone
  EXPECT_EQ(screen_log_count(), 1);
  age(0.1f);
  EXPECT_EQ(screen_log_count(), 0);
  EXPECT_EQ(screen_log_elapsed, 0);
}

TEST_F(ScreenLog, EmptyTextTakesALineButDrawsNothing)
{
  screen_log_add(nullptr, Z3DCOLOR(0xFFFFFFFFu));
  screen_log_add("", Z3DCOLOR(0xFFFFFFFFu));
  screen_log_add("third", Z3DCOLOR(0xFFFFFFFFu));
  screen_log_draw();
  ASSERT_EQ(rec.draws.size(), 2u);
  EXPECT_FLOAT_EQ(rec.draws[1].y, 20 + 2 * 30);
}

TEST_F(ScreenLog, DrawingOpensAPassOnlyWhenNoneIsOpen)
{
  screen_log_draw();
  EXPECT_EQ(rec.starts, 0); // empty list: nothing at all
  screen_log_add("x", Z3DCOLOR(0xFFFFFFFFu));
  screen_log_draw();
  EXPECT_EQ(rec.starts, 1);
  EXPECT_EQ(rec.ends, 1);
  StdGuiRender::start_render(0, 0, 0);
  screen_log_draw();
  EXPECT_TRUE(StdGuiRender::render_started);
  EXPECT_EQ(rec.ends, 1);
  StdGuiRender::end_render();
}

TEST_F(ScreenLog, WithoutAFontNothingIsDrawn)
{
  screen_log_add("x", Z3DCOLOR(0xFFFFFFFFu));
  screen_log_font = 3;
  screen_log_draw();
  EXPECT_TRUE(rec.draws.empty());
  EXPECT_EQ(rec.ends, 1);
}

TEST_F(ScreenLog, ClearResetsTheOriginButTermKeepsIt)
{
  screen_log_x = 5;
  screen_log_font = 2;
  screen_log_add("x", Z3DCOLOR(0xFFFFFFFFu));
  screen_log_term();
  EXPECT_EQ(screen_log_count(), 0);
  EXPECT_EQ(screen_log_x, 5);
  screen_log_clear();
  EXPECT_EQ(screen_log_x, 20);
  EXPECT_EQ(screen_log_font, 0);
}
} // namespace
