/*
 * Checks the shader dump format from the writer through the parser and resolvers. Helpers read and
 * patch 32-bit words in a serialized dump: a directory at byte 16 holds an offset word and a count
 * word per section. The tests load the sample description, compare the version 4 and version 5
 * layouts, and corrupt one field per case to show the parse fails and leaves no dump loaded. They
 * also check fixup lists, the sorted-name, id-map and variant-map lookups, lazy creation of shader
 * handles, and offset alignment in the resolvers.
 */
#include "shTestUtil.h"
#include <functional>
#include <string.h>

namespace
{
// memcpy reads a possibly unaligned word without breaking alignment rules.
uint32_t rd(const std::vector<uint8_t> &b, uint32_t at)
{
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}
void wr(std::vector<uint8_t> &b, uint32_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
// Each directory entry is 8 bytes, offset first; the count is the word at 20 + sec * 8.
uint32_t sec_ofs(const std::vector<uint8_t> &b, int sec) { return rd(b, 16 + sec * 8); }
uint32_t first_code_rec(const std::vector<uint8_t> &b)
{
  // The class "simple" is the second name in byte order ("Bump" < "simple").
  return rd(b, sec_ofs(b, SHD_CLASSES) + 72);
}
} // namespace

TEST_F(ShaderDumpTest, SampleDumpParsesAndResolvesItsTables)
{
  // Loading sets shader_globals_changed, checked at the end, and the tables resolve through
  // shdump_slice and shdump_ptr.
  ASSERT_TRUE(load(sample_desc()));
  EXPECT_EQ(shader_dump.dir[SHD_REG_COUNT].count, 24u);
  const ShaderClass *cls = find_shader_class("simple");
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(get_shader_class_name(*cls), "simple");
  EXPECT_EQ(cls->classValue, 7);
  ShdSpan<ShaderCode> codes = shdump_slice<ShaderCode>(cls->code);
  ASSERT_EQ(codes.count, 2u);
  ShdSpan<ShaderDynVariant> dyn = shdump_slice<ShaderDynVariant>(codes[0].dynVariants);
  ASSERT_EQ(dyn.count, 2u);
  const ShaderPassState *pass = shdump_ptr<ShaderPassState>(dyn[0].passOfs[0]);
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->stCode, 1);
  // A pass offset with no pass behind it resolves to nullptr rather than failing the load.
  EXPECT_EQ(shdump_ptr<ShaderPassState>(dyn[0].passOfs[1]), nullptr);
  ShdSpan<ShaderChannelDesc> ch = shdump_slice<ShaderChannelDesc>(codes[0].channels);
  ASSERT_EQ(ch.count, 2u);
  EXPECT_EQ(ch[1].t, 0x40000);
  EXPECT_EQ(find_shader_class("Bump") != nullptr, true);
  // Class lookup compares exact bytes: "Bump" is found, "bump" is not.
  EXPECT_EQ(find_shader_class("bump"), nullptr);
  EXPECT_EQ(find_shader_class("zzz"), nullptr);
  EXPECT_TRUE(shader_globals_changed);
}

TEST_F(ShaderDumpTest, Version4GivesTheSameShaderCodeFields)
{
  ASSERT_TRUE(load(sample_desc(), '5'));
  std::vector<ShaderCode> v5;
  // The records are copied out because the next load replaces the dump, which would leave a span
  // into the old one dangling.
  for (const ShaderCode &c : shdump_slice<ShaderCode>(find_shader_class("simple")->code))
    v5.push_back(c);
  ASSERT_TRUE(load(sample_desc(), '4'));
  ShdSpan<ShaderCode> v4 = shdump_slice<ShaderCode>(find_shader_class("simple")->code);
  ASSERT_EQ(v4.count, v5.size());
  for (uint32_t i = 0; i < v4.count; i++)
  {
    EXPECT_EQ(v4[i].localSize, v5[i].localSize);
    EXPECT_EQ(v4[i].lightmapOfs, v5[i].lightmapOfs);
    EXPECT_EQ(v4[i].flags, v5[i].flags);
    EXPECT_EQ(v4[i].value, v5[i].value);
    // The version 4 parse must leave these two fields zero.
    EXPECT_EQ(v4[i].unused64, 0u);
    EXPECT_EQ(v4[i].reserved68, 0u);
  }
  EXPECT_EQ(v4[0].lightmapOfs, 16);
  EXPECT_EQ(v4[1].lightmapOfs, -1);
  EXPECT_EQ(v4[0].value, -3);
}

TEST_F(ShaderDumpTest, WriterIsDeterministic)
{
  EXPECT_EQ(write_shader_dump(sample_desc()), write_shader_dump(sample_desc()));
}

TEST_F(ShaderDumpTest, BrokenDumpsFailTheParse)
{
  using Edit = std::function<void(std::vector<uint8_t> &)>;
  const struct
  {
    const char *what;
    Edit edit;
  } cases[] = {
    {"size field", [](auto &b) { wr(b, 12, rd(b, 12) + 1); }},
    {"magic", [](auto &b) { b[0] = 'X'; }},
    {"second magic", [](auto &b) { b[4] = 'D'; }},
    {"version", [](auto &b) { b[11] = '6'; }},
    {"truncated", [](auto &b) { b.resize(b.size() - 4), wr(b, 12, uint32_t(b.size() - 16)); }},
    {"header only", [](auto &b) { b.resize(100), wr(b, 12, 84); }},
    {"section past the end", [](auto &b) { wr(b, 16 + SHD_VAR_NAMES * 8, uint32_t(b.size() - 4)); }},
    {"huge count", [](auto &b) { wr(b, 20 + SHD_GLOBALS * 8, 0x20000000u); }},
    {"register count one past the operands' reach", [](auto &b) { wr(b, 20 + SHD_REG_COUNT * 8, SHD_MAX_REG_COUNT + 1); }},
    {"register count of 2^29", [](auto &b) { wr(b, 20 + SHD_REG_COUNT * 8, 0x20000000u); }},
    {"register count of 2^28", [](auto &b) { wr(b, 20 + SHD_REG_COUNT * 8, 0x10000000u); }},
    {"class names fewer than classes", [](auto &b) { wr(b, 20 + SHD_CLASS_NAMES * 8, 1); }},
    {"global value past the end", [](auto &b) { wr(b, sec_ofs(b, SHD_GLOBALS), uint32_t(b.size() - 8)); }},
    {"global var id", [](auto &b) { wr(b, sec_ofs(b, SHD_GLOBALS) + 4, 0x0200FFFFu); }},
    {"global type", [](auto &b) { b[sec_ofs(b, SHD_GLOBALS) + 6] = 9; }},
    // Global setters and shader handles write after the parse: their bytes stay apart from
    // checked content and from each other.
    {"global value over a name's terminator", [](auto &b) {
       // Points the first global's value at the aligned word holding the first name's terminator,
       // so a write to it would change the name.
       uint32_t name = rd(b, sec_ofs(b, SHD_VAR_NAMES));
       uint32_t end = name + uint32_t(strlen((const char *)&b[name]));
       wr(b, sec_ofs(b, SHD_GLOBALS), end & ~3u);
     }},
    {"global value over another global's value", [](auto &b) {
       ASSERT_GE(rd(b, 20 + SHD_GLOBALS * 8), 2u);
       // The second global's value takes the first one's offset, so the two values would share
       // bytes.
       wr(b, sec_ofs(b, SHD_GLOBALS) + 8, rd(b, sec_ofs(b, SHD_GLOBALS)));
     }},
    {"global value over a record table", [](auto &b) { wr(b, sec_ofs(b, SHD_GLOBALS), sec_ofs(b, SHD_CLASSES)); }},
    {"handle section over a token stream's first words", [](auto &b) {
       uint32_t ps = sec_ofs(b, SHD_PS), n = rd(b, 20 + SHD_PS_HANDLES * 8);
       ASSERT_GT(rd(b, ps + 4), n); // the end token stays clear of the handles
       // The PS handle section is moved to start at the first PS token stream.
       wr(b, 16 + SHD_PS_HANDLES * 8, rd(b, ps));
     }},
    {"handle sections over each other", [](auto &b) { wr(b, 16 + SHD_PS_HANDLES * 8, sec_ofs(b, SHD_VS_HANDLES)); }},
    {"map to a missing global", [](auto &b) { wr(b, sec_ofs(b, SHD_VAR_MAP), 0x00400000u); }},
    {"name past the end", [](auto &b) { wr(b, sec_ofs(b, SHD_VAR_NAMES), uint32_t(b.size())); }},
    {"code slice past the end", [](auto &b) { wr(b, sec_ofs(b, SHD_CODE) + 4, 0x10000u); }},
    {"vertex shader without end token", [](auto &b) { wr(b, rd(b, sec_ofs(b, SHD_VS)) + 4, 0); }},
    {"interval bounds past the end", [](auto &b) { wr(b, sec_ofs(b, SHD_INTERVALS), uint32_t(b.size() - 4)); }},
    {"block code index", [](auto &b) { b[sec_ofs(b, SHD_BLOCKS) + 8] = 7; }},
    {"class name id", [](auto &b) { b[sec_ofs(b, SHD_CLASSES) + 72 + 52] = 5; }},
    {"dynamic variants outside the pool", [](auto &b) { wr(b, first_code_rec(b) + 28, 3); }},
    {"dynamic variants off a record boundary", [](auto &b) { wr(b, first_code_rec(b) + 24, rd(b, first_code_rec(b) + 24) + 4); }},
    {"material variable index", [](auto &b) { wr(b, rd(b, first_code_rec(b) + 32), 0x00100005u); }},
    {"misaligned code records", [](auto &b) { wr(b, sec_ofs(b, SHD_CLASSES) + 72, first_code_rec(b) + 2); }},
    {"key interval index", [](auto &b) { wr(b, rd(b, first_code_rec(b) + 8), 0x00010003u); }},
    {"pass vertex shader index", [](auto &b) {
       uint32_t pool = rd(b, sec_ofs(b, SHD_CLASSES) + 72 + 56);
       // The pool's first word locates a pass; its first byte becomes 2, past the sample's vertex
       // shaders, as get_vertex_shader_handle(2) returning -1 below shows.
       b[rd(b, pool)] = 2;
     }},
    {"pass offset past the end", [](auto &b) { wr(b, rd(b, sec_ofs(b, SHD_CLASSES) + 72 + 56), uint32_t(b.size() - 4)); }},
    {"override global index", [](auto &b) {
       uint32_t pool = rd(b, sec_ofs(b, SHD_CLASSES) + 72 + 56);
       wr(b, rd(b, pool + 24), 99);
     }},
    {"blocks missing", [](auto &b) { wr(b, 16 + SHD_BLOCKS * 8, 0); }},
  };
  // Each case edits its own copy of this dump and must fail with shader_dump.data left null, so a
  // failed parse keeps no partial state.
  std::vector<uint8_t> good = write_shader_dump(sample_desc());
  ASSERT_TRUE(parse_shader_dump(good.data(), int(good.size()), false));
  {
    // the largest register count operands can use still loads
    std::vector<uint8_t> b = good;
    // SHD_MAX_REG_COUNT itself must still load, which pins the limit exactly between this and the
    // one-past case.
    wr(b, 20 + SHD_REG_COUNT * 8, SHD_MAX_REG_COUNT);
    EXPECT_TRUE(parse_shader_dump(b.data(), int(b.size()), false));
  }
  for (auto &c : cases)
  {
    std::vector<uint8_t> b = good;
    c.edit(b);
    EXPECT_FALSE(parse_shader_dump(b.data(), int(b.size()), false)) << c.what;
    EXPECT_EQ(shader_dump.data, nullptr) << c.what;
  }
}

TEST_F(ShaderDumpTest, FixupListsAreChecked)
{
  std::vector<uint8_t> b = write_shader_dump(sample_desc());
  // One list at the end holding one position: the first global's value offset.
  uint32_t list = uint32_t(b.size());
  b.resize(list + 12);
  wr(b, list, sec_ofs(b, SHD_GLOBALS));
  wr(b, list + 4, list);
  wr(b, list + 8, 1);
  wr(b, 16 + SHD_FIXUPS * 8, list + 4);
  wr(b, 20 + SHD_FIXUPS * 8, 1);
  wr(b, 12, uint32_t(b.size() - 16));
  EXPECT_TRUE(parse_shader_dump(b.data(), int(b.size()), false));
  // A position two bytes before the end cannot hold a 4-byte word, so the parse must fail.
  wr(b, list, uint32_t(b.size() - 2));
  EXPECT_FALSE(parse_shader_dump(b.data(), int(b.size()), false));
  wr(b, list, sec_ofs(b, SHD_GLOBALS));
  // A count of 4 would read positions past the list's one word.
  wr(b, list + 8, 4);
  EXPECT_FALSE(parse_shader_dump(b.data(), int(b.size()), false));
}

TEST(ShaderLookups, SortedNameTable)
{
  const char *names[] = {"Abc", "abc", "b", "b\xE9", "zz"};
  const struct
  {
    const char *name;
    int index;
  } cases[] = {{"Abc", 0}, {"abc", 1}, {"b", 2}, {"b\xE9", 3}, {"zz", 4}, {"ABC", -1}, {"a", -1}, {"zzz", -1},
    {"", -1}, {"ba", -1}};
  for (auto &c : cases)
    EXPECT_EQ(find_name_in_sorted_table(names, 5, c.name), c.index) << c.name;
  EXPECT_EQ(find_name_in_sorted_table(names, 0, "Abc"), -1);
}

TEST(ShaderLookups, SortedIdMap)
{
  // Each word holds the id in its low 16 bits and the mapped value in its high 16 bits; ids are in
  // ascending order.
  const uint32_t map[] = {3 | 10u << 16, 5 | 11u << 16, 9 | 12u << 16, 40 | 13u << 16};
  const int cases[][2] = {{3, 10}, {5, 11}, {9, 12}, {40, 13}, {2, -1}, {4, -1}, {41, -1}, {-1, -1}};
  for (auto &c : cases)
    EXPECT_EQ(find_in_sorted_id_map(map, 4, c[0]), c[1]) << c[0];
  EXPECT_EQ(find_in_sorted_id_map(map, 0, 3), -1);
}

TEST(ShaderLookups, VariantMaps)
{
  const uint16_t direct[] = {7, 8, 9};
  // The first half holds keys and the second half their values: keys 10, 20 and 30 map to 1, 2 and
  // 3.
  const uint16_t keyed[] = {10, 20, 30, 1, 2, 3};
  const uint16_t one[] = {10, 1};
  const struct
  {
    int mode;
    const uint16_t *map;
    uint32_t count;
    int key;
    int result;
  } cases[] = {
    {0, nullptr, 0, 17, 17},
    {1, direct, 3, 1, 8},
    {1, direct, 3, 3, 0xFFFF},
    {2, keyed, 6, 20, 2},
    {2, keyed, 6, 25, 0xFFFF},
    {2, keyed, 6, 5, 0xFFFF},
    {3, keyed, 6, 5, 0xFFFF},
    {3, keyed, 6, 10, 1},
    {3, keyed, 6, 25, 2},
    {3, keyed, 6, 30, 0xFFFF},
    {3, one, 2, 10, 0xFFFF},
    {7, keyed, 6, 19, 1},
  };
  for (auto &c : cases)
    EXPECT_EQ(map_shader_variant(c.mode, c.map, c.count, c.key), c.result) << c.mode << " " << c.key;
}

TEST_F(ShaderDumpTest, ShaderHandlesAreCreatedOnce)
{
  ASSERT_TRUE(load(sample_desc()));
  // Out-of-range indices return -1 without asking the driver to create anything, as the zero count
  // shows.
  EXPECT_EQ(get_vertex_shader_handle(-1), -1);
  EXPECT_EQ(get_vertex_shader_handle(2), -1);
  EXPECT_EQ(get_pixel_shader_handle(1), -1);
  EXPECT_EQ(CountingShaderDriver::vsCreated + CountingShaderDriver::psCreated, 0);
  int vs = get_vertex_shader_handle(1);
  EXPECT_EQ(get_vertex_shader_handle(1), vs);
  EXPECT_EQ(CountingShaderDriver::vsCreated, 1);
  int ps = get_pixel_shader_handle(0);
  EXPECT_EQ(get_pixel_shader_handle(0), ps);
  EXPECT_EQ(CountingShaderDriver::psCreated, 1);
  release_dump_shaders();
  EXPECT_EQ(CountingShaderDriver::vsDeleted, 1);
  EXPECT_EQ(CountingShaderDriver::psDeleted, 1);
  // Release drops the cached handles, so the next request creates a new shader, which the counting
  // driver numbers one higher.
  EXPECT_EQ(get_vertex_shader_handle(1), vs + 1); // created again after the release
}

TEST_F(ShaderDumpTest, ShaderCreationFailureIsFatal)
{
  ASSERT_TRUE(load(sample_desc()));
  CountingShaderDriver::failCreate = true;
  // Each death test runs in its own child process, so the failing create applies to both shader
  // kinds in turn.
  EXPECT_EXIT(get_vertex_shader_handle(0), ::testing::ExitedWithCode(1),
    fatal_report_starts("Cant create VS #0\nDriver3d error:\ntest driver error"));
  EXPECT_EXIT(get_pixel_shader_handle(0), ::testing::ExitedWithCode(1),
    fatal_report_starts("Cant create PS #0\nDriver3d error:\ntest driver error"));
}

// The parse clears the handle sections; one laid over the last name must not leave that name
// running to the end of the copy.
TEST_F(ShaderDumpTest, HandleSectionOverANameFailsTheParse)
{
  std::vector<uint8_t> b = write_shader_dump(sample_desc());
  ASSERT_TRUE(parse_shader_dump(b.data(), int(b.size()), false));
  uint32_t vs_count = rd(b, 16 + SHD_VS * 8 + 4);
  // At least one handle is used, so the section is never empty when the dump has no vertex
  // shaders.
  uint32_t n = vs_count ? vs_count : 1;
  uint32_t end = uint32_t(b.size());
  ASSERT_EQ(end % 4, 0u);
  // Adds n*4 - 1 bytes of 'z' plus a terminator at the aligned old end: one string exactly n
  // handle words long.
  b.insert(b.end(), n * 4 - 1, 'z');
  b.push_back(0);
  wr(b, 12, uint32_t(b.size()) - 16);
  uint32_t names = sec_ofs(b, SHD_VAR_NAMES), name_count = rd(b, 16 + SHD_VAR_NAMES * 8 + 4);
  ASSERT_GT(name_count, 0u);
  wr(b, names + (name_count - 1) * 4, end);
  ASSERT_TRUE(parse_shader_dump(b.data(), int(b.size()), false)); // the name alone is fine
  // The VS handle section of n words now covers that string, terminator included.
  wr(b, 16 + SHD_VS_HANDLES * 8, end);
  wr(b, 16 + SHD_VS_HANDLES * 8 + 4, n);
  EXPECT_FALSE(parse_shader_dump(b.data(), int(b.size()), false));
}

// Global setters and shader handles write into the dump after the parse; an offset they turned
// odd resolves to nothing.
TEST_F(ShaderDumpTest, MisalignedOffsetsResolveToNothing)
{
  ASSERT_TRUE(load(sample_desc()));
  uint32_t ofs = shader_dump.dir[SHD_CLASSES].ofs;
  EXPECT_NE(shdump_ptr<ShaderPassState>(ofs), nullptr);
  // One byte past an aligned record offset must resolve to nothing.
  EXPECT_EQ(shdump_ptr<ShaderPassState>(ofs + 1), nullptr);
  EXPECT_EQ(shdump_slice<ShaderCode>(ShdSlice{ofs, 1}).count, 1u);
  EXPECT_EQ(shdump_slice<ShaderCode>(ShdSlice{ofs + 2, 1}).count, 0u);
  // String offsets have no alignment rule, so an odd offset still resolves.
  EXPECT_NE(shdump_str(ofs + 1), nullptr);
}
