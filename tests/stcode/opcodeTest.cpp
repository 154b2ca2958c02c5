/*
 * Tests the stcode instruction set. A table gives each opcode's name, word count and the code
 * kinds it is legal in, and these are checked against the assembler, get_stcode_name, stcode_words
 * and check_stcode. Effect tables then run one short program per row as block or element code and
 * compare the logged driver calls and the registers left behind. Further tests cover texture
 * sample constants, slices ending after or inside multi-word instructions, division by zero,
 * operand range checks, driver errors and the dump assembler's raw op and word lines.
 */
#include "stcodeTestUtil.h"
#include <shaders/ost_shaderFuncs.h>
#include <string.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
// Where an opcode is legal: b block code, e element code, f fetch code.
const struct
{
  int op;
  const char *name;
  const char *where;
  // Total words, opcode word included; the extra words are immediates or operand lists.
  int words;
  // Fields the instruction needs to pass the check: GET_GTEX must name the texture global 3, and
  // CALL_FUNCTION's S2 is its argument count, which gives its 3 words.
  const char *fields;
} OPCODES[] = {
  {0, "GET_GVEC", "bef", 1, ""},
  {1, "VPR_CONST", "be", 1, ""},
  {2, "FSH_CONST", "be", 1, ""},
  {3, "CLR_REG", "be", 1, ""},
  {4, "GET_CHANNEL", "be", 1, ""},
  {5, "GET_GREAL", "bef", 1, ""},
  {6, "MUL_REAL", "be", 1, ""},
  {7, "MAKE_VEC", "be", 2, ""},
  {8, "GET_VEC", "ef", 1, ""},
  {9, "IMM_REAL", "be", 2, ""},
  {10, "GET_REAL", "ef", 1, ""},
  {11, "TEXTURE", "be", 1, ""},
  {12, "LVIEW_X", "be", 1, ""},
  {13, "LVIEW_Y", "be", 1, ""},
  {14, "LVIEW_Z", "be", 1, ""},
  {15, "LVIEW_POS", "be", 1, ""},
  {16, "GET_LVEC", "ef", 1, ""},
  {17, "GET_GTEX", "bef", 1, "A=3 B=3"},
  {18, "FOGDENS", "be", 1, ""},
  {19, "COLORWRITE", "be", 1, ""},
  {20, "GLOBTM", "be", 1, ""},
  {21, "DIV_REAL", "be", 1, ""},
  {22, "FOGCOLOR", "be", 1, ""},
  {23, "FOGMODE", "be", 1, ""},
  {24, "CULL", "be", 1, ""},
  {25, "CALL_FUNCTION", "be", 3, "S2=2"},
  {26, "SET_LVEC", "e", 1, ""},
  {27, "GET_TEX", "ef", 1, ""},
  {28, "ZBIAS", "be", 1, ""},
  {29, "SLOPEZBIAS", "be", 1, ""},
  {30, "VPR_ARRAY", "ef", 1, ""},
  {31, "WTM_X", "be", 1, ""},
  {32, "WTM_Y", "be", 1, ""},
  {33, "WTM_Z", "be", 1, ""},
  {34, "WTM_POS", "be", 1, ""},
  {35, "SUB_REAL", "be", 1, ""},
  {36, "ADD_REAL", "be", 1, ""},
  {37, "SUB_VEC", "be", 1, ""},
  {38, "MUL_VEC", "be", 1, ""},
  {39, "IMM_VEC", "be", 5, ""},
  {40, "COLOROP", "e", 1, ""},
  {41, "ZWRITE_IMM", "be", 1, ""},
  {42, "ZTEST", "be", 1, ""},
  {43, "COLORARG1", "e", 1, ""},
  {44, "COLORARG2", "e", 1, ""},
  {45, "ALPHAOP", "e", 1, ""},
  {46, "ALPHAARG1", "e", 1, ""},
  {47, "ALPHAARG2", "e", 1, ""},
  {48, "STENCIL/OFF", "be", 1, ""},
  {49, "NOABLEND", "be", 1, ""},
  {50, "GET_INT(real)", "ef", 1, ""},
  {51, "ATEST_IMM", "be", 1, ""},
  {52, "BLEND", "be", 1, ""},
  {53, "NOBLEND", "be", 1, ""},
  {54, "GET_INT", "ef", 1, ""},
  {55, "ATEST", "be", 1, ""},
  {56, "TCPROJ", "be", 1, ""},
  {57, "ABLEND", "be", 1, ""},
  {58, "STENCIL/ON", "be", 2, ""},
  {59, "DIFFUSE", "", 1, ""},
  {60, "EMISSIVE", "", 1, ""},
  {61, "SPECULAR", "", 1, ""},
  {62, "AMBIENT", "", 1, ""},
  {63, "ZWRITE", "be", 1, ""},
  {64, "INVERSE_REAL", "be", 1, ""},
  {65, "INVERSE_VEC", "be", 1, ""},
  {66, "ATESTFUNC", "be", 1, ""},
  {67, "TEXTUREFACTOR", "e", 1, ""},
  {68, "GET_GINT", "bef", 1, ""},
  {69, "GET_GINT(real)", "bef", 1, ""},
  {70, "SET_LREAL", "", 1, ""},
  {71, "GET_LREAL", "f", 1, ""},
  {72, "HALF_INV_SIZE", "be", 1, ""},
  {73, "SAMPLE_CONSTS", "be", 1, ""},
  {74, "ADD_VEC", "be", 1, ""},
  {75, "DIV_VEC", "be", 1, ""},
  {76, "NOP", "", 1, ""},
  {77, "?", "", 1, ""},
  {255, "?", "", 1, ""},
};
} // namespace

TEST_F(StcodeTest, EveryOpcodeHasItsNameWordCountAndLegality)
{
  for (const auto &row : OPCODES)
  {
    // op writes the raw opcode, and zero words pad it to its length.
    std::string text = "op " + std::to_string(row.op) + " " + row.fields;
    for (int k = 1; k < row.words; k++)
      text += " 0";
    std::vector<uint32_t> c = assemble_stcode(text);
    ASSERT_EQ(c.size(), size_t(row.words)) << row.name;
    EXPECT_STREQ(get_stcode_name(row.op), row.name);
    // stcode_words reads the length from the first word alone.
    EXPECT_EQ(stcode_words(c.data(), 0), row.words) << row.name;
    const struct
    {
      char letter;
      int kind;
    } kinds[] = {{'b', STCODE_BLOCK}, {'e', STCODE_ELEMENT}, {'f', STCODE_FETCH}};
    for (auto k : kinds)
    {
      // Opcodes with an empty where string, such as DIFFUSE or NOP, are legal in no kind.
      bool legal = strchr(row.where, k.letter) != nullptr;
      // Fetch instructions are one word each; the extra words of the others are not fetch code.
      int count = k.kind == STCODE_FETCH ? 1 : int(c.size());
      // With a 64 limit, a legal slice gives -1 and an illegal one gives 0, the index of its only
      // instruction.
      EXPECT_EQ(check_stcode(c.data(), count, k.kind, 64), legal ? -1 : 0) << row.name << " in " << k.letter;
    }
  }
}

namespace
{
struct EffectRow
{
  const char *code;
  std::vector<std::string> log;
  std::vector<std::pair<int, float>> regs;
};

// The fixture pointer is unused; element picks which register file is read.
void expect_effects(StcodeTest *, const EffectRow &row, bool element, const std::vector<std::string> &log)
{
  EXPECT_THAT(log, ElementsAreArray(row.log)) << row.code;
  float *r = element ? stcode_element_regs() : stcode_block_regs();
  for (auto &p : row.regs)
    EXPECT_FLOAT_EQ(r[p.first], p.second) << row.code << ": register " << p.first;
}
} // namespace

TEST_F(StcodeTest, BlockCodeEffects)
{
  // World x view scales by 2 with translation 1, 2, 3, and combined holds 0 to 15 row by row, so
  // GLOBTM's "0 4 8 12" shows that the matrix is sent transposed.
  RecordingStcodeDriver::worldView = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 2, 3}}};
  RecordingStcodeDriver::world = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 8, 9}}};
  for (int i = 0; i < 16; i++)
    RecordingStcodeDriver::combined.m[i / 4][i % 4] = float(i);
  shader_time = 25000;
  // Worked rows: LVIEW_X inverts scale 2 to 0.5, and LVIEW_POS gives the translation halved and
  // negated, -0.5, -1, -1.5. MAKE_VEC 4:3 2:1 picks registers 4, 3, 2, 1, which hold 4, 3, 2, 1.
  // BF_POW gives 2 to the 10th, 1024. GET_GINT keeps int 7's bits, a denormal near 9.8e-45, while
  // GET_GINT(real) converts it to 7. ZBIAS 2 logs -0.002 and SLOPEZBIAS 2 logs -2.
  const EffectRow rows[] = {
    {"GET_GVEC A=4 B=@gvec", {}, {{4, 1}, {5, 2}, {6, 3}, {7, 4}}},
    {"IMM_VEC H=4 1 2 3 4\nVPR_CONST A=40 B=4", {"vs 40 [1 2 3 4]"}, {}},
    {"IMM_VEC H=4 1 2 3 4\nVPR_CONST A=3 B=4", {"vs 3 [1 2 3 4]"}, {}},
    {"IMM_VEC H=4 1 2 3 4\nFSH_CONST A=3 B=4", {"ps 3 [1 2 3 4]"}, {}},
    {"IMM_REAL H=5 9\nCLR_REG H=5", {}, {{5, 0}}},
    {"IMM_REAL H=7 6\nGET_CHANNEL D=1 S1=3 S2=4", {}, {{1, 6}}},
    {"GET_GREAL A=2 B=@greal", {}, {{2, 0.5f}}},
    {"IMM_REAL H=1 3\nIMM_REAL H=2 4\nMUL_REAL D=3 S1=1 S2=2", {}, {{3, 12}}},
    {"IMM_VEC H=1 1 2 3 4\nMAKE_VEC D=8 S1=4 S2=3 2:1", {}, {{8, 4}, {9, 3}, {10, 2}, {11, 1}}},
    {"IMM_REAL H=3 1.5", {}, {{3, 1.5f}}},
    {"GET_GTEX A=6 B=@gtex\nTEXTURE A=2 B=6", {"tex 2 100"}, {}},
    {"LVIEW_X H=4\nLVIEW_POS H=8", {}, {{4, 0.5f}, {5, 0}, {6, 0}, {7, 0}, {8, -0.5f}, {9, -1}, {10, -1.5f}, {11, 1}}},
    {"LVIEW_Y H=4\nLVIEW_Z H=8", {}, {{4, 0}, {5, 0.5f}, {6, 0}, {8, 0}, {9, 0}, {10, 0.5f}}},
    {"IMM_REAL H=1 0.25\nFOGDENS H=1", {"fogdens 0.25"}, {}},
    {"IMM_REAL H=1 -1\nFOGDENS H=1", {"fogdens 0.125"}, {}},
    {"COLORWRITE H=7", {"colorwrite 7"}, {}},
    {"GLOBTM H=40", {"vs 40 [0 4 8 12 1 5 9 13 2 6 10 14 3 7 11 15]"}, {}},
    {"IMM_REAL H=1 3\nIMM_REAL H=2 4\nDIV_REAL D=3 S1=1 S2=2", {}, {{3, 0.75f}}},
    {"FOGCOLOR H=0x12", {"fogcolor 12121212"}, {}},
    {"FOGCOLOR H=0xFFFF", {"fogcolor 00FF8040"}, {}},
    {"FOGMODE H=2", {"fogtype 2"}, {}},
    {"FOGMODE H=0xFFFF", {"fogtype 3"}, {}},
    {"CULL H=3", {"cull 3"}, {}},
    {"IMM_REAL H=1 2\nIMM_REAL H=2 10\nCALL_FUNCTION D=BF_POW S1=9 1 2", {}, {{9, 1024}}},
    {"IMM_REAL H=1 2\nIMM_REAL H=2 0.5\nCALL_FUNCTION D=BF_TIME_PHASE S1=9 1 2", {}, {{9, 0.5f}}},
    {"IMM_REAL H=1 1\nIMM_REAL H=2 4\nIMM_REAL H=3 4\nIMM_REAL H=5 16\nCALL_FUNCTION D=BF_ANIM_FRAME S1=12 1 2 3 5",
      {},
      {{12, 0.75f}, {13, 0.75f}, {14, 0}, {15, 0}}},
    {"IMM_REAL H=1 2\nZBIAS H=1", {"depthbias -0.002"}, {}},
    {"IMM_REAL H=1 2\nSLOPEZBIAS H=1", {"slopebias -2"}, {}},
    {"WTM_POS H=4\nWTM_Y H=8", {}, {{4, 7}, {5, 8}, {6, 9}, {7, 1}, {8, 0}, {9, 1}, {10, 0}, {11, 0}}},
    {"WTM_X H=4\nWTM_Z H=8", {}, {{4, 1}, {5, 0}, {7, 0}, {10, 1}, {11, 0}}},
    {"IMM_REAL H=1 3\nIMM_REAL H=2 4\nSUB_REAL D=3 S1=1 S2=2", {}, {{3, -1}}},
    {"IMM_REAL H=1 3\nIMM_REAL H=2 4\nADD_REAL D=3 S1=1 S2=2", {}, {{3, 7}}},
    {"IMM_VEC H=4 1 2 3 4\nIMM_VEC H=8 4 3 2 1\nSUB_VEC D=12 S1=4 S2=8", {}, {{12, -3}, {13, -1}, {14, 1}, {15, 3}}},
    {"IMM_VEC H=4 1 2 3 4\nIMM_VEC H=8 4 3 2 1\nMUL_VEC D=12 S1=4 S2=8", {}, {{12, 4}, {13, 6}, {14, 6}, {15, 4}}},
    {"IMM_VEC H=4 1 2 3 4", {}, {{4, 1}, {5, 2}, {6, 3}, {7, 4}}},
    {"ZWRITE_IMM H=1", {"zwrite 1"}, {}},
    {"ZTEST H=0", {"ztest 0"}, {}},
    {"STENCIL/OFF", {"stencil off"}, {}},
    {"NOABLEND", {"sepblend off"}, {}},
    {"ATEST_IMM H=128", {"atest on 7 128"}, {}},
    {"ATEST_IMM H=0", {"atest off"}, {}},
    {"BLEND A=5 B=6", {"blend on 5 6"}, {}},
    {"NOBLEND", {"blend off"}, {}},
    {"GET_GINT A=1 B=@gint\nATEST H=1", {"atest on 7 7"}, {}},
    {"CLR_REG H=1\nATEST H=1", {"atest off"}, {}},
    {"TCPROJ A=2 B=1", {"textransform 2 1"}, {}},
    {"TCPROJ A=2 B=0", {"textransform 2 0"}, {}},
    {"ABLEND A=5 B=6", {"sepblend on 5 6"}, {}},
    {"STENCIL/ON D=3 S1=4 S2=1 2:3", {"stencil on 3 4", "stencilops 1 2 3"}, {}},
    {"GET_GINT A=1 B=@gint\nZWRITE H=1", {"zwrite 1"}, {}},
    {"CLR_REG H=1\nZWRITE H=1", {"zwrite 0"}, {}},
    {"IMM_REAL H=1 3\nINVERSE_REAL H=1", {}, {{1, -3}}},
    {"IMM_VEC H=4 1 -2 3 0\nINVERSE_VEC H=4", {}, {{4, -1}, {5, 2}, {6, -3}, {7, 0}}},
    {"ATESTFUNC H=5", {"atestfunc 5"}, {}},
    {"ATESTFUNC H=0xFFFF", {}, {}},
    {"GET_GINT A=1 B=@gint", {}, {{1, 9.8e-45f}}},
    {"GET_GINT(real) A=1 B=@gint", {}, {{1, 7}}},
    {"GET_GTEX A=6 B=@gtex\nHALF_INV_SIZE A=8 B=6", {}, {{8, 0.5f / 64}, {9, 0.5f / 32}, {10, 0}, {11, 0}}},
    {"IMM_VEC H=4 1 2 3 4\nIMM_VEC H=8 1 1 1 1\nADD_VEC D=12 S1=4 S2=8", {}, {{12, 2}, {13, 3}, {14, 4}, {15, 5}}},
    {"IMM_VEC H=4 1 2 3 4\nIMM_VEC H=8 2 2 2 8\nDIV_VEC D=12 S1=4 S2=8", {}, {{12, 0.5f}, {13, 1}, {14, 1.5f}, {15, 0.5f}}},
  };
  for (const EffectRow &row : rows)
  {
    // runBlock runs the row as block code; take() hands the log to the check and empties it.
    runBlock(row.code);
    expect_effects(this, row, false, RecordingStcodeDriver::take());
  }
}

TEST_F(StcodeTest, ElementCodeEffects)
{
  // Locals hold a vector 5, 6, 7, 8 at 16, an int 9 at 48, and at 0 a texture id 12 followed by
  // handle 300, which TEXTURE sends.
  float v[4] = {5, 6, 7, 8};
  memcpy(locals + 16, v, 16);
  int32_t i = 9;
  memcpy(locals + 48, &i, 4);
  uint32_t tex[2] = {12, 300};
  memcpy(locals + 0, tex, 8);
  // GET_INT keeps the int's bits, so 9 reads as a denormal near 1.3e-44, while GET_INT(real)
  // converts it; the stage ops log the stage, a per-op kind and the value.
  const EffectRow rows[] = {
    {"GET_VEC A=4 B=16", {}, {{4, 5}, {5, 6}, {6, 7}, {7, 8}}},
    {"GET_LVEC A=4 B=16", {}, {{4, 5}, {5, 6}, {6, 7}, {7, 8}}},
    {"GET_REAL A=3 B=20", {}, {{3, 6}}},
    {"GET_INT(real) A=3 B=48", {}, {{3, 9}}},
    {"GET_INT A=3 B=48", {}, {{3, 1.3e-44f}}},
    {"GET_TEX A=3 B=0\nTEXTURE A=1 B=3", {"tex 1 300"}, {}},
    {"COLOROP A=1 B=4", {"stage 1 1 4"}, {}},
    {"COLORARG1 A=1 B=2", {"stage 1 2 2"}, {}},
    {"COLORARG2 A=1 B=3", {"stage 1 3 3"}, {}},
    {"ALPHAOP A=2 B=4", {"stage 2 4 4"}, {}},
    {"ALPHAARG1 A=2 B=5", {"stage 2 5 5"}, {}},
    {"ALPHAARG2 A=2 B=6", {"stage 2 6 6"}, {}},
    {"TEXTUREFACTOR H=0x1234", {"texfactor 1234"}, {}},
    // The element form of COLORWRITE enables the current mask.
    {"COLORWRITE H=1", {"colorwrite 15"}, {}},
    {"COLORWRITE H=0", {"colorwrite 0"}, {}},
  };
  for (const EffectRow &row : rows)
  {
    runElement(row.code);
    expect_effects(this, row, true, RecordingStcodeDriver::take());
  }
  // SET_LVEC writes register 4's vector back into the locals at byte 32.
  runElement("IMM_VEC H=4 1 2 3 4\nSET_LVEC A=4 B=32");
  float out[4];
  memcpy(out, locals + 32, 16);
  EXPECT_THAT(out, ElementsAre(1, 2, 3, 4));
}

TEST_F(StcodeTest, SeparateAlphaBlendNeedsDriverSupport)
{
  // Without separate alpha support, neither NOABLEND nor ABLEND sends anything.
  RecordingStcodeDriver::separateAlpha = false;
  runBlock("NOABLEND\nABLEND A=5 B=6");
  EXPECT_THAT(RecordingStcodeDriver::take(), IsEmpty());
}

TEST_F(StcodeTest, SampleConstsOfANullTextureAndOfA2DTexture)
{
  // A cleared register 0 is a null texture, treated as 1 by 1. The four rows are 1/w, 1/h, then
  // both together, then w, h, 255, -128; a 64 by 32 texture gives 1/64 and 1/32.
  runBlock("CLR_REG H=0\nSAMPLE_CONSTS A=4 B=0");
  float *r = stcode_block_regs();
  EXPECT_THAT(std::vector<float>(r + 4, r + 20),
    ElementsAre(1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 255, -128));
  runBlock("GET_GTEX A=0 B=@gtex\nSAMPLE_CONSTS A=4 B=0");
  EXPECT_THAT(std::vector<float>(r + 4, r + 20),
    ElementsAre(1.0f / 64, 0, 0, 0, 0, 1.0f / 32, 0, 0, 1.0f / 64, 1.0f / 32, 0, 0, 64, 32, 255, -128));
}

TEST_F(StcodeTest, SampleConstsAndHalfInvSizeOfACubeTextureWriteNothing)
{
  // Register 0 holds handle 200 (a cube texture); the targets keep their marker values.
  const ShaderGlobalVar &g = shdump_section<ShaderGlobalVar>(SHD_GLOBALS)[3];
  uint32_t tex[2] = {6, 200};
  // Writing into the loaded dump changes what GET_GTEX reads: id 6 goes first and handle 200
  // second.
  memcpy(shader_dump.data + g.valueOfs, tex, 8);
  std::string marks;
  for (int i = 4; i < 24; i += 4)
    marks += "IMM_VEC H=" + std::to_string(i) + " 9 9 9 9\n";
  runBlock(marks + "GET_GTEX A=0 B=@gtex\nSAMPLE_CONSTS A=4 B=0\nHALF_INV_SIZE A=20 B=0");
  float *r = stcode_block_regs();
  for (int i = 4; i < 24; i++)
    EXPECT_EQ(r[i], 9.0f) << i;
  // A null texture leaves HALF_INV_SIZE's target alone too.
  runBlock("CLR_REG H=0\nHALF_INV_SIZE A=20 B=0");
  EXPECT_EQ(r[20], 9.0f);
}

TEST_F(StcodeTest, SlicesEndingRightAfterLongInstructionsRunCleanly)
{
  // Exactly sized heap copies: a read past the end would be caught by the address sanitizer.
  for (const char *text : {"IMM_VEC H=4 1 2 3 4", "STENCIL/ON D=3 S1=4 S2=1 2:3", "IMM_REAL H=20 7",
         "IMM_REAL H=1 1\nIMM_REAL H=2 2\nMAKE_VEC D=8 S1=1 S2=2 1:2", "IMM_REAL H=1 2\nCALL_FUNCTION D=BF_SIN S1=3 1"})
  {
    std::vector<uint32_t> c = assemble_stcode(text);
    // Each slice is copied into a buffer of exactly its size, so nothing follows its last word.
    std::unique_ptr<uint32_t[]> exact(new uint32_t[c.size()]);
    memcpy(exact.get(), c.data(), c.size() * 4);
    exec_stcode(exact.get(), int(c.size()));
  }
  float *r = stcode_block_regs();
  EXPECT_EQ(r[20], 7.0f);
  // MAKE_VEC 1:2 picks registers 1 and 2, which hold 1 and 2, twice.
  EXPECT_THAT(std::vector<float>(r + 8, r + 12), ElementsAre(1, 2, 1, 2));
  EXPECT_THAT(RecordingStcodeDriver::take(), ElementsAre("stencil on 3 4", "stencilops 1 2 3"));
}

TEST_F(StcodeTest, SlicesEndingInsideAnInstructionStopWithTheIllegalInstructionText)
{
  // Each slice ends short of its instruction's words: IMM_VEC needs 5 and gets 4, STENCIL/ON,
  // IMM_REAL and MAKE_VEC need 2 and get 1, and CALL_FUNCTION with S2=3 needs 4 and gets 3.
  expect_fatal_cases({
    {"IMM_REAL H=1 1\nop 39 H=0 1 2 3", "exec_stcode: illegal instruction 39 IMM_VEC (index=2)"},
    {"op 58 D=1", "exec_stcode: illegal instruction 58 STENCIL/ON (index=0)"},
    {"op 9 H=1", "exec_stcode: illegal instruction 9 IMM_REAL (index=0)"},
    {"op 7 D=4", "exec_stcode: illegal instruction 7 MAKE_VEC (index=0)"},
    {"op 25 D=1 S1=2 S2=3 1 1", "exec_stcode: illegal instruction 25 CALL_FUNCTION (index=0)"},
  },
    [](const std::vector<uint32_t> &w) { exec_stcode(w.data(), int(w.size())); });
}

TEST_F(StcodeTest, DivisionByZeroStopsAtTheInstruction)
{
  // The divisor's third lane is 0, so the report names lane 2 and word offset 10, after two
  // five-word IMM_VEC instructions; the real case stops at 3, after IMM_REAL's 2 words and
  // CLR_REG's 1.
  std::vector<uint32_t> vec = assemble_stcode("IMM_VEC H=4 1 1 1 1\nIMM_VEC H=8 1 2 0 4\nDIV_VEC D=12 S1=4 S2=8");
  EXPECT_EXIT(exec_stcode(vec.data(), int(vec.size())), ::testing::ExitedWithCode(1),
    fatal_report_starts("divide by zero [color4[2]] while exec shader code. stopped at operand #10"));
  std::vector<uint32_t> real = assemble_stcode("IMM_REAL H=1 1\nCLR_REG H=2\nDIV_REAL D=3 S1=1 S2=2");
  EXPECT_EXIT(exec_stcode(real.data(), int(real.size())), ::testing::ExitedWithCode(1),
    fatal_report_starts("divide by zero [real] while exec shader code. stopped at operand #3"));
}

TEST_F(StcodeTest, BadOperandsAndOpcodesStopWithTheIllegalInstructionText)
{
  // Register operands must fit 64 registers: CLR_REG 64 is one past, IMM_VEC at 61 would write up
  // to 64, and SAMPLE_CONSTS at 49 would need 16 registers up to 64. BF_POW is refused when given
  // one argument.
  expect_fatal_cases({
    {"CULL H=1\nGET_VEC A=0 B=0", "exec_stcode: illegal instruction 8 GET_VEC (index=1)"},
    {"op 77", "exec_stcode: illegal instruction 77 ? (index=0)"},
    {"NOP", "exec_stcode: illegal instruction 76 NOP (index=0)"},
    {"DIFFUSE", "exec_stcode: illegal instruction 59 DIFFUSE (index=0)"},
    {"CLR_REG H=64", "exec_stcode: illegal instruction 3 CLR_REG (index=0)"},
    {"IMM_VEC H=61 1 2 3 4", "exec_stcode: illegal instruction 39 IMM_VEC (index=0)"},
    {"SAMPLE_CONSTS A=49 B=0", "exec_stcode: illegal instruction 73 SAMPLE_CONSTS (index=0)"},
    {"GET_CHANNEL D=0 S1=40 S2=24", "exec_stcode: illegal instruction 4 GET_CHANNEL (index=0)"},
    {"MAKE_VEC D=0 S1=1 S2=2 3:64", "exec_stcode: illegal instruction 7 MAKE_VEC (index=0)"},
    {"GET_GVEC A=0 B=4", "exec_stcode: illegal instruction 0 GET_GVEC (index=0)"},
    // A color4 read from a 4-byte global, a texture read from a non-texture global.
    {"GET_GVEC A=0 B=@greal", "exec_stcode: illegal instruction 0 GET_GVEC (index=0)"},
    {"GET_GTEX A=0 B=@gint", "exec_stcode: illegal instruction 17 GET_GTEX (index=0)"},
    {"CALL_FUNCTION D=BF_SIN S1=70 1", "exec_stcode: illegal instruction 25 CALL_FUNCTION (index=0)"},
    {"CALL_FUNCTION D=BF_WIND_COEFF S1=62 1 2", "exec_stcode: illegal instruction 25 CALL_FUNCTION (index=0)"},
    {"CALL_FUNCTION D=BF_POW S1=1 2", "exec_stcode: illegal instruction 25 CALL_FUNCTION (index=0)"},
  },
    [](const std::vector<uint32_t> &w) { exec_stcode(w.data(), int(w.size())); });
}

TEST_F(StcodeTest, UnreadableTextureInformationIsADriverError)
{
  std::vector<uint32_t> c = assemble_stcode("GET_TEX A=1 B=0\nHALF_INV_SIZE A=4 B=1");
  uint32_t tex[2] = {12, 300};
  memcpy(locals, tex, 8);
  // Handle 300's texture information is unreadable in the recording driver, so HALF_INV_SIZE ends
  // the run with the driver's error text.
  EXPECT_EXIT(exec_element_stcode(elem, c.data(), int(c.size())), ::testing::ExitedWithCode(1),
    fatal_report_starts("Driver3d error:\ntest driver error"));
}

TEST(StcodeAssembler, PlacesAnyOpcodeAndRawWords)
{
  ShaderDumpSource src;
  ShdDesc d;
  std::string err;
  ASSERT_TRUE(src.addText("t.shd", "stcode s\n  op 200 A=1 B=2\n  word 0x1234 1:2\n  op 39 H=3 1\n  op 25 S2=9 4\nend\n", err)) << err;
  ASSERT_TRUE(src.build("ps20", d, err)) << err;
  ASSERT_EQ(d.code.size(), 1u);
  // A sits at bit 8, B at bit 20, H at bit 16 and S2 at bit 24; a pair 1:2 packs as 0x20001, and
  // the immediate real 1 is stored as its float bits 0x3F800000.
  EXPECT_THAT(d.code[0], ElementsAre(200u | 1u << 8 | 2u << 20, 0x1234u, 0x20001u, 39u | 3u << 16, 0x3F800000u,
                           25u | 9u << 24, 4u));
  for (const char *bad : {"op 256", "op", "word x"})
  {
    ShaderDumpSource s2;
    ShdDesc d2;
    ASSERT_TRUE(s2.addText("t.shd", std::string("stcode s\n  ") + bad + "\nend\n", err));
    EXPECT_FALSE(s2.build("ps20", d2, err)) << bad;
    EXPECT_THAT(err, ::testing::StartsWith("t.shd:2: ")) << bad;
  }
}
