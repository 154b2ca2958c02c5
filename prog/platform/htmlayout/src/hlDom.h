#pragma once
#include <htmlayout/ost_htmlayout.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The component's document model: elements and text nodes in a tree, each node counted. A parent
// holds one reference on each child; handles given out hold more. Text is UTF-8 inside, attribute
// and style values UTF-16 as the API hands them out.
namespace hl
{

struct Window;

// Deeper markup is flattened into the element at this depth, and inserts that would pass it fail.
constexpr int kMaxDepth = 200;

struct Handler
{
  LPELEMENT_EVENT_PROC proc;
  void *tag;
  UINT mask;
};

typedef std::vector<std::pair<std::string, std::u16string>> NameValues;

struct Element
{
  std::string tag; // lower case; empty for a text node
  std::string text;
  NameValues attrs;
  NameValues style; // inline style, from the "style" attribute and HTMLayoutSetStyleAttribute
  UINT state = 0;
  Element *parent = nullptr;
  std::vector<Element *> nodes; // child nodes, text nodes included
  int refs = 0;
  Window *window = nullptr; // on a document root only
  std::vector<Handler> handlers;
  std::string behavior;     // the behaviour already offered for attachment
  size_t caret = 0;         // an edit's caret, in UTF-16 units
  std::u16string scratch16; // texts handed out by the API
  std::string scratch8;

  bool isText() const { return tag.empty(); }
};

std::recursive_mutex &dom_lock();

// New nodes carry one reference, the creator's.
Element *new_element(const std::string &tag);
Element *new_text(const std::string &utf8);
void use(Element *e);
// Frees the element when the last reference goes, with its subtree; detach procedures run first.
void unuse(Element *e);
bool is_live(const void *he);
inline Element *el(HELEMENT he) { return is_live(he) ? (Element *)he : nullptr; }

size_t element_count(const Element *e);
Element *nth_element(const Element *e, size_t n);
// Node index of the n-th element child, or the node count when there is none.
size_t node_index_of_element(const Element *e, size_t n);
void insert_node(Element *parent, Element *node, size_t nodeIndex);
// Takes the node out of its parent; the parent's reference goes back to the caller.
void take_out(Element *node);
void clear_children(Element *e);
Element *root_of(Element *e);
Window *window_of(Element *e);
int depth_of(const Element *e);
int height_of(const Element *e);
bool is_ancestor(const Element *a, const Element *e); // a == e counts
// The element and its element descendants in document order.
std::vector<Element *> subtree_of(Element *e);

// Attributes: names compare without regard to case; "style" also sets the inline style.
const std::u16string *find_attr(const Element *e, const char *name);
void set_attr(Element *e, const std::string &name, const std::u16string *value);
std::string attr8(const Element *e, const char *name);
const std::u16string *find_style(const Element *e, const char *name);
void set_style(Element *e, const std::string &name, const std::u16string *value);
NameValues parse_style(const std::u16string &text);
std::string style_text(const NameValues &style);

// Text forms. Invalid UTF-8 and lone surrogates become U+FFFD.
std::u16string to_utf16(const std::string &utf8);
std::u16string to_utf16(const char *utf8, size_t size);
std::string to_utf8(const std::u16string &s);
std::string to_utf8(const char16_t *s, size_t size);
std::string clean_utf8(const char *bytes, size_t size);
void append_utf8(std::string &out, char32_t cp);
void append_utf16(std::u16string &out, char32_t cp);
std::string lower(std::string s);
bool wildcard_match(const char16_t *pattern, const std::u16string &text);

// Markup. parse_into appends the parsed nodes to the parent, keeping the whole tree within
// kMaxDepth; a page parse makes sure of html and body elements.
void parse_into(Element *parent, const char *bytes, size_t size);
Element *parse_page(const char *bytes, size_t size);
void write_html(const Element *e, std::string &out, bool outer);
void write_text(const Element *e, std::string &out);
bool is_void_tag(const std::string &tag);

} // namespace hl
