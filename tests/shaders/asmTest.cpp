#include "shTestUtil.h"
#include <shDumpAsm.h>
#include <shaderAsm.h>
#include <shaders/ost_shaderVars.h>
#include <testMain/testData.h>
#include <sstream>

namespace
{
std::vector<std::string> split_lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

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
  EXPECT_EQ(t[1], 5u);
  EXPECT_EQ(t[2], 0x81170000u);
  EXPECT_EQ(t[3], 0x86C60001u);
  EXPECT_EQ(t[4], 0x84E40002u);
  EXPECT_EQ(t[5], 0x40000001u);
  EXPECT_EQ(t[7], 0xB9E40000u);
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
    EXPECT_NE(find_shader_class("Bump"), nullptr);
    ShdSpan<ShaderCode> codes = shdump_slice<ShaderCode>(flat->code);
    ASSERT_EQ(codes.count, 2u);
    EXPECT_EQ(codes[0].value, 5);
    EXPECT_EQ(codes[1].value, -2);
    EXPECT_EQ(codes[0].lightmapOfs, 16);
    EXPECT_EQ(shdump_slice<ShaderDynVariant>(codes[0].dynVariants).count, 2u);
    EXPECT_EQ(map_shader_variant(codes[0].dynMapMode, shdump_slice<uint16_t>(codes[0].dynMap).data, 4, 4), 1);
    ShdSpan<ShaderDynVariant> second = shdump_slice<ShaderDynVariant>(codes[1].dynVariants);
    ASSERT_EQ(second.count, 1u);
    EXPECT_EQ(second.data, shdump_slice<ShaderDynVariant>(codes[0].dynVariants).data + 1);
    const ShaderPassState *pass = shdump_ptr<ShaderPassState>(second[0].passOfs[0]);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->stCode, 0xFFFF);
    EXPECT_EQ(pass->dynCode, 1);
    ShdSpan<ShdSlice> vs = shdump_section<ShdSlice>(SHD_VS);
    ASSERT_EQ(vs.count, 1u);
    EXPECT_EQ(shdump_slice<uint32_t>(vs[0])[0], std::string(model) == "ps20" ? 0xFFFE0200u : 0xFFFE0101u);
    // The frame code calls BF_TIME_PHASE with registers 4 and 5 into register 8.
    ShdSpan<uint32_t> frame = shdump_slice<uint32_t>(shdump_section<ShdSlice>(SHD_CODE)[0]);
    ASSERT_EQ(frame.count, 10u);
    EXPECT_EQ(frame[7], 25u | 0u << 8 | 8u << 16 | 2u << 24);
    float c[4];
    EXPECT_TRUE(get_global_shader_color4(find_shader_var_id("light_dir"), c));
    EXPECT_EQ(c[1], 0.25f);
    EXPECT_TRUE(set_global_shader_real(find_shader_var_id("fog_density"), 0.5f));
    EXPECT_EQ(find_global_shader_var(find_shader_var_id("tint")), -1);
  }
}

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
    {"include \"missing.inc\"\n", "t.shd:1: cannot open include 'missing.inc'"},
    {"global int a\nglobal int a\n", "t.shd:2: global 'a' defined twice"},
  };
  for (auto &c : cases)
  {
    ShaderDumpSource src;
    ShdDesc d;
    std::string err;
    if (src.addText("t.shd", c.text, err))
    {
      EXPECT_FALSE(src.build("ps20", d, err)) << c.text;
    }
    EXPECT_THAT(err, ::testing::HasSubstr(c.error)) << c.text;
  }
}
