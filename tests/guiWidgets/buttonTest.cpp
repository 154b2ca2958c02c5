// The button through synthetic mouse input, its renderer's draw order and the GUI sounds.
#include "guiWidgetsTestUtil.h"
#include <util/ost_nameMap.h>

namespace
{
// One synthetic mouse input. kind points at the event-id global and is read only when the step is
// replayed. buttons is the held mask after the event, in the form the fixture's mouse() takes.
struct MouseStep
{
  int *kind;
  float x, y;
  uint32_t buttons;
};

// A player that records what it is asked to play.
class RecordingSoundPlayer final : public GuiSoundPlayer
{
public:
  std::vector<std::string> played;
  // Each call is recorded as "sound/loops/volume×10" with the volume truncated to an int, so sound
  // 7 with loops 1 and volume 0.5 gives "7/1/5".
  void play(int sound, int loops, float volume) override
  {
    played.push_back(std::to_string(sound) + "/" + std::to_string(loops) + "/" + std::to_string(int(volume * 10)));
  }
};
} // namespace

TEST_F(GuiWidgetsTest, ButtonMouseSequences)
{
  // The two events the first move into the button produces; they prefix every expected string
  // whose sequence starts with a move inside the button.
  const char *in = "GUI_BUTTON_HILITE_EVENT GUI_HILITE_ON_EVENT";
  struct
  {
    const char *what;
    std::vector<MouseStep> steps;
    std::string expected;
  } const cases[] = {
    {"click",
      {{&MOUSE_MOVE_EVENT, 50, 30, 0}, {&MOUSE_LBDOWN_EVENT, 50, 30, 1}, {&MOUSE_LBUP_EVENT, 50, 30, 0},
        {&MOUSE_MOVE_EVENT, 300, 300, 0}},
      std::string(in) + " GUI_BUTTON_DOWN_EVENT GUI_BUTTON_UP_EVENT GUI_BUTTON_PRESSED_EVENT GUI_HILITE_OFF_EVENT"},
    {"released outside",
      {{&MOUSE_MOVE_EVENT, 50, 30, 0}, {&MOUSE_LBDOWN_EVENT, 50, 30, 1}, {&MOUSE_MOVE_EVENT, 300, 300, 1},
        {&MOUSE_LBUP_EVENT, 300, 300, 0}},
      std::string(in) + " GUI_BUTTON_DOWN_EVENT GUI_HILITE_OFF_EVENT GUI_BUTTON_UP_EVENT"},
    {"dragged in",
      {{&MOUSE_LBDOWN_EVENT, 300, 300, 1}, {&MOUSE_MOVE_EVENT, 50, 30, 1}, {&MOUSE_LBUP_EVENT, 50, 30, 0}},
      "GUI_HILITE_ON_EVENT GUI_BUTTON_DOWN_EVENT GUI_BUTTON_UP_EVENT GUI_BUTTON_PRESSED_EVENT"},
    {"left released under the right",
      {{&MOUSE_MOVE_EVENT, 50, 30, 0}, {&MOUSE_LBDOWN_EVENT, 50, 30, 1}, {&MOUSE_RBDOWN_EVENT, 50, 30, 3},
        {&MOUSE_LBUP_EVENT, 50, 30, 2}, {&MOUSE_RBUP_EVENT, 50, 30, 0}},
      std::string(in) + " GUI_BUTTON_DOWN_EVENT GUI_BUTTON_UP_EVENT RIGHT_CLICK"},
    {"double release",
      {{&MOUSE_MOVE_EVENT, 50, 30, 0}, {&MOUSE_LB_DBLUP_EVENT, 50, 30, 0}}, std::string(in) + " DOUBLE"},
    {"wheel", {{&MOUSE_WHEEL_UP_EVENT, 50, 30, 0}, {&MOUSE_WHEEL_DOWN_EVENT, 50, 30, 0}}, ""},
  };
  // Each case builds its own button, and the end of the loop tears down everything it left behind,
  // so hilite, press and capture state cannot leak into the next case.
  for (const auto &c : cases)
  {
    GuiButton *b = add<GuiButton>(10, 10, 100, 40, "StdButton", "SolidBox");
    // The right-click and double-click event names are set through the property interface; the
    // expected strings show them arriving as RIGHT_CLICK and DOUBLE.
    b->getPropertiesAccess()->setText(b->getPropertiesAccess()->findProp("rclickEventName"), "RIGHT_CLICK");
    b->getPropertiesAccess()->setText(b->getPropertiesAccess()->findProp("dblclickEventName"), "DOUBLE");
    for (const MouseStep &s : c.steps)
      mouse(*s.kind, s.x, s.y, s.buttons);
    EXPECT_EQ(events(), c.expected) << c.what;
    // Whatever the sequence, the button must end up not pressed.
    EXPECT_EQ(b->state & (GuiNode::STATE_PRESSED), 0) << c.what;
    delete b;
    // The capture is cleared after the delete so the next case's button can take it on its first
    // move.
    set_mouse_capture(nullptr);
    rec.names.clear();
  }
}

TEST_F(GuiWidgetsTest, ButtonAnswersAndCapture)
{
  GuiButton *b = add<GuiButton>(10, 10, 100, 40, "StdButton", "SolidBox");
  // The other node lies at 200,200, away from the button's 10..110 × 10..50 area, and serves only
  // as a competing capture owner.
  GuiNode *other = gct::named_node("other", 200, 200, 10, 10);
  win->getRoot()->addChild(other);

  // A double release answers 0 so that other handlers see the event; a plain one from the
  // button's own hit test answers 1.
  gct::MouseAt dbl(GUI_PROCESS_MOUSE_EVENT, MOUSE_LB_DBLUP_EVENT, 50, 30);
  dbl.event.setFrom(b);
  EXPECT_EQ(b->handleEvent(&dbl.event, nullptr), 0);
  gct::MouseAt move(GUI_PROCESS_MOUSE_EVENT, MOUSE_MOVE_EVENT, 50, 30);
  move.event.setFrom(b);
  // A plain move through the button's own handler answers 1 and hands the button the mouse
  // capture.
  EXPECT_EQ(b->handleEvent(&move.event, nullptr), 1);
  EXPECT_EQ(win->captureNode(), b);
  rec.names.clear();

  // Under another node's capture the button ignores everything.
  set_mouse_capture(other);
  // Moving the capture elsewhere immediately drops the button's hilite, so the recorder sees one
  // event with no mouse input at all.
  EXPECT_EQ(events(), "GUI_HILITE_OFF_EVENT"); // the button lost the capture
  mouse(MOUSE_MOVE_EVENT, 50, 30, 0);
  mouse(MOUSE_LBDOWN_EVENT, 50, 30, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 30, 0);
  EXPECT_EQ(events(), "");
  EXPECT_EQ(b->state & (GuiNode::STATE_HILITED | GuiNode::STATE_PRESSED), 0);
  set_mouse_capture(nullptr);

  // Pressed, then hidden: up, hilite off, capture released.
  mouse(MOUSE_LBDOWN_EVENT, 50, 30, 1);
  EXPECT_EQ(win->captureNode(), b);
  rec.names.clear();
  // Hiding a pressed button sends hilite off, then button up, and gives up its capture.
  b->show(false);
  EXPECT_EQ(events(), "GUI_HILITE_OFF_EVENT GUI_BUTTON_UP_EVENT");
  EXPECT_EQ(win->captureNode(), nullptr);
  b->show(true);

  // Losing the capture to another node clears hilite and pressed.
  mouse(MOUSE_LBDOWN_EVENT, 50, 30, 1);
  rec.names.clear();
  set_mouse_capture(other);
  EXPECT_EQ(events(), "GUI_HILITE_OFF_EVENT GUI_BUTTON_UP_EVENT");
  set_mouse_capture(nullptr);

  // Checked: the usual events, the flag untouched.
  b->getPropertiesAccess()->setBool(b->getPropertiesAccess()->findProp("checked"), true);
  mouse(MOUSE_MOVE_EVENT, 50, 30, 0);
  mouse(MOUSE_LBDOWN_EVENT, 50, 30, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 30, 0);
  EXPECT_EQ(events(), "GUI_BUTTON_HILITE_EVENT GUI_HILITE_ON_EVENT GUI_BUTTON_DOWN_EVENT GUI_BUTTON_UP_EVENT "
                      "GUI_BUTTON_PRESSED_EVENT");
  EXPECT_TRUE(b->checked);

  // An empty press name sends an event without a name.
  PropertiesAccess *p = b->getPropertiesAccess();
  // Twelve properties are exposed through the property interface.
  EXPECT_EQ(p->getPropCount(), 12);
  p->setText(p->findProp("pressEventName"), "");
  // An empty name is stored as id -1 but reads back as an empty string.
  EXPECT_EQ(b->pressEventName, -1);
  EXPECT_STREQ(p->getText(p->findProp("pressEventName")), "");
  mouse(MOUSE_LBDOWN_EVENT, 50, 30, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 30, 0);
  // The nameless press event still adds an entry; joined puts a space before it, so the expected
  // string ends in "GUI_BUTTON_UP_EVENT ".
  EXPECT_EQ(events(), "GUI_BUTTON_DOWN_EVENT GUI_BUTTON_UP_EVENT ");
  delete b;
}

TEST_F(GuiWidgetsTest, ButtonRendererDrawOrder)
{
  StdGuiButtonRenderer *r = new StdGuiButtonRenderer;
  // The renderer is reference-counted; this addRef is matched by the delRef at the end of the
  // test.
  r->addRef();
  r->setBackVisual(new gct::RecordingVisual("rBack"), nullptr);
  r->setFrontVisual(new gct::RecordingVisual("rFront"), nullptr);
  r->upVisual.set(new gct::RecordingVisual("rUp"), nullptr);
  r->downVisual.set(new gct::RecordingVisual("rDown"), nullptr);
  r->hiliteVisual.set(new gct::RecordingVisual("rHi"), nullptr);
  GuiButton *b = new GuiButton;
  b->renderer = r;
  b->setBackVisual(new gct::RecordingVisual("nBack"), nullptr);
  b->setFrontVisual(new gct::RecordingVisual("nFront"), nullptr);
  b->upVisual.set(new gct::RecordingVisual("bUp"), nullptr);
  b->downVisual.set(new gct::RecordingVisual("bDown"), nullptr);
  b->hiliteVisual.set(new gct::RecordingVisual("bHi"), nullptr);
  b->grayedVisual.set(new gct::RecordingVisual("bGray"), nullptr);
  GuiNode *child = gct::named_node("child");
  child->renderer = new gct::RecordingRenderer;
  b->addChild(child);

  // Runs one render pass and keeps only the render calls, dropping the ".rect" layout calls so the
  // strings show draw order alone.
  auto draw = [&] {
    gct::calls.clear();
    b->sendEvent(RENDER_GUI_NODE_EVENT);
    std::string s;
    for (const std::string &c : gct::calls)
      if (c.find(".rect") == std::string::npos)
        s += (s.empty() ? "" : " ") + c;
    return s;
  };
  // Children draw after all background and state visuals, then the renderer's front visual, then
  // the node's.
  const std::string tail = " renderer:child rFront.render nFront.render";
  // The order is renderer back, renderer state visual, node back, node state visual. Only the
  // state visual varies with the state: up when idle, hilite when hilited, down when pressed.
  EXPECT_EQ(draw(), "rBack.render rUp.render nBack.render bUp.render" + tail);
  b->state = GuiNode::STATE_HILITED;
  EXPECT_EQ(draw(), "rBack.render rHi.render nBack.render bHi.render" + tail);
  b->state = GuiNode::STATE_HILITED | GuiNode::STATE_PRESSED;
  EXPECT_EQ(draw(), "rBack.render rDown.render nBack.render bDown.render" + tail);
  b->state = 0;
  // Checked with no state bits draws the same down visuals as a press.
  b->checked = true;
  EXPECT_EQ(draw(), "rBack.render rDown.render nBack.render bDown.render" + tail);
  b->checked = false;
  // Grayed without a grayed visual in the renderer: the button's state visual stays.
  b->state = GuiNode::STATE_GRAYED;
  // Grayed with no renderer grayed visual leaves only the button's up visual and the child; no
  // back or front visuals are drawn.
  EXPECT_EQ(draw(), "bUp.render renderer:child");
  r->grayedVisual.set(new gct::RecordingVisual("rGray"), nullptr);
  EXPECT_EQ(draw(), "rGray.render bGray.render renderer:child");
  // A plain node under the button renderer draws as under GuiRenderer.
  GuiNode *plain = gct::named_node("plain");
  plain->renderer = r;
  plain->setBackVisual(new gct::RecordingVisual("pBack"), nullptr);
  gct::calls.clear();
  plain->sendEvent(RENDER_GUI_NODE_EVENT);
  // This is unfiltered, so the rect calls of the renderer's visuals appear as well; the plain node
  // gets the back and front visuals only.
  EXPECT_EQ(gwt::joined(gct::calls), "rBack.rect rBack.render pBack.render rFront.rect rFront.render");
  delete plain;
  delete b;
  r->delRef();
}

TEST_F(GuiWidgetsTest, ButtonFindsItsVisualsAndScriptsSetThem)
{
  GuiButton *b = new GuiButton;
  gct::RecordingVisual *hi = new gct::RecordingVisual("hi");
  hi->setName("shine");
  b->hiliteVisual.set(hi, nullptr);
  int id = gui_name_map().getNameId("shine");
  // The visual is found through the name id of the name it was given.
  EXPECT_EQ(b->findVisual(id), hi);
  release_gui_name(id);
  setGlobal("b", b);
  // The replaced visual goes back to the script; nil empties the slot; other classes are refused.
  run("v1 = RecordingVisual('a') v2 = RecordingVisual('b') b:setUpVisual(v1) b:setUpVisual(v2)");
  EXPECT_TRUE(truth("b:getUpVisual() == v2"));
  run("b:setUpVisual(nil)");
  EXPECT_TRUE(truth("b:getUpVisual() == nil"));
  // Passing a button where a visual is expected raises a Lua error naming GuiVisual.
  expectLuaError("b:setDownVisual(b)", "GuiVisual expected");
  run("r = StdGuiButtonRenderer() r:setHiliteVisual(v1) r:setHiliteVisual(nil)");
  EXPECT_TRUE(truth("r:getHiliteVisual() == nil"));
  EXPECT_TRUE(truth("b.pressEventName == 'GUI_BUTTON_PRESSED_EVENT' and b.checked == false"));
  // The slider and the text edit from scripts: their properties and the knob visual.
  run("s = GuiSlider() s.max = 10 s.pos = 2.5 t = GuiTextEdit() t.text = 'hi' t.maxCharCount = 1");
  // pos 2.5 rounds to 3 under the default unit, and maxCharCount 1 cuts 'hi' to 'h'.
  EXPECT_TRUE(truth("s.pos == 3 and s.vertical == false and t.text == 'h' and t.maxCharCount == 1"));
  run("k = StdGuiSliderRenderer() k:setKnobVisual(v2)");
  EXPECT_TRUE(truth("k:getKnobVisual() == v2"));
  delete b;
}

TEST_F(GuiWidgetsTest, GuiSoundsPlayFirstRecordAndReleaseTheName)
{
  RecordingSoundPlayer player;
  // The player is installed globally and is removed at the end, before this stack object goes
  // away.
  set_gui_sound_player(&player);
  GlobalNameMap &map = gui_sounds_name_map();
  GuiButton *b = add<GuiButton>(10, 10, 100, 40, "StdButton", "SolidBox");
  b->setClickSound("click");
  int id = b->clickSound;
  int before = map.getRefCount(id);
  // With the sound table empty, a click plays nothing and leaves the name's reference count as it
  // was.
  mouse(MOUSE_LBDOWN_EVENT, 50, 30, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 30, 0);
  EXPECT_TRUE(player.played.empty());
  EXPECT_EQ(map.getRefCount(id), before);

  int second = map.addNameId("click");
  // The record fields here are name id, volume and sound. Two records share the name, and only the
  // first one pushed is played: sound 7 at volume 0.5 with loops 1 gives "7/1/5".
  GuiSoundRecord first = {second, 0.5f, 7}, again = {second, 1.f, 8};
  gui_sound_table.push_back(&first, 4);
  gui_sound_table.push_back(&again, 4);
  mouse(MOUSE_LBDOWN_EVENT, 50, 30, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 30, 0);
  EXPECT_EQ(gwt::joined(player.played), "7/1/5");
  gui_sound_table.clearAndShrink();
  // Two delRef calls on the second id bring the count back to its value from before the table was
  // filled.
  map.delRef(second);
  map.delRef(second);
  EXPECT_EQ(map.getRefCount(id), before);
  play_gui_sound(-1);
  // Nil takes the sound away.
  setGlobal("b", b);
  // Passing nil from a script clears the click sound to id -1.
  run("b:setClickSound(nil)");
  EXPECT_EQ(b->clickSound, -1);
  delete b;
  set_gui_sound_player(nullptr);
}
