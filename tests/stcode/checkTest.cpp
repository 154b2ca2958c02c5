/*
 * Tests that stcode slices are checked when a dump loads, in the context that runs them and
 * against each element block size they meet, and that accepted code then runs per element.
 * with_class builds dump text with an element code slice, a fetch slice and a class whose dynamic
 * variant ties both to a local block size. A load either succeeds or ends the process with a
 * report naming the opcode number, its name and the word index of the failing instruction.
 */
#include "stcodeTestUtil.h"

namespace
{
std::string with_class(const std::string &code_body, const std::string &fetch_body, int local_size,
  const std::string &extra = "")
{
  // The pass's st and dyn both name elem_code, the variant's fetch code is fetch_code, and extra
  // lets a test add more variants before endclass.
  return std::string(STCODE_FIXTURE) + "stcode elem_code\n" + code_body + "\nend\nstcode fetch_code\n" + fetch_body +
         "\nend\nclass c\n  dyn d code fetch_code\n    pass st=elem_code dyn=elem_code\n  variant localsize " +
         std::to_string(local_size) + "\n    dyns d\n" + extra + "endclass\n";
}
} // namespace

TEST_F(StcodeTest, DumpCodeIsCheckedWhenTheDumpLoads)
{
  std::string err;
  // The element slice's GET_VEC reads bytes 8 to 23 and the fetch slice's GET_REAL reads bytes 28
  // to 31, both inside the 32-byte block.
  EXPECT_TRUE(load_dump_text(with_class("GET_VEC A=4 B=8\nCULL H=1", "GET_REAL A=28 B=0", 32), &err)) << err;
  // A slice nothing runs is not looked at.
  EXPECT_TRUE(load_dump_text(std::string(STCODE_FIXTURE) + "stcode unused\n  op 200\nend\n", &err)) << err;
  // Each case has one faulty instruction; the index counts words, so after a two-word IMM_REAL the
  // next instruction is index 2.
  const struct
  {
    std::string text;
    const char *msg;
  } cases[] = {
    {std::string(STCODE_FIXTURE) + "stcode bad\n  CULL H=1\n  CLR_REG H=64\nend\nblock bad_block mask 0x0F00 code bad\n",
      "exec_stcode: illegal instruction 3 CLR_REG (index=1)"},
    {std::string(STCODE_FIXTURE) + "stcode bad\n  GET_REAL A=0 B=0\nend\nblock bad_block mask 0x0F00 code bad\n",
      "exec_stcode: illegal instruction 10 GET_REAL (index=0)"},
    {std::string(STCODE_FIXTURE) + "stcode bad\n  IMM_REAL H=1 1\n  op 39 H=4 1 2\nend\nblock bad_block mask 0x0F00 code bad\n",
      "exec_stcode: illegal instruction 39 IMM_VEC (index=2)"},
    // Locals past the element's block: 8 + 16 bytes in a block of 16.
    {with_class("CULL H=1\nGET_VEC A=4 B=8", "GET_REAL A=0 B=0", 16), "exec_stcode: illegal instruction 8 GET_VEC (index=1)"},
    {with_class("CULL H=1", "GET_REAL A=0 B=0\nGET_REAL A=14 B=0", 16),
      "exec_dynvarcode: illegal instruction 10 GET_REAL (index=1)"},
    {with_class("CULL H=1", "GET_GVEC A=@greal B=0", 16), "exec_dynvarcode: illegal instruction 0 GET_GVEC (index=0)"},
    {with_class("VPR_CONST A=0 B=62", "GET_REAL A=0 B=0", 16), "exec_stcode: illegal instruction 1 VPR_CONST (index=0)"},
    // The slice is fine for the first variant's 32 bytes, not for the second's 16.
    {with_class("GET_VEC A=4 B=8", "GET_REAL A=0 B=0", 32, "  variant localsize 16\n    dyns d\n"),
      "exec_stcode: illegal instruction 8 GET_VEC (index=0)"},
    {with_class("op 77", "GET_REAL A=0 B=0", 16), "exec_stcode: illegal instruction 77 ? (index=0)"},
  };
  // EXPECT_EXIT runs each load in a child process, because a fatal report ends the process with
  // code 1.
  for (auto &c : cases)
    EXPECT_EXIT(load_dump_text(c.text), ::testing::ExitedWithCode(1), fatal_report_starts(c.msg)) << c.msg;
}

TEST_F(StcodeTest, CheckedDumpCodeRunsForItsElements)
{
  std::string err;
  // VPR_CONST A=40 B=4 sends register 4, the vector GET_VEC loaded from locals byte 8, as vertex
  // constant 40.
  ASSERT_TRUE(load_dump_text(with_class("GET_VEC A=4 B=8\nVPR_CONST A=40 B=4", "GET_REAL A=8 B=0", 32), &err)) << err;
  const ShaderClass *cls = find_shader_class("c");
  ASSERT_TRUE(cls);
  // The first pass of the first dynamic variant holds the offset of its element code slice in the
  // dump.
  const ShaderDynVariant &dv = shdump_slice<ShaderDynVariant>(cls->dynPool)[0];
  const ShaderPassState *pass = shdump_ptr<const ShaderPassState>(dv.passOfs[0]);
  ASSERT_TRUE(pass);
  ShdSpan<uint32_t> st = get_stcode_slice(pass->stCode);
  // Both instructions are one word each.
  ASSERT_EQ(st.count, 2u);
  // 0xFFFF yields an empty slice.
  EXPECT_EQ(get_stcode_slice(0xFFFF).count, 0u);
  float v[4] = {1, 2, 3, 4};
  memcpy(locals + 8, v, 16);
  // The run checks operands against this localSize, not the one the load-time check used.
  elem.localSize = 32;
  exec_element_stcode(elem, st.data, int(st.count));
  // Register 40 is outside the shadowed range, so each run sends it to the driver again.
  exec_element_stcode(elem, st.data, int(st.count));
  EXPECT_THAT(RecordingStcodeDriver::take(), ::testing::ElementsAre("vs 40 [1 2 3 4]", "vs 40 [1 2 3 4]"));
  // The element's own block is what counts when it runs a slice.
  elem.localSize = 20;
  EXPECT_EXIT(exec_element_stcode(elem, st.data, int(st.count)), ::testing::ExitedWithCode(1),
    fatal_report_starts("exec_stcode: illegal instruction 8 GET_VEC (index=0)"));
}
