/*
 * Tests how the page event handler routes mouse and behavior events to the script functions named
 * in element attributes. EVENT_SCRIPT gives handlers that append to the global log and two that
 * answer false or true. A click fires only when press and release fall on the same element,
 * buttons report their id and whether their mod attribute counts as set, and a press on a picture,
 * but not on a control, drags the window. onCreate answering false hides an element, and choosing
 * an entry in ADDONS_LIST shows its description.
 */
#include "appTestUtil.h"

using LauncherPageEvents = LauncherAppTest;

namespace
{
const char *const EVENT_SCRIPT = "log <- \"\";"
                                 "function click() { log += \"click \"; }"
                                 "function up() { log += \"up \"; }"
                                 "function down() { log += \"down \"; }"
                                 "function no() { return false; }"
                                 "function yes() { return true; }";
}

TEST_F(LauncherPageEvents, APlainElementClicksOnReleaseAfterAPressOnIt)
{
  ASSERT_TRUE(openPage(EVENT_SCRIPT, "<body style='margin:0'>"
                                     "<div id='a' onClick='click' onMouseUp='up' style='height:40px'>a</div>"
                                     "<div id='b' onMouseDown='down' style='height:40px'>b</div></body>"));
  // y 60 lies in div b (40 to 80 px), so the press goes to b and the release to a.
  moveTo(10, 60);
  button(true);
  moveTo(10, 10);
  button(false);
  EXPECT_EQ(global("log"), "down up ") << "pressed elsewhere: no click";
  run("log = \"\";");
  click(10, 10);
  // When a click does fire it is logged before the mouse-up handler.
  EXPECT_EQ(global("log"), "click up ");
  EXPECT_EQ(lastEventElementId, "a");
}

TEST_F(LauncherPageEvents, AButtonClicksOnceAndReportsItsIdAndMod)
{
  const char *style = "style='display:block;margin:0;height:30px;width:100px'";
  ASSERT_TRUE(openPage(EVENT_SCRIPT, std::string("<body style='margin:0'>") + "<button id='b1' mod='1x' onClick='click' " +
    style + ">1</button><button id='b2' mod='' " + style + ">2</button><button id='b3' mod='0' " + style +
    ">3</button></body>"));
  click(5, 10);
  EXPECT_EQ(global("log"), "click ");
  EXPECT_EQ(lastEventElementId, "b1");
  // mod="1x" counts as set, while an empty mod and "0" do not.
  EXPECT_TRUE(lastEventIsMod);
  // Buttons are 30 px tall blocks with no margin, so y 45 hits b2 and y 75 hits b3.
  click(5, 45);
  // b2 has no onClick, so the log is unchanged even though the last event id moves to b2.
  EXPECT_EQ(global("log"), "click ") << "no onClick";
  EXPECT_EQ(lastEventElementId, "b2");
  EXPECT_FALSE(lastEventIsMod);
  click(5, 75);
  EXPECT_EQ(lastEventElementId, "b3");
  EXPECT_FALSE(lastEventIsMod);
}

TEST_F(LauncherPageEvents, APressOnAPictureDragsTheWindowAndAControlDoesNot)
{
  ASSERT_TRUE(openPage(EVENT_SCRIPT, "<body style='margin:0'><div style='height:50px;background:#800'>"
                                     "<button id='b' style='width:60px;height:30px'>b</button></div>"
                                     "<img src='pic.png' style='display:block;width:200px;height:50px'></body>"));
  RECT before, after;
  GetWindowRect(app_window_handle, &before);
  // y 70 falls in the picture, which starts below the 50 px div.
  moveTo(100, 70);
  button(true);
  EXPECT_TRUE(page_event_handler.dragging());
  moveTo(110, 75, 10, 5);
  button(false);
  EXPECT_FALSE(page_event_handler.dragging());
  GetWindowRect(app_window_handle, &after);
  // The window moves by the same 10 and 5 pixels as the drag.
  EXPECT_EQ(after.left - before.left, 10);
  EXPECT_EQ(after.top - before.top, 5);

  // The point 10,10 lies on the button in the top div.
  moveTo(10, 10);
  button(true);
  EXPECT_FALSE(page_event_handler.dragging()) << "a press on a control";
  button(false);
}

TEST_F(LauncherPageEvents, OnCreateAnsweringFalseHides)
{
  ASSERT_TRUE(openPage(EVENT_SCRIPT, "<body><p id='hidden' onCreate='no'>h</p><p id='kept' onCreate='yes'>k</p>"
                                     "<p id='unknown' onCreate='missing'>u</p></body>"));
  EXPECT_FALSE(eval("isVisible(\"hidden\")").toBool());
  EXPECT_TRUE(eval("isVisible(\"kept\")").toBool());
  // An onCreate naming a missing function leaves the element shown.
  EXPECT_TRUE(eval("isVisible(\"unknown\")").toBool());
  // Inserted markup reports its events too.
  run("setHtml(\"kept\", \"<b id='inner' onCreate='no'>i</b>\");");
  pump();
  EXPECT_FALSE(eval("isVisible(\"inner\")").toBool());
}

TEST_F(LauncherPageEvents, ChoosingAnAddonShowsItsDescription)
{
  ASSERT_TRUE(openPage(EVENT_SCRIPT + std::string("function changed() { log += \"changed \"; }"),
    "<body style='margin:0'><select id='ADDONS_LIST' size='3' onChange='changed' style='width:100px'>"
    "<option id='addon_opt_a'>a</option><option id='addon_opt_b'>b</option></select>"
    "<div id='CUR_ADDON'><div id='addon_a'>A</div><div id='addon_b' style='display:none'>B</div></div></body>"));
  HELEMENT b = find_element_by_id("addon_opt_b");
  ASSERT_NE(b, nullptr);
  BEHAVIOR_EVENT_PARAMS p = {SELECT_SELECTION_CHANGED, find_element_by_id("ADDONS_LIST"), b, 0};
  // A selection change coming from an option is handled here without calling onChange, and the
  // handler returns false.
  EXPECT_FALSE(page_event_handler.handle_event(b, p));
  pump();
  EXPECT_EQ(global("log"), "") << "no onChange";
  LPCWSTR shown = nullptr, hidden = nullptr;
  HTMLayoutGetStyleAttribute(find_element_by_id("addon_b"), "display", &shown);
  HTMLayoutGetStyleAttribute(find_element_by_id("addon_a"), "display", &hidden);
  // The description paired with the chosen option is shown and the other is hidden through their
  // display styles.
  EXPECT_EQ(std::u16string((const char16_t *)shown), u"block");
  EXPECT_EQ(std::u16string((const char16_t *)hidden), u"none");
  HELEMENT list = find_element_by_id("ADDONS_LIST");
  BEHAVIOR_EVENT_PARAMS q = {SELECT_SELECTION_CHANGED, list, list, 0};
  // The same event with the list itself as source is consumed and runs onChange.
  EXPECT_TRUE(page_event_handler.handle_event(list, q));
  EXPECT_EQ(global("log"), "changed ");
}
