#include "animCharTestUtil.h"

namespace chartest
{
TEST_F(AnimCharTest, StartsWithBindPoseAndBlendsOnFirstDraw)
{
  CharFixture f;
  ASSERT_NE(f.director(), nullptr);
  EXPECT_EQ(f.director()->owner, static_cast<IAnimIrqTarget *>(f.ch));
  EXPECT_EQ(pos_of(f.tm("hip")).x, 1.f);
  f.frame();
  EXPECT_TRUE(f.ch->isAnimatedThisFrame());
  EXPECT_FLOAT_EQ(pos_of(f.tm("hip")).x, 5.f);
  EXPECT_FLOAT_EQ(pos_of(f.tm("hip")).z, 7.f);
}
} // namespace chartest
