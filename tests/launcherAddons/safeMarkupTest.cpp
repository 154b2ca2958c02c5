/*
 * Tests the filters applied to add-on descriptions. is_valid_addon_name checks the character set
 * and the length, escape_markup_text escapes text but keeps well-formed entity references, and
 * limit_inline_markup keeps only allowed inline tags, attributes and styles. Each markup case is
 * run through the filter a second time to check that its output does not change.
 */
#include <safeMarkup.h>
#include <gtest/gtest.h>
#include <string>

TEST(AddonSafeText, ItemNamesAreCheckedAgainstTheCharacterSet)
{
  struct Case
  {
    std::string name;
    bool valid;
  } cases[] = {
    {"Foo", true}, {"a.b-c_9", true}, {std::string(64, 'x'), true}, {"", false}, {"../x", false}, {"a b", false},
    {"<b>", false}, {std::string(65, 'x'), false}, {".hidden", false}, {"a/b", false}, {"a\\b", false},
    {"x*", false}, {"caf\xc3\xa9", false}, {"a\"b", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_valid_addon_name(c.name.c_str()), c.valid) << c.name;
  EXPECT_FALSE(is_valid_addon_name(nullptr));
}

TEST(AddonSafeText, TextIsEscapedAndKeepsItsReferences)
{
  EXPECT_EQ(escape_markup_text("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  // Named and numeric references are kept; a bare '&' or a malformed reference such as "&;", "&#;"
  // or "&#xZ;" gets its '&' escaped.
  EXPECT_EQ(escape_markup_text("&amp; &#60; &#x3c; &nbsp; & &; &#; &#xZ;"),
    "&amp; &#60; &#x3c; &nbsp; &amp; &amp;; &amp;#; &amp;#xZ;");
  std::string once = escape_markup_text("<\"x\" & y>");
  // Escaping is idempotent, because the references it produces are kept on a second pass.
  EXPECT_EQ(escape_markup_text(once.c_str()), once);
  EXPECT_EQ(escape_markup_text(nullptr), "");
}

TEST(AddonSafeText, MarkupKeepsOnlyInlineTagsWithClassAndStyle)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {"plain", "plain"},
    {"<b>bold</b> <i>it</i> <u>u</u><br><p>para</p>", "<b>bold</b> <i>it</i> <u>u</u><br><p>para</p>"},
    {"<SPAN CLASS=x Style='color:red' onClick=\"exit\" id=y>t</SPAN>", "<span class=\"x\" style=\"color:red\">t</span>"},
    {"<button onClick=\"exit\">go</button>", "&lt;button onClick=&quot;exit&quot;&gt;go&lt;/button&gt;"},
    {"<script>x()</script>", "&lt;script&gt;x()&lt;/script&gt;"},
    {"<!-- c -->", "&lt;!-- c --&gt;"},
    {"a < b > c", "a &lt; b &gt; c"},
    {"<b>open", "<b>open</b>"},
    {"close</b> </span>", "close "},
    {"<b><i>x</b>", "<b><i>x</i></b>"},
    {"<span style=\"behavior:button\">x</span>", "<span>x</span>"},
    {"<span style=\"background:URL (x)\">x</span>", "<span>x</span>"},
    {"<span style=\"background:url(x)\">x</span>", "<span>x</span>"},
    {"<br/><b/>", "<br><b></b>"},
    {"<b class=\"a&quot;b\" class=c>", "<b class=\"a&quot;b\"></b>"},
    {"<b class=\"x>y\">", "<b class=\"x&gt;y\"></b>"},
    {"<b class=\"unterminated>", "&lt;b class=&quot;unterminated&gt;"},
    {"&copy; & x", "&copy; &amp; x"},
  };
  for (const Case &c : cases)
  {
    std::string out = limit_inline_markup(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(limit_inline_markup(out.c_str()), out) << "again: " << c.in;
  }
}

TEST(AddonSafeText, DeepNestingIsCut)
{
  std::string in;
  for (int i = 0; i < 100; i++)
    in += "<span>";
  std::string out = limit_inline_markup(in.c_str());
  size_t opens = 0;
  for (size_t p = out.find("<span>"); p != std::string::npos; p = out.find("<span>", p + 1))
    opens++;
  // 100 opening spans are cut to 32, each closed, so the output is 32 * (6 + 7) = 416 characters
  // and contains nothing else.
  EXPECT_EQ(opens, 32u);
  EXPECT_EQ(out.size(), 32 * (6 + 7));
}
