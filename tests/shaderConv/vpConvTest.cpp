/*
 * Tests the vertex-program converter in the same way as the pixel tests. Table vectors go through
 * vp_words and are compared as hex text; a loop covers the two-source opcodes; a long program
 * checks buffer growth; and bad or truncated streams must end the process with exit code 1 and the
 * listed report in an EXPECT_EXIT child. Every stream starts with the two version tokens V1 and
 * V2, and a register may be followed by component tokens that act as a write mask or a swizzle.
 */
#include "convTestUtil.h"

namespace
{
const uint32_t V1 = VPT_VERSION, V2 = VPT_VERSION_1_1, VP_END = VPT_END, VP_C = VPT_C, VP_R = VPT_R, IN = VPT_V;
// The component tokens are used both as destination write masks and as source swizzles, depending
// on which operand they follow.
const uint32_t X = VPT_X, Y = VPT_Y, Z = VPT_Z, W = VPT_W;

// One conversion vector: a label shown on failure, the input tokens, and the exact expected words.
struct VpCase
{
  const char *what;
  Words in, out;
};


// Input component order matters: W, Z, Y, X on a source gives a swizzle word different from the
// plain one. The last row keeps only the low 11 bits of each register number: 2049 becomes r1,
// 2050 becomes c2, and 0x80000001 becomes v1.
const VpCase VP_CASES[] = {
  {"mov oPos, c4", {V1, V2, VPT_MOV, VPT_OPOS, VP_C, 4, VP_END}, {0xFFFE0101, 0x00000001, 0xC00F0000, 0xA0E40004, 0x0000FFFF}},
  {"relative constant c[a0.x + 4]", {V1, V2, VPT_MOV, VP_R, 1, VP_C, 4, VPT_A0X, VP_END}, {0xFFFE0101, 1, 0x800F0001, 0xA0E42004, 0xFFFF}},
  {"one component replicates", {V1, V2, VPT_MOV, VP_R, 0, VP_R, 1, Y, VP_END}, {0xFFFE0101, 1, 0x800F0000, 0x80550001, 0xFFFF}},
  {"mask x and z", {V1, V2, VPT_MOV, VP_R, 0, X, Z, IN, 1, VP_END}, {0xFFFE0101, 1, 0x80050000, 0x90E40001, 0xFFFF}},
  {"mask of all four, then the next operand",
    {V1, V2, VPT_ADD, VP_R, 0, X, Y, Z, W, VP_R, 1, VP_R, 2, VP_END}, {0xFFFE0101, 2, 0x800F0000, 0x80E40001, 0x80E40002, 0xFFFF}},
  {"four components in order, negated source",
    {V1, V2, VPT_ADD, VP_R, 0, IN, 0, W, Z, Y, X, VPT_NEG, VP_R, 1, VP_END},
    {0xFFFE0101, 2, 0x800F0000, 0x901B0000, 0x81E40001, 0xFFFF}},
  {"outputs", {V1, V2, VPT_MOV, VPT_OD0, VP_R, 0, VPT_MOV, VPT_OD1, W, VP_R, 0, VPT_MOV, VPT_OFOG, X, VP_R, 0, VPT_MOV, VPT_OPTS, X, VP_R, 0,
               VPT_MOV, VPT_OT, 3, X, Y, VP_R, 0, VP_END},
    {0xFFFE0101, 1, 0xD00F0000, 0x80E40000, 1, 0xD0080001, 0x80E40000, 1, 0xC0010001, 0x80E40000, 1, 0xC0010002,
      0x80E40000, 1, 0xE0030003, 0x80E40000, 0xFFFF}},
  {"declarations", {V1, V2, VPT_DCL, 0, 0, IN, 0, VPT_DCL, 5, 7, IN, 3, VPT_DCL, 0x15, 0x12, IN, 4, VP_END},
    {0xFFFE0101, 31, 0x80000000, 0x900F0000, 31, 0x80070005, 0x900F0003, 31, 0x80020005, 0x900F0004, 0xFFFF}},
  {"constant definition", {V1, V2, VPT_DEF, VP_C, 10, 0x3F800000, 0, 0x40000000, 0xBF800000, VP_END},
    {0xFFFE0101, 81, 0xA00F000A, 0x3F800000, 0, 0x40000000, 0xBF800000, 0xFFFF}},
  {"address register load", {V1, V2, VPT_MOVA, VP_C, 2, X, VPT_MOVA, VPT_NEG, VP_R, 1, Y, VP_END},
    {0xFFFE0101, 1, 0xB0010000, 0xA0000002, 1, 0xB0010000, 0x81550001, 0xFFFF}},
  {"scalar sources replicate their component",
    {V1, V2, VPT_RCP, VP_R, 0, W, IN, 0, Z, VPT_RSQ, VP_R, 1, VP_R, 0, W, VPT_EXPP, VP_R, 2, VP_C, 1, X, VPT_LOGP, VP_R, 3, VP_C, 1, VPT_A0X, Y, VP_END},
    {0xFFFE0101, 6, 0x80080000, 0x90AA0000, 7, 0x800F0001, 0x80FF0000, 78, 0x800F0002, 0xA0000001, 79, 0x800F0003,
      0xA0552001, 0xFFFF}},
  {"mad and lit", {V1, V2, VPT_MAD, VP_R, 0, VP_R, 1, VP_C, 2, X, IN, 3, VPT_LIT, VP_R, 1, VP_R, 0, VP_END},
    {0xFFFE0101, 4, 0x800F0000, 0x80E40001, 0xA0000002, 0x90E40003, 16, 0x800F0001, 0x80E40000, 0xFFFF}},
  {"register numbers keep their low 11 bits", {V1, V2, VPT_MOV, VP_R, 2049, VP_C, 2050, VPT_DCL, 0, 0, IN, 0x80000001, VP_END},
    {0xFFFE0101, 1, 0x800F0001, 0xA0E40002, 31, 0x80000000, 0x900F0001, 0xFFFF}},
};

TEST(VertexConversion, EveryVectorGivesTheListedWords)
{
  // The loop does not stop at a failure, and each failure is tagged with its case label.
  for (const auto &c : VP_CASES)
    EXPECT_EQ(hex_words(vp_words(c.in)), hex_words(c.out)) << c.what;
}

// Each pair is an input token and the expected instruction word. Register words are the same for
// every op, so only the opcode is under test.
TEST(VertexConversion, TwoSourceOpcodes)
{
  const uint32_t ops[][2] = {{VPT_ADD, 2}, {VPT_SUB, 3}, {VPT_MUL, 5}, {VPT_DP3, 8}, {VPT_DP4, 9}, {VPT_MIN, 10},
    {VPT_MAX, 11}, {VPT_SLT, 12}, {VPT_SGE, 13}, {VPT_DST, 17}};
  for (auto &op : ops)
    EXPECT_EQ(hex_words(vp_words({V1, V2, op[0], VP_R, 0, VP_R, 1, VP_R, 2, VP_END})),
      hex_words({0xFFFE0101, op[1], 0x800F0000, 0x80E40001, 0x80E40002, 0xFFFF}))
      << "token " << op[0];
}

// 150 moves from c0 to c149 into texture outputs give 2 + 150 * 3 = 452 words. The last source
// lies at index 3 * 149 + 3 = 450 and must equal 0xA0E40000 + 149.
TEST(VertexConversion, LongProgramsGrowTheBuffer)
{
  Words in = {V1, V2};
  for (uint32_t i = 0; i < 150; i++)
    in.insert(in.end(), {VPT_MOV, VPT_OT, i % 8, VP_C, i});
  in.push_back(VP_END);
  Words out = vp_words(in);
  ASSERT_EQ(out.size(), 2u + 150 * 3);
  EXPECT_EQ(out[3 * 149 + 3], 0xA0E40000u + 149);
}

// Expected failure of one stream: report is the exception text, and cond is the converter
// condition text or null.
struct VpError
{
  Words in;
  const char *report, *cond;
};


// The first two rows break a different one of the two version words. Numbers in the "kind" reports
// are the offending token values. Streams cut off before VP_END, even in the middle of a mask or a
// DEF, must report EXC_OUT_OF_BUF.
const VpError VP_ERRORS[] = {
  {{V1, 256, VP_END}, EXC_ERROR, "expected vertex program version 1.1"},
  {{2, V2, VP_END}, EXC_ERROR, "expected vertex program version 1.1"},
  {{V1, V2, 2, VP_END}, EXC_ERROR, "unknown vertex program instruction 2"},
  {{V1, V2, 39, VP_END}, EXC_ERROR, "unknown vertex program instruction 39"},
  {{V1, V2, VPT_MOV, VP_C, 0, VP_R, 1, VP_END}, EXC_ERROR, "unexpected destination register kind 30"},
  {{V1, V2, VPT_MOV, IN, 0, VP_R, 1, VP_END}, EXC_ERROR, "unexpected destination register kind 32"},
  {{V1, V2, VPT_MOV, VP_R, 0, VPT_OPOS, VP_END}, EXC_ERROR, "unexpected source register kind 36"},
  // z before x ends the mask at z; x is then read as the source register
  {{V1, V2, VPT_MOV, VP_R, 0, Z, X, VP_R, 1, VP_END}, EXC_ERROR, "unexpected source register kind 26"},
  {{V1, V2, VPT_MOV, VP_R, 0, VP_R, 1, X, Y, VP_END}, EXC_ERROR, "swizzle of 2 components"},
  {{V1, V2, VPT_ADD, VP_R, 0, VP_R, 1, X, Y, Z, VP_R, 2, VP_END}, EXC_ERROR, "swizzle of 3 components"},
  {{V1, V2, VPT_RCP, VP_R, 0, IN, 0, VP_END}, EXC_ERROR, "expected a scalar component, got 3"},
  {{V1, V2, VPT_MOVA, VP_C, 0, VPT_NEG, VP_END}, EXC_ERROR, "expected a scalar component, got 24"},
  {{V1, V2, VPT_DCL, 0, 0, VP_R, 0, VP_END}, EXC_ERROR, "declaration of register kind 31"},
  {{V1, V2, VPT_DEF, VP_R, 0, 1, 2, 3, 4, VP_END}, EXC_ERROR, "definition of register kind 31"},
  {{}, EXC_OUT_OF_BUF, nullptr},
  {{V1}, EXC_OUT_OF_BUF, nullptr},
  {{V1, V2}, EXC_OUT_OF_BUF, nullptr},
  {{V1, V2, VPT_MOV, VP_R, 0}, EXC_OUT_OF_BUF, nullptr},
  {{V1, V2, VPT_MOV, VP_R, 0, VP_R, 1}, EXC_OUT_OF_BUF, nullptr},
  {{V1, V2, VPT_MOV, VP_R, 0, VP_C, 1}, EXC_OUT_OF_BUF, nullptr},
  {{V1, V2, VPT_MOV, VP_R, 0, X, Y, Z, W}, EXC_OUT_OF_BUF, nullptr},
  {{V1, V2, VPT_DCL, 0}, EXC_OUT_OF_BUF, nullptr},
  {{V1, V2, VPT_DEF, VP_C, 0, 1, 2, 3}, EXC_OUT_OF_BUF, nullptr},
};

TEST(VertexConversionError, EveryBadStreamStopsWithItsReport)
{
  for (const auto &e : VP_ERRORS)
  {
    // The trace shows the condition, or the report if there is none, and the input words, to
    // identify the failing row.
    SCOPED_TRACE(std::string(e.cond ? e.cond : e.report) + " {" + hex_words(e.in) + "}");
    // The hook is installed inside the child only; exit code 1 and the tagged report text are both
    // required.
    EXPECT_EXIT(
      {
        fatal_message_hook = conv_report_hook;
        vp_words(e.in);
      },
      ::testing::ExitedWithCode(1), conv_fatal_is(e.report, e.cond ? e.cond : ""));
  }
}

TEST(VertexConversionError, TheGivenLengthEndsTheStream)
{
  const Words whole = {V1, V2, VPT_MOV, VPT_OPOS, VP_C, 4, VP_END};
  // The length given stops one word short of VP_END, which is still in memory, so reading by
  // length alone must hit the buffer end.
  EXPECT_EXIT(
    {
      fatal_message_hook = conv_report_hook;
      int n = 0;
      convert_vertex_program(whole.data(), int(whole.size()) - 1, n);
    },
    ::testing::ExitedWithCode(1), conv_fatal_is(EXC_OUT_OF_BUF));
}
} // namespace
