// The slider: rounding and clamping, the knob, track clicks and their repeat, drags, the wheel,
// and the hit tester; with the zero and no-free-track ranges.
#include "guiWidgetsTestUtil.h"
#include <math.h>

namespace
{
int slider_prop(GuiSlider *s, const char *name) { return s->getPropertiesAccess()->findProp(name); }
void slider_set(GuiSlider *s, const char *name, float v) { s->getPropertiesAccess()->setReal(slider_prop(s, name), v); }
} // namespace

TEST_F(GuiWidgetsTest, SliderPosRoundsClampsAndReportsChanges)
{
  GuiSlider *s = add<GuiSlider>(0, 0, 200, 20, "StdGuiSliderRenderer", "GuiSliderHittester");
  EXPECT_EQ(s->getPropertiesAccess()->getPropCount(), 20);
  struct
  {
    float min, max, unit, in, out;
    bool event;
  } const cases[] = {
    {0, 99, 1, 2.5f, 3, true},
    {0, 99, 1, 2.4f, 2, true},
    {0, 99, 1, 2.4f, 2, false}, // unchanged
    {0, 99, 1, 150, 99, true},
    {0, 99, 1, -5, 0, true},
    {100, 0, 1, 101, 100, true},
    {0, 1, 0, 0.25f, 0.25f, true},
    {0, 99, 0.5f, 7.3f, 7.5f, true},
    {0, 99, 1, NAN, 7.5f, false}, // no number: refused
  };
  for (const auto &c : cases)
  {
    s->min = c.min, s->max = c.max, s->unit = c.unit;
    slider_set(s, "pos", c.in);
    EXPECT_EQ(s->pos, c.out) << c.in;
    EXPECT_EQ(events(), c.event ? "GUI_SLIDER_POS_CHANGED" : "") << c.in;
  }
  // Page and unit are not negative and re-round nothing; min and max re-apply pos.
  slider_set(s, "pageSize", -3);
  slider_set(s, "unit", -1);
  EXPECT_EQ(s->pageSize, 0.f);
  EXPECT_EQ(s->unit, 0.f);
  EXPECT_EQ(s->pos, 7.5f);
  slider_set(s, "max", 5);
  EXPECT_EQ(s->pos, 5.f);
  EXPECT_EQ(events(), "GUI_SLIDER_POS_CHANGED");
  s->getPropertiesAccess()->setBool(slider_prop(s, "vertical"), true);
  EXPECT_FALSE(s->horizontal);
  delete s;
}

TEST_F(GuiWidgetsTest, SliderKnobPlacement)
{
  GuiSlider *s = add<GuiSlider>(10, 0, 200, 20, "StdGuiSliderRenderer", "GuiSliderHittester");
  struct
  {
    float min, max, pos, page, unit, x, width;
  } const cases[] = {
    {0, 100, 0, 10, 1, 10, 20},       // 10 / 101 of the track
    {0, 100, 100, 10, 1, 190, 20},    // at the end
    {100, 0, 100, 10, 1, 10, 20},     // reversed range: pos 100 at the start
    {0, 100, 50, 150, 1, 10, 200},    // page above the range fills the track
    {0, 100, 50, 10, 150, 10, 200},   // so does a unit above it
    {5, 5, 5, 0, 0, 10, 200},         // a zero range with no unit and no page: the whole track
    {0, 100, 0, 0, 0, 10, 5},         // minKnobSize
  };
  for (const auto &c : cases)
  {
    s->min = c.min, s->max = c.max, s->pos = c.pos, s->pageSize = c.page, s->unit = c.unit;
    s->recalcKnob();
    EXPECT_EQ(s->knob.x, c.x) << c.min << " " << c.max << " " << c.page;
    EXPECT_EQ(s->knob.width, c.width) << c.min << " " << c.max << " " << c.page;
    EXPECT_EQ(s->knob.height, 20.f);
  }
  // The hit tester: outside, knob, before, after; inverted for a reversed range.
  s->min = 0, s->max = 100, s->pos = 50, s->pageSize = 10, s->unit = 1;
  GuiSliderHittester ht;
  EXPECT_EQ(ht.hitTest(s, 5, 10, 0), 0);
  EXPECT_EQ(ht.hitTest(s, 210, 10, 0), 0);
  EXPECT_EQ(ht.hitTest(s, 110, 10, 0), 1);
  EXPECT_EQ(ht.hitTest(s, 20, 10, 0), 2);
  EXPECT_EQ(ht.hitTest(s, 200, 10, 0), 3);
  s->min = 100, s->max = 0;
  EXPECT_EQ(ht.hitTest(s, 20, 10, 0), 3);
  // The wheel moves the knob towards the start with the wheel up, in both orders.
  s->pos = 50;
  mouse(MOUSE_WHEEL_UP_EVENT, 100, 10, 0);
  EXPECT_EQ(s->pos, 60.f);
  s->min = 0, s->max = 100;
  mouse(MOUSE_WHEEL_UP_EVENT, 100, 10, 0);
  EXPECT_EQ(s->pos, 50.f);
  mouse(MOUSE_WHEEL_DOWN_EVENT, 100, 10, 0);
  EXPECT_EQ(s->pos, 60.f);
  delete s;
}

TEST_F(GuiWidgetsTest, SliderTrackClicksAndRepeat)
{
  GuiSlider *s = add<GuiSlider>(0, 0, 200, 20, "StdGuiSliderRenderer", "GuiSliderHittester");
  s->max = 100;
  // A short click on the track after the knob: one page on the release.
  mouse(MOUSE_MOVE_EVENT, 150, 10, 0);
  mouse(MOUSE_LBDOWN_EVENT, 150, 10, 1);
  timeStep(0.1f);
  mouse(MOUSE_LBUP_EVENT, 150, 10, 0);
  EXPECT_EQ(s->pos, 10.f);
  EXPECT_EQ(events(), "GUI_HILITE_ON_EVENT GUI_SLIDER_POS_CHANGED");

  // Held: the first step after delayTime, then one every stepScroll, until the knob is under
  // the pointer.
  mouse(MOUSE_LBDOWN_EVENT, 150, 10, 1);
  std::vector<float> seen;
  for (float dt : {0.25f, 0.1f, 0.06f, 0.05f, 0.06f, 0.11f, 0.11f, 0.11f, 0.11f, 0.11f, 0.11f, 0.11f, 0.11f})
  {
    timeStep(dt);
    seen.push_back(s->pos);
  }
  EXPECT_EQ(seen, (std::vector<float>{10, 20, 20, 30, 30, 40, 50, 60, 70, 80, 80, 80, 80}));
  EXPECT_FALSE(s->repeatActive);
  mouse(MOUSE_LBUP_EVENT, 150, 10, 0);
  EXPECT_EQ(s->pos, 80.f); // a repeat that started steps no more on the release

  // pageSize 0 pages by unit x 10; a click before the knob steps down.
  s->pageSize = 0;
  mouse(MOUSE_LBDOWN_EVENT, 5, 10, 1);
  mouse(MOUSE_LBUP_EVENT, 5, 10, 0);
  EXPECT_EQ(s->pos, 70.f);

  // A repeat whose hit tester went away stops once it has started.
  mouse(MOUSE_LBDOWN_EVENT, 5, 10, 1);
  s->hittester = nullptr;
  timeStep(0.35f);
  EXPECT_FALSE(s->repeatActive);
  EXPECT_EQ(s->pos, 60.f);
  delete s;
}

TEST_F(GuiWidgetsTest, SliderDrags)
{
  GuiSlider *s = add<GuiSlider>(0, 0, 200, 20, "StdGuiSliderRenderer", "GuiSliderHittester");
  s->max = 100;
  s->pageSize = 10;
  // Grab the knob (0..20) at 5 and move: intermediate values changing, the end changed.
  mouse(MOUSE_LBDOWN_EVENT, 5, 10, 1);
  EXPECT_TRUE(s->dragging);
  EXPECT_EQ(win->captureNode(), s);
  events();
  mouse(MOUSE_MOVE_EVENT, 100, 10, 1);
  EXPECT_NEAR(s->pos, 50.f, 1.f);
  EXPECT_EQ(events(), "GUI_SLIDER_POS_CHANGING");
  mouse(MOUSE_LBUP_EVENT, 100, 10, 0);
  EXPECT_EQ(events(), "GUI_SLIDER_POS_CHANGED");
  EXPECT_FALSE(s->dragging);
  // Without movement the end still reports.
  s->recalcKnob();
  float kx = s->knob.x + 2;
  mouse(MOUSE_LBDOWN_EVENT, kx, 10, 1);
  events();
  mouse(MOUSE_LBUP_EVENT, kx, 10, 0);
  EXPECT_EQ(events(), "GUI_SLIDER_POS_CHANGED");
  // Hidden during a drag: the drag ends quietly and the capture goes.
  mouse(MOUSE_LBDOWN_EVENT, kx, 10, 1);
  events();
  s->show(false);
  EXPECT_FALSE(s->dragging);
  EXPECT_EQ(win->captureNode(), nullptr);
  EXPECT_EQ(events(), "");
  s->show(true);
  // No free track: the drag keeps pos and no NaN appears.
  s->pageSize = 500;
  float before = s->pos;
  mouse(MOUSE_LBDOWN_EVENT, 100, 10, 1);
  EXPECT_TRUE(s->dragging);
  mouse(MOUSE_MOVE_EVENT, 150, 10, 1);
  mouse(MOUSE_LBUP_EVENT, 150, 10, 0);
  EXPECT_EQ(s->pos, before);
  // With alwaysDragKnob a press anywhere grabs the knob by its middle.
  s->pageSize = 10;
  s->alwaysDragKnob = true;
  mouse(MOUSE_LBDOWN_EVENT, 150, 10, 1);
  EXPECT_TRUE(s->dragging);
  EXPECT_EQ(s->pos, 78.f); // (150 - 10) x 100 / 180, rounded
  mouse(MOUSE_LBUP_EVENT, 150, 10, 0);
  delete s;
}
