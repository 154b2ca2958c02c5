/*
 * Checks movie_letterbox_rect against a table of viewport, frame and texture sizes: each row gives
 * the expected screen rectangle that keeps the frame's aspect, and the texture extents u1 and v1
 * that leave out padding.
 */
#include <videoPlayer/ost_movie.h>
#include <gtest/gtest.h>

TEST(MovieRect, LetterboxTable)
{
  const struct
  {
    float vw, vh;
    int fw, fh, tw, th;
    MovieRect expect;
  } table[] = {
    {1024, 768, 1280, 720, 1280, 720, {0, 96, 1024, 672, 1, 1}},      // 16:9 on 4:3: bars above and below
    {1024, 768, 640, 360, 1024, 512, {0, 96, 1024, 672, 0.625f, 0.703125f}}, // power-of-two texture
    {1280, 720, 640, 480, 640, 480, {160, 0, 1120, 720, 1, 1}},       // 4:3 on 16:9: bars left and right
    {800, 600, 800, 600, 800, 600, {0, 0, 800, 600, 1, 1}},           // same aspect: fills
    {1024, 768, 200, 120, 208, 128, {0, 76.8f, 1024, 691.2f, 200.f / 208, 120.f / 128}}, // padded texture
    {1024, 768, 0, 0, 0, 0, {128, 0, 896, 768, 1, 1}},                // no width: aspect 1
  };
  for (auto &c : table)
  {
    // For example, 640 x 360 on 1024 x 768 keeps the full width at height 576, centred from 96 to
    // 672, with u1 = 640/1024 = 0.625 and v1 = 360/512 = 0.703125.
    MovieRect r = movie_letterbox_rect(c.vw, c.vh, c.fw, c.fh, c.tw, c.th);
    SCOPED_TRACE(testing::Message() << c.fw << "x" << c.fh << " on " << c.vw << "x" << c.vh);
    EXPECT_FLOAT_EQ(r.x0, c.expect.x0);
    EXPECT_FLOAT_EQ(r.y0, c.expect.y0);
    EXPECT_FLOAT_EQ(r.x1, c.expect.x1);
    EXPECT_FLOAT_EQ(r.y1, c.expect.y1);
    EXPECT_FLOAT_EQ(r.u1, c.expect.u1);
    EXPECT_FLOAT_EQ(r.v1, c.expect.v1);
  }
}
