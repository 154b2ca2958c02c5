// Document model: counted nodes, the live-handle table, tree edits, attributes and text forms.
#include "hlDom.h"
#include "hlWindow.h"
#include <string.h>
#include <unordered_set>

namespace hl
{

// Holds every node from its creation until unuse frees it, so an API handle can be looked up
// before it is cast.
static std::unordered_set<const void *> &live_set()
{
  static std::unordered_set<const void *> live;
  return live;
}

// The mutex is recursive, so a thread that already holds it can lock it again, for example from a
// callback that reenters the API.
std::recursive_mutex &dom_lock()
{
  static std::recursive_mutex lock;
  return lock;
}

// An empty tag would mark a text node, because isText tests for one, so "div" is used in its
// place.
Element *new_element(const std::string &tag)
{
  Element *e = new Element;
  e->tag = lower(tag);
  if (e->tag.empty())
    e->tag = "div";
  e->refs = 1;
  live_set().insert(e);
  return e;
}

Element *new_text(const std::string &utf8)
{
  Element *e = new Element;
  e->text = utf8;
  e->refs = 1;
  live_set().insert(e);
  return e;
}

// Only compares the address and never dereferences it; null is never live.
bool is_live(const void *he) { return he && live_set().count(he) != 0; }

void use(Element *e) { e->refs++; }

// When the count reaches zero, the node and every child whose count also falls to zero are freed,
// in a loop. The handler list is swapped out first, so the node has no handlers while its detach
// calls run; handlers masked with DISABLE_INITIALIZATION get no detach call. A child still
// referenced elsewhere survives with a null parent. A freed document root clears its window's root
// pointer.
void unuse(Element *e)
{
  if (--e->refs > 0)
    return;
  // Iterative, so that a deep tree cannot exhaust the stack.
  std::vector<Element *> dying{e};
  while (!dying.empty())
  {
    Element *d = dying.back();
    dying.pop_back();
    std::vector<Handler> handlers;
    handlers.swap(d->handlers);
    for (const Handler &h : handlers)
      if (!(h.mask & DISABLE_INITIALIZATION))
      {
        INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
        h.proc(h.tag, d, HANDLE_INITIALIZATION, &p);
      }
    for (Element *c : d->nodes)
    {
      c->parent = nullptr;
      if (--c->refs <= 0)
        dying.push_back(c);
    }
    if (d->window)
      d->window->root = nullptr;
    live_set().erase(d);
    delete d;
  }
}

// Text nodes are skipped: for the children [text, div, text, span] the count is 2.
size_t element_count(const Element *e)
{
  size_t n = 0;
  for (const Element *c : e->nodes)
    n += !c->isText();
  return n;
}

// With the children [text, div, text, span], n = 1 gives the span and n = 2 gives null.
Element *nth_element(const Element *e, size_t n)
{
  for (Element *c : e->nodes)
    if (!c->isText() && n-- == 0)
      return c;
  return nullptr;
}

// With the children [text, div, text, span], n = 1 gives 3 and n = 2 gives 4, the node count.
size_t node_index_of_element(const Element *e, size_t n)
{
  for (size_t i = 0; i < e->nodes.size(); i++)
    if (!e->nodes[i]->isText() && n-- == 0)
      return i;
  return e->nodes.size();
}

// An index past the end appends. The parent takes a reference of its own, and the caller keeps
// theirs. The node is not taken out of any earlier parent here.
void insert_node(Element *parent, Element *node, size_t nodeIndex)
{
  if (nodeIndex > parent->nodes.size())
    nodeIndex = parent->nodes.size();
  parent->nodes.insert(parent->nodes.begin() + nodeIndex, node);
  node->parent = parent;
  use(node);
}

// No count changes here: the parent's reference passes to the caller, who must unuse the node or
// insert it elsewhere.
void take_out(Element *node)
{
  Element *p = node->parent;
  if (!p)
    return;
  for (size_t i = 0; i < p->nodes.size(); i++)
    if (p->nodes[i] == node)
    {
      p->nodes.erase(p->nodes.begin() + i);
      break;
    }
  node->parent = nullptr;
}

// The child list is swapped out first, so the element already has no children while the detach
// handlers run inside unuse.
void clear_children(Element *e)
{
  std::vector<Element *> old;
  old.swap(e->nodes);
  for (Element *c : old)
  {
    c->parent = nullptr;
    unuse(c);
  }
}

Element *root_of(Element *e)
{
  while (e->parent)
    e = e->parent;
  return e;
}

Window *window_of(Element *e) { return root_of(e)->window; }

// A root has depth 0.
int depth_of(const Element *e)
{
  int d = 0;
  for (; e->parent; e = e->parent)
    d++;
  return d;
}

// Height is counted in element levels, with text nodes ignored: an element with no element
// children has height 0. An explicit stack replaces recursion.
int height_of(const Element *e)
{
  int best = 0;
  std::vector<std::pair<const Element *, int>> stack{{e, 0}};
  while (!stack.empty())
  {
    auto [n, d] = stack.back();
    stack.pop_back();
    if (d > best)
      best = d;
    for (const Element *c : n->nodes)
      if (!c->isText())
        stack.push_back({c, d + 1});
  }
  return best;
}

bool is_ancestor(const Element *a, const Element *e)
{
  for (; e; e = e->parent)
    if (e == a)
      return true;
  return false;
}

// Children are pushed in reverse so they pop in document order, which gives a preorder walk. The
// starting node itself is always included.
std::vector<Element *> subtree_of(Element *e)
{
  std::vector<Element *> out, stack{e};
  while (!stack.empty())
  {
    Element *n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (size_t i = n->nodes.size(); i-- > 0;)
      if (!n->nodes[i]->isText())
        stack.push_back(n->nodes[i]);
  }
  return out;
}

static bool same_name(const std::string &a, const char *b)
{
  return strcasecmp(a.c_str(), b) == 0;
}

// The first match wins. The returned pointer points into attrs and becomes invalid after any later
// change to the element's attributes.
const std::u16string *find_attr(const Element *e, const char *name)
{
  for (const auto &a : e->attrs)
    if (same_name(a.first, name))
      return &a.second;
  return nullptr;
}

std::string attr8(const Element *e, const char *name)
{
  const std::u16string *v = find_attr(e, name);
  return v ? to_utf8(*v) : std::string();
}

// A null value removes the attribute. Otherwise an existing entry keeps its spelling and position
// and takes the new value, and a new name is appended. Setting "style" reparses the inline style
// and replaces any earlier set_style edits.
void set_attr(Element *e, const std::string &name, const std::u16string *value)
{
  size_t i = 0;
  while (i < e->attrs.size() && !same_name(e->attrs[i].first, name.c_str()))
    i++;
  if (!value)
  {
    if (i < e->attrs.size())
      e->attrs.erase(e->attrs.begin() + i);
  }
  else if (i < e->attrs.size())
    e->attrs[i].second = *value;
  else
    e->attrs.push_back({name, *value});
  if (same_name(name, "style"))
    e->style = value ? parse_style(*value) : NameValues();
}

const std::u16string *find_style(const Element *e, const char *name)
{
  for (const auto &s : e->style)
    if (same_name(s.first, name))
      return &s.second;
  return nullptr;
}

// The name is stored in lower case. An existing entry under the name is dropped and the new pair
// goes last; a null or empty value only removes.
void set_style(Element *e, const std::string &name, const std::u16string *value)
{
  std::string key = lower(name);
  for (size_t i = 0; i < e->style.size(); i++)
    if (e->style[i].first == key)
      e->style.erase(e->style.begin() + i);
  if (value && !value->empty())
    e->style.push_back({key, *value});
}

static bool is_blank(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Trims blanks from both ends of the range [b, e).
static std::u16string trimmed(const std::u16string &s, size_t b, size_t e)
{
  while (b < e && is_blank(s[b]))
    b++;
  while (e > b && is_blank(s[e - 1]))
    e--;
  return s.substr(b, e - b);
}

// "name: value; ..." with quotes and parentheses kept whole; pairs without a name or colon are dropped.
NameValues parse_style(const std::u16string &text)
{
  NameValues out;
  size_t i = 0, n = text.size();
  while (i < n)
  {
    size_t start = i, colon = std::u16string::npos;
    char16_t quote = 0;
    int paren = 0;
    // A quoted stretch runs to its matching quote, and parentheses nest. Inside either one, a
    // colon or semicolon does not split. Example: "a: x(1;2); b: 'c;d'" gives a = "x(1;2)" and b =
    // "'c;d'", with the quotes kept in the value.
    for (; i < n; i++)
    {
      char16_t c = text[i];
      if (quote)
      {
        if (c == quote)
          quote = 0;
      }
      else if (c == '"' || c == '\'')
        quote = c;
      else if (c == '(')
        paren++;
      else if (c == ')' && paren > 0)
        paren--;
      else if (c == ':' && colon == std::u16string::npos && !paren)
        colon = i;
      else if (c == ';' && !paren)
        break;
    }
    if (colon != std::u16string::npos)
    {
      std::string name = lower(to_utf8(trimmed(text, start, colon)));
      std::u16string value = trimmed(text, colon + 1, i);
      // Names may hold only letters, digits, hyphens and underscores, so "font size: 1" is
      // dropped.
      bool plain = !name.empty();
      for (char c : name)
        plain = plain && (isalnum((unsigned char)c) || c == '-' || c == '_');
      if (plain && !value.empty())
      {
        // A repeated name moves to the end: the pairs keep the order in which they take effect.
        for (size_t k = 0; k < out.size(); k++)
          if (out[k].first == name)
            out.erase(out.begin() + k);
        out.push_back({name, value});
      }
    }
    // Steps over the ";" that ended the pair, or past the end of the text.
    i++;
  }
  return out;
}

// No ";" after the last pair: a value whose quote or parenthesis never closes runs to the end,
// and would take a trailing ";" into itself when read again.
std::string style_text(const NameValues &style)
{
  std::string out;
  for (const auto &s : style)
  {
    if (!out.empty())
      out += ';';
    out += s.first;
    out += ':';
    out += to_utf8(s.second);
  }
  return out;
}

// Only ASCII letters change; the bytes of other UTF-8 characters pass through untouched.
std::string lower(std::string s)
{
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return s;
}

// Decodes one UTF-8 sequence; answers U+FFFD and one byte for a bad one.
static char32_t decode_utf8(const unsigned char *s, size_t size, size_t &len)
{
  unsigned c = s[0];
  len = 1;
  if (c < 0x80)
    return c;
  // Lead bytes 0xC0, 0xC1 and those from 0xF5 up are rejected, as are continuation bytes used as a
  // lead. An extra count that reaches size means the sequence is cut off.
  int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : -1) : c >= 0xC2 ? 1 : -1;
  if (extra < 0 || (size_t)extra >= size)
    return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t cp = c & (0x3F >> extra);
  for (int i = 1; i <= extra; i++)
  {
    if ((s[i] & 0xC0) != 0x80)
      return 0xFFFD;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, since E0 80 80 decodes to 0, below 0x800, and also surrogates and
  // values above U+10FFFF.
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0xFFFD;
  len = extra + 1;
  return cp;
}

// Picks 1 to 4 bytes by range, so U+00E9 becomes C3 A9.
void append_utf8(std::string &out, char32_t cp)
{
  if (cp < 0x80)
    out += char(cp);
  else if (cp < 0x800)
  {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  }
  else if (cp < 0x10000)
  {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  else
  {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Steps by the decoded length, so a bad byte yields one U+FFFD and decoding resumes at the next
// byte.
template <class Fn>
static void each_code_point(const char *utf8, size_t size, Fn &&fn)
{
  const unsigned char *s = (const unsigned char *)utf8;
  for (size_t i = 0; i < size;)
  {
    size_t len;
    fn(decode_utf8(s + i, size - i, len));
    i += len;
  }
}

// Above the BMP it writes a surrogate pair, so U+1F600 becomes D83D DE00.
void append_utf16(std::u16string &out, char32_t cp)
{
  if (cp >= 0x10000)
  {
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  }
  else
    out += char16_t(cp);
}

// Each UTF-8 byte yields at most one UTF-16 unit, so size is an upper bound for the reserve.
std::u16string to_utf16(const char *utf8, size_t size)
{
  std::u16string out;
  out.reserve(size);
  each_code_point(utf8, size, [&](char32_t cp) { append_utf16(out, cp); });
  return out;
}

std::u16string to_utf16(const std::string &utf8) { return to_utf16(utf8.data(), utf8.size()); }

// A high surrogate followed by a low one combines into one code point; any other surrogate becomes
// U+FFFD.
std::string to_utf8(const char16_t *s, size_t size)
{
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; i++)
  {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < size && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    append_utf8(out, cp);
  }
  return out;
}

std::string to_utf8(const std::u16string &s) { return to_utf8(s.data(), s.size()); }

// Zero bytes also become U+FFFD, so the result holds no NUL and is not cut short when read as a C
// string.
std::string clean_utf8(const char *bytes, size_t size)
{
  std::string out;
  out.reserve(size);
  each_code_point(bytes, size, [&](char32_t cp) { append_utf8(out, cp ? cp : 0xFFFD); });
  return out;
}

// A "*" matches any run, including an empty one; every other character must match exactly, case
// included. On a mismatch after a star, the star takes one more character and matching resumes.
// Example: "a*c" against "abbc" gives true. An empty pattern matches only empty text.
bool wildcard_match(const char16_t *p, const std::u16string &text)
{
  // Greedy match with one back-tracking point: linear in practice, never recursive.
  size_t t = 0, star = std::u16string::npos, mark = 0, pi = 0;
  std::u16string pat(p);
  while (t < text.size())
  {
    if (pi < pat.size() && pat[pi] == '*')
    {
      star = pi++;
      mark = t;
    }
    else if (pi < pat.size() && pat[pi] == text[t])
    {
      pi++;
      t++;
    }
    else if (star != std::u16string::npos)
    {
      pi = star + 1;
      t = ++mark;
    }
    else
      return false;
  }
  // Trailing stars match the empty rest, so "ab*" matches "ab".
  while (pi < pat.size() && pat[pi] == '*')
    pi++;
  return pi == pat.size();
}

} // namespace hl
