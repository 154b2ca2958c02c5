// Tolerant markup parser and writer. Unclosed and stray tags, bare attributes and bad bytes all
// give a tree; nesting past the depth limit is flattened, and nothing here recurses per level.
#include "hlDom.h"
#include <string.h>
#include <strings.h>

namespace hl
{

// Compares the tag with each name until the null that ends the list. The comparison is exact and
// case-sensitive; this works because Tokenizer::name lowercases every tag before it gets here.
static bool in_list(const std::string &tag, const char *const *list)
{
  for (; *list; list++)
    if (tag == *list)
      return true;
  return false;
}

// Void tags are never pushed as open elements, so the markup after them goes to their parent.
// write_html writes no children or end tag for them.
bool is_void_tag(const std::string &tag)
{
  static const char *const list[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
    "param", "source", "track", "wbr", nullptr};
  return in_list(tag, list);
}

// After the start tag of one of these opens, everything up to its closing tag is read as one text
// child and not as markup.
static bool is_raw_tag(const std::string &tag)
{
  static const char *const list[] = {"script", "style", "textarea", "title", "xmp", nullptr};
  return in_list(tag, list);
}

// A start tag from this list closes a p only when that p is the innermost open element. A p
// further out stays open.
static bool closes_p(const std::string &tag)
{
  static const char *const list[] = {"address", "article", "aside", "blockquote", "div", "dl", "fieldset", "footer",
    "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "menu", "nav", "ol", "p", "pre", "section", "table",
    "ul", nullptr};
  return in_list(tag, list);
}

static void append_code_point(std::string &out, unsigned long cp)
{
  // Code point zero, anything above U+10FFFF and the surrogate range all become U+FFFD. For
  // example, &#xD800; gives U+FFFD.
  append_utf8(out, cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : char32_t(cp));
}

// Character references: the common names and numeric forms; anything else stays as written.
static std::string decode_entities(const char *s, size_t n)
{
  static const struct
  {
    const char *name;
    unsigned cp;
  } names[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
    {"copy", 0xA9}, {"reg", 0xAE}, {"trade", 0x2122}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"hellip", 0x2026},
    {"laquo", 0xAB}, {"raquo", 0xBB}, {"times", 0xD7}, {"middot", 0xB7}, {"bull", 0x2022}, {"euro", 0x20AC}};
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++)
  {
    if (s[i] != '&')
    {
      out += s[i];
      continue;
    }
    size_t j = i + 1;
    if (j < n && s[j] == '#')
    {
      // For "&#x41;", hex is true and k starts two places after the '#'. That gives cp 0x41, which
      // is 'A'.
      bool hex = j + 1 < n && (s[j + 1] == 'x' || s[j + 1] == 'X');
      size_t k = j + 1 + hex;
      unsigned long cp = 0;
      size_t digits = 0;
      // At most 8 digits are read, so 8 hex digits still fit in 32 bits. Any digits after the
      // eighth stay in the output as text.
      for (; k < n && digits < 8; k++, digits++)
      {
        int d = s[k] >= '0' && s[k] <= '9' ? s[k] - '0'
          : hex && s[k] >= 'a' && s[k] <= 'f' ? s[k] - 'a' + 10
          : hex && s[k] >= 'A' && s[k] <= 'F' ? s[k] - 'A' + 10 : -1;
        if (d < 0)
          break;
        cp = cp * (hex ? 16 : 10) + d;
      }
      // When no digits follow (for example "&#;" or "&#xg"), the code falls through to keep the
      // '&'. The rest of the characters are then copied one by one.
      if (digits)
      {
        append_code_point(out, cp);
        // The semicolon is optional. i stops on the ';' or on the last digit, and the loop's i++
        // moves past it. "&#65x" gives "Ax".
        i = k < n && s[k] == ';' ? k : k - 1;
        continue;
      }
    }
    else
    {
      size_t k = j;
      // The whole run of letters and digits must equal a name. "&ampx" reads "ampx", finds no
      // match and stays as written.
      while (k < n && k - j < 8 && isalnum((unsigned char)s[k]))
        k++;
      bool found = false;
      for (const auto &e : names)
        if (k - j == strlen(e.name) && memcmp(s + j, e.name, k - j) == 0)
        {
          append_code_point(out, e.cp);
          i = k < n && s[k] == ';' ? k : k - 1;
          found = true;
          break;
        }
      if (found)
        continue;
    }
    out += '&';
  }
  return out;
}

namespace
{
struct TreeBuilder
{
  // open[0] is never popped: closeTo stops its search at index 1. Text and elements therefore
  // always land under the parent being parsed into.
  std::vector<Element *> open; // open[0] is the parent parsed into
  int baseDepth;
  int limit;

  Element *current() const { return open.back(); }
  // This is the depth of the innermost open element. baseDepth is the depth of open[0].
  int currentDepth() const { return baseDepth + int(open.size()) - 1; }

  void text(const std::string &s)
  {
    if (s.empty())
      return;
    Element *c = current();
    // Adjacent text joins the parent's last text node, so a run of text split by comments or stray
    // '<' stays one node.
    if (!c->nodes.empty() && c->nodes.back()->isText())
      c->nodes.back()->text += s;
    else
    {
      Element *t = new_text(s);
      insert_node(c, t, c->nodes.size());
      unuse(t);
    }
  }

  // Pops up to and including the innermost open tag of the name, unless a stop tag comes first.
  bool closeTo(const std::string &tag, const char *const *stops)
  {
    // The search runs from the innermost element outward. On a match, resize removes that element
    // and everything inside it. For "<ul><li><ul><li>", the second li meets the inner ul before
    // the outer li, so the outer li stays open.
    for (size_t i = open.size(); i-- > 1;)
    {
      if (open[i]->tag == tag)
      {
        open.resize(i);
        return true;
      }
      if (stops && in_list(open[i]->tag, stops))
        return false;
    }
    // No element is popped when the tag is not open, so a stray end tag changes nothing.
    return false;
  }

  bool start(const std::string &tag, NameValues &&attrs, bool selfClosing)
  {
    static const char *const listStops[] = {"ul", "ol", "menu", nullptr};
    static const char *const dlStops[] = {"dl", nullptr};
    static const char *const rowStops[] = {"table", nullptr};
    static const char *const cellStops[] = {"tr", "table", nullptr};
    static const char *const optionStops[] = {"select", "popup", "datalist", nullptr};
    if (closes_p(tag) && current()->tag == "p")
      open.pop_back();
    if (tag == "li")
      closeTo("li", listStops);
    else if (tag == "dt" || tag == "dd")
    {
      // An open dt is closed first; a dd is looked for only when no dt was found. The same order
      // holds below for td and th.
      if (!closeTo("dt", dlStops))
        closeTo("dd", dlStops);
    }
    else if (tag == "option")
      closeTo("option", optionStops);
    else if (tag == "tr")
      closeTo("tr", rowStops);
    else if (tag == "td" || tag == "th")
    {
      if (!closeTo("td", cellStops))
        closeTo("th", cellStops);
    }

    Element *e = new_element(tag);
    // When a name repeats, the first value is kept; later ones with the same name are skipped.
    for (auto &a : attrs)
      if (!find_attr(e, a.first.c_str()))
        set_attr(e, a.first, &a.second);
    Element *c = current();
    insert_node(c, e, c->nodes.size());
    unuse(e);
    // The element is always added, but it is only opened below the depth limit. Past the limit,
    // its content goes to the current element instead, which keeps the tree flat. The return value
    // tells run whether the element was opened.
    if (selfClosing || is_void_tag(tag) || currentDepth() + 1 >= limit)
      return false;
    open.push_back(e);
    return true;
  }

  void end(const std::string &tag) { closeTo(tag, nullptr); }
};

struct Tokenizer
{
  const char *s;
  size_t n, i = 0;

  bool at(size_t k, char c) const { return k < n && s[k] == c; }
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
  static bool name_char(char c) { return c && !blank(c) && c != '>' && c != '/' && c != '=' && c != '<'; }

  size_t find(const char *what, size_t from) const
  {
    size_t len = strlen(what);
    for (size_t k = from; k + len <= n; k++)
      if (memcmp(s + k, what, len) == 0)
        return k;
    return n;
  }

  size_t find_nocase(const std::string &what, size_t from) const
  {
    for (size_t k = from; k + what.size() <= n; k++)
      if (strncasecmp(s + k, what.c_str(), what.size()) == 0)
        return k;
    return n;
  }

  std::string name(size_t &k) const
  {
    size_t b = k;
    while (k < n && name_char(s[k]))
      k++;
    return lower(std::string(s + b, k - b));
  }

  void run(TreeBuilder &tb)
  {
    size_t textStart = 0;
    auto flush = [&](size_t upto) {
      if (upto > textStart)
        tb.text(decode_entities(s + textStart, upto - textStart));
    };
    while (i < n)
    {
      if (s[i] != '<')
      {
        i++;
        continue;
      }
      size_t k = i + 1;
      // Comments run to "-->"; other "<!" and "<?" forms run to the next '>'. If either is
      // unterminated, the rest of the input is consumed. Neither produces a node.
      if (at(k, '!') || at(k, '?'))
      {
        flush(i);
        if (at(k, '!') && at(k + 1, '-') && at(k + 2, '-'))
        {
          size_t e = find("-->", k + 3);
          i = e < n ? e + 3 : n;
        }
        else
        {
          size_t e = find(">", k);
          i = e < n ? e + 1 : n;
        }
        textStart = i;
        continue;
      }
      bool closing = at(k, '/');
      k += closing;
      // A '<' that is not followed by a letter (after an optional '/') is skipped but stays in the
      // text, because textStart does not move.
      if (k >= n || !isalpha((unsigned char)s[k]))
      {
        i++;
        continue;
      }
      flush(i);
      std::string tag = name(k);
      NameValues attrs;
      bool selfClosing = false;
      while (k < n && s[k] != '>')
      {
        if (blank(s[k]))
        {
          k++;
          continue;
        }
        if (s[k] == '/')
        {
          // A '/' sets selfClosing only when '>' follows it directly. Elsewhere it is ignored.
          selfClosing = at(k + 1, '>');
          k++;
          continue;
        }
        // A '<' inside a tag ends the tag. i stays on that '<', so the next pass reads it as a new
        // tag.
        if (s[k] == '<')
          break;
        std::string an = name(k);
        if (an.empty())
        {
          k++;
          continue;
        }
        // Attribute names keep their case; lookups ignore it.
        std::string written(s + k - an.size(), an.size());
        // name() has moved k past the name and lowercased it, so the original spelling is read
        // back from the input just before k.
        size_t v = k;
        while (v < n && blank(s[v]))
          v++;
        std::string value;
        if (at(v, '='))
        {
          v++;
          while (v < n && blank(s[v]))
            v++;
          if (at(v, '"') || at(v, '\''))
          {
            char q = s[v];
            size_t e = v + 1;
            while (e < n && s[e] != q)
              e++;
            value = decode_entities(s + v + 1, e - v - 1);
            // An unclosed quote runs the value to the end of the input.
            k = e < n ? e + 1 : n;
          }
          else
          {
            size_t e = v;
            while (e < n && !blank(s[e]) && s[e] != '>')
              e++;
            value = decode_entities(s + v, e - v);
            k = e;
          }
        }
        // Attributes on end tags are parsed only so they can be skipped; they are dropped.
        if (!closing)
          attrs.push_back({written, to_utf16(value)});
      }
      // When the input ends inside a tag, i becomes n and the tag still takes effect.
      i = k < n && s[k] == '>' ? k + 1 : k;
      textStart = i;
      if (closing)
      {
        tb.end(tag);
        continue;
      }
      // Raw text is read only when the element was really opened. A self-closing "<script/>", or a
      // raw tag past the depth limit, lets its content parse as markup.
      if (tb.start(tag, std::move(attrs), selfClosing) && is_raw_tag(tag))
      {
        // The end tag is matched without regard to case. When it is missing, the body runs to the
        // end of the input.
        size_t e = find_nocase("</" + tag, i);
        std::string body(s + i, e - i);
        // Style and script bodies are kept as written, which is how write_node writes them back.
        // Other raw tags have their entities decoded.
        tb.text(tag == "style" || tag == "script" ? body : decode_entities(body.data(), body.size()));
        tb.open.pop_back();
        size_t gt = find(">", e);
        i = gt < n ? gt + 1 : n;
        textStart = i;
      }
    }
    flush(n);
  }
};
} // namespace

static void parse_with_reserve(Element *parent, const char *bytes, size_t size, int reserve)
{
  std::string clean = clean_utf8(bytes, size);
  // Input bytes pass through clean_utf8 first. The depth limit is lowered by the number of levels
  // the caller keeps free.
  TreeBuilder tb{{parent}, depth_of(parent), kMaxDepth - reserve};
  Tokenizer tk{clean.data(), clean.size()};
  tk.run(tb);
}

void parse_into(Element *parent, const char *bytes, size_t size) { parse_with_reserve(parent, bytes, size, 0); }

Element *parse_page(const char *bytes, size_t size)
{
  Element *holder = new_element("html");
  // Two levels stay free for the html and body elements added below.
  parse_with_reserve(holder, bytes, size, 2);
  // With no html element in the input, the holder itself becomes the root. Otherwise the first
  // html element is taken out and the holder is released.
  Element *root = holder;
  for (Element *c : holder->nodes)
    if (c->tag == "html")
    {
      root = c;
      use(root);
      take_out(root);
      unuse(root); // the holder's reference, now ours
      unuse(holder);
      break;
    }
  Element *body = nullptr;
  // The loop does not stop at the first match, so if several body elements exist, the last one is
  // used.
  for (Element *c : root->nodes)
    if (c->tag == "body")
      body = c;
  if (!body)
  {
    body = new_element("body");
    // The children are collected before any are moved, because take_out changes root->nodes while
    // the loop reads it.
    std::vector<Element *> moved;
    for (Element *c : root->nodes)
      if (c->tag != "head")
        moved.push_back(c);
    for (Element *c : moved)
    {
      take_out(c);
      // Everything except head moves, in order, into the new body. The body is then appended after
      // the head.
      insert_node(body, c, body->nodes.size());
      unuse(c);
    }
    insert_node(root, body, root->nodes.size());
    unuse(body);
  }
  return root;
}

static void escape(std::string &out, const std::string &s, bool attr)
{
  for (char c : s)
    switch (c)
    {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"':
      // Quotes are escaped only inside attribute values. Text keeps them as written.
      if (attr)
      {
        out += "&quot;";
        break;
      }
      [[fallthrough]];
    default: out += c;
    }
}

static void write_node(const Element *e, std::string &out)
{
  if (e->isText())
  {
    const Element *p = e->parent;
    if (p && (p->tag == "style" || p->tag == "script"))
      out += e->text;
    else
      escape(out, e->text, false);
    return;
  }
  write_html(e, out, true);
}

void write_html(const Element *e, std::string &out, bool outer)
{
  if (e->isText())
  {
    write_node(e, out);
    return;
  }
  // With outer false, only the children are written, without the element's own tags.
  if (outer)
  {
    out += '<';
    out += e->tag;
    for (const auto &a : e->attrs)
    {
      out += ' ';
      out += a.first;
      out += "=\"";
      escape(out, to_utf8(a.second), true);
      out += '"';
    }
    out += '>';
    if (is_void_tag(e->tag))
      return;
  }
  for (const Element *c : e->nodes)
    write_node(c, out);
  if (outer)
  {
    out += "</";
    out += e->tag;
    out += '>';
  }
}

void write_text(const Element *e, std::string &out)
{
  if (e->isText())
  {
    out += e->text;
    return;
  }
  // A br adds a newline. Attributes are ignored and text is copied without escaping.
  if (e->tag == "br")
    out += '\n';
  for (const Element *c : e->nodes)
    write_text(c, out);
}

} // namespace hl
