// The portal sets' lifetime, object attachment and the per-frame traversal: start sectors,
// portal projection, window clipping, the outside state and the object counters.
#include "portalVisInternal.h"
#include <math/ost_tmatrixOps.h>
#include <scene/ost_occluders.h>
#include <math.h>

using namespace tmops;

PortalVisState portvis;
bool portvis_update_enabled = true;
bool portvis_debug_enabled = false;

namespace
{
// Removes every copy, walking backwards so an erase never shifts an unvisited element; returns
// whether any copy was there.
template <class T>
bool erase_value(Tab<T> &tab, const T &v)
{
  bool found = false;
  for (int i = tab.num - 1; i >= 0; i--)
    if (tab[i] == v)
    {
      tab.erase(i, 1);
      found = true;
    }
  return found;
}
template <class T>
bool holds_value(const Tab<T> &tab, const T &v)
{
  for (const T &x : tab)
    if (x == v)
      return true;
  return false;
}

// Counters never drop below zero, even when a decrement has no matching increment.
inline void counter_down(PortalVisObject *obj)
{
  if (obj->visCounter > 0)
    obj->visCounter--;
}

// The z of the 2D cross product; its sign tells on which side of a line through b a point lies.
inline float cross2(const Point2 &a, const Point2 &b) { return a.x * b.y - a.y * b.x; }
inline Point2 sub2(const Point2 &a, const Point2 &b) { return Point2(a.x - b.x, a.y - b.y); }

// The whole screen in projected coordinates, a [-1, 1] square, listed in the clockwise order
// clip_by_window keeps the inside of.
const Point2 FULL_WINDOW[4] = {Point2(-1, -1), Point2(-1, 1), Point2(1, 1), Point2(1, -1)};

// Gift wrapping over the projected points from the leftmost one (a clockwise hull for a
// contour that runs clockwise on screen).
void convexify(const Tab<Point2> &in, Tab<Point2> &out)
{
  int n = in.num;
  out.clear();
  if (n == 0)
    return;
  // The points are rotated so the leftmost comes first; only points later in that order can become
  // the next hull point, and l, grown by one per step and per replaced candidate, bounds the loop
  // to n rounds.
  int first = 0;
  for (int i = 1; i < n; i++)
    if (in[i].x < in[first].x)
      first = i;
  Tab<Point2> p;
  p.resize(n);
  for (int i = 0; i < n; i++)
    p[i] = in[(first + i) % n];
  int k = 0, l = 0;
  while (l < n)
  {
    out.push_back(p[k]);
    int c = k + 1 == n ? 0 : k + 1;
    for (int m = k + 2; m < n; m++)
      if (cross2(sub2(p[m], p[k]), sub2(p[c], p[k])) <= 0.f)
      {
        c = m;
        l++;
      }
    k = c;
    l++;
  }
}

// Projects the portal for the stored camera; false when it is not visible.
bool project_portal(Portal &p)
{
  PortalVisState &s = portvis;
  int n = p.points.num;
  if (n == 0)
    return false;
  // A non-planar portal takes the camera's forward as its normal, so the side test below always
  // treats it as seen from the front.
  if (p.nonPlanar)
    p.normal = s.forward;
  Tab<Point3> &v = p.viewPoints;
  v.resize(n);
  // Seen from behind its normal, the contour is read backwards so its winding on screen is the
  // same from either side.
  bool reverse = dot(sub(s.cameraPos, p.points[0]), p.normal) < 0.f;
  p.viewBox.setEmpty();
  for (int i = 0; i < n; i++)
  {
    v[i] = transform(s.view, p.points[reverse ? n - 1 - i : i]);
    box_add(p.viewBox, v[i]);
  }
  // Every point lies closer than the near plane, so nothing of the portal can be in view.
  if (p.viewBox.lim[1].z < s.znear)
    return false;

  Tab<Point3> clipped;
  p.crossesNear = false;
  // Clips the contour against z = znear; for example a.z = 0.05, b.z = 0.25 and znear 0.1 give t =
  // 0.25 and a new point at z 0.1.
  for (int i = 0; i < n; i++)
  {
    const Point3 &a = v[i], &b = v[i + 1 == n ? 0 : i + 1];
    bool ain = a.z >= s.znear, bin = b.z >= s.znear;
    if (ain)
      clipped.push_back(a);
    if (ain != bin)
    {
      p.crossesNear = true;
      float t = (s.znear - a.z) / (b.z - a.z);
      clipped.push_back(Point3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, s.znear));
    }
  }
  // A portal wholly in front keeps its unclipped view points.
  if (p.crossesNear)
    v = clipped;

  Tab<Point2> proj;
  proj.resize(v.num);
  for (int i = 0; i < v.num; i++)
    proj[i] = Point2(v[i].x / v[i].z * s.wk, v[i].y / v[i].z * s.hk);
  convexify(proj, p.screen);

  float minx = 1e30f, maxx = -1e30f, miny = 1e30f, maxy = -1e30f;
  for (const Point2 &q : p.screen)
  {
    minx = fminf(minx, q.x), maxx = fmaxf(maxx, q.x);
    miny = fminf(miny, q.y), maxy = fmaxf(maxy, q.y);
  }
  // Visible when the bounds of the hull overlap the screen square.
  return maxx >= -1.f && minx <= 1.f && maxy >= -1.f && miny <= 1.f;
}

// The polygon clipped by every edge of the window; the window runs clockwise.
void clip_by_window(const Tab<Point2> &poly, const Tab<Point2> &window, Tab<Point2> &out)
{
  // Clips against one window edge at a time, keeping points strictly on the inner side of a
  // clockwise window, and stops early once nothing is left.
  Tab<Point2> cur(poly), next;
  for (int i = 0; i < window.num && cur.num; i++)
  {
    const Point2 &ws = window[i];
    Point2 e = sub2(window[i + 1 == window.num ? 0 : i + 1], ws);
    next.clear();
    for (int j = 0; j < cur.num; j++)
    {
      const Point2 &a = cur[j], &b = cur[j + 1 == cur.num ? 0 : j + 1];
      float da = cross2(sub2(a, ws), e), db = cross2(sub2(b, ws), e);
      bool ain = da > 0.f, bin = db > 0.f;
      if (ain)
        next.push_back(a);
      if (ain != bin)
      {
        float den = cross2(sub2(b, a), e);
        // A zero denominator means the polygon edge runs parallel to the window edge, so no
        // crossing point is added; u is clamped against rounding.
        if (den != 0.f)
        {
          float u = -da / den;
          u = u < 0.f ? 0.f : (u > 1.f ? 1.f : u);
          next.push_back(Point2(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u));
        }
      }
    }
    cur = next;
  }
  out = cur;
}

void traverse_outside(const Tab<Point2> &window);
void traverse_sector(PortalSector *sector, const Tab<Point2> &window);

// Narrows the window by one portal and recurses into the sides not on the current path; the stack
// stops cycles, start sectors (mark 2) are never re-entered, and the outside is entered only when
// the camera is not already in it. The stored window is the one from the portal's last visit.
void visit_portal(int index, const Tab<Point2> &window, bool occlusion_test)
{
  PortalVisState &s = portvis;
  Portal &p = *s.portals[index];
  if (!project_portal(p))
    return;
  Tab<Point2> clipped;
  // A portal crossing the near plane can cover the whole view, so the parent window passes through
  // unclipped.
  if (p.crossesNear)
    clipped = window;
  else
    clip_by_window(p.screen, window, clipped);
  if (!clipped.num)
    return;
  // Outer portals reached from the outside skip the occlusion test.
  if (occlusion_test && is_box_occluded(p.box))
    return;
  for (PortalSector *side : p.sector)
  {
    if (!side)
    {
      if (s.outsideState != 2 && !holds_value(s.stack, (PortalSector *)nullptr))
      {
        s.outsideState = 1;
        traverse_outside(clipped);
      }
    }
    else if (side->mark != 2 && !holds_value(s.stack, side))
    {
      if (side->mark == 0)
      {
        side->mark = 1;
        s.visible.push_back(side);
      }
      traverse_sector(side, clipped);
    }
  }
  s.portals[index]->window = clipped;
}

void traverse_sector(PortalSector *sector, const Tab<Point2> &window)
{
  portvis.stack.push_back(sector);
  for (int i = 0; i < sector->portals.num; i++)
    visit_portal(sector->portals[i], window, true);
  portvis.stack.pop_back();
}

void traverse_outside(const Tab<Point2> &window)
{
  portvis.stack.push_back(nullptr);
  for (int i = 0; i < portvis.outerPortals.num; i++)
    visit_portal(portvis.outerPortals[i], window, false);
  portvis.stack.pop_back();
}

// Any earlier mark returns at once, so a sector is listed once; mark 2 tells start sectors apart
// from ones reached through portals.
void mark_start(PortalSector *s)
{
  if (s->mark)
    return;
  s->mark = 2;
  portvis.startSectors.push_back(s);
  portvis.visible.push_back(s);
}

void find_start_sectors()
{
  PortalVisState &s = portvis;
  // A box just beyond the near distance finds the sectors holding the camera; their neighbours
  // behind portals within znear + 0.3 also become start sectors, so a camera standing in a portal
  // sees both sides without the near plane cutting the portal.
  float small = s.znear + 0.01f;
  BBox3 small_box = box_around(s.cameraPos, small), large_box = box_around(s.cameraPos, s.znear + 0.3f);
  for (PortalVisibility *set : s.sets)
    for (int i = 0; i < set->sectors.num; i++)
    {
      PortalSector *sec = set->sectors[i];
      if (!boxes_meet(sec->box, small_box) || !set->testSphere(i, s.cameraPos, small))
        continue;
      for (int pi : sec->portals)
      {
        Portal &p = *s.portals[pi];
        PortalSector *other = p.sector[0] == sec ? p.sector[1] : p.sector[0];
        if (other && boxes_meet(p.box, large_box))
          mark_start(other);
      }
      mark_start(sec);
    }
}

// Duplicates are ignored; when the sector is already marked visible, the counter counts it at
// once, keeping visCounter equal to the visible places holding the object.
void add_object(PortalVisibility *set, int sector, PortalVisObject *obj)
{
  PortalSector &s = set->getSector(sector);
  if (holds_value(s.objects, obj))
    return;
  s.objects.push_back(obj);
  obj->attached = true;
  if (s.mark)
    obj->visCounter++;
}

// Attaches a dynamic object by its bounding sphere; sectors behind the portals it touches are
// tested next, a sector holding it with no portal touched ends the search.
void attach_dynamic(PortalVisObject *obj, const BBox3 &real)
{
  // The sphere is centred in the real box with half its diagonal as radius, taken from obj->diag2,
  // which must be set before the call; for example a 2 x 2 x 1 box has diag2 9 and radius 1.5.
  Point3 c = mul(add(real.lim[0], real.lim[1]), 0.5f);
  float r = sqrtf(obj->diag2) * 0.5f;
  BBox3 sb = box_around(c, r);
  obj->visCounter = 0;
  bool any = false, done = false;
  Tab<int> queue;
  Tab<uint8_t> tested;
  for (int si = 0; si < portvis.sets.num && !done; si++)
  {
    PortalVisibility *set = portvis.sets[si];
    // Each sector of a set is tested at most once; the queue is used as a stack, and every sector
    // of every set seeds a search until a sector reports 2.
    tested.resize(set->sectors.num);
    for (uint8_t &t : tested)
      t = 0;
    for (int i = 0; i < set->sectors.num && !done; i++)
    {
      queue.clear();
      queue.push_back(i);
      while (queue.num && !done)
      {
        int k = queue.back();
        queue.pop_back();
        if (tested[k])
          continue;
        tested[k] = 1;
        PortalSector &sec = set->getSector(k);
        if (!boxes_meet(sec.box, sb))
          continue;
        int res = set->testSphere(k, c, r);
        if (!res)
          continue;
        add_object(set, k, obj);
        any = true;
        if (res == 2)
          done = true;
        else
          for (int pi : sec.portals)
            for (int other : portvis.portals[pi]->contourSector)
              if (other >= 0 && !tested[other])
                queue.push_back(other);
      }
    }
  }
  // An object found in no sector goes to the outside list.
  if (!any)
    add_portvis_scene_object(obj);
}

void update_dynamic_objects()
{
  for (int i = 0; i < portvis.dynamicObjects.num; i++)
  {
    PortalVisDynamicObject *obj = portvis.dynamicObjects[i];
    BBox3 b;
    if (!obj->getWorldBox(b))
    {
      // Without a world box the object is detached and kept counted as visible.
      portvis_detach_object(obj);
      obj->visCounter = 1;
      continue;
    }
    Point3 size = sub(b.lim[1], b.lim[0]);
    float diag2 = length_sq(size);
    // Re-attachment happens only when the box leaves the padded box kept from the last attach (1
    // unit in x and z, 0.5 in y) or its diagonal falls under half the stored one; for example a
    // stored diag2 of 16 means re-attaching once diag2 drops below 4.
    if (obj->attached && box_holds(obj->box, b.lim[0]) && box_holds(obj->box, b.lim[1]) &&
        diag2 >= obj->diag2 * 0.25f)
      continue;
    portvis_detach_object(obj);
    obj->box.lim[0] = Point3(b.lim[0].x - 1.f, b.lim[0].y - 0.5f, b.lim[0].z - 1.f);
    obj->box.lim[1] = Point3(b.lim[1].x + 1.f, b.lim[1].y + 0.5f, b.lim[1].z + 1.f);
    obj->diag2 = diag2;
    attach_dynamic(obj, b);
  }
}

// Moves counters by the change between frames: sectors that lost their mark, or an outside no
// longer seen, count down; sectors newly visible, or the outside newly seen, count up. It relies
// on mark and wasVisible both being current.
void update_counters(int prev_outside)
{
  PortalVisState &s = portvis;
  bool was_out = prev_outside != 0, is_out = s.outsideState != 0;
  for (PortalSector *sec : s.prevVisible)
    if (!sec->mark)
      for (PortalVisObject *obj : sec->objects)
        counter_down(obj);
  if (was_out && !is_out)
    for (PortalVisObject *obj : s.outsideObjects)
      counter_down(obj);
  for (PortalSector *sec : s.visible)
    if (!sec->wasVisible)
      for (PortalVisObject *obj : sec->objects)
        obj->visCounter++;
  if (!was_out && is_out)
    for (PortalVisObject *obj : s.outsideObjects)
      obj->visCounter++;
}
} // namespace

// Besides detaching, the object leaves the dynamic list, so a later update never reaches it.
PortalVisObject::~PortalVisObject()
{
  portvis_detach_object(this);
  for (int i = portvis.dynamicObjects.num - 1; i >= 0; i--)
    if (static_cast<PortalVisObject *>(portvis.dynamicObjects[i]) == this)
      portvis.dynamicObjects.erase(i, 1);
}

PortalVisibility::~PortalVisibility()
{
  // Objects are flagged detached but stay in the outside list, and the deleted sectors are not
  // removed from the traversal lists.
  for (PortalSector *s : sectors)
  {
    for (PortalVisObject *obj : s->objects)
      obj->attached = false;
    delete s;
  }
}

void PortalVisibility::attachToSector(PortalVisObject *obj, int sector)
{
  if (obj && sector >= 0 && sector < sectors.num)
    add_object(this, sector, obj);
}

void PortalVisibility::removeObject(PortalVisObject *obj)
{
  for (PortalSector *s : sectors)
    erase_value(s->objects, obj);
  erase_value(portvis.outsideObjects, obj);
}

void PortalVisibility::getObjectSectors(PortalVisObject *obj, Tab<int> &out, bool *outside)
{
  out.clear();
  for (int i = 0; i < sectors.num; i++)
    if (holds_value(sectors[i]->objects, obj))
      out.push_back(i);
  if (outside)
    *outside = holds_value(portvis.outsideObjects, obj);
}

void portvis_detach_object(PortalVisObject *obj)
{
  for (PortalVisibility *set : portvis.sets)
    set->removeObject(obj);
  erase_value(portvis.outsideObjects, obj);
  obj->attached = false;
}

// The first set, or null when none is loaded.
PortalVisibility *get_portal_visibility() { return portvis.sets.num ? portvis.sets[0] : nullptr; }
int portal_visibility_count() { return portvis.sets.num; }
PortalVisibility *get_portal_visibility(int i) { return portvis.sets[i]; }
int get_portal_count() { return portvis.portals.num; }
Portal &get_portal(int i) { return *portvis.portals[i]; }
const Tab<int> &get_outer_portals() { return portvis.outerPortals; }
int get_portvis_outside_state() { return portvis.outsideState; }
const Tab<PortalSector *> &get_portvis_visible_sectors() { return portvis.visible; }
const Tab<PortalSector *> &get_portvis_start_sectors() { return portvis.startSectors; }

void release_portal_visibility()
{
  // Sets delete their own sectors; objects are only flagged detached, never deleted.
  PortalVisState &s = portvis;
  for (PortalVisibility *set : s.sets)
    delete set;
  for (Portal *p : s.portals)
    delete p;
  for (PortalVisObject *obj : s.outsideObjects)
    obj->attached = false;
  for (PortalVisObject *obj : s.dynamicObjects)
    obj->attached = false;
  s.sets.clear();
  s.portals.clear();
  s.outerPortals.clear();
  s.outsideObjects.clear();
  s.dynamicObjects.clear();
  s.visible.clear();
  s.prevVisible.clear();
  s.startSectors.clear();
  s.stack.clear();
  s.outsideState = 0;
}

void add_portvis_scene_object(PortalVisObject *obj)
{
  if (!holds_value(portvis.outsideObjects, obj))
    portvis.outsideObjects.push_back(obj);
  obj->attached = true;
  // The counter is replaced, not added to: 1 when the outside is currently seen, otherwise 0.
  obj->visCounter = portvis.outsideState ? 1 : 0;
}

void remove_portvis_scene_object(PortalVisObject *obj) { erase_value(portvis.outsideObjects, obj); }

bool is_portvis_outside_object(PortalVisObject *obj) { return holds_value(portvis.outsideObjects, obj); }

void register_portvis_object(PortalVisDynamicObject *obj)
{
  if (obj && !holds_value(portvis.dynamicObjects, obj))
    portvis.dynamicObjects.push_back(obj);
}

void unregister_portvis_object(PortalVisDynamicObject *obj)
{
  erase_value(portvis.dynamicObjects, obj);
  portvis_detach_object(obj);
}

void update_portal_visibility(const TMatrix &view, const Point3 &camera_pos, float wk, float hk, float znear)
{
  if (!portvis_update_enabled)
    return;
  PortalVisState &s = portvis;
  // Dynamic objects are re-attached before the marks are reset, so add_object counts them against
  // last frame's visible sectors and update_counters then moves them by the same differences as
  // every other object.
  update_dynamic_objects();

  s.view = view;
  TMatrix inv;
  if (inverse_tm(view, inv))
    s.forward = axis(inv, 2);
  else
    s.forward = Point3(view.m[0][2], view.m[1][2], view.m[2][2]);
  s.cameraPos = camera_pos;
  s.wk = wk;
  s.hk = hk;
  // a near plane at or behind the eye would divide by zero in the projection
  s.znear = znear > 1e-4f ? znear : 1e-4f;

  // wasVisible is cleared for the frame before last and then set for last frame's sectors, whose
  // marks are reset for the new traversal.
  for (PortalSector *sec : s.prevVisible)
    sec->wasVisible = 0;
  s.prevVisible.clear();
  for (PortalSector *sec : s.visible)
  {
    sec->mark = 0;
    sec->wasVisible = 1;
    s.prevVisible.push_back(sec);
  }
  s.visible.clear();
  s.startSectors.clear();
  s.stack.clear();
  for (Portal *p : s.portals)
    p->window.clear();
  int prev_outside = s.outsideState;
  // 0: outside not seen; 1: seen through an outer portal; 2: the camera is outside, being in no
  // sector.
  s.outsideState = 0;

  find_start_sectors();
  Tab<Point2> window;
  window.append(4, FULL_WINDOW);
  if (!s.startSectors.num)
  {
    s.outsideState = 2;
    traverse_outside(window);
  }
  else
    for (int i = 0; i < s.startSectors.num; i++)
      traverse_sector(s.startSectors[i], window);

  // Inside and with the outside unreached, an outer portal right at the camera still makes the
  // outside visible.
  if (s.outsideState == 0)
  {
    BBox3 large_box = box_around(s.cameraPos, s.znear + 0.3f);
    for (int pi : s.outerPortals)
      if (boxes_meet(s.portals[pi]->box, large_box))
      {
        s.outsideState = 1;
        break;
      }
  }
  update_counters(prev_outside);
}
