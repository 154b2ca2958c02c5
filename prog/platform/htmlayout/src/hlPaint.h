#pragma once
#include "hlCanvas.h"
#include "hlWindow.h"
#include <unordered_map>

// litehtml's view of one window's document: made again from ours after a change (state bits
// become pseudo-classes), laid out at the window size, painted, and asked for hit tests and
// cascaded styles.
namespace hl
{

class Painter
{
public:
  explicit Painter(Window *w);
  ~Painter();

  void treeChanged() { treeDirty = true, changes++; }
  void statesChanged() { statesDirty = true, changes++; }
  void layoutChanged() { layoutDirty = true, changes++; }
  unsigned changeCount() const { return changes; }
  void resourceArrived(const std::string &uri);

  // Each answers false when the window has no document.
  bool ensureStyles();
  bool ensureLayout();
  bool paint(uint32_t *pixels, int width, int height, int pitchWords);
  Element *hitTest(int x, int y);
  // The cascaded value litehtml computed, or null.
  const char *cascadedStyle(Element *e, const char *name);

private:
  void build();
  void applyStates();
  void drawMarks();
  void placeOpenLists(int width, int height);
  Element *openListHit(int x, int y);
  std::string resolve(const std::string &src, const std::string &base) const;
  const Image *image(const std::string &src, const std::string &base);

  Window *window;
  Canvas canvas;
  litehtml::document::ptr doc;
  std::vector<Element *> index;
  std::unordered_map<const Element *, litehtml::element::ptr> toLh;
  std::map<std::string, Image> images;
  std::set<std::string> cssUris;
  bool treeDirty = true, statesDirty = false, layoutDirty = true;
  int laidWidth = -1;
  unsigned changes = 0;
};

// Writes our tree as litehtml will read it: each element tagged with its index.
void write_for_layout(const Element *e, std::string &out, std::vector<Element *> &index);
// Requests the URIs in url(...) of a style text, resolved against the base URI.
void scan_css_urls(Window *w, const std::string &css, const std::string &base, Element *principal);
std::string join_uri(const std::string &base, const std::string &src);

} // namespace hl
