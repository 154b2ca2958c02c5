#include <gtest/gtest.h>
#include <stdlib.h>

// Defined where the program links the engine heap (weak: other programs go without).
void enter_multithreaded_memory_use() __attribute__((weak));

// Every test program runs headless unless the caller chose otherwise.
int main(int argc, char **argv)
{
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // As the game's start-up does: test threads share the engine heap.
  if (enter_multithreaded_memory_use)
    enter_multithreaded_memory_use();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
