#include <gtest/gtest.h>
#include <stdlib.h>

// Every test program runs headless unless the caller chose otherwise.
int main(int argc, char **argv)
{
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
