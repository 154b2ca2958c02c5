/*
 * Tests two assemblers. assemble_d3d_shader turns shader assembly text into token words; the tests
 * check exact tokens for modifiers, relative addressing, static flow control and shader model 3.0,
 * and check that errors name the line. ShaderDumpSource reads .shd text into a dump description.
 * The tests load the description built from the sample files into the engine and inspect classes,
 * code, variants and globals; they also check that builds are deterministic, that errors name file
 * and line, and that "paste" and "include" behave differently.
 */
#include "shTestUtil.h"
#include <shDumpAsm.h>
#include <shaderAsm.h>
#include <shaders/ost_shaderVars.h>
#include <testMain/testData.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>

namespace
{
// getline splits on newlines. Empty text gives no lines, and a trailing newline adds no empty
// line.
std::vector<std::string> split_lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// Line numbers start at 1 here. A failure prints the error but still returns whatever tokens were
// produced, so the caller's comparison fails as well.
std::vector<uint32_t> assemble(const std::string &text)
{
  std::vector<std::string> lines = split_lines(text);
  std::vector<uint32_t> tokens;
  std::string err;
  EXPECT_TRUE(assemble_d3d_shader(lines, 1, tokens, err)) << err;
  return tokens;
}

std::string asm_error(const std::string &text)
{
  std::vector<std::string> lines = split_lines(text);
  std::vector<uint32_t> tokens;
  std::string err;
  EXPECT_FALSE(assemble_d3d_shader(lines, 10, tokens, err)) << text;
  return err;
}

// Both sample files go into one source. A failed addFile is only reported, so the build that
// follows shows what went wrong next.
ShaderDumpSource sample_source()
{
  ShaderDumpSource src;
  std::string err;
  std::string dir = test_data_dir() + "/src/";
  EXPECT_TRUE(src.addFile(dir + "flat.shd", err)) << err;
  EXPECT_TRUE(src.addFile(dir + "bump.shd", err)) << err;
  return src;
}
} // namespace

// The first two vectors and the -c3.a word equal the converter tests' "ps 1.1 mov r0, r1", "mov
// oPos, c4" and negated-constant outputs, so the assembler and the converters agree on these
// tokens.
TEST(ShaderAssembly, WorkedTokens)
{
  using V = std::vector<uint32_t>;
  EXPECT_EQ(assemble("ps_1_1\nmov r0, r1"), (V{0xFFFF0101u, 0x00000001u, 0x800F0000u, 0x80E40001u, 0x0000FFFFu}));
  EXPECT_EQ(assemble("vs_1_1\nmov oPos, c4"), (V{0xFFFE0101u, 0x00000001u, 0xC00F0000u, 0xA0E40004u, 0x0000FFFFu}));
  EXPECT_EQ(assemble("ps_1_1\nmov r0, -c3.a")[3], 0xA1FF0003u);
  EXPECT_EQ(assemble("ps_2_0\ndcl t0\ndcl_2d s0"),
    (V{0xFFFF0200u, 0x0200001Fu, 0x80000000u, 0xB00F0000u, 0x0200001Fu, 0x90000000u, 0xA00F0800u, 0x0000FFFFu}));
  EXPECT_EQ(assemble("ps_2_0\ntexldp r0, t0, s0")[1], 0x03010042u);
  EXPECT_EQ(assemble("vs_2_0\ndcl_texcoord3 v2")[2], 0x80030005u);
  // Result modifiers, write masks, swizzles, source modifiers and co-issue.
  std::vector<uint32_t> t = assemble("ps_1_4\nmul_x2_sat r0.rgb, 1-r1.bgra, r2_bx2 // comment\n+mov r0.a, t0_dz");
  // t[1] is the mul opcode and t[5] the co-issued mov; t[6] is not checked, and t[7] is the t0_dz
  // source.
  EXPECT_EQ(t[1], 5u);
  EXPECT_EQ(t[2], 0x81170000u);
  EXPECT_EQ(t[3], 0x86C60001u);
  EXPECT_EQ(t[4], 0x84E40002u);
  EXPECT_EQ(t[5], 0x40000001u);
  EXPECT_EQ(t[7], 0xB9E40000u);
  // The float operands are stored as their IEEE single bit patterns: 1.0, 0.5, 0 and -2 give
  // 0x3F800000, 0x3F000000, 0 and 0xC0000000.
  std::vector<uint32_t> d = assemble("vs_1_1\ndef c5, 1.0, 0.5, 0, -2");
  EXPECT_EQ(d, (V{0xFFFE0101u, 81u, 0xA00F0005u, 0x3F800000u, 0x3F000000u, 0u, 0xC0000000u, 0x0000FFFFu}));
}

TEST(ShaderAssembly, ErrorsNameTheLine)
{
  const struct
  {
    const char *text, *error;
  } cases[] = {
    {"ps_3_3", "line 10: expected a shader version"},
    {"ps_1_1\nmov r0", "line 11: 'mov' takes 2 operands"},
    {"ps_1_1\nfrob r0, r1", "line 11: unknown instruction 'frob'"},
    {"vs_1_1\nmov oPos, q4", "line 11: unknown register 'q4'"},
    {"ps_1_1\n\nmov r0.q, r1", "line 12: bad write mask"},
    {"ps_2_0\n+mov r0, r1", "line 11: co-issue is only for ps_1_x"},
    {"ps_2_0\ntex t0", "line 11: 'tex' is a ps_1_1 to ps_1_3 instruction"},
    {"vs_2_0\ndcl_banana v0", "line 11: unknown dcl usage 'banana'"},
    {"", "line 10: no shader version"},
  };
  for (auto &c : cases)
    EXPECT_THAT(asm_error(c.text), ::testing::HasSubstr(c.error)) << c.text;
}

TEST_F(ShaderDumpTest, AssembledDumpLoadsWithItsClassesAndGlobals)
{
  ShaderDumpSource src = sample_source();
  // The same source is built and loaded for two models, and every check must hold for both.
  for (const char *model : {"ps20", "ps11"})
  {
    ShdDesc d;
    std::string err;
    ASSERT_TRUE(src.build(model, d, err)) << err;
    ASSERT_TRUE(load(d)) << model;
    EXPECT_EQ(shader_dump.dir[SHD_REG_COUNT].count, 32u);
    const ShaderClass *flat = find_shader_class("flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->classValue, 3);
    // Class lookup is by the name as written in the source, including its capital letter.
    EXPECT_NE(find_shader_class("Bump"), nullptr);
    ShdSpan<ShaderCode> codes = shdump_slice<ShaderCode>(flat->code);
    ASSERT_EQ(codes.count, 2u);
    EXPECT_EQ(codes[0].value, 5);
    EXPECT_EQ(codes[1].value, -2);
    EXPECT_EQ(codes[0].lightmapOfs, 16);
    EXPECT_EQ(shdump_slice<ShaderDynVariant>(codes[0].dynVariants).count, 2u);
    // With both dynamic inputs at 4, the first code's map selects variant 1.
    EXPECT_EQ(map_shader_variant(codes[0].dynMapMode, shdump_slice<uint16_t>(codes[0].dynMap).data, 4, 4), 1);
    ShdSpan<ShaderDynVariant> second = shdump_slice<ShaderDynVariant>(codes[1].dynVariants);
    ASSERT_EQ(second.count, 1u);
    // The second code's single variant is the first code's second one, so the two codes share one
    // variant array in the dump.
    EXPECT_EQ(second.data, shdump_slice<ShaderDynVariant>(codes[0].dynVariants).data + 1);
    const ShaderPassState *pass = shdump_ptr<ShaderPassState>(second[0].passOfs[0]);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->stCode, 0xFFFF);
    EXPECT_EQ(pass->dynCode, 1);
    ShdSpan<ShdSlice> vs = shdump_section<ShdSlice>(SHD_VS);
    ASSERT_EQ(vs.count, 1u);
    // The vertex shader's version word follows the build model: 0xFFFE0200 for ps20, 0xFFFE0101
    // for ps11.
    EXPECT_EQ(shdump_slice<uint32_t>(vs[0])[0], std::string(model) == "ps20" ? 0xFFFE0200u : 0xFFFE0101u);
    // The frame code calls BF_TIME_PHASE with registers 4 and 5 into register 8.
    ShdSpan<uint32_t> frame = shdump_slice<uint32_t>(shdump_section<ShdSlice>(SHD_CODE)[0]);
    ASSERT_EQ(frame.count, 10u);
    // The packed word is 25 | 0 << 8 | 8 << 16 | 2 << 24 = 0x02080019.
    EXPECT_EQ(frame[7], 25u | 0u << 8 | 8u << 16 | 2u << 24);
    float c[4];
    EXPECT_TRUE(get_global_shader_color4(find_shader_var_id("light_dir"), c));
    EXPECT_EQ(c[1], 0.25f);
    EXPECT_TRUE(set_global_shader_real(find_shader_var_id("fog_density"), 0.5f));
    // "tint" has a variable id but is not a global, so it has no global index.
    EXPECT_EQ(find_global_shader_var(find_shader_var_id("tint")), -1);
  }
}

// Two separate loads of the same files must give identical bytes, while the second argument of
// write_shader_dump must change the output.
TEST(ShaderDumpAssembler, SameSourceGivesTheSameBytesAndVersionsAgree)
{
  ShaderDumpSource src = sample_source();
  ShdDesc a, b;
  std::string err;
  ASSERT_TRUE(src.build("ps20", a, err)) << err;
  ASSERT_TRUE(sample_source().build("ps20", b, err)) << err;
  EXPECT_EQ(write_shader_dump(a), write_shader_dump(b));
  EXPECT_NE(write_shader_dump(a, '4'), write_shader_dump(a, '5'));
}

// Each error names the source "t.shd" and the line where it was found.
TEST(ShaderDumpAssembler, ErrorsNameFileAndLine)
{
  const struct
  {
    const char *text, *error;
  } cases[] = {
    {"regs\n", "t.shd:1: regs takes a count"},
    {"global vec4 x 1\n", "t.shd:1: unknown type 'vec4'"},
    {"\nstcode a\n  GET_GVEC A=0 B=@nothing\nend\n", "t.shd:3: unknown global 'nothing'"},
    {"stcode a\n  GET_GVEC A=5000 B=0\nend\n", "t.shd:2: operand A=5000 does not fit 12 bits"},
    {"stcode a\n  FROB\nend\n", "t.shd:2: unknown shader code instruction 'FROB'"},
    {"stcode a\n  IMM_VEC H=0 1 2\nend\n", "t.shd:2: 'IMM_VEC' takes 4 extra words"},
    {"stcode a\n", "t.shd:1: missing 'end'"},
    {"class c\n  pass vs=x\nendclass\n", "t.shd:2: 'pass' before the first 'dyn'"},
    {"class c\n  dyn d\n  pass vs=x\nendclass\n", "t.shd:3: unknown vertex shader 'x'"},
    {"class c\n  variant\n  channel float9 pos 0\nendclass\n", "t.shd:3: unknown channel type 'float9'"},
    {"class c\n  dyn a\n  dyn b\n  dyn e\n  variant\n  dyns a e\nendclass\n", "t.shd:6: dyns must name consecutive"},
    {"class c\n", "t.shd:1: missing 'endclass'"},
    {"vs v model ps14\n  vs_1_1\nend\n", "t.shd:1: vertex shader 'v' has no body for ps20"},
    {"ps p\n  ps_2_0\n  mov oC0, q0\nend\n", "t.shd:3: unknown register 'q0'"},
    {"vs v\n  vs_2_0\n  rep i0\n  mov r0, c0\nend\n", "t.shd:3: rep is not closed"},
    {"ps p\n  ps_2_0\n  mov oC0, c[a0.x]\nend\n", "t.shd:3: relative addressing is only for vertex shader"},
    {"include \"missing.inc\"\n", "t.shd:1: cannot open include 'missing.inc'"},
    {"global int a\nglobal int a\n", "t.shd:2: global 'a' defined twice"},
  };
  for (auto &c : cases)
  {
    ShaderDumpSource src;
    ShdDesc d;
    std::string err;
    // Errors that addText already reports skip the build, and err still holds the message that is
    // checked.
    if (src.addText("t.shd", c.text, err))
    {
      EXPECT_FALSE(src.build("ps20", d, err)) << c.text;
    }
    EXPECT_THAT(err, ::testing::HasSubstr(c.error)) << c.text;
  }
}

// "paste" splices a file's lines in at every use (shared shader code); "include" reads one once.
TEST(ShaderDumpAssembler, PasteSplicesAtEveryUseAndIncludeReadsOnce)
{
  // mkdtemp creates a fresh directory from the template. Both include files are written there,
  // next to the path later given to addText, which is where the relative names in the source are
  // looked for.
  char tmpl[] = "/tmp/shdPasteXXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  FILE *f = fopen((dir + "/part.inc").c_str(), "w");
  ASSERT_TRUE(f);
  fputs("  // shared\n  add r0, r0, c1\n", f);
  fclose(f);
  f = fopen((dir + "/globals.inc").c_str(), "w");
  ASSERT_TRUE(f);
  fputs("global int g 0\n", f);
  fclose(f);
  auto dump_of = [&](const std::string &text) {
    ShaderDumpSource src;
    ShdDesc d;
    std::string err;
    EXPECT_TRUE(src.addText(dir + "/t.shd", text, err)) << err;
    EXPECT_TRUE(src.build("ps20", d, err)) << err;
    return write_shader_dump(d);
  };
  // globals.inc is included twice yet the build succeeds; a second reading of it would define g
  // twice, which the error table refuses. The comment line in part.inc leaves nothing in the
  // output, so the result must equal the same lines typed inline.
  const auto pasted = dump_of("include \"globals.inc\"\ninclude \"globals.inc\"\n"
                                     "ps a\n  ps_2_0\n  mov r0, c0\npaste \"part.inc\"\n  mov oC0, r0\nend\n"
                                     "ps b\n  ps_2_0\n  mov r0, c2\npaste \"part.inc\"\n  mov oC0, r0\nend\n");
  const auto inline_ = dump_of("global int g 0\n"
                                      "ps a\n  ps_2_0\n  mov r0, c0\n  add r0, r0, c1\n  mov oC0, r0\nend\n"
                                      "ps b\n  ps_2_0\n  mov r0, c2\n  add r0, r0, c1\n  mov oC0, r0\nend\n");
  EXPECT_EQ(pasted, inline_);
  // Leaving the pasted add out of shader b changes the bytes, which shows that the paste into b
  // really contributes its lines.
  EXPECT_NE(pasted, dump_of("global int g 0\n"
                            "ps a\n  ps_2_0\n  mov r0, c0\n  add r0, r0, c1\n  mov oC0, r0\nend\n"
                            "ps b\n  ps_2_0\n  mov r0, c2\n  mov oC0, r0\nend\n"));
  (void)!system(("rm -rf " + dir).c_str());
}

TEST(ShaderAssembly, RelativeAddressingTokens)
{
  using V = std::vector<uint32_t>;
  // vs_1_1: the bit in the source token, no extra token; a0 loaded by mov.
  EXPECT_EQ(assemble("vs_1_1\nmov a0.x, c2.x\nmov oPos, c[a0.x + 4]"),
    (V{0xFFFE0101u, 0x00000001u, 0xB0010000u, 0xA0000002u, 0x00000001u, 0xC00F0000u, 0xA0E42004u, 0x0000FFFFu}));
  // Base and offset add up: c1[a0.x + 3] addresses 1 + 3 = 4, the same as the other three forms.
  for (const char *form : {"c[4 + a0.x]", "c[a0.x+4]", "c4[a0.x]", "c1[a0.x + 3]"})
    EXPECT_EQ(assemble(std::string("vs_1_1\nmov r0, ") + form)[3], 0xA0E42004u) << form;
  // The .w swizzle and the negation combine with the relative bit in one source word.
  EXPECT_EQ(assemble("vs_1_1\nmov r0, -c[a0.x].w")[3], 0xA1FF2000u);
  // vs_2_0: the bit, then the address token counted in the instruction length.
  EXPECT_EQ(assemble("vs_2_0\nmova a0.y, c2.x\nmov r0, c[a0.y + 4]\nadd r1, -c[a0.x].x, r0"),
    (V{0xFFFE0200u, 0x0200002Eu, 0xB0020000u, 0xA0000002u, 0x03000001u, 0x800F0000u, 0xA0E42004u, 0xB0550000u,
      0x04000002u, 0x800F0001u, 0xA1002000u, 0xB0000000u, 0x80E40000u, 0x0000FFFFu}));
}

TEST(ShaderAssembly, StaticFlowControlTokens)
{
  using V = std::vector<uint32_t>;
  // Separator comments split the expected words by statement: defi, defb, rep and endrep, loop,
  // add, endloop, if/else/endif, then call, callnz, ret, label and ret.
  EXPECT_EQ(assemble("vs_2_0\n"
                     "defi i0, 3, 0, 1, -1\n"
                     "defb b1, true\n"
                     "rep i0\n"
                     "endrep\n"
                     "loop aL, i0\n"
                     "add r0, r0, c[aL + 2]\n"
                     "endloop\n"
                     "if b1\n"
                     "else\n"
                     "endif\n"
                     "call l0\n"
                     "callnz l0, b1\n"
                     "ret\n"
                     "label l0\n"
                     "ret"),
    (V{0xFFFE0200u, 0x05000030u, 0xF00F0000u, 3u, 0u, 1u, 0xFFFFFFFFu, //
      0x0200002Fu, 0xE00F0801u, 1u,                                     //
      0x01000026u, 0xF0E40000u, 0x00000027u,                            //
      0x0200001Bu, 0xF0E40800u, 0xF0E40000u,                            //
      0x04000002u, 0x800F0000u, 0x80E40000u, 0xA0E42002u, 0xF0000800u,  //
      0x0000001Du,                                                      //
      0x01000028u, 0xE0E40801u, 0x0000002Au, 0x0000002Bu,               //
      0x01000019u, 0xA0E41000u, 0x0200001Au, 0xA0E41000u, 0xE0E40801u,  //
      0x0000001Cu, 0x0100001Eu, 0xA0E41000u, 0x0000001Cu, 0x0000FFFFu}));
  // defb also takes 0, and stores it as the word 0.
  EXPECT_EQ(assemble("vs_2_0\ndefb b0, 0")[3], 0u);
}

TEST(ShaderAssembly, ShaderModel30Tokens)
{
  using V = std::vector<uint32_t>;
  // Each separator-marked group holds one or more whole statements, in source order.
  EXPECT_EQ(assemble("ps_3_0\n"
                     "dcl_texcoord5 v7\n"
                     "dcl vPos.xy\n"
                     "dcl vFace\n"
                     "setp_gt p0.xy, v7, c0\n"
                     "(!p0.y) add r0.x, vPos.x, c1\n"
                     "rep i0\n"
                     "break_ge r0.x, c0.y\n"
                     "breakp !p0.x\n"
                     "endrep\n"
                     "texldl r1, v7, s0\n"
                     "dsx r2, r1\n"
                     "callnz l0, p0.x\n"
                     "ret\n"
                     "label l0\n"
                     "ret"),
    (V{0xFFFF0300u, 0x0200001Fu, 0x80050005u, 0x900F0007u, 0x0200001Fu, 0x80000000u, 0x90031000u, //
      0x0200001Fu, 0x80000000u, 0x900F1001u,                                                     //
      0x0301005Eu, 0xB0031000u, 0x90E40007u, 0xA0E40000u,                                        //
      0x14000002u, 0x80010000u, 0xBD551000u, 0x90001000u, 0xA0E40001u,                           //
      0x01000026u, 0xF0E40000u, 0x0203002Du, 0x80000000u, 0xA0550000u, 0x01000060u, 0xBD001000u, //
      0x00000027u, 0x0300005Fu, 0x800F0001u, 0x90E40007u, 0xA0E40800u, 0x0200005Bu, 0x800F0002u,  //
      0x80E40001u, 0x0200001Au, 0xA0E41000u, 0xB0001000u, 0x0000001Cu, 0x0100001Eu, 0xA0E41000u, //
      0x0000001Cu, 0x0000FFFFu}));
  // vs_3_0: declared outputs, o# and v# indexed by aL, sincos with one source.
  EXPECT_EQ(assemble("vs_3_0\n"
                     "dcl_position o0\n"
                     "dcl_texcoord5 o3.xy\n"
                     "defi i0, 2, 0, 1, 0\n"
                     "loop aL, i0\n"
                     "mov o[aL + 1], v[aL]\n"
                     "endloop\n"
                     "sincos r0.xy, c0.x"),
    (V{0xFFFE0300u, 0x0200001Fu, 0x80000000u, 0xE00F0000u, 0x0200001Fu, 0x80050005u, 0xE0030003u, //
      0x05000030u, 0xF00F0000u, 2u, 0u, 1u, 0u, 0x0200001Bu, 0xF0E40800u, 0xF0E40000u,            //
      0x04000001u, 0xE00F2001u, 0xF0000800u, 0x90E42000u, 0xF0000800u, 0x0000001Du,               //
      0x02000025u, 0x80030000u, 0xA0000000u, 0x0000FFFFu}));
}

// Unlike the other error tables, these messages must start the error text, not just appear
// somewhere in it.
TEST(ShaderAssembly, ShaderModel30RegistersAndFormsRefusedElsewhere)
{
  const struct
  {
    const char *text, *error;
  } cases[] = {
    {"ps_3_0\nmov r0, t0", "line 11: register 't0' is not available"},
    {"vs_3_0\nmov oPos, v0", "line 11: register 'oPos' is not available"},
    {"vs_3_0\nmov oT0, v0", "line 11: register 'oT0' is not available"},
    {"vs_2_0\nmov o0, v0", "line 11: register 'o0' is not available"},
    {"ps_2_0\nmov r0, vPos", "line 11: register 'vPos' is not available"},
    {"vs_3_0\nmov r0, vFace", "line 11: register 'vFace' is not available"},
    {"ps_3_0\nbreak", "line 11: break outside loop or rep"},
    {"ps_2_0\nsetp_gt p0, r0, r1", "line 11: 'setp_gt' is not available in this shader model"},
    {"ps_3_0\n(p0.x) if b0\nendif", "line 11: flow control is not predicated"},
    {"ps_3_0\n(r0.x) mov r0, r1", "line 11: a predicate is p0"},
    {"ps_2_0\n(p0.x) mov r0, r1", "line 11: predication is not available"},
    {"ps_3_0\nmov r0, v[a0.x]", "line 11: a0 indexes vertex shader constants only"},
    {"ps_3_0\nmov o[aL], r0", "line 11: relative addressing of a destination"},
    {"vs_3_0\nmov o[aL], r0", "line 11: aL is only valid inside loop"},
    {"vs_3_0\ndsx r0, v0", "line 11: 'dsx' is a pixel shader instruction"},
    {"ps_3_0\nmov r0, !c0", "line 11: '!' negates the predicate only"},
  };
  for (const auto &c : cases)
  {
    std::string err = asm_error(c.text);
    EXPECT_EQ(err.compare(0, strlen(c.error), c.error), 0) << c.text << " -> " << err;
  }
}

TEST(ShaderAssembly, RelativeAddressingAndFlowControlRefusedWhereTheModelLacksThem)
{
  const struct
  {
    const char *text, *error;
  } cases[] = {
    {"ps_2_0\nmov r0, c[a0.x + 1]", "line 11: relative addressing is only for vertex shader constants"},
    {"vs_1_1\nmov r0, v[a0.x]", "line 11: relative addressing is only for constants"},
    {"vs_1_1\nmov r0, c[a0.y + 1]", "line 11: vs_1_1 addresses relative to a0.x only"},
    {"vs_1_1\nmov r0, c[r0.x]", "line 11: bad relative address"},
    {"vs_1_1\nmov r0, c[a0.x + 1 + 2 + a0.x]", "line 11: bad relative address"},
    {"vs_1_1\nmov r0, c[a0.x", "line 11: missing ']'"},
    {"vs_1_1\nmov r0, c[a0.x + 2048]", "line 11: bad relative address"},
    {"vs_1_1\nmov r0, c99999999999999999999[a0.x]", "line 11: bad relative address"},
    {"vs_1_1\nmov r0, c[a0.x + 99999999999999999999]", "line 11: bad relative address"},
    {"vs_2_0\ndefi i0, 1, 0, 0, 99999999999", "line 11: bad number '99999999999'"},
    {"vs_2_0\nmov c[a0.x], r0", "line 11: relative addressing of a destination"},
    {"vs_2_0\nmov r0, c[aL]", "line 11: aL is only valid inside loop"},
    {"vs_1_1\nmova a0.x, c0", "line 11: 'mova' is a vs_2_0 instruction"},
    {"vs_2_0\nmov a0.x, c0", "line 11: a0 is written by mova in vs_2_0"},
    {"vs_1_1\nadd a0.x, c0, c1", "line 11: a0 is written by mov in vs_1_1"},
    {"vs_1_1\nmov a0.y, c0", "line 11: vs_1_1 writes a0.x only"},
    {"vs_2_0\nmova r0, c0", "line 11: 'mova' writes a0"},
    {"ps_1_1\nmov r0, a0", "line 11: register 'a0' is not available"},
    {"vs_1_1\nrep i0\nendrep", "line 11: register 'i0' is not available"},
    {"ps_2_0\nrep i0\nendrep", "line 11: register 'i0' is not available"},
    {"ps_2_0\nret", "line 11: 'ret' is not available in this shader model"},
    {"vs_1_1\ndefb b0, true", "line 11: 'defb' is not available"},
    {"ps_2_0\ndefi i0, 1, 0, 0, 0", "line 11: 'defi' is not available"},
    {"vs_2_0\ndefi c0, 1, 0, 0, 0", "line 11: 'defi' defines i# registers"},
    {"vs_2_0\ndefi i0, 1, 0, 0", "line 11: defi takes a register and four integers"},
    {"vs_2_0\ndefb b0, maybe", "line 11: bad number 'maybe'"},
    {"vs_2_0\nrep b0\nendrep", "line 11: rep takes an i# register"},
    {"vs_2_0\nloop i0, aL\nendloop", "line 11: loop takes aL and an i# register"},
    {"vs_2_0\nif i0\nendif", "line 11: if takes a b# register"},
    {"vs_2_0\ncall b0", "line 11: 'call' takes a label"},
    {"vs_2_0\nendrep", "line 11: endrep without rep"},
    {"vs_2_0\nrep i0\nendloop", "line 12: endloop without loop"},
    {"vs_2_0\nelse", "line 11: else without if"},
    {"vs_2_0\nif b0\nelse\nelse\nendif", "line 13: else without if"},
    {"vs_2_0\nmov r0, c0\nrep i0\nadd r0, r0, c1", "line 12: rep is not closed"},
    {"vs_2_0\nrep i0\nrep i0\nrep i0\nloop aL, i1\nrep i0", "line 15: loop and rep nest at most 4 deep"},
    {"vs_2_0\ncall l3\nret\nlabel l1\nret", "line 11: call of undefined label l3"},
    {"vs_2_0\nmov r0, c0\nlabel l0\nret", "line 12: label must follow ret"},
    {"vs_2_0\nret\nlabel l0\nret\nlabel l0\nret", "line 14: label l0 defined twice"},
    {"vs_2_0\nif b0\nret\nlabel l0\nret\nendif", "line 13: label inside an open block"},
  };
  for (auto &c : cases)
    EXPECT_THAT(asm_error(c.text), ::testing::HasSubstr(c.error)) << c.text;
}
