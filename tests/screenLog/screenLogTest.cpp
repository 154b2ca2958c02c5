/*
 * Tests the on-screen message list: its 32-entry limit, fading driven by the shared
 * screen_log_elapsed counter, how null and empty text are stored, and which settings clear and
 * term reset.
 */
#include <util/ost_screenLog.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// The list itself; drawing through the GUI renderer is tested with it (tests/guiBase).
class ScreenLog : public ::testing::Test
{
protected:
  void SetUp() override { screen_log_clear(); }
  void TearDown() override { screen_log_clear(); }
  // Adds time to the shared counter; update consumes it, which is why it reads 0 afterwards.
  void age(float seconds)
  {
    screen_log_elapsed += seconds;
    screen_log_update();
  }
};

TEST_F(ScreenLog, ThirtyThirdMessageDropsTheOldest)
{
  // 33 adds into a 32-entry list push out m0.
  for (int i = 0; i < 33; i++)
    screen_log_add(("m" + std::to_string(i)).c_str(), Z3DCOLOR(0xFFFFFFFFu));
  ASSERT_EQ(screen_log_count(), 32);
  EXPECT_STREQ(screen_log_entry(0)->text, "m1");
  EXPECT_STREQ(screen_log_entry(31)->text, "m32");
}

TEST_F(ScreenLog, MessagesFadeAfterAboutOnePointSevenSeconds)
{
  screen_log_add("hello", Z3DCOLOR(255, 0, 0));
  age(1.8f);
  // timeLeft drops 0.15 per second: 1 - 1.8 * 0.15 = 0.73.
  EXPECT_FLOAT_EQ(screen_log_entry(0)->timeLeft, 1.0f - 1.8f * 0.15f);
  age(4.8f); // 6.6 s in all: nearly gone
  EXPECT_EQ(screen_log_count(), 1);
  // At 6.7 s timeLeft is 1 - 6.7 * 0.15 = -0.005, so the message is removed; at 6.6 s it was still
  // 0.01.
  age(0.1f);
  EXPECT_EQ(screen_log_count(), 0);
  EXPECT_EQ(screen_log_elapsed, 0);
}

TEST_F(ScreenLog, EmptyTextIsKeptAsAnEmptyLine)
{
  screen_log_add(nullptr, Z3DCOLOR(0xFFFFFFFFu));
  screen_log_add("", Z3DCOLOR(0xFFFFFFFFu));
  ASSERT_EQ(screen_log_count(), 2);
  // Both null and "" are stored as a null text pointer.
  EXPECT_EQ(screen_log_entry(0)->text, nullptr);
  EXPECT_EQ(screen_log_entry(1)->text, nullptr);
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
  // clear restores the x origin to 20 and the font to 0; term left both as set.
  EXPECT_EQ(screen_log_x, 20);
  EXPECT_EQ(screen_log_font, 0);
}
} // namespace
