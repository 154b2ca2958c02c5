// Regions: unions of rectangles kept in a handle table.
#include "sdlwin_internal.h"
#include <map>
#include <mutex>

namespace
{
// Guards the handle map for every exported region call, each of which holds it for its whole body.
std::mutex region_lock;
std::map<uintptr_t, std::vector<RECT>> &regions()
{
  // Allocated once and never freed, so it outlives static destruction.
  static std::map<uintptr_t, std::vector<RECT>> *all = new std::map<uintptr_t, std::vector<RECT>>;
  return *all;
}
// Handles step by 4 from this base under region_lock, so the first region is 0x520004 and no
// handle repeats.
uintptr_t next_region = 0x520000;

std::vector<RECT> *find(HRGN rgn)
{
  auto it = regions().find((uintptr_t)rgn);
  return it == regions().end() ? nullptr : &it->second;
}

// Counts rectangles only and ignores overlap, so two copies of the same rectangle still report
// COMPLEXREGION.
int kind_of(const std::vector<RECT> &r) { return r.empty() ? NULLREGION : r.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }

bool contains(const std::vector<RECT> &rects, int x, int y)
{
  for (const RECT &r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
      return true;
  return false;
}
} // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
  std::lock_guard<std::mutex> g(region_lock);
  uintptr_t h = next_region += 4;
  std::vector<RECT> &r = regions()[h];
  // Corners are ordered first, and a zero-width or zero-height rectangle leaves the region empty
  // (NULLREGION) while still getting a handle.
  if (left > right)
    std::swap(left, right);
  if (top > bottom)
    std::swap(top, bottom);
  if (left < right && top < bottom)
    r.push_back(RECT{left, top, right, bottom});
  return (HRGN)h;
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode)
{
  std::lock_guard<std::mutex> g(region_lock);
  std::vector<RECT> *d = find(dest), *a = find(src1), *b = find(src2);
  // Only RGN_OR is handled; any other mode or an unknown handle returns 0 and leaves dest
  // unchanged.
  if (!d || !a || !b || mode != RGN_OR)
    return 0;
  // Built in a temporary, so dest may be one of the sources; the rectangles are appended as they
  // are, and overlaps are not merged.
  std::vector<RECT> out = *a;
  out.insert(out.end(), b->begin(), b->end());
  d->swap(out);
  return kind_of(*d);
}

int OffsetRgn(HRGN rgn, int dx, int dy)
{
  std::lock_guard<std::mutex> g(region_lock);
  std::vector<RECT> *r = find(rgn);
  if (!r)
    return 0;
  for (RECT &x : *r)
    x = RECT{x.left + dx, x.top + dy, x.right + dx, x.bottom + dy};
  return kind_of(*r);
}

BOOL PtInRegion(HRGN rgn, int x, int y)
{
  std::lock_guard<std::mutex> g(region_lock);
  std::vector<RECT> *r = find(rgn);
  return r && contains(*r, x, y);
}

int GetRgnBox(HRGN rgn, LPRECT rect)
{
  std::lock_guard<std::mutex> g(region_lock);
  std::vector<RECT> *r = find(rgn);
  if (!r || !rect)
    return 0;
  *rect = RECT{0, 0, 0, 0};
  for (size_t i = 0; i < r->size(); i++)
  {
    const RECT &x = (*r)[i];
    if (i == 0)
      *rect = x;
    rect->left = std::min(rect->left, x.left);
    rect->top = std::min(rect->top, x.top);
    rect->right = std::max(rect->right, x.right);
    rect->bottom = std::max(rect->bottom, x.bottom);
  }
  return kind_of(*r);
}

BOOL DeleteObject(HGDIOBJ object)
{
  std::lock_guard<std::mutex> g(region_lock);
  // Returns TRUE for any handle, whether or not it names a region.
  regions().erase((uintptr_t)object);
  return TRUE;
}

bool sdlwin_region_rects(HRGN rgn, std::vector<RECT> &out)
{
  std::lock_guard<std::mutex> g(region_lock);
  std::vector<RECT> *r = find(rgn);
  if (!r)
    return false;
  // Copies under the lock, so the caller's vector stays valid after the region is changed or
  // deleted.
  out = *r;
  return true;
}
