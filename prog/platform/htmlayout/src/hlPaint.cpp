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
  std::string style = style_text(e->style);
  if (e->state & STATE_POPUP)
    style += ";display:block;position:absolute;z-index:100;background:white;border:1px solid #767676;";
  if (!style.empty())
  {
    out += " style=\"";
    escape_into(out, style);
    out += '"';
  }
  out += '>';
  if (is_void_tag(e->tag))
    return;
  for (const Element *c : e->nodes)
    write_for_layout(c, out, index);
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
    layoutDirty = false;
    laidWidth = width;
  }
  return true;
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
  canvas.setTarget(nullptr, 0, 0, 0);
  return true;
}

Element *Painter::hitTest(int x, int y)
{
  if (!ensureLayout())
    return window->root;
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
