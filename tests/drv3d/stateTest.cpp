/*
 * Checks how the driver's render-state setters write to the device. A logging counter records each
 * (state, value) pair the device receives, and drv_state_cache holds what the driver believes is
 * set, so tests compare the log for the writes made or skipped and the cache for what was
 * remembered. Fog, culling, blending, stencil and bias setters are covered, as are the defaults
 * written after creation and after reset. The state-block table is also covered: index reuse,
 * recording, applying, and recording from two threads under the driver lock. Cases clear the log
 * right before the calls they check, so writes from bringUp do not count.
 */
#include "drvTestUtil.h"
#include <atomic>
#include <thread>

namespace
{
// Logs are compared whole, so both which writes happened and their order matter.
typedef std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> StateLog;

class DriverStateTest : public DriverTest
{
protected:
  // A profile whose only adapter lacks the given raster caps.
  void withoutRasterCaps(DWORD caps)
  {
    use_caps([&](D3DCAPS9 &c) { c.RasterCaps &= ~caps; });
  }
  // Reads the value held by the device itself, not the driver's cache, and gives 0 when the read
  // leaves it unset.
  DWORD deviceState(D3DRENDERSTATETYPE s)
  {
    DWORD v = 0;
    realDevice()->GetRenderState(s, &v);
    return v;
  }
};
} // namespace

TEST_F(DriverStateTest, FogTypeChangesTouchOnlyTheStatesThatDiffer)
{
  ASSERT_TRUE(bringUp(true));
  EXPECT_EQ(drv_state_cache.fogType, 0);
  struct Step
  {
    const char *what;
    int fogType, curve; // curve >= 0: set_fog_curve instead of set_fog_type
    bool resetCaches;
    StateLog expected;
  };
  // Fog types 0, 1 and 2 are none, vertex and pixel, and only states that differ from the cache
  // are written, except that choosing vertex fog again rewrites the vertex mode; a curve set with
  // fog off is kept (LINEAR in the first pixel step), and after reset_state_caches all three
  // states are written because none is known.
  const Step steps[] = {
    {"curve while fog is off is only remembered", -1, D3DFOG_LINEAR, false, {}},
    {"none to pixel", 2, -1, false, {{D3DRS_FOGENABLE, 1}, {D3DRS_FOGTABLEMODE, D3DFOG_LINEAR}}},
    {"pixel to vertex", 1, -1, false, {{D3DRS_FOGTABLEMODE, 0}, {D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}}},
    {"vertex again", 1, -1, false, {{D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR}}},
    {"curve with vertex fog", -1, D3DFOG_EXP, false, {{D3DRS_FOGVERTEXMODE, D3DFOG_EXP}}},
    {"vertex to none", 0, -1, false, {{D3DRS_FOGENABLE, 0}, {D3DRS_FOGVERTEXMODE, 0}}},
    {"none to vertex", 1, -1, false, {{D3DRS_FOGENABLE, 1}, {D3DRS_FOGVERTEXMODE, D3DFOG_EXP}}},
    {"vertex to pixel", 2, -1, false, {{D3DRS_FOGVERTEXMODE, 0}, {D3DRS_FOGTABLEMODE, D3DFOG_EXP}}},
    {"pixel to none", 0, -1, false, {{D3DRS_FOGENABLE, 0}, {D3DRS_FOGTABLEMODE, 0}}},
    {"unset to pixel", 2, -1, true,
      {{D3DRS_FOGVERTEXMODE, 0}, {D3DRS_FOGENABLE, 1}, {D3DRS_FOGTABLEMODE, D3DFOG_EXP}}},
    {"unset to vertex", 1, -1, true,
      {{D3DRS_FOGTABLEMODE, 0}, {D3DRS_FOGENABLE, 1}, {D3DRS_FOGVERTEXMODE, D3DFOG_EXP}}},
    {"unset to none", 0, -1, true, {{D3DRS_FOGENABLE, 0}, {D3DRS_FOGVERTEXMODE, 0}, {D3DRS_FOGTABLEMODE, 0}}},
    {"unknown type", 7, -1, false, {}},
  };
  for (const Step &s : steps)
  {
    if (s.resetCaches)
      reset_state_caches();
    counter->clearLog();
    EXPECT_TRUE(s.curve >= 0 ? set_fog_curve(s.curve) : set_fog_type(s.fogType)) << s.what;
    EXPECT_EQ(counter->log(), s.expected) << s.what;
    // The cache check is skipped for curve steps and for the unknown type 7.
    if (s.curve < 0 && s.fogType <= 2)
    {
      EXPECT_EQ(drv_state_cache.fogType, s.fogType) << s.what;
    }
  }
}

TEST_F(DriverStateTest, FogKindTheDeviceLacksFailsWithoutTouchingIt)
{
  // Both fog kinds are checked against the raster caps before any write, so failure leaves the log
  // empty and the cached type at 0.
  withoutRasterCaps(D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGVERTEX);
  ASSERT_TRUE(bringUp(true));
  counter->clearLog();
  EXPECT_FALSE(set_fog_type(2));
  EXPECT_EQ(lastError(), "Pixel fog not supported");
  EXPECT_FALSE(set_fog_type(1));
  EXPECT_EQ(lastError(), "Vertex fog not supported");
  EXPECT_TRUE(counter->log().empty());
  EXPECT_EQ(drv_state_cache.fogType, 0);
}

TEST_F(DriverStateTest, RefusedStateStopsTheSequenceAndKeepsTheCache)
{
  ASSERT_TRUE(bringUp(true));
  counter->failingStates = {D3DRS_FOGTABLEMODE, D3DRS_SRCBLEND};
  counter->clearLog();
  // FOGENABLE goes through, then FOGTABLEMODE is refused and the sequence stops; the cached type
  // stays 0 even though the device already has fog enabled.
  EXPECT_FALSE(set_fog_type(2));
  EXPECT_THAT(lastError(), ::testing::StartsWith("setstate error\n(Code 8876086C)"));
  EXPECT_EQ(counter->log(), (StateLog{{D3DRS_FOGENABLE, 1}}));
  EXPECT_EQ(drv_state_cache.fogType, 0);

  counter->clearLog();
  // Blending behaves the same way: the enable is written, then the refused SRCBLEND ends the
  // sequence before the destination blend.
  EXPECT_FALSE(enable_alpha_blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(counter->log(), (StateLog{{D3DRS_ALPHABLENDENABLE, 1}}));

  counter->failingStates = {D3DRS_COLORWRITEENABLE};
  EXPECT_FALSE(set_color_write_mask(0xF));
  EXPECT_THAT(lastError(), ::testing::StartsWith("setstate writemask error\n(Code 8876086C)"));
}

TEST_F(DriverStateTest, MirroredCullingExchangesTheWindingOnTheDeviceOnly)
{
  ASSERT_TRUE(bringUp(true));
  drv_mirrored_culling = true;
  // With mirrored culling, CW reaches the device as CCW while the cache keeps CW; NONE passes
  // unchanged.
  ASSERT_TRUE(set_cull_mode(D3DCULL_CW));
  EXPECT_EQ(deviceState(D3DRS_CULLMODE), (DWORD)D3DCULL_CCW);
  EXPECT_EQ(drv_state_cache.cullMode, D3DCULL_CW);
  ASSERT_TRUE(set_cull_mode(D3DCULL_NONE));
  EXPECT_EQ(deviceState(D3DRS_CULLMODE), (DWORD)D3DCULL_NONE);
  drv_mirrored_culling = false;
  ASSERT_TRUE(set_cull_mode(D3DCULL_CW));
  EXPECT_EQ(deviceState(D3DRS_CULLMODE), (DWORD)D3DCULL_CW);
}

TEST_F(DriverStateTest, SlopeScaledBiasWithoutTheCapAnswersFalseSilently)
{
  withoutRasterCaps(D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS);
  ASSERT_TRUE(bringUp(true));
  set_last_error("earlier");
  counter->clearLog();
  // Without the slope-scaled bias cap the call answers false without touching the last error or
  // the device.
  EXPECT_FALSE(set_slope_scale_depth_bias(1.0f));
  EXPECT_EQ(lastError(), "earlier");
  EXPECT_TRUE(counter->log().empty());
  // Without a multisampled back buffer the antialiasing switch changes nothing.
  EXPECT_TRUE(set_msaa_enable(true));
  EXPECT_TRUE(counter->log().empty());
}

TEST_F(DriverStateTest, NamedStatesReachTheDevice)
{
  ASSERT_TRUE(bringUp(true));
  counter->clearLog();
  EXPECT_TRUE(enable_stencil_always());
  EXPECT_TRUE(set_stencil_ops(D3DSTENCILOP_KEEP, D3DSTENCILOP_INCR, D3DSTENCILOP_REPLACE));
  EXPECT_TRUE(enable_alpha_test(D3DCMP_GREATER, 0x80));
  EXPECT_TRUE(set_depth_bias(0.5f));
  EXPECT_TRUE(set_wireframe(true));
  EXPECT_TRUE(set_depth_test(true));
  // Stencil-always writes reference 1 and mask 0, and the 0.5 depth bias is written as its float
  // bit pattern, 0x3F000000.
  const StateLog expected = {{D3DRS_STENCILENABLE, 1}, {D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILREF, 1},
    {D3DRS_STENCILMASK, 0}, {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP}, {D3DRS_STENCILZFAIL, D3DSTENCILOP_INCR},
    {D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE}, {D3DRS_ALPHATESTENABLE, 1}, {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
    {D3DRS_ALPHAREF, 0x80}, {D3DRS_DEPTHBIAS, 0x3F000000}, {D3DRS_FILLMODE, D3DFILL_WIREFRAME},
    {D3DRS_ZENABLE, D3DZB_TRUE}};
  EXPECT_EQ(counter->log(), expected);
}

TEST_F(DriverStateTest, DefaultStateIsSetAfterCreationAndAfterEachReset)
{
  ASSERT_TRUE(bringUp(true));
  // Creation writes 4 states on each of 16 samplers and 3 on each of 8 stages.
  EXPECT_EQ(counter->samplerStates, 16 * 4);
  EXPECT_EQ(counter->stageStates, 8 * 3);
  // Pass 0 checks the defaults after creation and pass 1 after a lost-device reset; each reset
  // must write the 16 x 4 sampler states again.
  for (int pass = 0; pass < 2; pass++)
  {
    for (DWORD s = 0; s < 16; s++)
    {
      DWORD border = 0;
      realDevice()->GetSamplerState(s, D3DSAMP_BORDERCOLOR, &border);
      EXPECT_EQ(border, 0xDEAFBABEu) << "sampler " << s << " pass " << pass;
    }
    EXPECT_EQ(deviceState(D3DRS_CULLMODE), (DWORD)D3DCULL_CCW);
    EXPECT_EQ(deviceState(D3DRS_ZENABLE), (DWORD)D3DZB_TRUE);
    EXPECT_EQ(deviceState(D3DRS_FOGENABLE), 0u);
    ost_d3d9_lose_device(realDevice(), 0);
    counter->clearLog();
    ASSERT_TRUE(reset_3d_device()) << lastError();
    EXPECT_EQ(counter->samplerStates, 16 * 4);
  }
}

// A loading job records state blocks while the frame, holding the driver lock, applies one: the
// table grows only under the lock (ThreadSanitizer sees the race, AddressSanitizer a read of the
// table's old storage).
TEST_F(DriverStateTest, StateBlocksRecordedByAnotherThreadBesideTheFrame)
{
  ASSERT_TRUE(bringUp(true));
  // Marks this thread as the frame's; the block recorded here, before multithreaded access is on,
  // is the one the loop below applies.
  drv_set_main_thread(true);
  ASSERT_TRUE(begin_state_block());
  int first = end_state_block();
  ASSERT_GE(first, 0);
  enable_multithreaded_access();
  std::atomic<bool> done{false};
  std::atomic<int> recorded{0};
  std::thread job([&] {
    for (int i = 0; i < 300; i++)
      if (begin_state_block() && end_state_block() >= 0)
        recorded++;
    done = true;
  });
  int applied = 0;
  // Each apply is bracketed by the driver lock, and applied sums the true results until the job
  // ends.
  while (!done)
  {
    driver_lock();
    applied += apply_state_block(first);
    driver_unlock();
  }
  job.join();
  disable_multithreaded_access();
  drv_set_main_thread(false);
  EXPECT_EQ(recorded, 300);
  EXPECT_GT(applied, 0);
}

// The frame records state blocks of its own while a loading job records others: each recording waits
// for the other's to end, and none is refused as a block inside a block.
TEST_F(DriverStateTest, TwoThreadsRecordingStateBlocksEachGetAllTheirs)
{
  ASSERT_TRUE(bringUp(true));
  drv_set_main_thread(true);
  enable_multithreaded_access();
  std::atomic<int> jobRecorded{0};
  std::thread job([&] {
    for (int i = 0; i < 300; i++)
      if (begin_state_block() && end_state_block() >= 0)
        jobRecorded++;
  });
  int recorded = 0;
  // Runs while the job records; both threads must get all 300 blocks.
  for (int i = 0; i < 300; i++)
    if (begin_state_block() && end_state_block() >= 0)
      recorded++;
  job.join();
  disable_multithreaded_access();
  drv_set_main_thread(false);
  EXPECT_EQ(recorded, 300);
  EXPECT_EQ(jobRecorded, 300);
}

TEST_F(DriverStateTest, StateBlockIndicesAreReusedLastFreedFirst)
{
  ASSERT_TRUE(bringUp(true));
  int ids[4];
  for (int &id : ids)
  {
    ASSERT_TRUE(begin_state_block());
    id = end_state_block();
  }
  // Four blocks take indices 0 to 3.
  EXPECT_EQ(ids[3], 3);
  delete_state_block(3);
  // Deleting a free index, or one past the table as with 57, is ignored.
  delete_state_block(3); // already free: ignored
  delete_state_block(57);
  ASSERT_TRUE(begin_state_block());
  EXPECT_EQ(end_state_block(), 3);
  // Freed indices come back last-freed first (freeing 1 then 2 gives 2 then 1), and only after
  // that does the table grow to 4.
  delete_state_block(1);
  delete_state_block(2);
  ASSERT_TRUE(begin_state_block());
  EXPECT_EQ(end_state_block(), 2);
  ASSERT_TRUE(begin_state_block());
  EXPECT_EQ(end_state_block(), 1);
  ASSERT_TRUE(begin_state_block());
  EXPECT_EQ(end_state_block(), 4);
}

TEST_F(DriverStateTest, AppliedBlockRestoresItsStatesAndResetsTheCaches)
{
  ASSERT_TRUE(bringUp(true));
  ASSERT_TRUE(begin_state_block());
  // A second begin while recording is refused with its own error text.
  EXPECT_FALSE(begin_state_block());
  EXPECT_EQ(lastError(), "StateBlock in StateBlock");
  set_cull_mode(D3DCULL_NONE);
  int block = end_state_block();
  ASSERT_EQ(block, 0);
  // Recording did not change the device.
  EXPECT_EQ(deviceState(D3DRS_CULLMODE), (DWORD)D3DCULL_CCW);
  // A made-up fog type shows that apply resets the cache: afterwards the fog type reads 255 and
  // the cull mode CCW, not the NONE the block put on the device.
  drv_state_cache.fogType = 1;
  EXPECT_TRUE(apply_state_block(block));
  EXPECT_EQ(deviceState(D3DRS_CULLMODE), (DWORD)D3DCULL_NONE);
  EXPECT_EQ(drv_state_cache.fogType, 255);
  EXPECT_EQ(drv_state_cache.cullMode, D3DCULL_CCW);

  // Index 1 was never taken and -1 is out of range, and both give the index error.
  EXPECT_FALSE(apply_state_block(1));
  EXPECT_EQ(lastError(), "invalid state block num in apply");
  EXPECT_FALSE(apply_state_block(-1));
  EXPECT_EQ(lastError(), "invalid state block num in apply");

  // A reset loses the recorded blocks; their indices stay taken.
  ost_d3d9_lose_device(realDevice(), 0);
  ASSERT_TRUE(reset_3d_device()) << lastError();
  // Index 0 is still taken but holds no block, which gives the other error text; the next new
  // block gets index 1.
  EXPECT_FALSE(apply_state_block(block));
  EXPECT_EQ(lastError(), "invalid state block in apply");
  ASSERT_TRUE(begin_state_block());
  EXPECT_EQ(end_state_block(), 1);
}

TEST_F(DriverStateTest, FailedRecordingReportsAndKeepsTheIndexTaken)
{
  ASSERT_TRUE(bringUp(true));
  counter->failBeginStateBlock = true;
  // A failed begin leaves no recording open.
  EXPECT_FALSE(begin_state_block());
  EXPECT_THAT(lastError(), ::testing::StartsWith("BeginStateBlock error\n(Code 8876086C)"));
  EXPECT_FALSE(drv_recording_state_block);
  counter->failBeginStateBlock = false;
  counter->failEndStateBlock = true;
  ASSERT_TRUE(begin_state_block());
  // A failed end answers -1, yet index 0 stays taken without a block, so applying it fails and the
  // next block gets index 1.
  EXPECT_EQ(end_state_block(), -1);
  EXPECT_THAT(lastError(), ::testing::StartsWith("EndStateBlock error\n(Code 8876086C)"));
  counter->failEndStateBlock = false;
  EXPECT_FALSE(apply_state_block(0));
  EXPECT_EQ(lastError(), "invalid state block in apply");
  ASSERT_TRUE(begin_state_block());
  EXPECT_EQ(end_state_block(), 1);
}
