#include <memory>
#include "guiCoreTestUtil.h"

using gct::calls;
using gct::named_node;
using gct::RecordingHandler;
using gct::RecordingVisual;

namespace
{
std::vector<std::string> child_names(GuiNode *n)
{
  std::vector<std::string> v;
  for (int i = 0; i < n->childCount(); i++)
    v.push_back(n->getChild(i)->getName());
  return v;
}

void give_visuals(GuiNode *n)
{
  std::string name = n->getName();
  n->setBackVisual(new RecordingVisual((name + ".back").c_str()), nullptr);
  n->setFrontVisual(new RecordingVisual((name + ".front").c_str()), nullptr);
}

void add_hittester(GuiNode *n)
{
  int id = gui_name_map().addNameId("SolidBox");
  n->hittester = gui_named_hittesters.instanceFor(id, n);
  release_gui_name(id);
}
} // namespace

TEST_F(GuiCoreTest, TreeOperations)
{
  GuiNode *root = named_node("root");
  root->moveToFront(); // a root has no place to move to
  EXPECT_EQ(root->getParent(), nullptr);
  GuiNode *a = named_node("a"), *b = named_node("b"), *c = named_node("c");
  root->addChild(a);
  root->addChild(b);
  root->addChild(c);
  a->moveToFront();
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"b", "c", "a"}));
  b->addChild(c); // moves
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(c->getParent(), b);
  c->addChild(root); // an ancestor: ignored
  c->addChild(c);
  EXPECT_EQ(c->childCount(), 0);
  EXPECT_EQ(root->getParent(), nullptr);
  root->addChild(nullptr);
  EXPECT_EQ(root->childCount(), 2);
  c->unlink();
  EXPECT_EQ(c->getParent(), nullptr);
  EXPECT_EQ(b->childCount(), 0);
  delete c;
  delete root;
}

// Drawing: back visual, children first to last, front visual; a hidden node keeps its layout but
// neither draws nor takes input; a renderer draws the node instead.
TEST_F(GuiCoreTest, RenderingAndHiding)
{
  std::unique_ptr<GuiOsWindow> owner(gct::test_window(800, 600));
  GuiOsWindow &window = *owner;
  GuiNode *root = window.getRoot();
  GuiNode *a = named_node("a", 10, 10, 100, 100), *b = named_node("b", 200, 10, 100, 100);
  GuiNode *a1 = named_node("a1", 5, 5, 10, 10);
  root->addChild(a);
  root->addChild(b);
  a->addChild(a1);
  for (GuiNode *n : {root, a, b, a1})
    give_visuals(n);
  calls.clear();
  window.render();
  EXPECT_EQ(calls, (std::vector<std::string>{"root.back.render", "a.back.render", "a1.back.render", "a1.front.render",
                     "a.front.render", "b.back.render", "b.front.render", "root.front.render"}));

  // Hidden: the node and its subtree are laid out but not drawn.
  a->rect.xOffset.pixels = 20;
  a->show(false);
  calls.clear();
  window.recalc();
  EXPECT_EQ(a->rect.x, 20);
  EXPECT_EQ(a1->rect.x, 25);
  EXPECT_EQ(calls, (std::vector<std::string>{"root.back.rect", "root.front.rect", "b.back.rect", "b.front.rect",
                     "a.back.rect", "a.front.rect", "a1.back.rect", "a1.front.rect"}));
  calls.clear();
  window.render();
  EXPECT_EQ(calls, (std::vector<std::string>{"root.back.render", "b.back.render", "b.front.render", "root.front.render"}));

  // Nor does it take input.
  for (GuiNode *n : {root, a, b, a1})
    add_hittester(n);
  RecordingHandler took("a1", 1);
  handler_list_add_first(*a1->getEventList(GUI_PROCESS_MOUSE_EVENT), &took, &EventHandlerNode::handleEvent);
  gct::MouseAt click(GUI_MOUSE_EVENT, MOUSE_LBDOWN_EVENT, 26, 16);
  calls.clear();
  EXPECT_EQ(window.handleEvent(&click.event, nullptr), 0);
  EXPECT_TRUE(calls.empty());
  a->show(true);
  EXPECT_EQ(window.handleEvent(&click.event, nullptr), 1);
  EXPECT_EQ(calls, std::vector<std::string>{"a1:GUI_PROCESS_MOUSE_EVENT"});

  // A renderer draws in place of the node's own drawing.
  a->renderer = new gct::RecordingRenderer;
  calls.clear();
  window.render();
  EXPECT_EQ(calls, (std::vector<std::string>{"root.back.render", "renderer:a", "b.back.render", "b.front.render",
                     "root.front.render"}));
}

// Mouse input goes to the topmost child that the point hits; the hit node gets a process copy
// of the event, sent by itself, with the input kept.
TEST_F(GuiCoreTest, MouseRouting)
{
  GuiNode *root = named_node("root", 0, 0, 800, 600);
  root->overrideScreen(800, 600);
  GuiNode *under = named_node("under", 0, 0, 100, 100), *over = named_node("over", 50, 50, 100, 100);
  root->addChild(under);
  root->addChild(over);
  for (GuiNode *n : {root, under, over})
    add_hittester(n);
  setGlobal("root", root);
  run("log = '' "
      "for _, n in ipairs({root:findNode('under'), root:findNode('over'), root}) do "
      "  n:addHandler('GUI_PROCESS_MOUSE_EVENT', function(e, hub) "
      "    log = log .. tostring(e.from) .. e.inputEventName .. ' ' .. e.x .. ',' .. e.y .. ';' return 1 end) "
      "end");
  auto desc = [](GuiNode *n) {
    char text[64];
    snprintf(text, sizeof(text), "<GuiNode (%X) '%s'>", script_handle_of(n), n->getName());
    return std::string(text);
  };
  struct
  {
    float x, y;
    GuiNode *hit;
  } cases[] = {{75, 75, over}, {20, 20, under}, {400, 300, root}, {900, 300, nullptr}};
  for (auto &c : cases)
  {
    run("log = ''");
    gct::MouseAt e(GUI_MOUSE_EVENT, MOUSE_LBDOWN_EVENT, c.x, c.y);
    EXPECT_EQ(root->handleEvent(&e.event, nullptr), c.hit ? 1 : 0);
    std::string want;
    if (c.hit)
      want = desc(c.hit) + "MOUSE_LBDOWN_EVENT " + std::to_string(int(c.x)) + "," + std::to_string(int(c.y)) + ";";
    EXPECT_EQ(str("log"), want) << c.x << "," << c.y;
  }
  // A grayed node ignores input.
  over->setGrayed(true);
  run("log = ''");
  gct::MouseAt e(GUI_MOUSE_EVENT, MOUSE_LBDOWN_EVENT, 120, 120);
  root->handleEvent(&e.event, nullptr);
  EXPECT_EQ(str("log").find("'over'"), std::string::npos);
  EXPECT_NE(str("log").find("'root'"), std::string::npos);
  delete root;
}

// Hiding twice sends one hide; hide then show leaves the pre list as it was.
TEST_F(GuiCoreTest, HideAndShowAreSymmetric)
{
  GuiNode *root = named_node("root");
  GuiNode *child = named_node("child");
  root->addChild(child);
  RecordingHandler pre("pre", 0), seen("child", 0);
  EventHandlerMethod m = &EventHandlerNode::handleEvent;
  handler_list_add_first(root->preList, &pre, m);
  root->makeModal(true);
  handler_list_add_first(child->otherList, &seen, m);
  std::vector<EventHandlerRecord> before(root->preList.begin(), root->preList.end());

  calls.clear();
  root->show(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"pre:GUI_HIDE_EVENT", "child:GUI_HIDE_EVENT"}));
  calls.clear();
  root->show(false);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(root->preList.size(), int(before.size()) + 1);
  EXPECT_TRUE(root->isHidden());

  root->show(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"pre:GUI_UNHIDE_EVENT", "child:GUI_UNHIDE_EVENT"}));
  root->show(true);
  ASSERT_EQ(root->preList.size(), int(before.size()));
  for (int i = 0; i < root->preList.size(); i++)
  {
    EXPECT_EQ(root->preList[i].obj, before[i].obj);
    EXPECT_EQ(root->preList[i].method, before[i].method);
  }
  delete root;
}

// The modal filter keeps mouse and keyboard events that its children leave (answers 1), and
// lets the others through.
TEST_F(GuiCoreTest, ModalFilter)
{
  GuiNode *root = named_node("root");
  GuiNode *dialog = named_node("dialog");
  GuiNode *field = named_node("field");
  root->addChild(dialog);
  dialog->addChild(field);
  RecordingHandler fieldLog("field", 0), after("after", 0);
  EventHandlerMethod m = &EventHandlerNode::handleEvent;
  handler_list_add_first(dialog->preList, &after, m);
  setGlobal("dialog", dialog);
  run("dialog:makeModal()");
  ASSERT_EQ(dialog->preList.size(), 2);
  EXPECT_EQ(dialog->preList[1].obj, &after); // the filter runs after the other pre handlers

  struct
  {
    int id;
    int result;
    std::vector<std::string> calls;
  } cases[] = {
    {GUI_KEYBOARD_EVENT, 1, {"after:GUI_KEYBOARD_EVENT", "field:GUI_KEYBOARD_EVENT"}},
    {GUI_MOUSE_EVENT, 1, {"after:GUI_MOUSE_EVENT", "field:GUI_MOUSE_EVENT"}},
    {GUI_HILITE_ON_EVENT, 0, {"after:GUI_HILITE_ON_EVENT", "field:GUI_HILITE_ON_EVENT"}},
  };
  handler_list_add_first(field->otherList, &fieldLog, m);
  for (auto &c : cases)
  {
    calls.clear();
    Event e(nullptr, false, c.id);
    EXPECT_EQ(dialog->handleEvent(&e, nullptr), c.result) << event_class_id_name(c.id);
    EXPECT_EQ(calls, c.calls) << event_class_id_name(c.id);
  }
  // A grayed dialog's filter lets everything pass.
  dialog->setGrayed(true);
  Event key(nullptr, false, GUI_KEYBOARD_EVENT);
  EXPECT_EQ(dialog->handleEvent(&key, nullptr), 0);
  run("dialog:makeModal(false)");
  EXPECT_EQ(dialog->preList.size(), 1);
  run("dialog:makeModal(true) dialog:makeModal(1)");
  EXPECT_EQ(dialog->preList.size(), 2);
  delete root;
}

TEST_F(GuiCoreTest, FindNodeNamesAndVisibility)
{
  GuiNode *root = named_node("root");
  GuiNode *a = named_node("a"), *blank = new GuiNode, *b = named_node("b");
  GuiNode *blank2 = new GuiNode;
  root->addChild(a);
  root->addChild(blank);
  root->addChild(b);
  b->addChild(blank2);
  setGlobal("root", root);
  setGlobal("blank", blank);
  setGlobal("blank2", blank2);
  int dead = gui_name_map().addNameId("DEAD_NODE_NAME");
  gui_name_map().delRef(dead);
  EXPECT_TRUE(truth("root:findNode('b') == root:getNode('b')"));
  EXPECT_TRUE(truth("root:findNode('') == blank"));
  EXPECT_TRUE(truth("root:findNode(" + std::to_string(dead) + ") == blank"));
  EXPECT_TRUE(truth("root:findNode({}) == blank"));
  EXPECT_TRUE(truth("root:findNode('b'):findNode('') == blank2"));
  EXPECT_TRUE(truth("blank:findNode(nil) == blank"));
  EXPECT_EQ(str("root:findNode('nobody')"), "nil");
  EXPECT_EQ(root->findNode(-1), blank);

  root->show(false);
  run("root:findNode('a'):hide() root:findNode('a'):show()");
  EXPECT_TRUE(truth("root:findNode('b'):isVisible()"));
  EXPECT_FALSE(truth("root:isVisible()"));
  run("root:show(nil)");
  EXPECT_TRUE(root->isHidden());
  run("root:hide(false)");
  EXPECT_FALSE(root->isHidden());

  EXPECT_EQ(num("root:getUID()"), double(script_handle_of(root)));
  EXPECT_NE(num("root:getUID()"), num("blank:getUID()"));

  expectLuaError("root:getNode('nobody')", "Can't find GuiNode 'nobody' in sub-tree of 'root'");
  expectLuaError("root:getVisual('nothing')", "Can't find GuiVisual 'nothing' in sub-tree of 'root'");
  EXPECT_EXIT(
    {
      install_child_hooks();
      int id = gui_name_map().addNameId("nobody");
      root->getNode(id);
      _exit(0);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is("Can't find GuiNode 'nobody' in sub-tree of 'root'"));
  delete root;
}

// A script owns the nodes it makes until they get a parent; an unlinked node is its again.
TEST_F(GuiCoreTest, ScriptOwnershipOfNodes)
{
  GuiNode *root = named_node("root");
  setGlobal("root", root);
  run("a = GuiNode() b = GuiNode() root:addChild(a) a:addChild(b) loose = GuiNode()");
  ScriptStateRecord *rec = find_script_state_record(L);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->lists[SCRIPT_NODES].size(), 1); // loose
  run("a:unlink()");
  rec = find_script_state_record(L);
  EXPECT_EQ(rec->lists[SCRIPT_NODES].size(), 2);
  EXPECT_EQ(root->childCount(), 0);
  run("a:unlink()"); // without parent: stays as it is
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_NODES].size(), 2);
  run("root:addChild(a)");
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_NODES].size(), 1);
  expectLuaError("root:addChild(nil)", "GuiNode expected, got nil");

  release_script_state_objects(L);
  EXPECT_EQ(str("loose"), "<GuiNode (NULL)>");
  EXPECT_EQ(root->childCount(), 1); // the tree owns a and b
  EXPECT_NE(str("b"), "<GuiNode (NULL)>");
  delete root;
  EXPECT_EQ(str("b"), "<GuiNode (NULL)>");
}

// One owner at a time: a visual set on a node leaves its script's list and any other slot; a
// replaced visual goes back to the calling script's list, neither deleted nor leaked.
TEST_F(GuiCoreTest, VisualSlotsFollowTheOwnershipRule)
{
  GuiNode *n1 = named_node("n1"), *n2 = named_node("n2");
  setGlobal("n1", n1);
  setGlobal("n2", n2);
  run("v1 = RecordingVisual('v1') v2 = RecordingVisual('v2')");
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_VISUALS].size(), 2);
  run("n1:setBackVisual(v1)");
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_VISUALS].size(), 1);
  run("n1:setBackVisual(v2)"); // v1 back to the script
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_VISUALS].size(), 1);
  EXPECT_EQ(gct::visuals_destroyed, 0);
  EXPECT_TRUE(truth("n1:getBackVisual() == v2"));
  run("n2:setFrontVisual(v2)"); // moves from n1's slot
  EXPECT_EQ(str("n1:getBackVisual()"), "nil");
  EXPECT_TRUE(truth("n2:getFrontVisual() == v2"));
  run("n2:setBackVisual(v2)"); // from one slot of n2 to the other
  EXPECT_EQ(str("n2:getFrontVisual()"), "nil");
  EXPECT_TRUE(truth("n2:getBackVisual() == v2"));
  expectLuaError("n1:setBackVisual(nil)", "GuiVisual expected, got nil");
  expectLuaError("n1:setBackVisual(n2)", "GuiVisual expected, got userdata");

  run("n1:setFrontVisual(v1) n1:setFrontVisual(v1)");
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_VISUALS].size(), 0);
  run("v3 = RecordingVisual('v3') n1:setFrontVisual(v3)");
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_VISUALS].size(), 1); // v1 is the script's again
  release_script_state_objects(L);
  EXPECT_EQ(gct::visuals_destroyed, 1);
  delete n1; // v3
  delete n2; // v2
  EXPECT_EQ(gct::visuals_destroyed, 3);
  EXPECT_EQ(str("v2"), "<RecordingVisual (NULL)>");
}

// A node that holds the capture or the focus gives it back when it hides or dies.
TEST_F(GuiCoreTest, CaptureAndFocusFollowTheNode)
{
  GuiOsWindow *window = get_or_create_gui_os_window((HWND)0x77);
  main_gui_window = window;
  GuiNode *root = window->getRoot();
  GuiNode *a = named_node("a"), *b = named_node("b");
  root->addChild(a);
  root->addChild(b);
  RecordingHandler log("window", 0);
  EventHandlerMethod m = &EventHandlerNode::handleEvent;
  handler_list_add_first(window->otherList, &log, m);

  set_mouse_capture(a);
  set_keyboard_focus(a);
  EXPECT_EQ(mouse_capture_window, window);
  EXPECT_EQ(window->captureNode(), a);
  EXPECT_EQ(window->focusNode(), a);
  calls.clear();
  set_mouse_capture(b);
  EXPECT_EQ(calls, (std::vector<std::string>{"window:RELEASE_MOUSE_CAPTURE_EVENT", "window:SET_MOUSE_CAPTURE_EVENT"}));
  EXPECT_EQ(window->captureNode(), b);

  calls.clear();
  a->show(false);
  EXPECT_EQ(calls, std::vector<std::string>{"window:RELEASE_KEYBOARD_FOCUS_EVENT"});
  EXPECT_EQ(keyboard_focus_window, nullptr);
  EXPECT_EQ(window->captureNode(), b);

  calls.clear();
  delete b;
  EXPECT_EQ(calls, std::vector<std::string>{"window:RELEASE_MOUSE_CAPTURE_EVENT"});
  EXPECT_EQ(mouse_capture_window, nullptr);
  EXPECT_EQ(window->captureNode(), nullptr);

  // A node outside the window's tree has no window to capture.
  GuiNode loose;
  set_mouse_capture(&loose);
  EXPECT_EQ(mouse_capture_window, nullptr);

  // Hilite notifies the ancestors through the parent hubs.
  calls.clear();
  RecordingHandler rootLog("root", 0);
  handler_list_add_first(root->otherList, &rootLog, m);
  GuiNode *c = named_node("c"); // a is hidden: it takes no events
  root->addChild(c);
  c->setHilite(true, true);
  c->setHilite(true, true);
  c->setHilite(false, false);
  EXPECT_EQ(calls, std::vector<std::string>{"root:GUI_HILITE_ON_EVENT"});

  delete window;
  EXPECT_EQ(main_gui_window, nullptr);
  EXPECT_EQ(find_gui_os_window((HWND)0x77), nullptr);
}

// A script builds a tree, lays it out, routes a click and a hide, and reloads when its file
// changes.
TEST_F(GuiCoreTest, ScriptDrivenScreen)
{
  struct Screen final : GuiScript
  {
    void runScripts() override
    {
      GuiCoreTest::registerClasses(state);
      push_lua_object(state, main_gui_window->getRoot());
      lua_setglobal(state, "root");
      loadScript("menu.lua");
    }
  };
  std::unique_ptr<GuiOsWindow> owner(gct::test_window(800, 600));
  GuiOsWindow &window = *owner;
  main_gui_window = &window;
  GuiNode *root = window.getRoot();
  int rid = gui_name_map().addNameId("Recorder");
  gui_named_renderers.registerObject(new gct::RecordingRenderer, rid);
  release_gui_name(rid);

  writeFile("menu.lua", R"(
    version = 1
    clicks, hides = 0, 0
    panel = GuiNode()
    root:addChild(panel)
    panel:overrideScreen(400, 300)
    button = GuiNode()
    panel:addChild(button)
    button:setHittester('SolidBox')
    panel:setHittester('SolidBox')
    button:setRenderer('Recorder')
    button:addHandler('GUI_PROCESS_MOUSE_EVENT', function(e, hub)
      clicks = clicks + 1
      return STOP_HANDLING
    end)
    panel:addHandler('GUI_HIDE_EVENT', function(e, hub) hides = hides + 1 return CONT_HANDLING end)
    button:addHandler('GUI_HIDE_EVENT', function(e, hub) hides = hides + 10 return CONT_HANDLING end)
    root:recalcRect()
  )");
  Screen screen;
  screen.reload();
  screen.attach();
  lua_State *S = screen.getState();
  auto global_num = [&](const char *name) {
    lua_getglobal(screen.getState(), name);
    double v = lua_tonumber(screen.getState(), -1);
    lua_pop(screen.getState(), 1);
    return v;
  };
  ASSERT_EQ(root->childCount(), 1);
  GuiNode *panel = root->getChild(0);
  ASSERT_EQ(panel->childCount(), 1);
  GuiNode *button = panel->getChild(0);
  EXPECT_EQ(panel->getScreen()->screenWidth, 400);
  EXPECT_EQ(button->getScreen(), panel->getScreen());
  // Zero-size, centred nodes: the panel at the centre of the root.
  EXPECT_EQ(panel->rect.x, 400);
  EXPECT_EQ(panel->rect.y, 300);

  // Give the nodes a size and lay out again.
  panel->rect.xSize.screenWidth = 50;
  panel->rect.ySize.screenHeight = 50;
  button->rect.xSize.parentWidth = 50;
  button->rect.ySize.pixels = 20;
  luaL_dostring(S, "root:recalcRect()");
  EXPECT_EQ(panel->rect.x, 300);
  EXPECT_EQ(panel->rect.width, 200);
  EXPECT_EQ(button->rect.x, 350);
  EXPECT_EQ(button->rect.y, 290);

  gct::MouseAt click(GUI_MOUSE_EVENT, MOUSE_LBDOWN_EVENT, 360, 300);
  EXPECT_EQ(window.handleEvent(&click.event, nullptr), STOP_HANDLING);
  EXPECT_EQ(global_num("clicks"), 1);
  calls.clear();
  window.render();
  EXPECT_EQ(calls, std::vector<std::string>{"renderer:"});

  luaL_dostring(S, "panel:hide()");
  EXPECT_EQ(global_num("hides"), 11);
  EXPECT_EQ(window.handleEvent(&click.event, nullptr), 0);
  EXPECT_EQ(global_num("clicks"), 1);

  // The file changes: the screen reloads, the old nodes and handlers go.
  writeFile("menu.lua", "version = 2 panel = GuiNode() root:addChild(panel)");
  struct timespec t[2] = {{2000000, 0}, {2000000, 0}};
  utimensat(AT_FDCWD, (dir + "/menu.lua").c_str(), t, 0);
  for (int i = 0; i < 5; i++)
  {
    TimeStepEvent step(0.5f);
    window.handleEvent(&step, nullptr);
  }
  EXPECT_EQ(global_num("version"), 2);
  // The old panel belongs to the root's tree: it stays with its handlers gone.
  EXPECT_EQ(root->childCount(), 2);
  EXPECT_EQ(panel->findEventList(GUI_HIDE_EVENT)->size(), 0);
  EXPECT_EQ(button->findEventList(GUI_PROCESS_MOUSE_EVENT)->size(), 0);
  screen.close();
  main_gui_window = nullptr;
}
