/*
 * Checks how GuiRect::recalc places a rect from its align bits, offsets and sizes against a parent
 * rect or the screen metrics. It also checks how GuiDistance adds its pixel, font, screen and
 * parent terms. The node tests then check three things: children share their parent's
 * GuiScreenMetrics until one calls overrideScreen, a window recalc lays out nodes and their
 * visuals down the tree, and the Lua evalX/evalY bindings evaluate distances in a node.
 */
#include <memory>
#include "guiCoreTestUtil.h"

namespace
{
// One row of the recalc table: the align bits, the rect's own offsets and sizes, whether a parent
// and metrics are passed, and the rect expected afterwards.
struct RecalcCase
{
  const char *what;
  int align;
  float xo, yo, w, h; // pixels
  bool parent, metrics;
  float x, y, width, height; // expected
};
} // namespace

// Parent (10, 20, 200, 100); metrics 800 x 600; the rect starts at (-7, -9).
TEST(GuiRectRecalc, AlignmentSizesAndRounding)
{
  // With align 0 the offsets add to the parent's corner (10 + 5 = 15). With 1 | 4 the rect
  // centres: (200 - 50) / 2 + 10 + 5 = 90. With 2 | 8 the offsets count back from the far edge: 10
  // + 200 - 50 - 5 = 155. Bits 3 and 12 keep x and y. Negative sizes clamp to 0. Halves round
  // upward: 10.5 gives 11, -0.5 gives 0, and 84.5 gives 85.
  const RecalcCase cases[] = {
    {"left top", 0, 5, 6, 50, 40, true, true, 15, 26, 50, 40},
    {"centre", 1 | 4, 5, 6, 50, 40, true, true, 90, 56, 50, 40},
    {"right bottom", 2 | 8, 5, 6, 50, 40, true, true, 155, 74, 50, 40},
    {"keep both", 3 | 12, 5, 6, 50, 40, true, true, -7, -9, 50, 40},
    {"keep x, bottom", 3 | 8, 5, 6, 50, 40, true, true, -7, 74, 50, 40},
    {"negative sizes right", 2 | 8, 5, 6, -50, -40, true, true, 205, 114, 0, 0},
    {"negative sizes centre", 1 | 4, 0, 0, -50, -40, true, true, 110, 70, 0, 0},
    {"screen as parent", 2 | 8, 5, 6, 50, 40, false, true, 745, 554, 50, 40},
    {"nothing: own size", 1 | 4, 5, 6, 50, 40, false, false, 5, 6, 50, 40},
    {"nothing, right", 2 | 8, 5, 6, 50, 40, false, false, -5, -6, 50, 40},
    {"halves round up", 0, 0.5f, -0.5f, 10.5f, 2.49f, true, true, 11, 20, 11, 2},
    {"centre halves", 1 | 4, 0, 0, 51, 41, true, true, 85, 50, 51, 41},
    {"negative halves", 0, -10.5f, -20.5f, 1, 1, true, true, 0, 0, 1, 1},
  };
  GuiRect parent;
  parent.x = 10, parent.y = 20, parent.width = 200, parent.height = 100;
  GuiScreenMetrics m;
  m.screenWidth = 800, m.screenHeight = 600;
  for (const RecalcCase &c : cases)
  {
    GuiRect r;
    r.x = -7, r.y = -9;
    r.align = c.align;
    r.xOffset.pixels = c.xo, r.yOffset.pixels = c.yo, r.xSize.pixels = c.w, r.ySize.pixels = c.h;
    // Without a parent the screen takes its place; with neither, the offsets are taken from zero,
    // negated for right or bottom.
    r.recalc(c.metrics ? &m : nullptr, c.parent ? &parent : nullptr);
    EXPECT_EQ(r.x, c.x) << c.what;
    EXPECT_EQ(r.y, c.y) << c.what;
    EXPECT_EQ(r.width, c.width) << c.what;
    EXPECT_EQ(r.height, c.height) << c.what;
  }
}

TEST(GuiRectRecalc, DistancesEvaluateWithMetricsAndParent)
{
  GuiScreenMetrics m;
  m.screenWidth = 800, m.screenHeight = 600, m.fontWidth = 7, m.fontHeight = 12;
  GuiRect parent;
  parent.width = 200, parent.height = 50;
  GuiDistance d;
  d.pixels = 10, d.parentWidth = 50;
  // 10 pixels plus 50 % of the parent's 200 is 110; without a parent the screen's 800 gives 10 +
  // 400; without either only the pixels count.
  EXPECT_FLOAT_EQ(d.evaluate(&m, &parent), 110.f);
  EXPECT_FLOAT_EQ(d.evaluate(&m, nullptr), 410.f);
  EXPECT_FLOAT_EQ(d.evaluate(nullptr, nullptr), 10.f);
  GuiDistance f;
  f.fontWidth = 2, f.fontHeight = 0.5f, f.screenWidth = 10, f.screenHeight = 50, f.parentHeight = 100;
  // Font terms multiply the font cell (2 x 7, 0.5 x 12) while screen and parent terms are
  // percentages; without metrics only the parent term remains.
  EXPECT_FLOAT_EQ(f.evaluate(&m, &parent), 14.f + 6 + 80 + 300 + 50);
  EXPECT_FLOAT_EQ(f.evaluate(nullptr, &parent), 50.f);
  GuiDistance copy(f);
  EXPECT_FLOAT_EQ(copy.evaluate(&m, &parent), f.evaluate(&m, &parent));
}

// A child shares its parent's metrics object; overriding the parent's reaches children that have
// none of their own.
TEST_F(GuiCoreTest, ChildrenShareMetricsUntilTheyOverride)
{
  std::unique_ptr<GuiOsWindow> owner(gct::test_window(800, 600));
  GuiOsWindow &window = *owner;
  GuiNode *root = window.getRoot();
  GuiNode *a = gct::named_node("a"), *b = gct::named_node("b"), *a1 = gct::named_node("a1");
  root->addChild(a);
  root->addChild(b);
  a->addChild(a1);
  EXPECT_EQ(a->getScreen(), &window.getMetrics());
  EXPECT_EQ(a1->getScreen(), &window.getMetrics());

  b->overrideScreen(320, 0); // height kept from the window's metrics, in a private copy
  ASSERT_NE(b->getScreen(), &window.getMetrics());
  EXPECT_TRUE(b->ownsScreenMetrics());
  EXPECT_EQ(b->getScreen()->screenWidth, 320);
  EXPECT_EQ(b->getScreen()->screenHeight, 600);
  GuiNode *b1 = gct::named_node("b1");
  b->addChild(b1);
  EXPECT_EQ(b1->getScreen(), b->getScreen());

  // This reaches a and a1, which have no metrics of their own; b keeps its private copy and b1
  // keeps following b.
  root->overrideScreen(1024, 768);
  EXPECT_EQ(a->getScreen(), root->getScreen());
  EXPECT_EQ(a1->getScreen(), root->getScreen());
  EXPECT_EQ(b->getScreen()->screenWidth, 320); // its own stays
  EXPECT_EQ(b1->getScreen(), b->getScreen());

  GuiScreenMetrics *before = b->getScreen();
  // Zero keeps each current dimension, yet the override still swaps in a new object.
  b->overrideScreen(0, 0);
  EXPECT_NE(b->getScreen(), before);
  EXPECT_EQ(b->getScreen()->screenWidth, 320);
  EXPECT_EQ(b->getScreen()->screenHeight, 600);

  // A node without metrics takes the size as given and the font unit (1 x 1 without fonts).
  GuiNode loose;
  // With no metrics to copy from, zero stays zero.
  loose.overrideScreen(0, 0);
  EXPECT_EQ(loose.getScreen()->screenWidth, 0);
  EXPECT_EQ(loose.getScreen()->fontWidth, 1);
  EXPECT_EQ(loose.getScreen()->fontHeight, 1);

  // A child that leaves no longer points at its old parent's metrics.
  a->unlink();
  // unlink clears the screen pointer of the whole detached subtree, a1 included.
  EXPECT_EQ(a->getScreen(), nullptr);
  EXPECT_EQ(a1->getScreen(), nullptr);
  delete a;
}

// Layout runs down the tree; visuals are laid out in their node's rect.
TEST_F(GuiCoreTest, RecalcEventLaysOutTheTree)
{
  std::unique_ptr<GuiOsWindow> owner(gct::test_window(800, 600));
  GuiOsWindow &window = *owner;
  GuiNode *root = window.getRoot();
  GuiNode *panel = gct::named_node("panel", 100, 50, 400, 300);
  root->addChild(panel);
  GuiNode *button = gct::named_node("button");
  // x = 100 + 400 - 100 (25 % of 400) - 10 = 490 and y = 50 + 300 - 2 (two font cells) - 30 (10 %
  // of 300) = 318.
  button->rect.align = GuiRect::ALIGN_RIGHT | GuiRect::ALIGN_BOTTOM;
  button->rect.xOffset.pixels = 10;
  button->rect.yOffset.parentHeight = 10;
  button->rect.xSize.parentWidth = 25;
  button->rect.ySize.fontHeight = 2;
  panel->addChild(button);
  auto *back = new gct::RecordingVisual("back");
  back->rect.align = 0;
  back->rect.xSize.parentWidth = 100;
  button->setBackVisual(back, nullptr);
  // The single "back.rect" below shows the layout pass sets the visual's rect once and draws
  // nothing.
  gct::calls.clear();
  window.recalc();
  EXPECT_EQ(button->rect.x, 100 + 400 - 100 - 10);
  EXPECT_EQ(button->rect.y, 50 + 300 - 2 - 30);
  EXPECT_EQ(button->rect.width, 100);
  EXPECT_EQ(button->rect.height, 2);
  EXPECT_EQ(back->rect.x, button->rect.x);
  EXPECT_EQ(back->rect.width, 100);
  EXPECT_EQ(gct::calls, std::vector<std::string>{"back.rect"});
}

TEST_F(GuiCoreTest, LuaDistancesEvaluateInTheNode)
{
  GuiNode *root = gct::named_node("root", 0, 0, 300, 200);
  root->overrideScreen(800, 600);
  GuiNode *child = gct::named_node("child");
  root->addChild(child);
  setGlobal("child", child);
  // The string '50' counts as a number: 10 + 50 % of the root's 300 = 160. Next, 10 % of the 600
  // screen height gives 60, and the key junk is ignored.
  EXPECT_NEAR(num("child:evalX(GuiDistance({pixels = 10, parentWidth = '50'}))"), 160, 1e-4);
  EXPECT_NEAR(num("child:evalY(GuiDistance({screenHeight = 10, junk = 4}))"), 60, 1e-4);
  EXPECT_EQ(num("child:evalX(GuiDistance())"), 0);
  expectLuaError("child:evalX(5)", "GuiDistance expected, got number");
  expectLuaError("GuiDistance(1)", "expected table in GuiDistance constructor");
  expectLuaError("GuiDistance({}, {})", "expected single table or no arguments in GuiDistance constructor");
  delete root;
}
