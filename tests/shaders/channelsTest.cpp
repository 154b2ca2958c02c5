/*
 * Exercises the vertex-channel helpers against a counting test driver. The tests cover per-type
 * channel sizes, the declaration cache (reuse, instanced variants, strides, derived declarations),
 * the fatal reports for bad channels or driver failures, and the prepared-element draw that binds
 * buffers and forwards draw arguments to the render hook. Expectations such as the creation
 * counts, the recorded declaration words and the last bound declaration are read from the static
 * counters and vectors of CountingShaderDriver.
 */
#include "shTestUtil.h"
#include <string.h>
#include <shaders/ost_shaderChannels.h>

using ChannelDecls = ShaderDumpTest;

TEST_F(ChannelDecls, ChannelSizes)
{
  const int cases[][2] = {{0x00000, 4}, {0x10000, 8}, {0x20000, 12}, {0x30000, 16}, {0x40000, 4}, {0x50000, 4},
    {0x60000, 4}, {0x70000, 8}, {0x80000, 0}, {0x90000, 4}, {0xA0000, 8}, {0xB0000, 4}, {0xC0000, 8}, {0xD0000, 4},
    {0xE0000, 4}, {0xF0000, 4}, {0x100000, 8}, {0x110000, 0}, {1, 0}, {-0x10000, 0}};
  for (auto &c : cases)
  {
    EXPECT_EQ(get_vertex_channel_size(c[0]), c[1]) << std::hex << c[0];
    int s = -1;
    EXPECT_EQ(get_vertex_channel_size(c[0], s), c[1] != 0);
    EXPECT_EQ(s, c[1]);
  }
}

TEST_F(ChannelDecls, EqualTriplesShareOneDeclaration)
{
  const ShaderChannelTriple ch[] = {{0x20000, 0, 0}, {0x20000, 1, 0}, {0x40000, 2, 0}, {0x10000, 3, 0}, {0x10000, 3, 1}};
  // Five triples with a stride of 44; the second identical call must come from the cache, so only
  // one declaration reaches the driver.
  int a = find_or_create_vdecl(ch, 5, 44, false);
  int b = find_or_create_vdecl(ch, 5, 44, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(CountingShaderDriver::vdeclCreated, 1);
  // The driver receives the whole word list, so any change to the encoding or to the channel order
  // shows up here.
  EXPECT_EQ(CountingShaderDriver::vdecls[0],
    (std::vector<uint32_t>{0x20000000u, 0x40020000u, 0x40020003u, 0x40040005u, 0x40010007u, 0x40010008u, 0xFFFFFFFFu}));
  // The instanced flag gives a separate cache entry and a second declaration, whose extra words at
  // positions 6 and 7 are checked next.
  int inst = find_or_create_vdecl(ch, 5, 44, true);
  EXPECT_NE(inst, a);
  EXPECT_EQ(CountingShaderDriver::vdecls[1][6], 0x20000001u);
  EXPECT_EQ(CountingShaderDriver::vdecls[1][7], 0x40040011u);
  // Looking up the same channels through the other entry point finds entry a, and the count
  // staying at 2 shows that nothing new was created.
  EXPECT_EQ(get_vdecl_for_channels(5, ch), get_vdecl_handle(a));
  EXPECT_EQ(CountingShaderDriver::vdeclCreated, 2);
  EXPECT_EQ(get_vdecl_stride(a), 44);
}

TEST_F(ChannelDecls, SecondaryIndexRegisters)
{
  const struct
  {
    int usage, index;
    uint32_t reg;
  } cases[] = {{0, 1, 15}, {0, 3, 15}, {1, 1, 16}, {2, 1, 6}, {3, 0, 7}, {3, 7, 14}};
  for (auto &c : cases)
  {
    ShaderChannelTriple t = {0x30000, c.usage, c.index};
    find_or_create_vdecl(&t, 1, 16, false);
    // Only the low five bits of the second word are compared; usage 0 with indices 1 and 3 both
    // map to register 15.
    EXPECT_EQ(CountingShaderDriver::vdecls.back()[1] & 0x1F, c.reg) << c.usage << "," << c.index;
  }
}

TEST_F(ChannelDecls, StrideSumsTheChannelsAndNullIsMinusOne)
{
  const ShaderChannelTriple ch[] = {{0x20000, 0, 0}, {0x40000, 2, 0}};
  // Stride is the sum of channel sizes from the table above: 0x20000 is 12 and 0x40000 is 4,
  // giving 16 for cache slot 0.
  int h = get_vdecl_for_channels(2, ch);
  EXPECT_EQ(get_vdecl_stride(0), 16);
  EXPECT_EQ(h, 300);
  // A null channel list still fills cache slot 1, and its stride reads as -1.
  get_vdecl_for_channels(3, nullptr);
  EXPECT_EQ(get_vdecl_stride(1), -1);
}

TEST_F(ChannelDecls, DerivedDeclarationsAreFoundAgain)
{
  const ShaderChannelTriple ch[] = {{0x20000, 0, 0}};
  int base = find_or_create_vdecl(ch, 1, 12, false);
  const uint32_t extra[] = {0x20000001u, 0x40030009u};
  // The derived entry adds 16 to the base stride of 12, giving 28, and appends the extra words
  // before the terminator.
  int d1 = derive_vdecl(base, 16, extra, 2);
  int d2 = derive_vdecl(base, 16, extra, 2);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(get_vdecl_stride(d1), 28);
  EXPECT_EQ(CountingShaderDriver::vdecls[1],
    (std::vector<uint32_t>{0x20000000u, 0x40020000u, 0x20000001u, 0x40030009u, 0xFFFFFFFFu}));
  int dd = derive_vdecl(d1, 4, extra, 1);
  EXPECT_EQ(derive_vdecl(d1, 4, extra, 1), dd);
  // Three creations: the base, d1 and dd; each repeated derive call is served from the cache.
  EXPECT_EQ(CountingShaderDriver::vdeclCreated, 3);
  // A base index with no cache entry yields -1 and no fatal report.
  EXPECT_EQ(derive_vdecl(99, 0, extra, 1), -1);
}

TEST_F(ChannelDecls, BadChannelsAreFatal)
{
  const struct
  {
    ShaderChannelTriple t;
    const char *msg;
  } cases[] = {
    {{0x10000, 3, 8}, "unknown shader channel 3,8"},
    {{0x10000, 3, -1}, "unknown shader channel 3,-1"},
    {{0x10000, 4, 0}, "unknown shader channel 4,0"},
    {{0x80000, 0, 0}, "unknown shader channel type 524288"},
  };
  for (auto &c : cases)
    EXPECT_EXIT(find_or_create_vdecl(&c.t, 1, 8, false), ::testing::ExitedWithCode(1), fatal_report_starts(c.msg)) << c.msg;
  // Valid channels with a failing driver create must also end fatally, with the driver's error
  // text in the report.
  CountingShaderDriver::failCreate = true;
  const ShaderChannelTriple ok = {0x10000, 3, 0};
  EXPECT_EXIT(find_or_create_vdecl(&ok, 1, 8, false), ::testing::ExitedWithCode(1),
    fatal_report_starts("Driver3d error:\ntest driver error in "));
}

namespace
{
// The render hook is a captureless lambda, so it records its arguments here rather than in a
// capture.
int render_args[6];
}

TEST_F(ChannelDecls, PreparedElementDraw)
{
  shader_links.renderElement = [](ShaderElement *, int sv, int nv, int si, int np, int prim) {
    // The leading 1 marks that the hook ran; the remaining entries are its arguments in order.
    int a[6] = {1, sv, nv, si, np, prim};
    memcpy(render_args, a, sizeof(a));
  };
  // With an index buffer set, the draw binds indices once, binds declaration 301 with stride 20,
  // and passes 3, 100, 6 and 30 on to the hook.
  ShaderPreparedElem r = {nullptr, (IndexBufferObj *)8, (VertexBufferObj *)16, 301, 20, 3, 100, 6, 30};
  draw_prepared_elem(r);
  EXPECT_EQ(CountingShaderDriver::setindCalls, 1);
  EXPECT_EQ(CountingShaderDriver::lastVdecl, 301);
  EXPECT_EQ(CountingShaderDriver::lastStride, 20);
  EXPECT_EQ(std::vector<int>(render_args, render_args + 6), (std::vector<int>{1, 3, 100, 6, 30, 4}));
  // Without an index buffer the index bind is skipped, so setindCalls stays at 1, and the hook
  // gets 0 and -1 in place of 100 and 6.
  r.ib = nullptr;
  draw_prepared_elem(r);
  EXPECT_EQ(CountingShaderDriver::setindCalls, 1);
  EXPECT_EQ(std::vector<int>(render_args, render_args + 6), (std::vector<int>{1, 3, 0, -1, 30, 4}));
  CountingShaderDriver::failSet = true;
  // A failing driver bind makes the draw end fatally with the driver error report.
  EXPECT_EXIT(draw_prepared_elem(r), ::testing::ExitedWithCode(1), fatal_report_starts("Driver3d error:\ntest driver error"));
}
