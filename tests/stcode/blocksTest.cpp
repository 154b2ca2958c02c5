/*
 * Tests the packed shader block state. Each of three layers owns one nibble: layer 0 the low
 * nibble, layer 1 mask 0x0F0 and layer 2 mask 0xF00. Blocks are found by exact name within a
 * layer. Setting a block puts its bits into the layer's nibble and runs its code, while index -1
 * resets a layer and every later one to their defaults. All of this needs a loaded dump.
 */
#include "stcodeTestUtil.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(StcodeTest, LoadedDumpStartsWithTheDefaultBlocksBits)
{
  // Loading puts one default block per layer in place, giving 1 in each of the three nibbles.
  EXPECT_EQ(get_shader_block_state(), 0x111u);
}

TEST_F(StcodeTest, SettingABlockReplacesItsLayersBitsAndRunsItsCode)
{
  // frame_b changes only layer 0's nibble, from 1 to 2; the other layers keep their defaults.
  set_shader_block(get_shader_block_id(0, "frame_b"), 0);
  EXPECT_EQ(get_shader_block_state(), 0x112u);
  set_shader_block(get_shader_block_id(1, "scene_a"), 1);
  EXPECT_EQ(get_shader_block_state(), 0x122u);
  // take() returns the log gathered since setup and empties it, so frame_b's code logged nothing
  // and the cull call comes from scene_a.
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("cull 3"));
  set_shader_block(get_shader_block_id(2, "obj_a"), 2);
  EXPECT_EQ(get_shader_block_state(), 0x222u);
  set_shader_block(get_shader_block_id(0, "!frame"), 0);
  // Setting the default frame block explicitly still runs its code, which leaves 2.5 in block
  // register 0.
  EXPECT_EQ(stcode_block_regs()[0], 2.5f);
}

TEST_F(StcodeTest, ResettingALayerRestoresItAndTheLaterLayersOnly)
{
  set_shader_block(get_shader_block_id(0, "frame_b"), 0);
  set_shader_block(get_shader_block_id(1, "scene_a"), 1);
  set_shader_block(get_shader_block_id(2, "obj_a"), 2);
  RecordingStcodeDriver::take();
  // Resetting layer 1 also resets layer 2 but leaves layer 0, so 0x222 becomes 0x112.
  set_shader_block(-1, 1);
  EXPECT_EQ(get_shader_block_state(), 0x112u);
  // Default blocks are restored without running their code.
  EXPECT_THAT(RecordingStcodeDriver::take(), IsEmpty());
  set_shader_block(-1, 0);
  EXPECT_EQ(get_shader_block_state(), 0x111u);
  set_shader_block(get_shader_block_id(2, "obj_a"), 2);
  // A layer past the last one is ignored, so obj_a's 2 stays in place.
  set_shader_block(-1, 3); // no such layer
  EXPECT_EQ(get_shader_block_state(), 0x211u);
}

TEST_F(StcodeTest, BlockNamesAreLookedUpExactly)
{
  EXPECT_EQ(get_shader_block_id(1, "no_such_block"), -1);
  EXPECT_EQ(get_shader_block_id(1, "Scene_a"), -1);
  EXPECT_GE(get_shader_block_id(1, "scene_a"), 0);
  // Naming a block from another layer is fatal rather than -1; the report gives the block's mask
  // and the layer's required mask in hex.
  EXPECT_EXIT(get_shader_block_id(2, "scene_a"), ::testing::ExitedWithCode(1),
    fatal_report_starts("block <scene_a> doesn't belong to layer #2, block mask=00F0, required=0F00"));
}

TEST_F(StcodeTest, LayerWithoutADefaultBlockIsSkipped)
{
  std::string text = STCODE_FIXTURE;
  // The fixture text is cut at the obj layer's default block and obj_a is appended, so layer 2 has
  // no default.
  text = text.substr(0, text.find("block !obj")) + "block obj_a mask 0x0F00 bits 0x0200\n";
  ASSERT_TRUE(load_dump_text(text));
  // With no default, layer 2's nibble stays 0.
  EXPECT_EQ(get_shader_block_state(), 0x11u);
  int obj_a = get_shader_block_id(2, "obj_a");
  ASSERT_GE(obj_a, 0);
  set_shader_block(obj_a, 2);
  // The reset from layer 0 skips layer 2 for lack of a default, so obj_a's 2 survives: 0x211.
  set_shader_block(-1, 0);
  EXPECT_EQ(get_shader_block_state(), 0x211u);
}

TEST_F(StcodeTest, BlocksNeedADumpAndFlushQueuedInstancesFirst)
{
  // Static, so the capture-less lambda can reach it.
  static int flushes;
  flushes = 0;
  shader_instancing_flush_hook = []() { flushes++; };
  set_shader_block(-1, 0);
  set_shader_block(get_shader_block_id(1, "scene_a"), 1);
  // Each call flushes queued instances once, and the reset counts too.
  EXPECT_EQ(flushes, 2);
  release_shader_dump();
  // After release, set_shader_block neither flushes nor changes state, and lookups return -1.
  set_shader_block(0, 0);
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(get_shader_block_state(), 0u);
  EXPECT_EQ(get_shader_block_id(0, "!frame"), -1);
}
