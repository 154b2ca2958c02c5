/*
 * Tests the pixel-shader token converter. Table-driven cases feed FSH token streams through
 * ps_words and compare the returned words after rendering both with hex_words, so a mismatch
 * prints every word of both sides. Per-model opcode tables build one-instruction programs with
 * op_stream and the matching expected words with op_words. Further tests cover growth and reuse of
 * the output buffer across calls, co-issue state not carrying over into the next conversion, and
 * token names. The error tests check that every malformed or truncated stream ends the process
 * with exit code 1 and the listed report, inside a death-test child that has conv_report_hook
 * installed.
 */
#include "convTestUtil.h"

namespace
{
// Short aliases keep the stream tables readable. V is always followed by a model number: 1, 2, 3
// and 4 give the version words 0xFFFF0101, 0xFFFF0103, 0xFFFF0104 and 0xFFFF0200, and 0 or 5 are
// rejected in PS_ERRORS.
const uint32_t V = FSH_VERSION, END = FSH_END, R = FSH_REG, C = FSH_CONST, T = FSH_TEX;

// One conversion vector: a label printed when it fails, the input token stream, and the exact
// expected output including the version word and the closing end word.
struct PsCase
{
  const char *what;
  Words in, out;
};

// Every row is a whole program from V to END, and every expected output ends in 0xFFFF. In the nop
// row, FSH_COMMENT 2 swallows the next two words (FSH_MOV and 99), so only the two NOPs give
// output words. In the co-issue row, only the ADD right after FSH_COISSUE gets 0x40000002; the
// following MOV comes out as a plain 1.
const PsCase PS_CASES[] = {
  {"ps 1.1 mov r0, r1", {V, 1, FSH_MOV, R, 0, R, 1, END}, {0xFFFF0101, 0x00000001, 0x800F0000, 0x80E40001, 0x0000FFFF}},
  {"version tokens", {V, 2, END}, {0xFFFF0103, 0xFFFF}},
  {"version 1.4", {V, 3, END}, {0xFFFF0104, 0xFFFF}},
  {"version 2.0", {V, 4, END}, {0xFFFF0200, 0xFFFF}},
  {"negated replicated constant", {V, 1, FSH_MOV, R, 0, C, 3, FSH_A, FSH_NEG, END},
    {0xFFFF0101, 1, 0x800F0000, 0xA1FF0003, 0xFFFF}},
  {"nop and a skipped comment", {V, 1, FSH_NOP, FSH_COMMENT, 2, FSH_MOV, 99, FSH_NOP, END}, {0xFFFF0101, 0, 0, 0xFFFF}},
  {"co-issue marks the next instruction only",
    {V, 1, FSH_MUL, R, 0, FSH_RGB, R, 1, R, 2, FSH_COISSUE, FSH_ADD, R, 0, FSH_A, R, 1, R, 2, FSH_MOV, R, 1, R, 2, END},
    {0xFFFF0101, 5, 0x80070000, 0x80E40001, 0x80E40002, 0x40000002, 0x80080000, 0x80E40001, 0x80E40002, 1, 0x800F0001,
      0x80E40002, 0xFFFF}},
  {"destination saturate, shift and combined masks",
    {V, 1, FSH_ADD, R, 0, FSH_SAT, FSH_X2, FSH_R, FSH_G, R, 1, FSH_BIAS, R, 2, FSH_COMP, END},
    {0xFFFF0101, 2, 0x81130000, 0x82E40001, 0x86E40002, 0xFFFF}},
  {"d2 on a texture register, bias and negate on v0",
    {V, 1, FSH_SUB, T, 1, FSH_D2, FSH_B, FSH_VCOL0, FSH_NEG, FSH_BIAS, FSH_VCOL1, FSH_G, END},
    {0xFFFF0101, 3, 0xBF040001, 0x93E40000, 0x90550001, 0xFFFF}},
  {"x4 and signed scale, negated",
    {V, 1, FSH_MAD, R, 1, FSH_X4, R, 0, FSH_X2, FSH_BIAS, R, 1, FSH_NEG, FSH_BIAS, FSH_X2, C, 0, FSH_B, END},
    {0xFFFF0101, 4, 0x820F0001, 0x84E40000, 0x85E40001, 0xA0AA0000, 0xFFFF}},
  {"lrp and dp3", {V, 1, FSH_LRP, R, 0, R, 1, R, 2, R, 3, FSH_DP3, R, 1, T, 0, C, 1, END},
    {0xFFFF0101, 18, 0x800F0000, 0x80E40001, 0x80E40002, 0x80E40003, 8, 0x800F0001, 0xB0E40000, 0xA0E40001, 0xFFFF}},
  {"texture loads", {V, 1, FSH_TEX, T, 0, FSH_TEXCOORD, T, 1, FSH_TEXKILL, T, 2, END},
    {0xFFFF0101, 66, 0xB00F0000, 64, 0xB00F0001, 65, 0xB00F0002, 0xFFFF}},
  {"texture instructions with a texture source",
    {V, 1, FSH_TEXBEM, T, 1, T, 0, FSH_TEXBEML, T, 1, T, 0, FSH_TEXREG2AR, T, 1, T, 0, FSH_TEXREG2GB, T, 1, T, 0,
      FSH_TEXM3x2PAD, T, 1, T, 0, FSH_TEXM3x2TEX, T, 2, T, 0, FSH_BIAS, FSH_X2, FSH_TEXM3x3PAD, T, 1, T, 0,
      FSH_TEXM3x3TEX, T, 3, T, 0, FSH_TEXM3x3VSPEC, T, 3, T, 0, FSH_X2, FSH_BIAS, END},
    {0xFFFF0101, 67, 0xB00F0001, 0xB0E40000, 68, 0xB00F0001, 0xB0E40000, 69, 0xB00F0001, 0xB0E40000, 70, 0xB00F0001,
      0xB0E40000, 71, 0xB00F0001, 0xB0E40000, 72, 0xB00F0002, 0xB4E40000, 73, 0xB00F0001, 0xB0E40000, 74, 0xB00F0003,
      0xB0E40000, 77, 0xB00F0003, 0xB4E40000, 0xFFFF}},
  {"texm3x3spec takes a constant", {V, 1, FSH_TEXM3x3SPEC, T, 3, T, 2, C, 5, END},
    {0xFFFF0101, 76, 0xB00F0003, 0xB0E40002, 0xA0E40005, 0xFFFF}},
  {"cnd selects on r0.a", {V, 1, FSH_CND, R, 1, R, 0, FSH_A, C, 0, FSH_VCOL0, END},
    {0xFFFF0101, 80, 0x800F0001, 0x80FF0000, 0xA0E40000, 0x90E40000, 0xFFFF}},
  {"def copies four values", {V, 1, FSH_DEF, C, 2, 0x3F800000, 0, 0xBF800000, 0x3F000000, END},
    {0xFFFF0101, 81, 0xA00F0002, 0x3F800000, 0, 0xBF800000, 0x3F000000, 0xFFFF}},
  {"ps 1.3 instructions",
    {V, 2, FSH_DP4, R, 0, R, 1, C, 0, FSH_CMP, R, 0, R, 1, R, 2, R, 3, FSH_TEXREG2RGB, T, 1, T, 0, FSH_TEXDP3TEX, T, 1,
      T, 0, FSH_TEXM3x2DEPTH, T, 2, T, 0, FSH_TEXDP3, T, 1, T, 0, FSH_TEXM3x3, T, 3, T, 0, END},
    {0xFFFF0103, 9, 0x800F0000, 0x80E40001, 0xA0E40000, 88, 0x800F0000, 0x80E40001, 0x80E40002, 0x80E40003, 82,
      0xB00F0001, 0xB0E40000, 83, 0xB00F0001, 0xB0E40000, 84, 0xB00F0002, 0xB0E40000, 85, 0xB00F0001, 0xB0E40000, 86,
      0xB00F0003, 0xB0E40000, 0xFFFF}},
  {"ps 1.4 shifts and x2 sources",
    {V, 3, FSH_MOV, R, 0, FSH_X8, R, 1, FSH_X2, FSH_MUL, R, 1, FSH_D4, R, 2, FSH_X2, FSH_NEG, C, 0, FSH_DP4, R, 2, FSH_D8,
      R, 0, R, 1, FSH_CND, R, 0, R, 1, R, 2, R, 3, FSH_CMP, R, 0, R, 1, R, 2, R, 3, END},
    {0xFFFF0104, 1, 0x830F0000, 0x87E40001, 5, 0x8E0F0001, 0x88E40002, 0xA0E40000, 9, 0x8D0F0002, 0x80E40000,
      0x80E40001, 80, 0x800F0000, 0x80E40001, 0x80E40002, 0x80E40003, 88, 0x800F0000, 0x80E40001, 0x80E40002, 0x80E40003,
      0xFFFF}},
  {"ps 1.4 texcrd, texld, texkill, texdepth and phase",
    {V, 3, FSH_TEXCOORD, R, 0, T, 0, FSH_TEX, R, 1, T, 1, FSH_DZ, FSH_TEX, R, 2, R, 0, FSH_XYW, FSH_DW, FSH_TEXCOORD, R,
      3, T, 2, FSH_XYW, FSH_PHASE, FSH_TEXKILL, R, 1, FSH_TEXKILL, T, 0, FSH_TEXDEPTH, R, 5, END},
    {0xFFFF0104, 64, 0x80070000, 0xB0E40000, 66, 0x800F0001, 0xB9E40001, 66, 0x800F0002, 0x8AF40000, 64, 0x80070003,
      0xB0F40002, 0xFFFD, 65, 0x800F0001, 65, 0xB00F0000, 87, 0x800F0005, 0xFFFF}},
  {"ps 1.4 co-issue", {V, 3, FSH_COISSUE, FSH_MOV, R, 0, FSH_A, R, 1, END},
    {0xFFFF0104, 0x40000001, 0x80080000, 0x80E40001, 0xFFFF}},
  {"ps 2.0 texld, projected and biased",
    {V, 4, T, FSH_PROJ, R, 0, T, 0, FSH_SMP, 0, T, FSH_LODBIAS, R, 1, FSH_PP, R, 2, FSH_SMP, 3, T, R, 3, T, 1, FSH_SMP, 1,
      END},
    {0xFFFF0200, 0x03010042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x03020042, 0x802F0001, 0x80E40002, 0xA0E40803,
      0x03000042, 0x800F0003, 0xB0E40001, 0xA0E40801, 0xFFFF}},
  {"ps 2.0 declarations",
    {V, 4, FSH_DCL, T, 0, FSH_DCL, FSH_2D, FSH_SMP, 0, FSH_DCL, FSH_CUBE, FSH_SMP, 1, FSH_DCL, FSH_VOL, FSH_SMP, 2, FSH_DCL,
      FSH_VCOL1, FSH_R, FSH_G, FSH_DCL, FSH_VCOL0, END},
    {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x90000000, 0xA00F0800, 0x0200001F, 0x98000000,
      0xA00F0801, 0x0200001F, 0xA0000000, 0xA00F0802, 0x0200001F, 0x80000000, 0x90030001, 0x0200001F, 0x80000000,
      0x900F0000, 0xFFFF}},
  {"ps 2.0 outputs, modifiers and definitions",
    {V, 4, FSH_MOV, FSH_OCOL, 0, FSH_SAT, R, 0, FSH_ABS, FSH_ODEPTH, C, 1, FSH_NEG, FSH_G, FSH_MUL, R, 0, FSH_PP, FSH_A,
      FSH_VCOL0, T, 1, FSH_TEXKILL, R, 2, FSH_DEF, C, 7, 1, 2, 3, 4, FSH_NOP, END},
    {0xFFFF0200, 0x02000001, 0x801F0800, 0x80E40000, 0x02000023, 0x900F0800, 0xA1550001, 0x03000005, 0x80280000,
      0x90E40000, 0xB0E40001, 0x01000041, 0x800F0002, 0x05000051, 0xA00F0007, 1, 2, 3, 4, 0, 0xFFFF}},
};

// EXPECT rather than ASSERT lets every row run, so one broken case does not hide the others, and
// its label names the row that failed.
TEST(PixelConversion, EveryVectorGivesTheListedWords)
{
  for (const auto &c : PS_CASES)
    EXPECT_EQ(hex_words(ps_words(c.in)), hex_words(c.out)) << c.what;
}

// Opcode and operand count of every arithmetic instruction, per model.
struct OpCase
{
  // token is the FSH instruction fed in, and opcode is the expected output instruction word before
  // op_words or the model 2.0 test adds anything to it.
  uint32_t token, opcode;
  // Number of source operands after the destination; op_stream and op_words both use it, so input
  // and expected output stay the same length.
  int sources;
};

// Builds V, model, the instruction, destination r0, then sources r1 up to rN, then END; for
// example MAD with 3 sources gives V, m, FSH_MAD, R,0, R,1, R,2, R,3, END.
Words op_stream(uint32_t model, const OpCase &op)
{
  Words w = {V, model, op.token, R, 0};
  for (int i = 0; i < op.sources; i++)
    w.insert(w.end(), {R, uint32_t(i + 1)});
  w.push_back(END);
  return w;
}

// The expected words are the version, the instruction, one destination word, and source words
// counting up from 0x80E40001, so the nth source word lines up with register n from op_stream.
Words op_words(uint32_t version, uint32_t instr, int sources)
{
  Words w = {version, instr, 0x800F0000};
  for (int i = 0; i < sources; i++)
    w.push_back(0x80E40001 + i);
  w.push_back(0xFFFF);
  return w;
}

// Models 1 to 3 emit the bare opcode, so only the version word changes with the model.
TEST(PixelConversion, ArithmeticOpcodesOfModels1x)
{
  const OpCase ops[] = {{FSH_MOV, 1, 1}, {FSH_ADD, 2, 2}, {FSH_SUB, 3, 2}, {FSH_MUL, 5, 2}, {FSH_DP3, 8, 2},
    {FSH_MAD, 4, 3}, {FSH_LRP, 18, 3}};
  for (uint32_t model = 1; model <= 3; model++)
    for (const OpCase &op : ops)
      EXPECT_EQ(hex_words(ps_words(op_stream(model, op))),
        hex_words(op_words(model == 1 ? 0xFFFF0101 : model == 2 ? 0xFFFF0103 : 0xFFFF0104, op.opcode, op.sources)))
        << "model " << model << " token " << op.token;
}

// For model 4 the expected instruction word has the operand count (destination plus sources)
// shifted up by 24 bits: MOV with one source gives 1 | 2<<24 = 0x02000001, and DP2ADD with three
// sources gives 90 | 4<<24 = 0x0400005A.
TEST(PixelConversion, ArithmeticOpcodesOfModel20CarryTheirLength)
{
  const OpCase ops[] = {{FSH_MOV, 1, 1}, {FSH_ABS, 35, 1}, {FSH_EXP, 14, 1}, {FSH_FRC, 19, 1}, {FSH_LOG, 15, 1},
    {FSH_RCP, 6, 1}, {FSH_RSQ, 7, 1}, {FSH_ADD, 2, 2}, {FSH_MUL, 5, 2}, {FSH_DP3, 8, 2}, {FSH_DP4, 9, 2},
    {FSH_MIN, 10, 2}, {FSH_MAX, 11, 2}, {FSH_MAD, 4, 3}, {FSH_LRP, 18, 3}, {FSH_CMP, 88, 3}, {FSH_DP2ADD, 90, 3}};
  for (const OpCase &op : ops)
    EXPECT_EQ(hex_words(ps_words(op_stream(4, op))), hex_words(op_words(0xFFFF0200, op.opcode | (op.sources + 1) << 24, op.sources)))
      << "token " << op.token;
}

// 300 MOVs produce three words each, plus the version and end words, for 902 in all. MOV number i
// puts its source at index 3 + 3i, so the last one (i = 299) is at index 900 and must be
// 0xA0E40000 + 299.
TEST(PixelConversion, LongProgramsGrowTheBufferAndReuseIt)
{
  Words in = {V, 1};
  for (int i = 0; i < 300; i++)
    in.insert(in.end(), {FSH_MOV, R, uint32_t(i % 8), C, uint32_t(i)});
  in.push_back(END);
  Words out = ps_words(in);
  ASSERT_EQ(out.size(), 2u + 300 * 3);
  EXPECT_EQ(out[3 * 299 + 3], 0xA0E40000u + 299);

  // The converter is called directly, not through ps_words, so the returned pointers themselves
  // can be compared.
  int n1 = 0, n2 = 0;
  const uint32_t *first = convert_pixel_shader_tokens(in.data(), int(in.size()), n1);
  const Words small = {V, 1, FSH_NOP, END};
  const uint32_t *second = convert_pixel_shader_tokens(small.data(), int(small.size()), n2);
  // The test expects the short second conversion to come back in the same buffer that the long
  // first one grew; n2 counts version, nop and end.
  EXPECT_EQ(first, second);
  EXPECT_EQ(n2, 3);
}

TEST(PixelConversion, ACoIssueLeftBeforeTheEndDoesNotReachTheNextShader)
{
  // This stream ends with a co-issue that has no instruction after it; the next conversion must
  // still emit its NOP as a plain 0.
  ps_words({V, 1, FSH_COISSUE, END});
  EXPECT_EQ(hex_words(ps_words({V, 1, FSH_NOP, END})), hex_words({0xFFFF0101, 0, 0xFFFF}));
}

TEST(PixelConversion, TokenNames)
{
  EXPECT_STREQ(fsh_token_name(FSH_REG), "REG");
  EXPECT_STREQ(fsh_token_name(FSH_RGB), ".RGB");
  EXPECT_STREQ(fsh_token_name(FSH_RSQ), "RSQ");
  // Any value that names no token comes back as "?".
  EXPECT_STREQ(fsh_token_name(78), "?");
}

// The expected failure of one stream: report is the exception text that must follow the
// "<source>,<line>:" prefix exactly, and cond is the converter's condition text, or null when only
// the report is checked.
struct PsError
{
  Words in;
  const char *report, *cond;
};

// Rows with EXC_ERROR cover bad versions, instructions outside the selected model, bad registers
// and modifier combinations. Rows with EXC_OUT_OF_BUF run out of words before END, or carry a
// comment length too long to skip; that includes 0xFFFFFFFF and 0x7FFFFFFF, which must not wrap
// around to a short skip.
const PsError PS_ERRORS[] = {
  {{FSH_MOV, R, 0, R, 1, END}, EXC_ERROR, "no version"},
  {{V, 5, END}, EXC_ERROR, "unknown version 5"},
  {{V, 0, END}, EXC_ERROR, "unknown version 0"},
  {{V, 1, FSH_DP4, R, 0, R, 1, R, 2, END}, EXC_ERROR, "unknown instruction 10 (DP4)"},
  {{V, 1, FSH_CMP, R, 0, R, 1, R, 2, R, 3, END}, EXC_ERROR, "unknown instruction 33 (CMP)"},
  {{V, 1, FSH_TEXM3x3, T, 1, T, 0, END}, EXC_ERROR, "unknown instruction 31 (TEXM3x3)"},
  {{V, 2, FSH_PHASE, END}, EXC_ERROR, "unknown instruction 35 (PHASE)"},
  {{V, 3, FSH_BEM, R, 0, R, 1, R, 2, END}, EXC_ERROR, "unknown instruction 34 (BEM)"},
  {{V, 3, FSH_TEXBEM, T, 1, T, 0, END}, EXC_ERROR, "unknown instruction 15 (TEXBEM)"},
  {{V, 4, FSH_COISSUE, FSH_MOV, R, 0, R, 1, END}, EXC_ERROR, "unknown instruction 58 (COISSUE)"},
  {{V, 4, 200, END}, EXC_ERROR, "unknown instruction 200 (?)"},
  {{V, 1, FSH_MOV, C, 0, R, 1, END}, EXC_ERROR, "unknown destination register 37"},
  {{V, 3, FSH_MOV, T, 0, R, 1, END}, EXC_ERROR, "unknown destination register 14"},
  {{V, 1, FSH_TEX, R, 0, END}, EXC_ERROR, "unknown destination register 36"},
  {{V, 3, FSH_TEXKILL, C, 0, END}, EXC_ERROR, "unknown destination register 37"},
  {{V, 3, FSH_TEX, T, 0, T, 1, END}, EXC_ERROR, "unknown destination register 14"},
  {{V, 1, FSH_MOV, R, 0, FSH_X8, R, 1, END}, EXC_ERROR, "unknown source parameter 42"},
  {{V, 1, FSH_MOV, R, 0, FSH_SMP, 0, END}, EXC_ERROR, "unknown source parameter 59"},
  {{V, 3, FSH_MOV, R, 0, T, 0, END}, EXC_ERROR, "unknown source parameter 14"},
  {{V, 4, FSH_MOV, R, 0, FSH_OCOL, 0, END}, EXC_ERROR, "unknown source parameter 60"},
  {{V, 1, FSH_MOV, R, 0, R, 1, FSH_COMP, FSH_NEG, END}, EXC_ERROR,
    "FSH_COMP can't be combined with other modifiers in DX8.1"},
  {{V, 1, FSH_MOV, R, 0, R, 1, FSH_X2, END}, EXC_ERROR, "scale x2 requires pixel shaders 1.4"},
  {{V, 2, FSH_MOV, R, 0, R, 1, FSH_NEG, FSH_X2, END}, EXC_ERROR, "scale x2 requires pixel shaders 1.4"},
  {{V, 1, FSH_TEXBEM, T, 1, R, 0, END}, EXC_ERROR, "unknown source register 36"},
  {{V, 1, FSH_TEXBEM, T, 1, T, 0, FSH_BIAS, END}, EXC_ERROR, "only signed scale is allowed"},
  {{V, 1, FSH_TEXBEM, T, 1, T, 0, FSH_X2, END}, EXC_ERROR, "only signed scale is allowed"},
  {{V, 1, FSH_TEXM3x3SPEC, T, 3, T, 2, R, 0, END}, EXC_ERROR, "expected constant register"},
  {{V, 1, FSH_CND, R, 0, R, 1, FSH_A, R, 1, R, 2, END}, EXC_ERROR, "expected r0.a for CND instruction"},
  {{V, 1, FSH_CND, R, 0, R, 0, FSH_A, FSH_NEG, R, 1, R, 2, END}, EXC_ERROR, "expected r0.a for CND instruction"},
  {{V, 1, FSH_DEF, R, 0, 1, 2, 3, 4, END}, EXC_ERROR, "unknown constant register 36"},
  {{V, 3, FSH_TEXDEPTH, R, 4, END}, EXC_ERROR, "expected r5"},
  {{V, 3, FSH_TEXDEPTH, T, 5, END}, EXC_ERROR, "expected r5"},
  {{V, 3, FSH_TEX, R, 0, C, 0, END}, EXC_ERROR, "unknown source register 37"},
  {{V, 3, FSH_TEXCOORD, R, 0, R, 1, END}, EXC_ERROR, "unknown source register 36"},
  {{V, 3, FSH_TEX, R, 0, T, 0, FSH_DZ, FSH_DW, END}, EXC_ERROR, "both dz and dw specified"},
  {{V, 3, FSH_TEX, R, 0, T, 0, FSH_XYW, FSH_DZ, END}, EXC_ERROR, "dz used with .xyw"},
  {{V, 4, T, T, 0, T, 0, FSH_SMP, 0, END}, EXC_ERROR, "expected FSH_REG"},
  {{V, 4, T, FSH_PROJ, R, 0, T, 0, C, 0, END}, EXC_ERROR, "expected FSH_SMP"},
  {{V, 4, T, R, 0, C, 0, FSH_SMP, 0, END}, EXC_ERROR, "unknown source register 37"},
  {{V, 4, FSH_MOV, T, 0, R, 1, END}, EXC_ERROR, "unknown destination register 14 (TEX)"},
  {{V, 4, FSH_DCL, C, 0, END}, EXC_ERROR, "unknown destination register 37 (CONST)"},
  {{}, EXC_OUT_OF_BUF, nullptr},
  {{V}, EXC_OUT_OF_BUF, nullptr},
  {{V, 1}, EXC_OUT_OF_BUF, nullptr},
  {{V, 1, FSH_MOV, R, 0}, EXC_OUT_OF_BUF, nullptr},
  {{V, 1, FSH_MOV, R, 0, R, 1}, EXC_OUT_OF_BUF, nullptr},
  {{V, 1, FSH_DEF, C, 0, 1, 2}, EXC_OUT_OF_BUF, nullptr},
  {{V, 1, FSH_COMMENT, 5, 1, 2, END}, EXC_OUT_OF_BUF, nullptr},
  {{V, 1, FSH_COMMENT, 0xFFFFFFFF, END}, EXC_OUT_OF_BUF, nullptr},
  {{V, 1, FSH_COMMENT, 0x7FFFFFFF, END}, EXC_OUT_OF_BUF, nullptr},
  {{V, 4, FSH_TEX, FSH_PROJ}, EXC_OUT_OF_BUF, nullptr},
  {{V, 4, FSH_DCL, FSH_2D}, EXC_OUT_OF_BUF, nullptr},
};


// Each row runs in its own EXPECT_EXIT child. The hook is set inside the child, so the parent
// process keeps its own fatal handling, and the child must exit with code 1 and print the tagged
// report and condition.
TEST(PixelConversionError, EveryBadStreamStopsWithItsReport)
{
  for (const auto &e : PS_ERRORS)
  {
    // The condition text is preferred because many rows share one report text, and the hex dump of
    // the input identifies which row failed.
    SCOPED_TRACE(std::string(e.cond ? e.cond : e.report) + " {" + hex_words(e.in) + "}");
    EXPECT_EXIT(
      {
        fatal_message_hook = conv_report_hook;
        ps_words(e.in);
      },
      ::testing::ExitedWithCode(1), conv_fatal_is(e.report, e.cond ? e.cond : ""));
  }
}

// ps_words cannot be used here because it copies the whole vector. This buffer still holds END in
// memory, so only the length argument can stop the converter from reaching it.
TEST(PixelConversionError, TheGivenLengthEndsTheStream)
{
  // A valid program whose count leaves out the end token: the converter must not read on.
  const Words whole = {V, 1, FSH_MOV, R, 0, R, 1, END};
  EXPECT_EXIT(
    {
      fatal_message_hook = conv_report_hook;
      int n = 0;
      convert_pixel_shader_tokens(whole.data(), int(whole.size()) - 1, n);
    },
    ::testing::ExitedWithCode(1), conv_fatal_is(EXC_OUT_OF_BUF));
}
} // namespace
