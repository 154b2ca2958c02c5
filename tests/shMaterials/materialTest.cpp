/*
 * Exercises material creation and the material accessors against material_desc. It covers script
 * parsing into flags and variables, class lookup, flag masking, pass counts, texture slots and
 * replacements, static variant choice, channel reporting, the material registry, info text, and
 * the binary property records that load_material_properties reads. MaterialRef holds one reference
 * for a scope, so the fixture's TearDown, which expects an empty registry, passes once a test's
 * references are gone. Fatal paths run under EXPECT_EXIT and are matched on the start of their
 * report.
 */
#include "shMatTestUtil.h"
#include <matPropsWriter.h>
#include <util/ost_string.h>

namespace
{
using ShaderMaterials = ShaderMaterialTest;

// Takes one reference when built and drops it when destroyed. A null material is held without any
// reference calls.
struct MaterialRef
{
  ShaderMaterial *m;
  explicit MaterialRef(ShaderMaterial *p) : m(p)
  {
    if (m)
      m->addRef();
  }
  ~MaterialRef()
  {
    if (m)
      m->delRef();
  }
  ShaderMaterial *operator->() const { return m; }
};

TEST_F(ShaderMaterials, ScriptSetsLightingAndTwoSidedness)
{
  load();
  // Lighting names match without regard to case: lightmap gives flag 1, vltmap gives 2, and
  // unknown names give 0. A nonzero real_two_sided adds 8, and the 0x20 desc flag becomes flag 4.
  // getProps().l is always the low two bits.
  struct Case
  {
    const char *script;
    int descFlags;
    int flags;
  } cases[] = {
    {"lighting=LightMap", 0, 1},
    {"lighting=VLTMAP", 0, 2},
    {"lighting=lightmap2", 0, 0},
    {"", 0, 0},
    {"real_two_sided=yes", 0, 8},
    {"real_two_sided=0", 0, 0},
    {"real_two_sided=3\r\nlighting=lightmap", 0x20, 1 | 4 | 8},
    {"", 0x20, 4},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.script);
    ShaderMaterialDesc desc;
    ShaderMaterialDesc::setString(desc.className, "mat");
    ShaderMaterialDesc::setString(desc.script, c.script);
    desc.flags = c.descFlags;
    MaterialRef m(new_shader_material(&desc));
    ASSERT_NE(m.m, nullptr);
    EXPECT_EQ(m->getFlags(), c.flags);
    EXPECT_EQ(m->getProps().l, c.flags & 3);
    EXPECT_EQ(m->getLightmapIndex(), -1);
  }
}

TEST_F(ShaderMaterials, ScriptValuesDefaultsAndUnscriptedVariables)
{
  load();
  // Integers accept hex, so 0x10 reads as 16. hidden stays 0 even though the script sets it to 3.
  MaterialRef m(new_shader_material_by_name("mat", "layers=0x10\r\ngloss=2.5\r\ntint=0.5,0.25,1,0\r\nhidden=3"));
  ASSERT_NE(m.m, nullptr);
  int i = 0;
  float r = 0;
  Color4 c;
  EXPECT_TRUE(m->getIntVariable(var("layers"), i));
  EXPECT_EQ(i, 16);
  EXPECT_TRUE(m->getRealVariable(var("gloss"), r));
  EXPECT_EQ(r, 2.5f);
  EXPECT_TRUE(m->getColor4Variable(var("tint"), c));
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.b, 1.f);
  EXPECT_EQ(c.a, 0.f);
  EXPECT_TRUE(m->getRealVariable(var("hidden"), r));
  EXPECT_EQ(r, 0.f) << "not scripted: stays 0";

  // A null script leaves the class defaults: gloss 0.5, tint all ones and one pass.
  MaterialRef d(new_shader_material_by_name("mat", nullptr));
  EXPECT_TRUE(d->getRealVariable(var("gloss"), r));
  EXPECT_EQ(r, 0.5f);
  EXPECT_TRUE(d->getColor4Variable(var("tint"), c));
  EXPECT_EQ(c.g, 1.f);
  EXPECT_EQ(d->getPassCount(), 1);
}

TEST_F(ShaderMaterials, UnknownClassesGiveNoMaterial)
{
  load();
  // A null desc, an empty name, a name in the wrong case and an unknown name all give null.
  EXPECT_EQ(new_shader_material(nullptr), nullptr);
  ShaderMaterialDesc desc;
  EXPECT_EQ(new_shader_material(&desc), nullptr);
  ShaderMaterialDesc::setString(desc.className, "MAT");
  EXPECT_EQ(new_shader_material(&desc), nullptr);
  EXPECT_EQ(new_shader_material_by_name("nothing", ""), nullptr);
}

TEST_F(ShaderMaterials, SetFlagsKeepsTheLightingBits)
{
  load();
  MaterialRef m(new_shader_material_by_name("mat", "lighting=lightmap"));
  // The mask covers every bit, but the lighting bits keep their value 1, so 0xFF becomes 0xFD.
  // Clearing everything leaves 1, and a mask of 2 touches only a lighting bit, so nothing changes.
  m->setFlags(0xFF, 0xFF);
  EXPECT_EQ(m->getFlags(), 0xFD);
  m->setFlags(0, 0xFFFF);
  EXPECT_EQ(m->getFlags(), 1);
  m->setFlags(6, 2);
  EXPECT_EQ(m->getFlags(), 1);
}

TEST_F(ShaderMaterials, PassCountFollowsTheVariable)
{
  load();
  MaterialRef m(new_shader_material_by_name("mat", "num_material_passes=3"));
  EXPECT_EQ(m->getPassCount(), 3);
  EXPECT_TRUE(m->setIntVariable(var("num_material_passes"), 2));
  EXPECT_EQ(m->getPassCount(), 2);
  MaterialRef p(new_shader_material_by_name("plain", ""));
  // A class without num_material_passes reports one pass.
  EXPECT_EQ(p->getPassCount(), 1);
}

TEST_F(ShaderMaterials, TextureSlotsAboveSevenAreOutside)
{
  load();
  MaterialRef m(new_shader_material_by_name("mat", ""));
  // Slots run from 0 to 7, so a write to slot 8 is ignored and reads back -1.
  m->setTexture(8, 5);
  EXPECT_EQ(m->getTexture(8), -1);
  m->setTexture(7, 5);
  EXPECT_EQ(m->getTexture(7), 5);
  EXPECT_EQ(m->getTextureSlotCount(), 8);
}

TEST_F(ShaderMaterials, VariableSettersCheckTheType)
{
  load();
  MaterialRef m(new_shader_material_by_name("mat", ""));
  EXPECT_FALSE(m->setIntVariable(var("gloss"), 1));
  // Each setter fails on a wrong type, an id of -1 or a global variable, and succeeds on a class
  // variable of its own type.
  EXPECT_FALSE(m->setRealVariable(-1, 1));
  EXPECT_FALSE(m->setRealVariable(var("fog_density"), 1)) << "a global, not a class variable";
  EXPECT_TRUE(m->setRealVariable(var("gloss"), 1.5f));
  EXPECT_TRUE(m->setColor4Variable(var("tint"), Color4(1, 2, 3, 4)));
  EXPECT_TRUE(m->setTextureVariable(var("detail_tex"), 9));
  TextureId t = -1;
  EXPECT_TRUE(m->getTextureVariable(var("detail_tex"), t));
  EXPECT_EQ(t, 9);
  EXPECT_TRUE(m->hasVariable(var("hidden")));
  EXPECT_FALSE(m->hasVariable(var("fog_density")));
  EXPECT_EQ(m->getClassValue(), 12);
  EXPECT_STREQ(m->getShaderClassName(), "mat");
}

TEST_F(ShaderMaterials, TextureAssignmentsTakeTheSlots)
{
  load();
  ShaderMaterialDesc desc;
  ShaderMaterialDesc::setString(desc.className, "mat");
  // The class assigns diffuse_tex to slot 1 and detail_tex to slot 2. Replacing 6 with 8 therefore
  // updates both the variable and slot 2, while an unused id gives false.
  desc.textures[1] = 4;
  desc.textures[2] = 6;
  MaterialRef m(new_shader_material(&desc));
  TextureId t = -1;
  EXPECT_TRUE(m->getTextureVariable(var("diffuse_tex"), t));
  EXPECT_EQ(t, 4);
  EXPECT_TRUE(m->getTextureVariable(var("detail_tex"), t));
  EXPECT_EQ(t, 6);
  EXPECT_TRUE(m->replaceTexture(6, 8));
  EXPECT_TRUE(m->getTextureVariable(var("detail_tex"), t));
  EXPECT_EQ(t, 8);
  EXPECT_EQ(m->getTexture(2), 8);
  EXPECT_FALSE(m->replaceTexture(30, 31));
}

TEST_F(ShaderMaterials, StaticKeyWithoutVariantGivesNoElement)
{
  load();
  // vltmap gives lighting 2, and the static map has no variant for it. The material has no element
  // and no channels to enumerate.
  MaterialRef m(new_shader_material_by_name("mat", "lighting=vltmap"));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->makeElement(), nullptr);
  struct : IShaderChannelCollector
  {
    void addChannel(int, int, int, int, int, int) override {}
  } none;
  int flags = -1;
  EXPECT_FALSE(m->enumChannels(none, flags));
}

TEST_F(ShaderMaterials, StaticVariantOutsideTheClassIsFatal)
{
  ShdDesc d = material_desc();
  // Lightmap lighting maps to code 7, but the class has only two codes.
  d.classes[0].staticMap = {0, 7, 0xFFFE};
  load(d);
  EXPECT_EXIT(
    {
      ShaderMaterial *m = new_shader_material_by_name("mat", "lighting=lightmap");
      m->makeElement();
    },
    ::testing::ExitedWithCode(1), fatal_report_starts("static variant mat:1 not found (ret=0x7)"));
}

TEST_F(ShaderMaterials, ElementsAreMadeOncePerVariant)
{
  load();
  MaterialRef m(new_shader_material_by_name("mat", ""));
  ShaderElement *e = m->makeElement();
  ASSERT_NE(e, nullptr);
  // A second call returns the cached element without adding a reference. The lightmap material
  // selects the second code, whose flags make it transparent.
  EXPECT_EQ(m->makeElement(), e);
  EXPECT_EQ(e->getRefCount(), 1);
  m->setLightmapIndex(3);
  m->setFlags(0, 0);
  MaterialRef lm(new_shader_material_by_name("mat", "lighting=lightmap"));
  ShaderElement *e1 = lm->makeElement();
  ASSERT_NE(e1, nullptr);
  EXPECT_NE(e1, e);
  EXPECT_TRUE(e1->isTransparent());
}

TEST_F(ShaderMaterials, ChannelsReportTheLightmapUsage)
{
  load();
  MaterialRef m(new_shader_material_by_name("mat", ""));
  // This moves the lightmap channel from (4, 0) to (5, 2). checkChannels compares each (type, vbu,
  // vbui) triple and the count, so a different vbui or a shorter list fails.
  m->setLightmapChannel(5, 2);
  struct : IShaderChannelCollector
  {
    std::vector<std::vector<int>> got;
    void addChannel(int u, int ui, int t, int vbu, int vbui, int mod) override { got.push_back({u, ui, t, vbu, vbui, mod}); }
  } col;
  int flags = -1;
  ASSERT_TRUE(m->enumChannels(col, flags));
  EXPECT_EQ(flags, 0);
  ASSERT_EQ(col.got.size(), 2u);
  EXPECT_EQ(col.got[0], (std::vector<int>{0, 0, 0x20000, 0, 0, 0}));
  EXPECT_EQ(col.got[1], (std::vector<int>{5, 2, 0x10000, 3, 1, 0}));
  const int match[2][3] = {{0x20000, 0, 0}, {0x10000, 3, 1}}, other[2][3] = {{0x20000, 0, 0}, {0x10000, 3, 0}};
  EXPECT_TRUE(m->checkChannels(match, 2));
  EXPECT_FALSE(m->checkChannels(other, 2));
  EXPECT_FALSE(m->checkChannels(match, 1));
}

TEST_F(ShaderMaterials, RegistryReusesTheLastFreedSlot)
{
  load();
  ShaderMaterial *a = new_shader_material_by_name("mat", "");
  ShaderMaterial *b = new_shader_material_by_name("plain", "");
  ShaderMaterial *c = new_shader_material_by_name("plain", "");
  a->addRef(), b->addRef(), c->addRef();
  EXPECT_EQ(get_registered_material_count(), 3);
  EXPECT_EQ(shader_links.registeredMaterialCount(), 3);
  // Freeing a and then c puts c's slot on top, so d takes c's slot and the clone e takes a's.
  int sa = a->getRegistrySlot(), sc = c->getRegistrySlot();
  a->delRef();
  c->delRef();
  ShaderMaterial *d = new_shader_material_by_name("plain", "");
  d->addRef();
  EXPECT_EQ(d->getRegistrySlot(), sc);
  ShaderMaterial *e = b->clone();
  e->addRef();
  EXPECT_EQ(e->getRegistrySlot(), sa);
  EXPECT_FALSE(is_material_registry_empty());
  b->delRef(), d->delRef(), e->delRef();
  EXPECT_TRUE(is_material_registry_empty());
}

TEST_F(ShaderMaterials, InfoTextPrintsNamelessSlotsEmpty)
{
  load();
  ShaderMaterialDesc desc;
  ShaderMaterialDesc::setString(desc.className, "plain");
  desc.textures[0] = 12345;
  desc.diffuse = Color4(1, 0.5f, 0, 1);
  desc.power = 8;
  MaterialRef m(new_shader_material(&desc));
  String s;
  m->getInfoText(s);
  // Texture 12345 has no name and prints as empty quotes. Variables appear in the order the class
  // lists them.
  EXPECT_STREQ(s.str(), "'plain' 12345='' -1='' -1='' lm=255 f=0 l=0 lmcu=3 lmcui=0 "
                        "[(1 0.5 0 1) (0 0 0 0) (0 0 0 0) (0 0 0 0) pow=8]");

  MaterialRef v(new_shader_material_by_name("mat", "gloss=0.25\r\nlayers=3"));
  String t;
  v->getInfoText(t);
  EXPECT_THAT(std::string(t.str()), ::testing::HasSubstr("diffuse_tex=(-1) gloss=(0.2500) layers=(3) "
                                                         "tint=(1.0000 1.0000 1.0000 1.0000) "));
}

// Binary records: what the mesh loader hands over, with its data block and texture table.
struct BinaryMaterial
{
  BinWriter w;
  // Byte offset of the record within data, which is nonzero because of the 8 leading zero bytes.
  int rec = 0;
  std::vector<uint8_t> data;
  ShaderMaterialPropertiesRecord &record() { return *(ShaderMaterialPropertiesRecord *)(data.data() + rec); }
  void build(const MatPropsSpec &spec)
  {
    // The leading zeros keep every record offset in the tests away from 0.
    w.zeros(8);
    rec = write_material_properties(w, spec);
    data = w.buf;
  }
};

TEST_F(ShaderMaterials, BinaryRecordsMapTexturesAndApplyAssignments)
{
  load();
  MatPropsSpec spec;
  spec.className = "mat";
  spec.textureIndex[0] = 0;
  spec.textureIndex[1] = 2;
  // Index 3 lies outside the three-entry table, so slot 2 loads as -1. Index 2 maps to table[2],
  // 42.
  spec.textureIndex[2] = 3; // outside the table
  // Value 4 is num_material_passes, which gives the pass count of 4. Value 0 is diffuse_tex, which
  // takes slot 1's texture through the class assignment.
  spec.values = {{}, mat_value_real(3.0f), mat_value_int(5), mat_value_color4(1, 0, 0, 1), mat_value_int(4), {}, {}};
  spec.lm = 7;
  spec.l = 1;
  spec.f = 1 | 4;
  BinaryMaterial b;
  b.build(spec);
  const TextureId table[3] = {40, 41, 42};
  ShaderMaterialProperties p;
  ASSERT_TRUE(load_material_properties(p, b.record(), b.data.data(), b.data.size(), table, 3));
  EXPECT_EQ(p.textureId[0], 40);
  EXPECT_EQ(p.textureId[1], 42);
  EXPECT_EQ(p.textureId[2], -1);
  EXPECT_EQ(p.values[0].texId, 42) << "assignment: diffuse_tex takes slot 1";
  MaterialRef m(new_shader_material_from_props(p));
  float r = 0;
  EXPECT_TRUE(m->getRealVariable(var("gloss"), r));
  EXPECT_EQ(r, 3.0f);
  EXPECT_EQ(m->getPassCount(), 4);
  EXPECT_EQ(m->getFlags(), 5);
  EXPECT_EQ(m->getLightmapIndex(), 7);
  ShaderMaterialProperties out;
  m->getProperties(out);
  EXPECT_STREQ(out.className, "mat");
  // Read back, passCount is 0 and all 7 class values are listed.
  EXPECT_EQ(out.passCount, 0);
  EXPECT_EQ(out.valueCount, 7);
}

TEST_F(ShaderMaterials, BinaryRecordsOutsideTheDataAreRefused)
{
  load();
  MatPropsSpec spec;
  spec.className = "plain";
  spec.values = {mat_value_int(1)};
  struct Case
  {
    const char *what;
    void (*damage)(ShaderMaterialPropertiesRecord &r, size_t size);
  } cases[] = {
    {"name beyond the data", [](ShaderMaterialPropertiesRecord &r, size_t size) { r.classNameOfs = uint32_t(size); }},
    {"name without terminator", [](ShaderMaterialPropertiesRecord &r, size_t size) { r.classNameOfs = uint32_t(size - 1); }},
    {"values beyond the data", [](ShaderMaterialPropertiesRecord &r, size_t size) { r.valuesOfs = uint32_t(size - 8); }},
    {"value count too large", [](ShaderMaterialPropertiesRecord &r, size_t) { r.valueCount = 0x10000000; }},
    {"negative value count", [](ShaderMaterialPropertiesRecord &r, size_t) { r.valueCount = -1; }},
    {"misaligned values", [](ShaderMaterialPropertiesRecord &r, size_t) { r.valuesOfs += 2; }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    BinaryMaterial b;
    b.build(spec);
    // The name's last padding byte is overwritten so that a name starting at size - 1 has no
    // terminator.
    b.data.back() = 'x'; // the name's padding: no terminator at the very end
    c.damage(b.record(), b.data.size());
    ShaderMaterialProperties p;
    EXPECT_FALSE(load_material_properties(p, b.record(), b.data.data(), b.data.size(), nullptr, 0));
  }
}

TEST_F(ShaderMaterials, BinaryRecordOfAnUnknownClassIsFatal)
{
  load();
  MatPropsSpec spec;
  spec.className = "granite";
  BinaryMaterial b;
  b.build(spec);
  ShaderMaterialProperties p;
  // Unlike new_shader_material, which returns null for an unknown class, a binary record naming
  // one is fatal.
  EXPECT_EXIT(load_material_properties(p, b.record(), b.data.data(), b.data.size(), nullptr, 0),
    ::testing::ExitedWithCode(1), fatal_report_starts("shader <granite> not found!"));
}

TEST_F(ShaderMaterials, StateBlockUsageCannotChangeOnceMaterialsExist)
{
  load();
  MaterialRef m(new_shader_material_by_name("plain", ""));
  EXPECT_EXIT(set_shader_use_stateblocks(true), ::testing::ExitedWithCode(1),
    fatal_report_starts("It is too late to change stateblock usage - materials are created"));
}
} // namespace
