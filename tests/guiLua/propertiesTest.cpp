/*
 * Tests how the Lua binding exposes an object's property descriptors: typed reads and writes
 * through field access, the errors for bad writes, indexing into array sub-descriptors, the
 * numeric descriptor functions, and loading properties from a DataBlock. Most tests run Lua
 * through the GuiBindTest helpers run, str, num and truth, and compare the string or number they
 * return. Objects made in Lua are deleted at the end of each test. The index cases rely on
 * bt::Node's descriptor order: name is 1, hidden 2, width 3, and there are 11 descriptors in all.
 */
#include "bindTestClasses.h"
#include <ioSys/ost_dataBlock.h>

TEST_F(GuiBindTest, PropertyValuesConvertByType)
{
  bt::Node node;
  node.nameId = gui_name_map().addNameId("panel");
  node.alpha = 0.1f;
  node.pos = Point3(1.5f, 2, 3);
  node.color = Z3DCOLOR(1, 2, 3, 4);
  setGlobal("n", &node);
  EXPECT_EQ(str("n.name"), "panel");
  EXPECT_EQ(str("type(n.hidden)"), "boolean");
  EXPECT_TRUE(truth("n.alpha == 0.1")); // an engine float arrives as its shortest decimal
  EXPECT_EQ(num("n.pos.x"), 1.5);
  // A color reads back as its four components separated by spaces.
  EXPECT_EQ(str("n.color"), "Color(1 2 3 4)");
  // fixed is read-only and always gives its constant; empty has no value and reads as nil.
  EXPECT_EQ(num("n.fixed"), 7);
  EXPECT_EQ(str("n.empty"), "nil");

  // The writes run in order on the same node, so each case sees what the earlier ones left, and
  // want is the check expression's tostring. Integer writes truncate toward zero (7.9 gives 7,
  // -7.9 gives -7). Numeric strings are parsed, unparseable values and nil reset the field, and 0
  // is true in Lua. A number written to the name is formatted to five significant digits (1234567
  // gives 1.2346e+06). Color fills a missing alpha with 255, and show is the inverse of hidden.
  struct
  {
    const char *code;
    const char *check;
    const char *want;
  } writes[] = {
    {"n.width = 7.9", "n.width", "7"},
    {"n.width = -7.9", "n.width", "-7"},
    {"n.width = '12.7'", "n.width", "12"},
    {"n.width = 'abc'", "n.width", "0"},
    {"n.width = 5 n.width = nil", "n.width", "0"},
    {"n.hidden = 0", "n.hidden", "true"},
    {"n.hidden = true n.hidden = nil", "n.hidden", "false"},
    {"n.alpha = 0.7", "n.alpha == 0.7", "true"},
    {"n.alpha = '0.25'", "n.alpha", "0.25"},
    {"n.alpha = {}", "n.alpha", "0"},
    {"n.pos = Vector3(4, 5, 6)", "n.pos.z", "6"},
    {"n.color = Color(9, 8, 7)", "n.color", "Color(9 8 7 255)"},
    {"n.name = 'renamed'", "n.name", "renamed"},
    {"n.name = 1234567", "n.name", "1.2346e+06"},
    {"n.name = nil", "n.name", ""},
    {"n.show = false", "n.hidden", "true"},
  };
  for (auto &w : writes)
  {
    run(w.code);
    EXPECT_EQ(str(w.check), w.want) << w.code;
  }
}

TEST_F(GuiBindTest, PropertyWriteErrors)
{
  // n is made in Lua here rather than set from a native object, and each row expects the exact
  // error text.
  run("n = GuiNode('n')");
  expectLuaErrors({
    {"n.fixed = 1", "cannot assign read-only property 'fixed'"},
    {"n.child = 1", "cannot assign read-only property 'child'"},
    {"n.empty = 1", "cannot assign read-only property 'empty'"},
    {"n.pos = 5", "Vector3 expected, got number"},
    {"n.color = Vector3()", "Color expected, got userdata"},
    {"n.child.count = 3", "cannot assign to this field!"},
  });
  run("n:delete()");
}

TEST_F(GuiBindTest, ArrayElementsByIndex)
{
  // The child array holds a plain node and a button, so the tests can check that each element
  // keeps its own class.
  run("n = GuiNode('n') a = GuiNode('a') b = GuiButton('b') n:addChild(a) n:addChild(b) c = n.child");
  EXPECT_EQ(num("c.count"), 2);
  EXPECT_TRUE(truth("c[1] == a"));
  EXPECT_TRUE(truth("c[1.9] == a")); // truncated toward zero
  EXPECT_TRUE(truth("c['2'] == b"));
  // c[2] comes back with GuiButton's class table as its metatable, not GuiNode's.
  EXPECT_TRUE(truth("getmetatable(c[2]) == GuiButton"));
  EXPECT_TRUE(truth("n:subpropIsArray(7)"));
  EXPECT_FALSE(truth("n:isArray()"));
  // Keys become an integer index: numbers are truncated and numeric strings are parsed. Any other
  // key, including method names such as isArray, becomes index 0, so the key fails the bounds
  // check instead of finding a method. 123456 is printed with limited digits, which gives 123460.
  expectLuaErrors({
    {"local x = c[3]", "array index '3' out of bounds [1..2]!"},
    {"local x = c[0]", "array index '0' out of bounds [1..2]!"},
    {"local x = c[-1]", "array index '-1' out of bounds [1..2]!"},
    {"local x = c[123456]", "array index '123460' out of bounds [1..2]!"},
    {"local x = c.isArray", "array index '0' out of bounds [1..2]!"}, // any other key is index 0
    {"local x = c:getPropCount()", "array index '0' out of bounds [1..2]!"},
    {"local x = a.child[1]", "array index '1' out of bounds <empty array>!"},
    {"c[1] = 5", "cannot assign read-only property '1'"},
  });
  // An element read that failed does not disturb the empty child array.
  EXPECT_EQ(num("a.child.count"), 0);
  run("n:delete()");
}

TEST_F(GuiBindTest, DescriptorFunctionsRoundTheirIndex)
{
  run("n = GuiNode('n') n:addChild(GuiNode('k'))");
  // Out-of-range indices give nil names, type 0 and false. 0.5 rounds to 0, 12 is past the 11
  // descriptors, and 1e300 and NaN have no integer value. The last case calls getPropCount with a
  // table instead of an object and gets 0.
  struct
  {
    const char *expr, *want;
  } cases[] = {
    {"n:getPropName(1)", "name"},
    {"n:getPropName(1.5)", "hidden"}, // nearest integer, halves to even: 2
    {"n:getPropName(2.5)", "hidden"},
    {"n:getPropName(2.5000001)", "width"},
    {"n:getPropName('3')", "width"},
    {"n:getPropName(0.5)", "nil"},
    {"n:getPropName(0)", "nil"},
    {"n:getPropName(12)", "nil"},
    {"n:getPropName(1e300)", "nil"},
    {"n:getPropName(0/0)", "nil"},
    {"n:getPropType(1)", "6"},
    {"n:getPropType(7)", "7"},
    {"n:getPropType(11)", "0"},
    {"n:getPropType(99)", "0"},
    {"n:subpropIsArray(7)", "true"},
    {"n:subpropIsArray(9)", "false"},
    {"n:subpropIsArray(1)", "false"},
    {"n:subpropIsArray(-4)", "false"},
    {"n:getPropCount()", "11"},
    {"PropertiesAccess and n.getPropCount({})", "0"},
  };
  for (auto &c : cases)
    EXPECT_EQ(str(c.expr), c.want) << c.expr;
  run("n:delete()");
}

namespace
{
// A minimal descriptor that reports itself as an array of three int elements with no owner and no
// names, so findProp is exercised only through its parsing of element text.
struct ArrayOfThree final : PropertiesAccess
{
  void *getOwner() override { return nullptr; }
  bool isArray() override { return true; }
  int getPropCount() override { return 3; }
  int getPropType(int) override { return PROPTYPE_INT; }
  const char *getPropName(int) override { return nullptr; }
};
} // namespace

TEST(GuiBindProps, ArrayFindPropReadsWholeDecimalNumbers)
{
  RefPtr<ArrayOfThree> a(new ArrayOfThree);
  struct
  {
    const char *text;
    int want;
  } cases[] = {
    {"0", 0}, {"2", 2}, {" +2", 2}, {"-3", -3}, {"\t7", 7}, {"", -1}, {"1x", -1}, {"x", -1}, {"1 ", -1},
    {"+", -1}, {"0x10", -1}, {"99999999999", -1}, {"1.5", -1},
  };
  for (auto &c : cases)
    EXPECT_EQ(a->findProp(c.text), c.want) << c.text;
  EXPECT_EQ(a->findProp(nullptr), -1);
}

TEST_F(GuiBindTest, LoadFromBlockSetsPropertiesByName)
{
  bt::Node node;
  DataBlock blk;
  // Entries are matched to properties by name and type. unknown and fixed are present but not
  // checked; only the valid entries are expected to land on the node.
  const char text[] = "name:t=\"loaded\"\nhidden:b=yes\nwidth:i=5\nalpha:r=0.5\npos:p3=1,2,3\ncolor:c=10,20,30,40\n"
                      "unknown:i=3\nfixed:i=9\nshow:p2=1,2\n";
  // sizeof counts the terminating null, so one is subtracted to pass only the text.
  ASSERT_TRUE(blk.loadFromText(text, sizeof(text) - 1));
  node.getPropertiesAccess()->loadFromBlock(blk);
  EXPECT_STREQ(lua_gui_name_text(node.nameId), "loaded");
  EXPECT_TRUE(node.hidden); // "show" as a Point2 is skipped
  EXPECT_EQ(node.width, 5);
  EXPECT_EQ(node.alpha, 0.5f);
  EXPECT_EQ(node.pos.y, 2.f);
  EXPECT_EQ(node.color, Z3DCOLOR(10, 20, 30, 40));
}

TEST_F(GuiBindTest, LoadSubBlockFindsSubDescriptors)
{
  bt::Node node;
  node.addChild(new bt::Node);
  DataBlock blk;
  // child holds element blocks named by index: 0 matches the single child and 5 has no element.
  // empty and width are top-level blocks whose names are not sub-descriptors, so the node's own
  // width stays 0.
  const char text[] = "child{\n0{\nwidth:i=4\n}\n5{\nwidth:i=6\n}\n}\nempty{\nwidth:i=1\n}\nwidth{\nx:i=1\n}\n";
  ASSERT_TRUE(blk.loadFromText(text, sizeof(text) - 1));
  ASSERT_EQ(blk.blockCount(), 3);
  PropertiesAccess *pa = node.getPropertiesAccess();
  pa->loadFromBlock(blk); // element 5 is out of range: ignored
  EXPECT_EQ(node.children[0]->width, 4);
  EXPECT_EQ(node.width, 0);
  EXPECT_FALSE(pa->loadSubBlock(*blk.getBlock(1))); // "empty" has no sub-descriptor
  EXPECT_FALSE(pa->loadSubBlock(*blk.getBlock(2))); // "width" is no sub-descriptor
  EXPECT_TRUE(pa->loadSubBlock(*blk.getBlock(0)));
}
