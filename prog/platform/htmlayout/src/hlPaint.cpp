// litehtml document made from ours: writing the tree, mapping it back, states, layout and paint.
#include "hlPaint.h"
#include <stdlib.h>
#include <string.h>

namespace hl
{

static litehtml::context &layout_context()
{
  static litehtml::context *ctx = [] {
    auto *c = new litehtml::context;
    c->load_master_stylesheet(master_css());
    return c;
  }();
  return *ctx;
}

static void escape_into(std::string &out, const std::string &s)
{
  for (char c : s)
    switch (c)
    {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
}

static const char POPUP_OPEN_STYLE[] = ";display:block;position:absolute;z-index:100;left:0;top:100%;";

// litehtml parses through gumbo, whose select handling would drop a drop-down's popup, so a
// select travels under another name.
static const char *layout_tag(const std::string &tag) { return tag == "select" ? "hl-select" : tag.c_str(); }

void write_for_layout(const Element *e, std::string &out, std::vector<Element *> &index)
{
  if (e->isText())
  {
    const Element *p = e->parent;
    if (p && (p->tag == "style" || p->tag == "script"))
      out += e->text;
    else
      escape_into(out, e->text);
    return;
  }
  const char *tag = layout_tag(e->tag);
  out += '<';
  out += tag;
  out += " hlid=\"";
  out += std::to_string(index.size());
  out += '"';
  index.push_back(const_cast<Element *>(e));
  for (const auto &a : e->attrs)
  {
    if (strcasecmp(a.first.c_str(), "style") == 0 || strcasecmp(a.first.c_str(), "hlid") == 0)
      continue;
    out += ' ';
    out += a.first;
    out += "=\"";
    escape_into(out, to_utf8(a.second));
    out += '"';
  }
  // A drop-down shows its choice (added after the layout document is made) beside an arrow, and
  // its list only while open, below it over what follows.
  const bool dropdown = control_type(e) == CTL_DD_SELECT;
  const Element *list_owner = e->tag == "popup" ? e->parent : nullptr;
  std::string style = style_text(e->style);
  if (dropdown)
    style += ";position:relative;padding-right:18px;";
  if (e->state & STATE_POPUP)
  {
    style += POPUP_OPEN_STYLE;
    if (e->tag != "popup") // a popup element takes its look from the style sheets
      style += "background:white;border:1px solid #767676;";
  }
  else if (list_owner && control_type(list_owner) == CTL_DD_SELECT)
    style += ";display:none;";
  if (!style.empty())
  {
    out += " style=\"";
    escape_into(out, style);
    out += '"';
  }
  out += '>';
  if (is_void_tag(e->tag))
    return;
  // A select's options are its own list: they go into a popup of the layout's making.
  const bool own_list = dropdown && !popup_of(e);
  if (own_list)
    out += std::string("<popup style=\"") + ((e->state & STATE_OWNS_POPUP) ? POPUP_OPEN_STYLE : "display:none;") + "\">";
  for (const Element *c : e->nodes)
    write_for_layout(c, out, index);
  if (own_list)
    out += "</popup>";
  out += "</";
  out += tag;
  out += '>';
}

std::string join_uri(const std::string &base, const std::string &src)
{
  bool absolute = src.empty() || src[0] == '/' || src.find(':') != std::string::npos;
  size_t slash = base.rfind('/');
  if (absolute || slash == std::string::npos)
    return src;
  std::vector<std::string> parts;
  std::string joined = base.substr(0, slash + 1) + src;
  size_t b = 0;
  while (b <= joined.size())
  {
    size_t e = joined.find('/', b);
    if (e == std::string::npos)
      e = joined.size();
    std::string seg = joined.substr(b, e - b);
    if (seg == "..")
    {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else
        parts.push_back(seg);
    }
    else if (seg != "." && !(seg.empty() && e < joined.size()))
      parts.push_back(seg);
    b = e + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); i++)
    out += (i ? "/" : "") + parts[i];
  return out;
}

void scan_css_urls(Window *w, const std::string &css, const std::string &base, Element *principal)
{
  size_t pos = 0;
  while ((pos = css.find("url(", pos)) != std::string::npos)
  {
    size_t b = pos + 4, e = css.find(')', b);
    if (e == std::string::npos)
      break;
    size_t imp = css.rfind("@import", pos);
    bool import = imp != std::string::npos && css.find(';', imp) > pos;
    std::string url = css.substr(b, e - b);
    while (!url.empty() && (url[0] == ' ' || url[0] == '"' || url[0] == '\''))
      url.erase(0, 1);
    while (!url.empty() && (url.back() == ' ' || url.back() == '"' || url.back() == '\''))
      url.pop_back();
    if (!url.empty() && url.compare(0, 5, "data:") != 0)
      request_resource(w, join_uri(base, url), import ? HLRT_DATA_STYLE : HLRT_DATA_IMAGE, principal);
    pos = e;
  }
}

Painter::Painter(Window *w) : window(w)
{
  canvas.loadImage = [this](const std::string &src, const std::string &base) {
    std::string uri = resolve(src, base);
    if (!images.count(uri) && !window->resources.count(uri))
      request_resource(window, uri, HLRT_DATA_IMAGE, nullptr);
  };
  canvas.findImage = [this](const std::string &src, const std::string &base) { return image(src, base); };
  canvas.findCss = [this](const std::string &url, const std::string &base, std::string &text, std::string &resolved) {
    resolved = resolve(url, base);
    cssUris.insert(resolved);
    auto it = window->resources.find(resolved);
    if (it == window->resources.end())
    {
      request_resource(window, resolved, HLRT_DATA_STYLE, nullptr);
      it = window->resources.find(resolved);
      if (it == window->resources.end())
        return false;
    }
    text.assign((const char *)it->second.data(), it->second.size());
    text = clean_utf8(text.data(), text.size());
    return true;
  };
}

Painter::~Painter() = default;

std::string Painter::resolve(const std::string &src, const std::string &base) const { return join_uri(base, src); }

const Image *Painter::image(const std::string &src, const std::string &base)
{
  std::string uri = resolve(src, base);
  auto it = images.find(uri);
  if (it == images.end())
  {
    auto res = window->resources.find(uri);
    if (res == window->resources.end())
      return nullptr;
    Image img;
    decode_image(res->second.data(), res->second.size(), img);
    it = images.emplace(uri, std::move(img)).first;
  }
  return it->second.width > 0 ? &it->second : nullptr;
}

void Painter::resourceArrived(const std::string &uri)
{
  images.erase(uri);
  changes++;
  if (cssUris.count(uri))
    treeDirty = true;
  layoutDirty = true;
}

void Painter::build()
{
  treeDirty = false;
  statesDirty = layoutDirty = true;
  index.clear();
  toLh.clear();
  doc.reset();
  std::string text;
  write_for_layout(window->root, text, index);
  doc = litehtml::document::createFromUTF8(text.c_str(), &canvas, &layout_context());
  if (!doc || !doc->root())
  {
    doc.reset();
    return;
  }
  std::vector<litehtml::element::ptr> stack{doc->root()};
  while (!stack.empty())
  {
    litehtml::element::ptr el = stack.back();
    stack.pop_back();
    if (const char *id = el->get_attr("hlid"))
    {
      size_t n = strtoul(id, nullptr, 10);
      if (n < index.size())
        toLh[index[n]] = el;
    }
    for (size_t i = el->get_children_count(); i-- > 0;)
      stack.push_back(el->get_child((int)i));
  }
  // Edits show their text and closed drop-downs their choice, which the markup does not hold.
  for (Element *e : index)
  {
    std::string shown;
    if (e->tag == "input" && is_edit(e))
      shown = to_utf8(edit_text(e));
    else if (control_type(e) == CTL_DD_SELECT)
    {
      for (Element *o : index)
        if (o->tag == "option" && (o->state & STATE_CHECKED) && select_of(o) == e)
          write_text(o, shown);
    }
    // An empty choice keeps the line's height, so the row does not move when a value comes.
    if (shown.empty() && control_type(e) == CTL_DD_SELECT)
      shown = "\u00a0";
    auto it = toLh.find(e);
    if (!shown.empty() && it != toLh.end())
    {
      std::string markup = "<span>";
      escape_into(markup, shown);
      markup += "</span>";
      doc->append_children_from_utf8(*it->second, markup.c_str());
    }
  }
}

void Painter::applyStates()
{
  static const struct
  {
    UINT bit;
    const char *name;
  } classes[] = {{STATE_HOVER, "hover"}, {STATE_ACTIVE, "active"}, {STATE_FOCUS, "focus"}, {STATE_VISITED, "visited"},
    {STATE_CURRENT, "current"}, {STATE_CHECKED, "checked"}, {STATE_DISABLED, "disabled"},
    {STATE_READONLY, "read-only"}, {STATE_EXPANDED, "expanded"}, {STATE_COLLAPSED, "collapsed"},
    {STATE_OWNS_POPUP, "owns-popup"}, {STATE_POPUP, "popup"}};
  statesDirty = false;
  layoutDirty = true;
  for (auto &[e, lh] : toLh)
    for (const auto &c : classes)
      lh->set_pseudo_class(c.name, (e->state & c.bit) != 0);
  litehtml::position::vector boxes;
  doc->root()->find_styles_changes(boxes, 0, 0);
}

bool Painter::ensureStyles()
{
  if (!window->root)
  {
    doc.reset();
    index.clear();
    toLh.clear();
    return false;
  }
  if (treeDirty || !doc)
    build();
  if (doc && statesDirty)
    applyStates();
  return doc != nullptr;
}

bool Painter::ensureLayout()
{
  if (!ensureStyles())
    return false;
  int width = window->width > 0 ? window->width : 800;
  canvas.viewWidth = width;
  canvas.viewHeight = window->height > 0 ? window->height : 600;
  if (layoutDirty || laidWidth != width)
  {
    doc->render(width);
    placeOpenLists(width, canvas.viewHeight);
    layoutDirty = false;
    laidWidth = width;
  }
  return true;
}

// The right edge of the inline content below el, in page coordinates (0 without any).
static int content_right(const litehtml::element::ptr &el)
{
  int right = 0;
  for (int i = 0; i < (int)el->get_children_count(); i++)
  {
    litehtml::element::ptr c = el->get_child(i);
    if (!c->is_visible())
      continue;
    if (c->get_display() == litehtml::display_inline_text || c->get_display() == litehtml::display_inline ||
        c->get_display() == litehtml::display_inline_block)
      right = std::max(right, c->get_placement().right());
    right = std::max(right, content_right(c));
  }
  return right;
}

// An open list without a width of its own is as wide as its drop-down or its widest option
// (litehtml can stretch an absolute box with an automatic width to its containing block's edge);
// one with a width of its own keeps it, but is never narrower than its drop-down (whose width
// leaves out the arrow's padding and the border). Every open list lies inside the window: moved
// left from the right edge, and above its drop-down when it has no room below.
void Painter::placeOpenLists(int width, int height)
{
  std::vector<std::pair<litehtml::element::ptr, litehtml::element::ptr>> open; // drop-down, list
  std::vector<bool> sized; // the list has a width of its own
  for (Element *e : index)
  {
    if (!(e->state & STATE_OWNS_POPUP) || control_type(e) != CTL_DD_SELECT)
      continue;
    auto box = toLh.find(e);
    if (box == toLh.end())
      continue;
    litehtml::element::ptr list;
    Element *popup = popup_of(e);
    if (popup)
    {
      auto it = toLh.find(popup);
      list = it == toLh.end() ? nullptr : it->second;
    }
    else
      for (int i = 0; i < (int)box->second->get_children_count() && !list; i++)
        if (const char *tag = box->second->get_child(i)->get_tagName(); tag && !strcmp(tag, "popup"))
          list = box->second->get_child(i);
    if (list && list->is_visible())
    {
      open.push_back({box->second, list});
      sized.push_back(popup && find_attr(popup, "width"));
    }
  }
  bool resized = false;
  for (size_t i = 0; i < open.size(); i++)
  {
    auto &[box, list] = open[i];
    litehtml::position at = list->get_placement();
    int frame = list->width() - list->get_position().width;
    int natural = sized[i] ? list->width() : std::max(content_right(list) - at.left(), 0) + frame;
    int wanted = std::max(natural, box->width());
    if (wanted != list->width())
    {
      litehtml::css_length w;
      w.set_value((float)std::max(wanted - frame, 1), litehtml::css_units_px);
      list->set_css_width(w);
      resized = true;
    }
  }
  if (resized)
    doc->render(width);
  for (auto &[box, list] : open)
  {
    litehtml::position &pos = list->get_position();
    litehtml::position at = list->get_placement();
    int outer_right = at.right() + list->width() - at.width, outer_bottom = at.bottom() + list->height() - at.height;
    if (outer_right > width)
      pos.x -= std::min(outer_right - width, at.left());
    if (outer_bottom > height)
    {
      int up = list->height() + box->height();
      if (at.top() - up >= 0)
        pos.y -= up;
    }
  }
}

static litehtml::web_color own_background(const litehtml::element::ptr &el)
{
  const litehtml::background *bg = el ? el->get_background(true) : nullptr;
  return bg ? bg->m_color : litehtml::web_color(0, 0, 0, 0);
}

bool Painter::paint(uint32_t *pixels, int width, int height, int pitchWords)
{
  if (!ensureLayout())
    return false;
  canvas.setTarget(pixels, width, height, pitchWords);
  // The canvas takes the root's background, else the body's, else white.
  litehtml::web_color canvasColor = own_background(doc->root());
  if (canvasColor.alpha == 0)
    for (size_t i = 0; i < doc->root()->get_children_count(); i++)
    {
      litehtml::element::ptr c = doc->root()->get_child((int)i);
      if (c->get_tagName() && strcmp(c->get_tagName(), "body") == 0)
        canvasColor = own_background(c);
    }
  if (canvasColor.alpha == 0)
    canvasColor = litehtml::web_color(255, 255, 255);
  canvasColor.alpha = 255;
  canvas.fill(0, 0, width, height, canvasColor);
  litehtml::position clip(0, 0, width, height);
  doc->draw(0, 0, 0, &clip);
  drawMarks();
  canvas.setTarget(nullptr, 0, 0, 0);
  return true;
}

static bool shown(const litehtml::element::ptr &el)
{
  for (litehtml::element::ptr p = el; p; p = p->parent())
    if (!p->is_visible())
      return false;
  return true;
}

// What litehtml cannot draw from the style alone: a drop-down's arrow and a check box's tick, in
// the control's text colour.
void Painter::drawMarks()
{
  for (const auto &[e, lh] : toLh)
  {
    UINT type = control_type(e);
    bool tick = type == CTL_CHECKBOX && (e->state & STATE_CHECKED);
    if ((type != CTL_DD_SELECT && !tick) || !shown(lh))
      continue;
    litehtml::position pos = lh->get_placement();
    litehtml::web_color color = lh->get_color("color", true, litehtml::web_color(0, 0, 0));
    if (type == CTL_DD_SELECT)
    {
      // A triangle of 9 by 5 pixels in the padding on the right.
      int x = pos.right() + 4, y = pos.top() + (pos.height - 5) / 2;
      for (int row = 0; row < 5; row++)
        canvas.fill(x + row, y + row, 9 - 2 * row, 1, color);
      continue;
    }
    // A tick over the box's middle (dark on a light box, light on a dark one): a short stroke
    // down, a long one up.
    litehtml::web_color box = own_background(lh);
    bool light = box.alpha == 0 || box.red * 3 + box.green * 6 + box.blue > 1280;
    color = light ? litehtml::web_color(32, 32, 32) : litehtml::web_color(240, 240, 240);
    int x = pos.left() + (pos.width - 8) / 2, y = pos.top() + (pos.height - 8) / 2;
    for (int i = 0; i < 3; i++)
      canvas.fill(x + i, y + 4 + i, 2, 2, color);
    for (int i = 0; i < 6; i++)
      canvas.fill(x + 2 + i, y + 6 - i, 2, 2, color);
  }
}

// An open drop-down's list lies over whatever follows it: its options are hit first.
Element *Painter::openListHit(int x, int y)
{
  for (Element *e : index)
  {
    if (!(e->state & STATE_OWNS_POPUP) || control_type(e) != CTL_DD_SELECT)
      continue;
    for (Element *o : index)
    {
      if (o->tag != "option" || select_of(o) != e)
        continue;
      auto it = toLh.find(o);
      if (it == toLh.end() || !shown(it->second))
        continue;
      litehtml::position pos = it->second->get_placement();
      if (x >= pos.left() && x < pos.right() && y >= pos.top() && y < pos.bottom())
        return o;
    }
  }
  return nullptr;
}

Element *Painter::hitTest(int x, int y)
{
  if (!ensureLayout())
    return window->root;
  if (Element *option = openListHit(x, y))
    return option;
  litehtml::element::ptr el = doc->root()->get_element_by_point(x, y, x, y);
  for (; el; el = el->parent())
    if (const char *id = el->get_attr("hlid"))
    {
      size_t n = strtoul(id, nullptr, 10);
      if (n < index.size())
        return index[n];
    }
  return window->root;
}

const char *Painter::cascadedStyle(Element *e, const char *name)
{
  if (!ensureStyles())
    return nullptr;
  auto it = toLh.find(e);
  return it == toLh.end() ? nullptr : it->second->get_style_property(name, false, nullptr);
}

} // namespace hl
