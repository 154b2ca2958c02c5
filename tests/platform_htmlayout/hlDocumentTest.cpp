/*
 * Tests the HTMLayout-style DOM calls on pages built by HlTestPage, which loads markup and offers
 * byId, root, html, text and state to read results back. Element visits are checked for tag and
 * id-pattern matching, document order, depth and early stop through a small recording callback.
 * Content tests set inner markup and text and read them back, insert and detach elements, count
 * references, and query attributes, inline styles and state bits. Parse tests show how loose
 * markup is completed and how deep nesting is capped, and value tests cover control types and the
 * counted HLVALUE.
 */
#include "hlTestPage.h"
#include <gtest/gtest.h>
#include <string.h>

namespace
{

// box holds button a, button del_a and span d directly, b one level further inside row, and c two
// levels further inside deep; the visit depths below count these levels.
const char kAddonPage[] = R"(<html><body>
<div id="box">
  <button id="addon_load_a">a</button>
  <div id="row"><button id="addon_load_b">b</button>
    <div id="deep"><button id="addon_load_c">c</button></div></div>
  <button id="addon_del_a">x</button>
  <span id="addon_load_d">d</span>
</div></body></html>)";

struct VisitRecord
{
  std::vector<std::string> ids;
  size_t stopAfter = 0; // answer non-zero at this many matches (0: never)
};

// Records each match and answers non-zero once the record reaches stopAfter, which ends the visit.
BOOL CALLBACK record_visit(HELEMENT he, LPVOID param)
{
  VisitRecord *r = (VisitRecord *)param;
  r->ids.push_back(hl_test_id(he));
  return r->stopAfter && r->ids.size() >= r->stopAfter;
}

// Visits the elements under start whose tag matches and whose id attribute matches the pattern,
// returning their ids in visiting order; the call must report HLDOM_OK even when the callback
// stops it early.
std::vector<std::string> visit(HELEMENT start, const char *tag, const char16_t *pattern, DWORD depth, size_t stop = 0)
{
  VisitRecord r;
  r.stopAfter = stop;
  EXPECT_EQ(HTMLayoutVisitElements(start, tag, "id", pattern, record_visit, &r, depth), HLDOM_OK);
  return r.ids;
}

typedef std::vector<std::string> Ids;

} // namespace

TEST(HlVisits, PatternsFindMatchesInDocumentOrderWithinTheDepth)
{
  HlTestPage page(kAddonPage);
  HELEMENT box = page.byId("box");
  ASSERT_TRUE(box);
  // Depth 0 means no limit, so all three load buttons are found, in document order.
  EXPECT_EQ(visit(box, "button", u"addon_load_*", 0), (Ids{"addon_load_a", "addon_load_b", "addon_load_c"}));
  // Depth 2 reaches box's children and grandchildren: b inside row, but not c inside deep.
  EXPECT_EQ(visit(box, "button", u"addon_load_*", 2), (Ids{"addon_load_a", "addon_load_b"}));
  // A null tag matches any element, so the span d is found too.
  EXPECT_EQ(visit(box, nullptr, u"addon_load_*", 0), (Ids{"addon_load_a", "addon_load_b", "addon_load_c", "addon_load_d"}));
  // The wildcard can stand in the middle of a pattern, here matching both load and del.
  EXPECT_EQ(visit(box, "*", u"addon_*_a", 0), (Ids{"addon_load_a", "addon_del_a"}));
  // Tag names match regardless of case.
  EXPECT_EQ(visit(box, "BUTTON", u"addon_load_b", 0), (Ids{"addon_load_b"}));
  // The root's child has no id attribute, so even the pattern "*" finds nothing.
  EXPECT_EQ(visit(page.root(), nullptr, u"*", 1), Ids{});
  // Unlike the tag, the id pattern is case-sensitive.
  EXPECT_EQ(visit(box, nullptr, u"ADDON_LOAD_*", 0), Ids{});
}

TEST(HlVisits, ANonZeroAnswerStopsTheVisit)
{
  HlTestPage page(kAddonPage);
  // Stopping at one match and at two gives exactly that many ids, in document order.
  EXPECT_EQ(visit(page.byId("box"), "button", u"addon_load_*", 0, 1), (Ids{"addon_load_a"}));
  EXPECT_EQ(visit(page.byId("box"), "button", u"addon_load_*", 0, 2), (Ids{"addon_load_a", "addon_load_b"}));
}

TEST(HlContent, MarkupSetIsReadBackUnchanged)
{
  HlTestPage page("<div id='t'>old</div>");
  HELEMENT t = page.byId("t");
  // The cases keep attribute case, quoted values, entities and an img without a closing tag
  // exactly as written.
  const char *cases[] = {"<b>x</b>", "a<i>b</i>c", "<button id=\"q\" mod=\"1\" onClick=\"go\">Load</button>",
    "<p><span id=\"descr_x\">text</span></p>", "x&amp;y &lt; z", "<img src=\"a.png\">"};
  for (const char *markup : cases)
  {
    ASSERT_EQ(HTMLayoutSetElementHtml(t, (LPCBYTE)markup, (DWORD)strlen(markup), SIH_REPLACE_CONTENT), HLDOM_OK);
    EXPECT_EQ(page.html(t), markup);
  }
}

TEST(HlContent, ZeroBytesEmptyTheElement)
{
  HlTestPage page("<div id='t'><b>one</b><i>two</i></div>");
  HELEMENT t = page.byId("t");
  // A zero-byte replacement removes every child.
  ASSERT_EQ(HTMLayoutSetElementHtml(t, (LPCBYTE) "", 0, SIH_REPLACE_CONTENT), HLDOM_OK);
  EXPECT_EQ(page.html(t), "");
  // n starts at 9, so the check shows that the call wrote zero.
  UINT n = 9;
  HTMLayoutGetChildrenCount(t, &n);
  EXPECT_EQ(n, 0u);
}

TEST(HlContent, InnerTextStaysText)
{
  HlTestPage page("<div id='t'><b>x</b></div>");
  HELEMENT t = page.byId("t");
  const char16_t text[] = u"a<b";
  ASSERT_EQ(HTMLayoutSetElementInnerText16(t, text, 4), HLDOM_OK); // the length counts the zero
  EXPECT_EQ(page.text(t), "a<b");
  // Read back as markup, the < of the text is escaped.
  EXPECT_EQ(page.html(t), "a&lt;b");
  // The 8-bit call takes a length without a terminator, and its & stays text, escaped only in the
  // markup.
  ASSERT_EQ(HTMLayoutSetElementInnerText(t, (LPCBYTE) "c&d", 3), HLDOM_OK);
  EXPECT_EQ(page.html(t), "c&amp;d");
  EXPECT_EQ(page.text(t), "c&d");
}

TEST(HlContent, InnerMarkupIsUtf8AndInnerTextUtf16)
{
  // The page markup is UTF-8 bytes, and the inner markup reads back as the same bytes.
  HlTestPage page("<div id='t'>\xC3\xA9t\xC3\xA9 <b>\xE2\x82\xAC</b></div>");
  HELEMENT t = page.byId("t");
  EXPECT_EQ(page.html(t), "\xC3\xA9t\xC3\xA9 <b>\xE2\x82\xAC</b>");
  LPWSTR words = nullptr;
  // The inner text comes back as UTF-16 with the tags dropped.
  ASSERT_EQ(HTMLayoutGetElementInnerText16(t, &words), HLDOM_OK);
  EXPECT_EQ(std::u16string(words), u"\u00e9t\u00e9 \u20ac");
}

TEST(HlContent, InsertIndexZeroGoesFirstAndTheChildCountAppends)
{
  HlTestPage page("<ul id='l'><li>a</li><li>b</li><li>c</li></ul>");
  HELEMENT list = page.byId("l");
  HELEMENT first = nullptr, last = nullptr;
  ASSERT_EQ(HTMLayoutCreateElement("li", u"first", &first), HLDOM_OK);
  ASSERT_EQ(HTMLayoutCreateElement("li", u"last", &last), HLDOM_OK);
  // Index 0 puts the new item before the three existing ones.
  ASSERT_EQ(HTMLayoutInsertElement(first, list, 0), HLDOM_OK);
  UINT count = 0;
  HTMLayoutGetChildrenCount(list, &count);
  EXPECT_EQ(count, 4u);
  // An index equal to the child count, here 4, appends at the end.
  ASSERT_EQ(HTMLayoutInsertElement(last, list, count), HLDOM_OK);
  EXPECT_EQ(page.html(list), "<li>first</li><li>a</li><li>b</li><li>c</li><li>last</li>");
  HELEMENT nth = nullptr;
  // Index 4 is the fifth child, the one just appended.
  HTMLayoutGetNthChild(list, 4, &nth);
  EXPECT_EQ(nth, last);
  // Each element from HTMLayoutCreateElement holds a reference, which is dropped here.
  HTMLayout_UnuseElement(first);
  HTMLayout_UnuseElement(last);
}

TEST(HlContent, ADetachedElementStillAnswersUntilItsLastReference)
{
  HlTestPage page("<div id='p'><span id='s' class='c'>t</span></div>");
  HELEMENT s = page.byId("s");
  // The extra reference keeps s alive once it is detached from its parent.
  ASSERT_EQ(HTMLayout_UseElement(s), HLDOM_OK);
  ASSERT_EQ(HTMLayoutDetachElement(s), HLDOM_OK);
  EXPECT_EQ(page.html(page.byId("p")), "");
  // parent starts non-null, so the check shows that the call wrote null for a detached element.
  HELEMENT parent = (HELEMENT)1;
  EXPECT_EQ(HTMLayoutGetParentElement(s, &parent), HLDOM_OK);
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(page.text(s), "t");
  LPCWSTR cls = nullptr;
  EXPECT_EQ(HTMLayoutGetAttributeByName(s, "class", &cls), HLDOM_OK);
  EXPECT_EQ(hl_test_utf8(cls), "c");
  ASSERT_EQ(HTMLayout_UnuseElement(s), HLDOM_OK);
  UINT bits;
  // Dropping the last reference invalidates the handle for every call, including taking a new
  // reference.
  EXPECT_EQ(HTMLayoutGetElementState(s, &bits), HLDOM_INVALID_HANDLE);
  EXPECT_EQ(HTMLayout_UseElement(s), HLDOM_INVALID_HANDLE);
}

TEST(HlContent, InsertRefusesCyclesAndDocumentRoots)
{
  HlTestPage page("<div id='a'><div id='b'></div></div>");
  // Inserting a into its own child b would form a cycle.
  EXPECT_EQ(HTMLayoutInsertElement(page.byId("a"), page.byId("b"), 0), HLDOM_INVALID_PARAMETER);
  // The document root cannot be placed under another element.
  EXPECT_EQ(HTMLayoutInsertElement(page.root(), page.byId("b"), 0), HLDOM_INVALID_PARAMETER);
  // An element cannot be inserted into itself.
  EXPECT_EQ(HTMLayoutInsertElement(page.byId("a"), page.byId("a"), 0), HLDOM_INVALID_PARAMETER);
}

TEST(HlContent, AttributesAndInlineStyles)
{
  HlTestPage page("<div id='t' onClick='go' style='display: none; width:150px'>x</div>");
  HELEMENT t = page.byId("t");
  LPCWSTR v = nullptr;
  // Attribute names match regardless of case, so onClick in the markup answers to onclick.
  HTMLayoutGetAttributeByName(t, "onclick", &v);
  EXPECT_EQ(hl_test_utf8(v), "go");
  // A missing attribute gives a null value.
  HTMLayoutGetAttributeByName(t, "missing", &v);
  EXPECT_EQ(v, nullptr);
  HTMLayoutGetStyleAttribute(t, "width", &v);
  EXPECT_EQ(hl_test_utf8(v), "150px");
  HTMLayoutSetStyleAttribute(t, "display", u"block");
  HTMLayoutGetStyleAttribute(t, "display", &v);
  EXPECT_EQ(hl_test_utf8(v), "block");
  // Set and get ignore case too, so the uppercase query reads the value just set.
  HTMLayoutSetAttributeByName(t, "onClick", u"other");
  HTMLayoutGetAttributeByName(t, "ONCLICK", &v);
  EXPECT_EQ(hl_test_utf8(v), "other");
  // A null value removes the attribute.
  HTMLayoutSetAttributeByName(t, "onclick", nullptr);
  HTMLayoutGetAttributeByName(t, "onClick", &v);
  EXPECT_EQ(v, nullptr);
}

TEST(HlContent, StyleAttributesSplitIntoNamesAndValues)
{
  // Each case sets a whole style attribute and queries one name: names are trimmed and lowercased,
  // semicolons inside parentheses or quotes do not split, the last duplicate wins, empty values
  // and names with spaces count as absent, an unclosed quote swallows the rest, and empty entries
  // are skipped.
  struct Case
  {
    const char16_t *style;
    const char *name;
    const char *value; // null: no such inline style
  } cases[] = {
    {u"display: none", "display", "none"},
    {u"  WIDTH :  150px  ;", "width", "150px"},
    {u"background: url(a;b.png) no-repeat; color: red", "background", "url(a;b.png) no-repeat"},
    {u"font-family: 'A;B', serif", "font-family", "'A;B', serif"},
    {u"color: red; color: blue", "color", "blue"},
    {u"color:; width: 1px", "color", nullptr},
    {u"bad name: 1; x: 2", "bad name", nullptr},
    {u"content: \"open; width: 5px", "content", "\"open; width: 5px"},
    {u"content: \"open; width: 5px", "width", nullptr},
    {u":novalue; ;;", "novalue", nullptr},
  };
  HlTestPage page("<div id='t'></div>");
  HELEMENT t = page.byId("t");
  // Each case replaces the style attribute, so nothing from an earlier case carries into the next.
  for (const Case &c : cases)
  {
    HTMLayoutSetAttributeByName(t, "style", c.style);
    LPCWSTR v = nullptr;
    HTMLayoutGetStyleAttribute(t, c.name, &v);
    if (c.value)
      EXPECT_EQ(hl_test_utf8(v), c.value) << hl_test_utf8(c.style);
    else
      EXPECT_EQ(v, nullptr) << hl_test_utf8(c.style);
  }
}

TEST(HlContent, AStyleQueryAnswersTheInlineValueElseTheCascadedOne)
{
  // The stylesheet sets width and visibility on #t, and the inline style overrides only
  // visibility.
  HlTestPage page("<style>#t { width: 77px; visibility: hidden } .c { color: red }</style>"
                  "<div id='t' class='c' style='visibility: visible'>x</div>");
  HELEMENT t = page.byId("t");
  LPCWSTR v = nullptr;
  HTMLayoutGetStyleAttribute(t, "visibility", &v);
  // The inline value wins over the stylesheet.
  EXPECT_EQ(hl_test_utf8(v), "visible");
  HTMLayoutGetStyleAttribute(t, "width", &v);
  // With no inline width, the cascaded value answers.
  EXPECT_EQ(hl_test_utf8(v), "77px");
  HTMLayoutGetStyleAttribute(t, "height", &v);
  // Neither source sets height, so the answer is null.
  EXPECT_EQ(v, nullptr);
}

TEST(HlContent, StateBitsSetAndClear)
{
  HlTestPage page("<button id='b'>x</button><input id='c' type='checkbox' checked disabled>");
  HELEMENT b = page.byId("b");
  // A plain button starts with neither bit set.
  EXPECT_EQ(page.state(b) & (STATE_DISABLED | STATE_CHECKED), 0u);
  // The second argument holds the bits to set, the third the bits to clear.
  HTMLayoutSetElementState(b, STATE_DISABLED | STATE_CURRENT, 0, TRUE);
  EXPECT_EQ(page.state(b) & (STATE_DISABLED | STATE_CURRENT), UINT(STATE_DISABLED | STATE_CURRENT));
  HTMLayoutSetElementState(b, 0, STATE_DISABLED, TRUE);
  EXPECT_EQ(page.state(b) & STATE_DISABLED, 0u);
  // The checked and disabled attributes in the markup start the checkbox with those state bits.
  EXPECT_EQ(page.state(page.byId("c")) & (STATE_DISABLED | STATE_CHECKED), UINT(STATE_DISABLED | STATE_CHECKED));
}

TEST(HlContent, ElementTreeNavigation)
{
  HlTestPage page("<div id='a'>t<b id='b'>x</b>u<i id='c'>y</i></div>");
  HELEMENT a = page.byId("a"), child = nullptr, parent = nullptr;
  UINT n = 0;
  HTMLayoutGetChildrenCount(a, &n);
  EXPECT_EQ(n, 2u); // text runs are content, not children
  HTMLayoutGetNthChild(a, 1, &child);
  EXPECT_EQ(hl_test_id(child), "c");
  // Index 2 is past the two element children.
  EXPECT_EQ(HTMLayoutGetNthChild(a, 2, &child), HLDOM_INVALID_PARAMETER);
  HTMLayoutGetParentElement(page.byId("b"), &parent);
  EXPECT_EQ(parent, a);
  LPCSTR type = nullptr;
  HTMLayoutGetElementType(a, &type);
  EXPECT_STREQ(type, "div");
  HELEMENT r = page.root();
  HTMLayoutGetElementType(r, &type);
  // The root of a page is its html element.
  EXPECT_STREQ(type, "html");
}

TEST(HlParse, PagesGetHtmlAndBody)
{
  // Missing html and body are added around the content, a head is kept before the new body, and an
  // empty page still gets both.
  struct Case
  {
    const char *markup;
    const char *outer;
  } cases[] = {
    {"<p>x", "<html><body><p>x</p></body></html>"},
    {"<html><body><p>x</p></body></html>", "<html><body><p>x</p></body></html>"},
    {"<html><head><title>t</title></head><p>x</html>", "<html><head><title>t</title></head><body><p>x</p></body></html>"},
    {"", "<html><body></body></html>"},
  };
  for (const Case &c : cases)
  {
    // Each case loads its markup into a fresh page and compares the root's outer markup.
    HlTestPage page("");
    page.load(c.markup);
    LPBYTE bytes = nullptr;
    HTMLayoutGetElementHtml(page.root(), &bytes, TRUE);
    EXPECT_STREQ((const char *)bytes, c.outer) << c.markup;
  }
}

TEST(HlParse, TolerantMarkupGivesATree)
{
  // Each case is parsed into an element and read back: open and cut-off tags are closed, attribute
  // values quoted, stray end tags and comments dropped, a repeated attribute keeps its first
  // value, unknown entities stay as escaped text, each invalid byte becomes one replacement
  // character, style content stays raw, and options close each other.
  struct Case
  {
    const char *markup;
    const char *inner;
  } cases[] = {
    {"<b>unclosed <i>tags", "<b>unclosed <i>tags</i></b>"},
    {"<button disabled id=x>a</button>", "<button disabled=\"\" id=\"x\">a</button>"},
    {"<p>one<p>two", "<p>one</p><p>two</p>"},
    {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
    {"a</b>c</div>d", "acd"},
    {"<div a='1' a='2' B=3>x</div>", "<div a=\"1\" B=\"3\">x</div>"},
    {"x < y & z", "x &lt; y &amp; z"},
    {"&#65;&#x42;&lt;&nbsp;&bogus;", "AB&lt;\xC2\xA0&amp;bogus;"},
    {"<!-- note --><br/><hr>", "<br><hr>"},
    {"bad \xFF\xC3 bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
    {"<style>a<b{}</style>", "<style>a<b{}</style>"},
    {"<select id=s><popup><option value=1>a<option value=2>b</popup></select>",
      "<select id=\"s\"><popup><option value=\"1\">a</option><option value=\"2\">b</option></popup></select>"},
    {"<div", "<div></div>"},
    {"<a href=\"x", "<a href=\"x\"></a>"},
  };
  for (const Case &c : cases)
  {
    HlTestPage page("<div id='t'></div>");
    HELEMENT t = page.byId("t");
    // The parse result is not checked here; only the markup read back counts.
    HTMLayoutSetElementHtml(t, (LPCBYTE)c.markup, (DWORD)strlen(c.markup), SIH_REPLACE_CONTENT);
    EXPECT_EQ(page.html(t), c.inner) << c.markup;
  }
}

namespace
{
// Counts each visited element and answers FALSE, so the visit runs to the end.
BOOL CALLBACK hl_count_visit(HELEMENT, LPVOID param)
{
  ++*(size_t *)param;
  return FALSE;
}

// Counts the elements within depth levels under start with no tag or id filter; depth 0 counts all
// of them.
size_t hl_count_within(HELEMENT start, DWORD depth)
{
  size_t n = 0;
  HTMLayoutVisitElements(start, nullptr, nullptr, nullptr, hl_count_visit, &n, depth);
  return n;
}
} // namespace

TEST(HlParse, DeepNestingStaysWithinTheDepthLimit)
{
  std::string deep;
  // 100000 divs are opened and never closed, each one nested in the last.
  for (int i = 0; i < 100000; i++)
    deep += "<div>";
  deep += "end";
  HlTestPage page(deep);
  // The start itself is not counted, so the total is body plus the 100000 divs.
  size_t all = hl_count_within(page.root(), 0);
  EXPECT_EQ(all, 100001u); // body and every div are there
  // Every element lies within 200 levels yet not all within 150, so the parser keeps the nesting
  // under a cap between the two without dropping any div.
  EXPECT_EQ(hl_count_within(page.root(), 200), all);
  EXPECT_LT(hl_count_within(page.root(), 150), all);

  // A fragment parsed into a detached element is bounded the same way, and an insert that
  // would take the tree past the limit fails.
  HELEMENT fresh = nullptr;
  HTMLayoutCreateElement("div", nullptr, &fresh);
  std::string chain;
  for (int i = 0; i < 300; i++)
    chain += "<i>";
  // 300 nested i tags are parsed into the detached div.
  HTMLayoutSetElementHtml(fresh, (LPCBYTE)chain.data(), (DWORD)chain.size(), SIH_REPLACE_CONTENT);
  // All 300 nested tags fit within 200 levels, so the fragment is capped like the page.
  EXPECT_EQ(hl_count_within(fresh, 0), hl_count_within(fresh, 200));
  // No element has the id none, so byId gives null and the target is the root.
  EXPECT_EQ(HTMLayoutInsertElement(fresh, page.byId("none") ? nullptr : page.root(), 0), HLDOM_OPERATION_FAILED);
  // Drops the reference that HTMLayoutCreateElement gave.
  HTMLayout_UnuseElement(fresh);
}

TEST(HlValues, KindsOfControls)
{
  HlTestPage page("<input id='e' value='7'><input id='c' type='checkbox' checked><input id='n' type='number' value='12'>"
                  "<input id='f' type='number' value='1.5'>"
                  "<select id='d'><popup><option value='&lt;none&gt;'>None</option><option value='mod1'>One</option>"
                  "</popup></select><select id='m' multiple><option value='a' selected>A<option>B<option value='c' "
                  "selected>C</select><form id='form'><input name='who' value='me'><input type='radio' name='r' value='x'>"
                  "<input type='radio' name='r' value='y' checked></form><div id='plain'></div>");
  // The expected kinds: a number input gives int or float by its value, a multiple select an
  // array, a form a map, and a plain div undefined.
  struct Case
  {
    const char *id;
    UINT type;
    UINT kind;
  } cases[] = {{"e", CTL_EDIT, T_STRING}, {"c", CTL_CHECKBOX, T_BOOL}, {"n", CTL_NUMERIC, T_INT},
    {"f", CTL_NUMERIC, T_FLOAT}, {"d", CTL_DD_SELECT, T_STRING}, {"m", CTL_SELECT_MULTIPLE, T_ARRAY},
    {"form", CTL_NO, T_MAP}, {"plain", CTL_NO, T_UNDEFINED}};
  for (const Case &c : cases)
  {
    HELEMENT he = page.byId(c.id);
    // type starts at 99, so a call that wrote nothing would fail the check.
    UINT type = 99;
    HTMLayoutControlGetType(he, &type);
    EXPECT_EQ(type, c.type) << c.id;
    HLVALUE v;
    ASSERT_EQ(HTMLayoutControlGetValue(he, &v), HLDOM_OK);
    EXPECT_EQ(v.t, c.kind) << c.id;
    // Each value is cleared so its counted data is released.
    HTMLayoutValueClear(&v);
  }

  EXPECT_EQ(hl_test_value(page.byId("e")), "7");

  HLVALUE v;
  LPCWSTR s;
  UINT len;
  HTMLayoutControlGetValue(page.byId("m"), &v);
  // Only a and c are selected, so the array holds two values and index 1 is c.
  ASSERT_EQ(HTMLayoutValueCount(&v), 2u);
  HLVALUE item;
  HTMLayoutValueInit(&item);
  HTMLayoutValueNth(&v, 1, &item);
  HTMLayoutValueGetString(&item, &s, &len);
  EXPECT_EQ(std::u16string(s, len), u"c");
  HTMLayoutValueClear(&item);
  HTMLayoutValueClear(&v);

  HTMLayoutControlGetValue(page.byId("form"), &v);
  // The form map holds who and r; index 1 has key r and the checked radio's value y.
  ASSERT_EQ(HTMLayoutValueCount(&v), 2u);
  HTMLayoutValueNthKey(&v, 1, &item);
  HTMLayoutValueGetString(&item, &s, &len);
  EXPECT_EQ(std::u16string(s, len), u"r");
  HTMLayoutValueNth(&v, 1, &item);
  HTMLayoutValueGetString(&item, &s, &len);
  EXPECT_EQ(std::u16string(s, len), u"y");
  HTMLayoutValueClear(&item);
  HTMLayoutValueClear(&v);
}

TEST(HlValues, ADropDownAnswersItsOptionsValueAndTakesOneBack)
{
  HlTestPage page("<select id='d'><popup><option value='&lt;none&gt;'>None</option><option id='o1' value='mod1'>One"
                  "</option><option>Plain</option></popup></select>");
  HELEMENT d = page.byId("d");
  auto value = [&] { return hl_test_value(d); };
  // The option value's entities are resolved in the answer.
  EXPECT_EQ(value(), "<none>"); // the first option until one is chosen
  HLVALUE v;
  HTMLayoutValueInit(&v);
  HTMLayoutValueString(&v, u"mod1", 4);
  // Setting a value picks the option with that value and checks it.
  ASSERT_EQ(HTMLayoutControlSetValue(d, &v), HLDOM_OK);
  EXPECT_EQ(value(), "mod1");
  EXPECT_TRUE(page.state(page.byId("o1")) & STATE_CHECKED);
  HTMLayoutValueString(&v, u"<none>", 6);
  ASSERT_EQ(HTMLayoutControlSetValue(d, &v), HLDOM_OK);
  EXPECT_EQ(value(), "<none>");
  // Choosing another option unchecks the one chosen before.
  EXPECT_FALSE(page.state(page.byId("o1")) & STATE_CHECKED);
  HTMLayoutValueString(&v, u"Plain", 5);
  // An option without a value attribute is matched by its text.
  ASSERT_EQ(HTMLayoutControlSetValue(d, &v), HLDOM_OK);
  EXPECT_EQ(value(), "Plain");
  HTMLayoutValueString(&v, u"nothing", 7);
  // An unmatched value fails and leaves the choice as it was.
  EXPECT_EQ(HTMLayoutControlSetValue(d, &v), HLDOM_OPERATION_FAILED);
  EXPECT_EQ(value(), "Plain");
  HTMLayoutValueClear(&v);
}

TEST(HlValues, SettingValuesOfEditsAndCheckBoxes)
{
  HlTestPage page("<input id='e'><input id='c' type='checkbox'><input id='r1' type='radio' name='g' checked>"
                  "<input id='r2' type='radio' name='g'>");
  HLVALUE v;
  HTMLayoutValueInit(&v);
  HTMLayoutValueInt(&v, 42);
  // An integer set on an edit reads back as its decimal text.
  HTMLayoutControlSetValue(page.byId("e"), &v);
  EXPECT_EQ(hl_test_value(page.byId("e")), "42");
  HTMLayoutValueBool(&v, TRUE);
  HTMLayoutControlSetValue(page.byId("c"), &v);
  EXPECT_TRUE(page.state(page.byId("c")) & STATE_CHECKED);
  // Checking r2 unchecks r1, which shares the group g.
  HTMLayoutControlSetValue(page.byId("r2"), &v);
  EXPECT_TRUE(page.state(page.byId("r2")) & STATE_CHECKED);
  EXPECT_FALSE(page.state(page.byId("r1")) & STATE_CHECKED);
  HTMLayoutValueClear(&v);
}

TEST(HlValues, CountedValuesShareTheirData)
{
  HLVALUE a, b;
  HTMLayoutValueInit(&a);
  HTMLayoutValueInit(&b);
  HTMLayoutValueString(&a, u"text", 4);
  // The copy shares a's string, so it survives clearing a.
  HTMLayoutValueCopy(&b, &a);
  HTMLayoutValueClear(&a);
  LPCWSTR s;
  UINT len;
  ASSERT_TRUE(HTMLayoutValueGetString(&b, &s, &len));
  EXPECT_EQ(std::u16string(s, len), u"text");
  HTMLayoutValueArray(&a);
  // The array takes its own share of b's string, so clearing b leaves the item intact.
  HTMLayoutValueAppend(&a, &b);
  HTMLayoutValueClear(&b);
  HTMLayoutValueNth(&a, 0, &b);
  // The first item is still the string.
  EXPECT_EQ(b.t, (UINT)T_STRING);
  HTMLayoutValueClear(&a);
  HTMLayoutValueClear(&b);
  // Clearing resets the type to undefined.
  EXPECT_EQ(b.t, (UINT)T_UNDEFINED);
}
