/*
 * Drives HTMLayout pages through mouse and key input and checks, from an event log, which mouse
 * and behaviour notifications reach which elements and in what order. Most tests use the HlEvents
 * fixture, which loads kControlsPage at 300 by 200 and attaches one EventLog to every element; the
 * rest build their own HlTestPage. Log entries read "name@element" for mouse events and
 * "cmd@handler>target" for behaviour events, with "+" when the target is checked, and only and
 * behaviour_events filter that log. Setting answers[id] to TRUE makes that element's handler
 * report the event handled, which ends its bubbling.
 */
#include "hlTestPage.h"
#include <algorithm>
#include <gtest/gtest.h>

namespace
{

// Every control sits at an absolute position, so page.at finds each one on its grid without
// overlap; r1 and r2 share radio group g while r3 is alone in group other, and dd has no size, so
// its options sit in a popup.
const char kControlsPage[] = R"(<html><body style="margin:0">
<div id="plain" style="position:absolute;left:0;top:0;width:40px;height:20px"></div>
<button id="btn" style="position:absolute;left:50px;top:0;width:40px;height:20px">b</button>
<button id="off" disabled style="position:absolute;left:100px;top:0;width:40px;height:20px">d</button>
<input id="chk" type="checkbox" style="position:absolute;left:150px;top:0;width:20px;height:20px">
<select id="list" size="3" style="position:absolute;left:0;top:30px;width:60px;height:64px">
  <option id="o1" value="a" style="height:20px">A</option><option id="o2" value="b" style="height:20px">B</option>
</select>
<input id="ed" style="position:absolute;left:100px;top:30px;width:60px;height:20px">
<input id="r1" type="radio" name="g" checked style="position:absolute;left:0;top:100px;width:16px;height:16px">
<input id="r2" type="radio" name="g" style="position:absolute;left:30px;top:100px;width:16px;height:16px">
<input id="r3" type="radio" name="other" style="position:absolute;left:60px;top:100px;width:16px;height:16px">
<select id="dd" style="position:absolute;left:100px;top:100px;width:80px;height:20px">
  <popup><option id="d1" value="&lt;none&gt;">none</option><option id="d2" value="m">m</option></popup>
</select>
</body></html>)";

// Keeps, in order, the entries that contain part anywhere, so "@plain" selects what plain's own
// handler saw and "down@" selects every element's press.
std::vector<std::string> only(const std::vector<std::string> &log, const std::string &part)
{
  std::vector<std::string> out;
  for (const std::string &s : log)
    if (s.find(part) != std::string::npos)
      out.push_back(s);
  return out;
}

// EventLog starts behaviour entries with the numeric command and mouse entries with a letter, so
// the first character tells them apart.
std::vector<std::string> behaviour_events(const std::vector<std::string> &log)
{
  std::vector<std::string> out;
  for (const std::string &s : log)
    if (isdigit((unsigned char)s[0]))
      out.push_back(s);
  return out;
}

typedef std::vector<std::string> Log;

// Each test gets a fresh page and log; SetUp runs after the page member is built and loaded, so
// every element already exists to attach to.
struct HlEvents : ::testing::Test
{
  HlTestPage page{kControlsPage, 300, 200};
  EventLog events;
  void SetUp() override { events.attachAll(page.root()); }
};

} // namespace

TEST_F(HlEvents, APlainDivGetsDownThenUp)
{
  page.clickOn("plain");
  EXPECT_EQ(only(events.log, "@plain"), (Log{"enter@plain", "down@plain", "up@plain"}));
  // A div has no behaviour, so a click on it produces mouse entries only.
  EXPECT_EQ(behaviour_events(events.log), Log{});
  // The press bubbles to the ancestors while no handler answers.
  EXPECT_EQ(only(events.log, "down@"), (Log{"down@plain", "down@body", "down@html"}));
}

TEST_F(HlEvents, AButtonSendsOneClick)
{
  page.clickOn("btn");
  // With no answers set, the click bubbles: each ancestor's handler logs cmd 0 with btn still
  // named as the target.
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@btn>btn", "0@body>btn", "0@html>btn"}));
  events.clear();
  // Answering TRUE at btn marks the click handled there, so body and html no longer see it.
  events.answers["btn"] = TRUE;
  page.clickOn("btn");
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@btn>btn"}));
}

TEST_F(HlEvents, ADisabledButtonSendsNone)
{
  // Neither the disabled attribute nor a disabled state set at run time lets a click through; the
  // log is not cleared in between because the first click left it empty.
  page.clickOn("off");
  EXPECT_EQ(behaviour_events(events.log), Log{});
  HTMLayoutSetElementState(page.byId("btn"), STATE_DISABLED, 0, TRUE);
  page.clickOn("btn");
  EXPECT_EQ(behaviour_events(events.log), Log{});
}

TEST_F(HlEvents, APressAndReleaseOnDifferentControlsIsNoClick)
{
  POINT a = page.at("btn"), b = page.at("plain");
  // The press lands on btn and the release on plain, so neither control completes a click.
  page.down(a.x, a.y);
  page.up(b.x, b.y);
  EXPECT_EQ(behaviour_events(events.log), Log{});
}

TEST_F(HlEvents, ACheckBoxTogglesThenSendsItsChange)
{
  // Answering at chk keeps the log to chk's own handler.
  events.answers["chk"] = TRUE;
  page.clickOn("chk");
  // The click comes first, then the state changes, then the change event (target checked: "+").
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@chk>chk", "2@chk>chk+"}));
  EXPECT_TRUE(page.state(page.byId("chk")) & STATE_CHECKED);
  events.clear();
  page.clickOn("chk");
  // Unchecking reverses the marks: the click still sees chk checked, and the change event sees it
  // cleared.
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@chk>chk+", "2@chk>chk"}));
  EXPECT_FALSE(page.state(page.byId("chk")) & STATE_CHECKED);
}

TEST_F(HlEvents, RadioButtonsAreGroupedByName)
{
  events.answers["r2"] = TRUE;
  page.clickOn("r2");
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@r2>r2", "2@r2>r2+"}));
  EXPECT_TRUE(page.state(page.byId("r2")) & STATE_CHECKED);
  EXPECT_FALSE(page.state(page.byId("r1")) & STATE_CHECKED);
  // r3 is in group other, so checking it leaves r2 checked.
  page.clickOn("r3");
  EXPECT_TRUE(page.state(page.byId("r2")) & STATE_CHECKED);
  EXPECT_TRUE(page.state(page.byId("r3")) & STATE_CHECKED);
  events.clear();
  page.clickOn("r2"); // already checked: a click, no change
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@r2>r2+"}));
}

TEST_F(HlEvents, AChoiceGoesToTheOptionFirstThenToTheList)
{
  page.clickOn("o2");
  // The selection event starts at the option's handler, yet it names the list as its target and
  // then bubbles through list, body and html.
  EXPECT_EQ(behaviour_events(events.log), (Log{"5@o2>list", "5@list>list", "5@body>list", "5@html>list"}));
  events.clear();
  // Answering at o1 stops the event at the option, before the list sees it.
  events.answers["o1"] = TRUE;
  page.clickOn("o1");
  EXPECT_EQ(behaviour_events(events.log), (Log{"5@o1>list"}));
  events.clear();
  page.clickOn("o1"); // no change, no event
  EXPECT_EQ(behaviour_events(events.log), Log{});
  // The list keeps o1's value after the repeated click.
  EXPECT_EQ(hl_test_value(page.byId("list")), "a");
}

TEST_F(HlEvents, ADropDownOpensItsPopupAndTakesAChoice)
{
  HELEMENT dd = page.byId("dd");
  // Opening the popup logs no behaviour event, as the two-entry log expected below shows.
  page.clickOn("dd");
  EXPECT_TRUE(page.state(dd) & STATE_OWNS_POPUP);
  events.answers["dd"] = TRUE;
  // Choosing d2 closes the popup, and the event runs from d2 to dd, where the answer stops it.
  page.clickOn("d2");
  EXPECT_FALSE(page.state(dd) & STATE_OWNS_POPUP);
  EXPECT_EQ(behaviour_events(events.log), (Log{"5@d2>dd", "5@dd>dd"}));
  EXPECT_EQ(hl_test_value(dd), "m");
}

TEST_F(HlEvents, AnEditTakesTypingWithCaretAndDeletion)
{
  // Answering at ed keeps the log to one entry per change.
  events.answers["ed"] = TRUE;
  page.clickOn("ed");
  EXPECT_TRUE(page.state(page.byId("ed")) & STATE_FOCUS);
  // Trace: "ab" leaves the caret at 2, backspace gives "a", Left moves the caret to 0, "c" gives
  // "ca" with the caret at 1, End moves it to 2, "d" gives "cad", Home moves it to 0 and Delete
  // gives "ad"; six of these steps change the text, hence six entries.
  page.type("ab");
  page.key(WM_CHAR, VK_BACK);
  page.key(WM_KEYDOWN, VK_LEFT);
  page.type("c");
  page.key(WM_KEYDOWN, VK_END);
  page.type("d");
  page.key(WM_KEYDOWN, VK_HOME);
  page.key(WM_KEYDOWN, VK_DELETE);
  EXPECT_EQ(hl_test_value(page.byId("ed")), "ad");
  EXPECT_EQ(behaviour_events(events.log), Log(6, "4@ed>ed"));
  // Focus leaves with a press elsewhere; typing then changes nothing.
  events.clear();
  page.clickOn("plain");
  page.type("x");
  EXPECT_EQ(behaviour_events(events.log), Log{});
}

TEST_F(HlEvents, EnterAndLeaveFollowTheHover)
{
  POINT a = page.at("plain"), b = page.at("btn");
  // Clears anything logged before the moves, so only these moves count.
  events.clear();
  page.move(a.x, a.y);
  // A second move inside plain sends no new enter.
  page.move(a.x + 1, a.y);
  // Moving onto btn leaves plain and enters btn.
  page.move(b.x, b.y);
  EXPECT_EQ(only(events.log, "plain"), (Log{"enter@plain", "leave@plain"}));
  EXPECT_EQ(only(events.log, "btn"), (Log{"enter@btn"}));
  EXPECT_TRUE(page.state(page.byId("btn")) & STATE_HOVER);
  EXPECT_FALSE(page.state(page.byId("plain")) & STATE_HOVER);
  // Body and html keep the hover all along: one enter each, no leave.
  EXPECT_EQ(only(events.log, "@body"), (Log{"enter@body"}));
}

TEST_F(HlEvents, AHandlerAnsweringTrueStopsTheBubble)
{
  events.answers["btn"] = TRUE;
  // Stopper answers TRUE only for a press, so the press is handled at plain while the release
  // still bubbles.
  struct Stopper
  {
    static BOOL CALLBACK proc(LPVOID, HELEMENT, UINT evtg, LPVOID prms)
    {
      return evtg == HANDLE_MOUSE && ((MOUSE_PARAMS *)prms)->cmd == MOUSE_DOWN;
    }
  };
  // This handler sits next to plain's EventLog handler: plain still logs the press, but body and
  // html never get it.
  HTMLayoutAttachEventHandlerEx(page.byId("plain"), Stopper::proc, nullptr, HANDLE_MOUSE);
  page.clickOn("plain");
  EXPECT_EQ(only(events.log, "down@"), (Log{"down@plain"}));
  EXPECT_EQ(only(events.log, "up@"), (Log{"up@plain", "up@body", "up@html"}));
}

namespace
{
// Records attach and detach notifications in order through the tag pointer, and answers FALSE so
// every event stays unhandled.
struct InitLog
{
  std::vector<std::string> log;
  static BOOL CALLBACK proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms)
  {
    // Initialization arrives even though the handlers below subscribe only to HANDLE_MOUSE; a
    // nonzero cmd is logged as attach and zero as detach.
    if (evtg == HANDLE_INITIALIZATION)
      ((InitLog *)tag)->log.push_back(std::string(((INITIALIZATION_PARAMS *)prms)->cmd ? "attach@" : "detach@") +
        hl_test_id(he));
    return FALSE;
  }
};
} // namespace

TEST(HlHandlers, AttachOnceDetachOnRemovalOrRequest)
{
  HlTestPage page("<div id='a'><span id='s'>x</span></div><p id='p'>y</p>");
  InitLog init;
  HTMLayoutAttachEventHandlerEx(page.byId("s"), InitLog::proc, &init, HANDLE_MOUSE);
  HTMLayoutAttachEventHandlerEx(page.byId("s"), InitLog::proc, &init, HANDLE_MOUSE); // already there
  HTMLayoutAttachEventHandlerEx(page.byId("p"), InitLog::proc, &init, HANDLE_MOUSE);
  // The second attach of the same proc and tag to s is ignored, so only two attaches are logged.
  EXPECT_EQ(init.log, (std::vector<std::string>{"attach@s", "attach@p"}));
  // Replacing a's content removes s, which detaches its handler; 10 is the byte length of
  // "<b>new</b>".
  HTMLayoutSetElementHtml(page.byId("a"), (LPCBYTE) "<b>new</b>", 10, SIH_REPLACE_CONTENT);
  EXPECT_EQ(init.log.back(), "detach@s");
  EXPECT_EQ(HTMLayoutDetachEventHandler(page.byId("p"), InitLog::proc, &init), HLDOM_OK);
  EXPECT_EQ(init.log.back(), "detach@p");
  // A second detach finds nothing, returns HLDOM_OK_NOT_HANDLED and logs nothing, which leaves
  // four entries.
  EXPECT_EQ(HTMLayoutDetachEventHandler(page.byId("p"), InitLog::proc, &init), HLDOM_OK_NOT_HANDLED);
  EXPECT_EQ(init.log.size(), 4u);
}

TEST(HlBehaviors, StylesNamingABehaviourGetTheNotification)
{
  HlTestPage page("<style>.t { behavior: tabs }</style><div id='a' class='t'></div>"
                  "<ul id='b' style='behavior: expandable-list'></ul><div id='c' style='behavior:unknown'></div>");
  // page.behaviors gets "id:name" for every element whose style names a behaviour, known or
  // unknown; it is sorted so the check does not depend on notification order.
  std::vector<std::string> got = page.behaviors;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a:tabs", "b:expandable-list", "c:unknown"}));
  EXPECT_EQ(page.completes, 1);
  // A behaviour added later is offered at the next update.
  HTMLayoutSetStyleAttribute(page.byId("c"), "behavior", u"collapsible-list");
  HTMLayoutUpdateElement(page.byId("c"), TRUE);
  EXPECT_EQ(page.behaviors.back(), "c:collapsible-list");
  EXPECT_EQ(page.behaviors.size(), 4u);
}

TEST(HlBehaviors, ATabShowsItsPanel)
{
  // t2 carries selected, so it starts current; each tab's panel attribute names the panel it
  // shows.
  HlTestPage page(R"(<body style="margin:0"><div id="tabs" style="behavior:tabs">
    <div id="t1" panel="p1" style="position:absolute;left:0;top:0;width:40px;height:20px">One</div>
    <div id="t2" panel="p2" selected style="position:absolute;left:50px;top:0;width:40px;height:20px">Two</div>
    <div id="p1" name="p1">first</div><div id="p2" name="p2">second</div></div></body>)",
    200, 100);
  // Reads an element's display style attribute as text; the panels set none in their markup.
  auto display = [&](const char *id) {
    LPCWSTR v = nullptr;
    HTMLayoutGetStyleAttribute(page.byId(id), "display", &v);
    return hl_test_utf8(v);
  };
  EXPECT_EQ(display("p1"), "none");
  EXPECT_EQ(display("p2"), "block");
  EXPECT_TRUE(page.state(page.byId("t2")) & STATE_CURRENT);
  // Clicking t1 swaps the panels and moves STATE_CURRENT from t2 to t1.
  page.clickOn("t1");
  EXPECT_EQ(display("p1"), "block");
  EXPECT_EQ(display("p2"), "none");
  EXPECT_TRUE(page.state(page.byId("t1")) & STATE_CURRENT);
  EXPECT_FALSE(page.state(page.byId("t2")) & STATE_CURRENT);
}

TEST(HlBehaviors, ExpandableAndCollapsibleLists)
{
  HlTestPage page(R"(<body style="margin:0">
    <ul id="ex" style="behavior:expandable-list;margin:0;padding:0">
      <li id="e1" style="height:20px">a</li><li id="e2" style="height:20px">b</li></ul>
    <ul id="co" style="behavior:collapsible-list;margin:0;padding:0">
      <li id="c1" style="height:20px">a</li><li id="c2" style="height:20px">b</li></ul></body>)",
    200, 120);
  auto open = [&](const char *id) { return (page.state(page.byId(id)) & STATE_EXPANDED) != 0; };
  auto closed = [&](const char *id) { return (page.state(page.byId(id)) & STATE_COLLAPSED) != 0; };
  // Every item starts collapsed in both lists.
  EXPECT_TRUE(closed("e1") && closed("e2") && closed("c1") && closed("c2"));
  // In the expandable list only one item is open at a time: opening e1 afterwards closes e2.
  page.clickOn("e2");
  EXPECT_TRUE(open("e2") && closed("e1"));
  page.clickOn("e1");
  EXPECT_TRUE(open("e1") && closed("e2"));
  // In the collapsible list items open independently, and a second click closes only the item
  // clicked.
  page.clickOn("c1");
  page.clickOn("c2");
  EXPECT_TRUE(open("c1") && open("c2"));
  page.clickOn("c1");
  EXPECT_TRUE(closed("c1") && open("c2"));
}

TEST(HlBehaviors, AnAccessKeyLetterClicks)
{
  HlTestPage page(R"(<body style="behavior:accesskeys;margin:0">
    <button id="k" accesskey="K">Keep</button><input id="e" style="width:50px;height:20px">
    <div id="plain" accesskey="p">text</div></body>)");
  EventLog events;
  // The answers keep each behaviour entry to the element itself; proc looks them up at event time.
  events.answers["k"] = events.answers["e"] = TRUE;
  events.attachAll(page.root());
  // 'k' matches accesskey "K", so the lower-case letter still clicks the button.
  page.key(WM_CHAR, 'k');
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@k>k"}));
  events.clear();
  // A div with an access key gets a press and release as mouse events, not a behaviour event.
  page.key(WM_CHAR, 'p');
  EXPECT_EQ(only(events.log, "@plain"), (Log{"down@plain", "up@plain"}));
  events.clear();
  // With the edit focused, a plain character goes into the edit, while WM_SYSCHAR below still
  // reaches the access key.
  page.clickOn("e");
  page.key(WM_CHAR, 'k'); // typed into the edit
  EXPECT_EQ(behaviour_events(events.log), (Log{"4@e>e"}));
  events.clear();
  page.key(WM_SYSCHAR, 'k');
  EXPECT_EQ(behaviour_events(events.log), (Log{"0@k>k"}));
}

// A select without a size is a drop-down: one line with its choice and an arrow, its options out
// of sight (and out of reach) until a click opens the list below it; a choice closes it.
TEST(HlDropDown, APlainSelectOpensItsOptionsBelowItAndClosesOnAChoice)
{
  HlTestPage page(R"(<html><body style="margin:0;background:#ffffff;color:#000000">
<select id="lang" style="position:absolute;left:10px;top:10px;width:80px">
  <option id="en" value="English">English</option><option id="de" value="German">Deutsch</option>
</select>
<div id="below" style="position:absolute;left:0;top:40px;width:200px;height:60px"></div>
</body></html>)",
    200, 100);
  EventLog events;
  events.attachAll(page.root());
  HELEMENT lang = page.byId("lang");
  // Checks en so that the closed drop-down shows a choice.
  HTMLayoutSetElementState(page.byId("en"), STATE_CHECKED, 0, TRUE);
  // Painted while closed, for the arrow check below.
  std::vector<uint32_t> closed = page.paint(200, 100);
  // One line: the options are not laid out beneath it, nor hit there.
  POINT box = page.at("lang");
  EXPECT_LT(box.y, 40);
  bool below_is_div = true;
  // Probes from y 32 to 76 in steps of 4 at the select's x; points with no element are skipped,
  // and any hit on en or de fails the check.
  for (int y = 32; y < 80; y += 4)
  {
    HELEMENT he = nullptr;
    POINT p = {box.x, y};
    if (HTMLayoutFindElement(page.hwnd, p, &he) != HLDOM_OK)
      continue;
    below_is_div = below_is_div && hl_test_id(he) != "de" && hl_test_id(he) != "en";
    HTMLayout_UnuseElement(he);
  }
  EXPECT_TRUE(below_is_div) << "a closed drop-down's options are out of reach";
  // The arrow: dark pixels in the padding at the right of the box.
  int dark = 0;
  // Counts pixels whose low byte, the blue channel, is under 0x40 in a 16-pixel strip just right
  // of the 80-pixel content box that starts at x 10; on the white page the arrow's pixels are the
  // dark ones.
  for (int y = 10; y < 32; y++)
    for (int x = 92; x < 108; x++)
      dark += (closed[size_t(y) * 200 + x] & 0xFF) < 0x40;
  EXPECT_GT(dark, 10) << "no arrow";

  page.clickOn("lang");
  EXPECT_TRUE(page.state(lang) & STATE_OWNS_POPUP);
  POINT de = page.at("de");
  EXPECT_GT(de.y, box.y) << "the list opens below";
  // The answer at lang stops the selection event there, so body and html are absent from the log.
  events.answers["lang"] = TRUE;
  page.click(de.x, de.y);
  EXPECT_FALSE(page.state(lang) & STATE_OWNS_POPUP);
  EXPECT_EQ(hl_test_value(lang), "German");
  EXPECT_EQ(behaviour_events(events.log), (Log{"5@de>lang", "5@lang>lang"}));
}
