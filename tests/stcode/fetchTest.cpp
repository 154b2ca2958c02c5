/*
 * Tests fetch code. exec_dynvarcode walks a slice of one-word instructions and appends each value
 * read from globals, the element's locals or its constant array to a ShaderDataBuffer. With a
 * shared buffer and a register range, the records that target registers in the range go only to
 * the full buffer. compare_dynvarcode rereads the sources for two elements and compares them with
 * stored data. FetchTest puts a texture id and handle at locals 0, a vector at 16, another at 32
 * and an int 9 at 48, and limits the driver to 252 vertex constants.
 */
#include "stcodeTestUtil.h"
#include <string.h>

using ::testing::ElementsAre;

namespace
{
// In fetch code A is the source, a global or a locals offset, and B the target register; a vector
// takes 16 bytes and a real, an int or a texture 4.
const char *const FETCH = "GET_GVEC A=@gvec B=3\nGET_GREAL A=@greal B=10\nGET_GINT(real) A=@gint B=11\n"
                          "GET_GTEX A=@gtex B=12\nGET_VEC A=16 B=4\nGET_REAL A=16 B=13\nGET_INT(real) A=48 B=14\n"
                          "GET_TEX A=0 B=15\nGET_LREAL A=20 B=16\nGET_INT A=48 B=17\nGET_LVEC A=32 B=18\n"
                          "GET_GINT A=@gint B=19\nVPR_ARRAY A=250 B=20";

// memcpy reads typed values from any byte offset in the buffer.
template <class T>
T at(const ShaderDataBuffer &b, uint32_t ofs)
{
  T v;
  memcpy(&v, b.data + ofs, sizeof(T));
  return v;
}
} // namespace

class FetchTest : public StcodeTest
{
protected:
  void SetUp() override
  {
    StcodeTest::SetUp();
    float v[4] = {5, 6, 7, 8};
    memcpy(locals + 16, v, 16);
    float w[4] = {-1, -2, -3, -4};
    memcpy(locals + 32, w, 16);
    int32_t i = 9;
    memcpy(locals + 48, &i, 4);
    uint32_t tex[2] = {12, 300};
    memcpy(locals, tex, 8);
    elem.constArray = &arr;
    // With 252 constants and VPR_ARRAY at 250, there is room for 2 of the array's 3 registers.
    RecordingStcodeDriver::vsConsts = 252;
    fetch = assemble_stcode(FETCH);
  }
  void TearDown() override
  {
    shader_data_buffer_free(full);
    shader_data_buffer_free(shared);
    StcodeTest::TearDown();
  }

  float regs[3][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
  ShaderConstArray arr = {regs[0], 3};
  std::vector<uint32_t> fetch;
  ShaderDataBuffer full, shared;
};

TEST_F(FetchTest, CollectsEveryRecordInOrder)
{
  exec_dynvarcode(elem, fetch.data(), int(fetch.size()), full, nullptr, 0, 0);
  // The records are packed in instruction order without padding: 16 + 12 + 16 + 20 + 16 + 4 + 4 +
  // 32 = 120 bytes, so GET_VEC starts at 28 and the array count at 84.
  ASSERT_EQ(full.size, 16u + 4 * 3 + 16 + 4 * 5 + 16 + 4 + 4 + 2 * 16);
  // Capacity is kept a multiple of 64 bytes.
  EXPECT_EQ(full.capacity % 64, 0u);
  EXPECT_EQ(at<float>(full, 0), 1.0f);
  EXPECT_EQ(at<float>(full, 12), 4.0f);
  EXPECT_EQ(at<float>(full, 16), 0.5f);
  EXPECT_EQ(at<float>(full, 20), 7.0f);     // int global converted
  EXPECT_EQ(at<uint32_t>(full, 24), 100u);  // texture global: its handle
  EXPECT_EQ(at<float>(full, 28), 5.0f);     // GET_VEC
  EXPECT_EQ(at<float>(full, 44), 5.0f);     // GET_REAL
  EXPECT_EQ(at<float>(full, 48), 9.0f);     // GET_INT(real)
  EXPECT_EQ(at<uint32_t>(full, 52), 12u);   // GET_TEX: the texture id
  EXPECT_EQ(at<float>(full, 56), 6.0f);     // GET_LREAL
  EXPECT_EQ(at<int32_t>(full, 60), 9);      // GET_INT
  EXPECT_EQ(at<float>(full, 64), -1.0f);    // GET_LVEC
  EXPECT_EQ(at<int32_t>(full, 80), 7);      // GET_GINT
  EXPECT_EQ(at<uint32_t>(full, 84), 2u);    // VPR_ARRAY: min(3, 252 - 250) registers
  EXPECT_EQ(at<float>(full, 88), 1.0f);
  EXPECT_EQ(at<float>(full, 104), 2.0f);
}

TEST_F(FetchTest, SharedDataLeavesOutThePerInstanceRange)
{
  exec_dynvarcode(elem, fetch.data(), int(fetch.size()), full, &shared, 10, 14);
  // Registers 10 to 13: the real global, the converted int, the texture and GET_REAL.
  EXPECT_EQ(shared.size, full.size - 16);
  // shared keeps the remaining records in order: gvec at 0, GET_VEC at 16 and GET_INT(real) at 32.
  EXPECT_EQ(at<float>(shared, 0), 1.0f);
  EXPECT_EQ(at<float>(shared, 16), 5.0f);
  EXPECT_EQ(at<float>(shared, 32), 9.0f);
}

TEST_F(FetchTest, ArrayWithoutASourceReservesItsRegisters)
{
  // A missing source array still takes a count word of 0 and room for 252 - 248 = 4 registers: 4 +
  // 64 bytes.
  elem.constArray = nullptr;
  std::vector<uint32_t> c = assemble_stcode("VPR_ARRAY A=248 B=0");
  exec_dynvarcode(elem, c.data(), int(c.size()), full, nullptr, 0, 0);
  ASSERT_EQ(full.size, 4u + 4 * 16);
  EXPECT_EQ(at<uint32_t>(full, 0), 0u);
  RecordingStcodeDriver::vsConsts = 100;
  // Start 101 against 100 constants is fatal.
  c = assemble_stcode("VPR_ARRAY A=101 B=0");
  EXPECT_EXIT(exec_dynvarcode(elem, c.data(), int(c.size()), full, nullptr, 0, 0), ::testing::ExitedWithCode(1),
    fatal_report_starts("shader 'test_class' arrayStartIndex is 101, but hardware support only 100 VPR constants"));
}

TEST_F(FetchTest, ComparisonLooksAtDataAndBothElementsLocals)
{
  exec_dynvarcode(elem, fetch.data(), int(fetch.size()), full, nullptr, 0, 0);
  uint8_t other_locals[64];
  // other holds the same locals in its own storage, so a match needs both elements' reads to equal
  // the stored data.
  memcpy(other_locals, locals, 64);
  StcodeElement other = elem;
  other.locals = other_locals;
  std::vector<uint8_t> copy(full.data, full.data + full.size);
  EXPECT_TRUE(compare_dynvarcode(fetch.data(), int(fetch.size()), elem, full.data, full.size, other, copy.data(),
    uint32_t(copy.size())));
  // The array's registers are skipped.
  copy[90] ^= 1;
  EXPECT_TRUE(compare_dynvarcode(fetch.data(), int(fetch.size()), elem, full.data, full.size, other, copy.data(),
    uint32_t(copy.size())));
  copy[17] ^= 1; // the real global
  EXPECT_FALSE(compare_dynvarcode(fetch.data(), int(fetch.size()), elem, full.data, full.size, other, copy.data(),
    uint32_t(copy.size())));
  copy[17] ^= 1;
  other_locals[49] ^= 1; // the int local
  EXPECT_FALSE(compare_dynvarcode(fetch.data(), int(fetch.size()), elem, full.data, full.size, other, copy.data(),
    uint32_t(copy.size())));
  // A stored size 4 bytes short fails even for the same element on both sides.
  EXPECT_FALSE(compare_dynvarcode(fetch.data(), int(fetch.size()), elem, full.data, full.size, elem, copy.data(),
    uint32_t(copy.size() - 4)));
}

TEST_F(FetchTest, OnlyFetchInstructionsWithOperandsInsideTheirBlocks)
{
  // The locals block here is 64 bytes, so GET_VEC at 49 needs bytes up to 64 and GET_REAL at 61
  // also reaches 64; both are refused, as is each non-fetch opcode.
  expect_fatal_cases({
    {"GET_GREAL A=@greal B=0\nCULL H=1", "exec_dynvarcode: illegal instruction 24 CULL (index=1)"},
    {"IMM_REAL H=0 1", "exec_dynvarcode: illegal instruction 9 IMM_REAL (index=0)"},
    {"GET_VEC A=49 B=0", "exec_dynvarcode: illegal instruction 8 GET_VEC (index=0)"},
    {"GET_REAL A=61 B=0", "exec_dynvarcode: illegal instruction 10 GET_REAL (index=0)"},
    {"GET_GVEC A=@greal B=0", "exec_dynvarcode: illegal instruction 0 GET_GVEC (index=0)"},
    {"GET_GTEX A=@gvec B=0", "exec_dynvarcode: illegal instruction 17 GET_GTEX (index=0)"},
    {"GET_GINT A=4 B=0", "exec_dynvarcode: illegal instruction 68 GET_GINT (index=0)"},
    {"SET_LREAL", "exec_dynvarcode: illegal instruction 70 SET_LREAL (index=0)"},
  },
    [this](const std::vector<uint32_t> &w) { exec_dynvarcode(elem, w.data(), int(w.size()), full, nullptr, 0, 0); });
}
