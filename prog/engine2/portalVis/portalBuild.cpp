// Building a portal set from a mesh: sectors by flood fill, portal contours, capped sector meshes
// for point location; and the sector queries over them.
#include "portalVisInternal.h"
#include <3d/ost_mesh.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <math/ost_intersect.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <stdio.h>
#include <string>
#include <unordered_map>
#include <vector>

using namespace tmops;

namespace
{
// This is a tolerance on xy distances to locator edge lines, whose normals have unit length. It is
// also the step used to move a point off an edge.
const float LINE_EPS = 0.0001f;
// The top bit of a triangle's edge reference negates that edge's side value; the low bits hold the
// index into loc.edge.
const uint32_t EDGE_FLIP = 0x80000000u;

[[noreturn]] void portal_error(const char *text) { OST_FATAL("PortalVisibility error: %s", text); }

// Side 1 is the face that runs v[1] -> v[0]. Only the first face found on each side is kept.
struct MeshEdge
{
  int v[2];    // smaller index first
  int face[2]; // side 0: the face running v[0] -> v[1]; -1 for none
};

// A closed loop of mesh vertex indices, without a repeated closing vertex. sector[0] is always a
// real sector; sector[1] is -1 where the contour borders the outside of the mesh.
struct Contour
{
  std::vector<int> verts;
  int sector[2];
};

// Gives the same key for (a, b) and (b, a), so both directions of an edge meet in one map entry.
inline uint64_t edge_key(int a, int b)
{
  return a < b ? (uint64_t(uint32_t(a)) << 32) | uint32_t(b) : (uint64_t(uint32_t(b)) << 32) | uint32_t(a);
}

// Faces joined by a shared vertex and one material id form a sector, numbered by first face.
int flood_sectors(const Mesh &mesh, std::vector<int> &sector_of)
{
  // Builds a vertex-to-face table in compressed form: the faces using vertex v are list[start[v]]
  // to list[start[v + 1] - 1]. The counts are stored one slot ahead, turned into offsets by a
  // prefix sum, and then filled using per-vertex write cursors.
  int nv = mesh.vert.num, nf = mesh.face.num;
  std::vector<int> start(nv + 1, 0), list(size_t(nf) * 3);
  for (const Mesh::Face &f : mesh.face)
    for (int v : f.v)
      start[v + 1]++;
  for (int v = 0; v < nv; v++)
    start[v + 1] += start[v];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int f = 0; f < nf; f++)
    for (int v : mesh.face[f].v)
      list[fill[v]++] = f;

  sector_of.assign(nf, -1);
  int sectors = 0;
  std::vector<int> work;
  // A depth-first fill with an explicit stack. A face joins when it shares any vertex with a face
  // already in the sector and has the same material, so faces that touch only at a corner still
  // merge.
  for (int f = 0; f < nf; f++)
  {
    if (sector_of[f] >= 0)
      continue;
    int s = sectors++;
    int mat = portal_face_material(mesh.face[f].reserved);
    sector_of[f] = s;
    work.push_back(f);
    while (!work.empty())
    {
      int g = work.back();
      work.pop_back();
      for (int v : mesh.face[g].v)
        for (int k = start[v]; k < start[v + 1]; k++)
        {
          int h = list[k];
          if (sector_of[h] < 0 && portal_face_material(mesh.face[h].reserved) == mat)
          {
            sector_of[h] = s;
            work.push_back(h);
          }
        }
    }
  }
  return sectors;
}

void build_edges(const Mesh &mesh, std::vector<MeshEdge> &edges)
{
  std::unordered_map<uint64_t, int> index;
  index.reserve(size_t(mesh.face.num) * 2);
  for (int f = 0; f < mesh.face.num; f++)
    for (int j = 0; j < 3; j++)
    {
      int a = mesh.face[f].v[j], b = mesh.face[f].v[(j + 1) % 3];
      // Collapsed edges are skipped. A third face running an edge in a direction that is already
      // taken is ignored.
      if (a == b)
        continue;
      auto it = index.emplace(edge_key(a, b), int(edges.size()));
      if (it.second)
        edges.push_back({{a < b ? a : b, a < b ? b : a}, {-1, -1}});
      MeshEdge &e = edges[it.first->second];
      int side = a < b ? 0 : 1;
      if (e.face[side] < 0)
        e.face[side] = f;
    }
}

std::string contour_text(const std::vector<int> &verts)
{
  std::string s;
  char buf[16];
  for (int v : verts)
  {
    snprintf(buf, sizeof(buf), "%d ", v);
    s += buf;
  }
  return s;
}

void trace_contours(const std::vector<MeshEdge> &edges, const std::vector<int> &sector_of, int nv,
  std::vector<Contour> &contours)
{
  auto side_sector = [&](const MeshEdge &e, int side) { return e.face[side] < 0 ? -1 : sector_of[e.face[side]]; };
  std::vector<int> portal_edges;
  // An edge is a portal edge when the sectors on its two sides differ, and a missing face counts
  // as sector -1. So open mesh borders become portals to the outside.
  for (int i = 0; i < int(edges.size()); i++)
    if (side_sector(edges[i], 0) != side_sector(edges[i], 1))
      portal_edges.push_back(i);

  // portal edges by vertex
  std::vector<int> start(nv + 1, 0), list(portal_edges.size() * 2);
  for (int e : portal_edges)
    start[edges[e].v[0] + 1]++, start[edges[e].v[1] + 1]++;
  for (int v = 0; v < nv; v++)
    start[v + 1] += start[v];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int e : portal_edges)
    list[fill[edges[e].v[0]]++] = e, list[fill[edges[e].v[1]]++] = e;

  std::vector<char> taken(edges.size(), 0);
  for (int first : portal_edges)
  {
    if (taken[first])
      continue;
    const MeshEdge &e0 = edges[first];
    Contour c;
    int s0 = side_sector(e0, 0), s1 = side_sector(e0, 1);
    // the contour runs the way the first sector's faces run the edge
    if (s0 >= 0)
      c.sector[0] = s0, c.sector[1] = s1, c.verts = {e0.v[0], e0.v[1]};
    else
      c.sector[0] = s1, c.sector[1] = s0, c.verts = {e0.v[1], e0.v[0]};
    taken[first] = 1;
    int cur = first, end = c.verts[1];
    // From the current end vertex, exactly one untaken portal edge must continue the loop. Finding
    // none is allowed only when the loop is back at its first vertex. Finding two or more means
    // the contour branches, and every continuing edge must separate the same two sectors.
    for (;;)
    {
      int next = -1, found = 0;
      for (int k = start[end]; k < start[end + 1]; k++)
        if (!taken[list[k]])
          next = list[k], found++;
      if (found == 0)
      {
        if (end == c.verts[0])
          break;
        portal_error("invalid portal: can't close contour");
      }
      if (found > 1)
      {
        char buf[128];
        snprintf(buf, sizeof(buf), "invalid portal edge, connecting <%d> & <%d> faces: branching contour",
          edges[cur].face[0], edges[cur].face[1]);
        portal_error(buf);
      }
      const MeshEdge &e = edges[next];
      int a = side_sector(e, 0), b = side_sector(e, 1);
      int other = e.v[0] == end ? e.v[1] : e.v[0];
      if (!((a == c.sector[0] && b == c.sector[1]) || (a == c.sector[1] && b == c.sector[0])))
      {
        c.verts.push_back(other);
        std::string text = "invalid portal: portal joins more than 2 sectors\ncontour: " + contour_text(c.verts);
        portal_error(text.c_str());
      }
      taken[next] = 1;
      cur = next;
      end = other;
      // Back at the first vertex, the loop closes without repeating that vertex.
      if (end != c.verts[0])
        c.verts.push_back(end);
    }
    contours.push_back(std::move(c));
  }
}

Portal *make_portal(const Mesh &mesh, const Contour &c)
{
  Portal *p = new Portal;
  int n = int(c.verts.size());
  p->points.resize(n);
  p->box.setEmpty();
  for (int i = 0; i < n; i++)
  {
    p->points[i] = mesh.vert[c.verts[i]];
    box_add(p->box, p->points[i]);
  }
  // the best-conditioned triangle of consecutive points gives the plane
  float best = -1.f;
  int bi = 0;
  Point3 bn(0, 0, 0);
  for (int i = 0; i < n; i++)
  {
    const Point3 &a = p->points[i], &b = p->points[(i + 1) % n], &d = p->points[(i + 2) % n];
    Point3 cr = cross(sub(b, a), sub(d, a));
    float l = length_sq(cr);
    if (l > best)
      best = l, bi = i, bn = cr;
  }
  float len = sqrtf(best > 0.f ? best : 0.f);
  p->normal = len > 0.f ? mul(bn, 1.f / len) : Point3(0, 0, 0);
  // A portal is marked non-planar if any point lies off the plane by more than 3% of its box
  // diagonal. For example, a diagonal of 10 gives a limit of 0.3.
  float limit = 0.03f * length(sub(p->box.lim[1], p->box.lim[0]));
  for (int i = 0; i < n; i++)
    if (fabsf(dot(sub(p->points[i], p->points[bi]), p->normal)) > limit)
      p->nonPlanar = true;
  p->contourSector[0] = c.sector[0];
  p->contourSector[1] = c.sector[1];
  p->viewBox.setEmpty();
  return p;
}

// The capped mesh of a failed sector as a mesh stream (positions and faces only).
void save_sector_mesh(const char *name, const Mesh &mesh, const std::vector<int> &faces)
{
  file_ptr_t fp = file_open(name, DF_WRITE | DF_CREATE);
  if (!fp)
    return;
  int32_t head[2] = {2, mesh.vert.num};
  file_write(fp, head, sizeof(head));
  file_write(fp, mesh.vert.data, mesh.vert.num * int(sizeof(Point3)));
  int32_t nf = int32_t(faces.size() / 3);
  file_write(fp, &nf, 4);
  for (int i = 0; i < nf; i++)
  {
    int32_t rec[5] = {faces[i * 3], faces[i * 3 + 1], faces[i * 3 + 2], 0, 0};
    file_write(fp, rec, sizeof(rec));
  }
  int32_t zeros[10] = {}; // texture sets, colours, colour faces, normal lists, normals, flags, extras
  file_write(fp, zeros, sizeof(zeros));
  file_close(fp);
}

// Each face that is not degenerate and not vertical is stored with its plane solved for height, z
// = a*x + b*y + c. This follows from n . p + d = 0, so c = -d / n.z. Skipped faces register no
// edges.
void build_locator(int sector_no, PortalSectorLocator &loc, const Mesh &mesh, const std::vector<int> &faces)
{
  std::unordered_map<uint64_t, int> index;
  int nf = int(faces.size() / 3);
  for (int f = 0; f < nf; f++)
  {
    const int *vi = &faces[f * 3];
    PortalLocTriangle t;
    t.face = f;
    for (int j = 0; j < 3; j++)
      t.p[j] = mesh.vert[vi[j]];
    // The normal is (p2 - p0) x (p1 - p0). A positive n.z therefore means the triangle runs
    // clockwise in xy, with its inside to the right of each edge. The normal (dy, -dx) used below
    // points to the right.
    Point3 n = cross(sub(t.p[2], t.p[0]), sub(t.p[1], t.p[0]));
    float len = length(n);
    if (!(len > 0.f))
      continue;
    n = mul(n, 1.f / len);
    if (n.z == 0.f)
      continue;
    t.n = n;
    t.d = -dot(n, t.p[0]);
    t.a = -n.x / n.z;
    t.b = -n.y / n.z;
    t.c = dot(n, t.p[0]) / n.z;
    t.minX = fminf(t.p[0].x, fminf(t.p[1].x, t.p[2].x));
    t.maxX = fmaxf(t.p[0].x, fmaxf(t.p[1].x, t.p[2].x));
    t.minY = fminf(t.p[0].y, fminf(t.p[1].y, t.p[2].y));
    t.maxY = fmaxf(t.p[0].y, fmaxf(t.p[1].y, t.p[2].y));
    t.down = n.z < 0.f;
    int ti = loc.tri.num;
    for (int j = 0; j < 3; j++)
    {
      int a = vi[j], b = vi[(j + 1) % 3];
      auto it = index.emplace(edge_key(a, b), loc.edge.num);
      uint32_t ref;
      if (it.second)
      {
        PortalLocEdge e;
        e.v[0] = a, e.v[1] = b;
        e.tri[0] = ti, e.tri[1] = -1;
        float dx = t.p[(j + 1) % 3].x - t.p[j].x, dy = t.p[(j + 1) % 3].y - t.p[j].y;
        float l = sqrtf(dx * dx + dy * dy);
        e.nx = l > 0.f ? dy / l : 0.f;
        e.ny = l > 0.f ? -dx / l : 0.f;
        e.d = -(e.nx * t.p[j].x + e.ny * t.p[j].y);
        loc.edge.push_back(e, 64);
        ref = uint32_t(it.first->second);
      }
      else
      {
        PortalLocEdge &e = loc.edge[it.first->second];
        if (e.tri[1] >= 0)
        {
          char name[64], text[256];
          snprintf(name, sizeof(name), "bug_sector_%d.ost", sector_no);
          save_sector_mesh(name, mesh, faces);
          snprintf(text, sizeof(text),
            "bug in sector #%d: edge between faces %d and %d is shared by more than two faces!\ncapped sector mesh is "
            "saved to %s",
            sector_no, loc.tri[e.tri[0]].face, loc.tri[e.tri[1]].face, name);
          portal_error(text);
        }
        e.tri[1] = ti;
        // A second face that runs the edge against the stored direction gets the flip bit.
        // Down-facing triangles run counter-clockwise and flip once more. As a result, a point
        // inside any kept triangle gives non-negative values on all three of its edges.
        ref = uint32_t(it.first->second) | (e.v[0] == a ? 0u : EDGE_FLIP);
      }
      t.edge[j] = t.down ? ref ^ EDGE_FLIP : ref;
    }
    loc.tri.push_back(t, 64);
  }
}

// Signed xy distance from the edge line, negated when the reference carries the flip bit.
inline float edge_value(const PortalSectorLocator &loc, uint32_t ref, float x, float y)
{
  const PortalLocEdge &e = loc.edge[ref & ~EDGE_FLIP];
  float v = e.nx * x + e.ny * y + e.d;
  return (ref & EDGE_FLIP) ? -v : v;
}

// (x, y) on the inner side of all three edges (within the tolerance); on_edge gets the first
// edge the point lies on, or -1.
bool tri_holds(const PortalSectorLocator &loc, const PortalLocTriangle &t, float x, float y, int &on_edge)
{
  if (x < t.minX || x > t.maxX || y < t.minY || y > t.maxY)
    return false;
  on_edge = -1;
  for (int j = 0; j < 3; j++)
  {
    float v = edge_value(loc, t.edge[j], x, y);
    if (v < -LINE_EPS)
      return false;
    if (v <= LINE_EPS && on_edge < 0)
      on_edge = j;
  }
  return true;
}

bool locator_contains(const PortalSectorLocator &loc, float x, float y, float z)
{
  // find a triangle under the point, moving the point off its edges
  for (int attempt = 0; attempt < 16; attempt++)
  {
    int found = -1, on_edge = -1;
    for (int i = 0; i < loc.tri.num && found < 0; i++)
      if (tri_holds(loc, loc.tri[i], x, y, on_edge))
        found = i;
    if (found < 0)
      return false;
    if (on_edge < 0)
      break;
    const PortalLocEdge &e = loc.edge[loc.tri[found].edge[on_edge] & ~EDGE_FLIP];
    if (fabsf(e.nx) > fabsf(e.ny))
      x += LINE_EPS;
    else
      y += LINE_EPS;
  }

  struct Hit
  {
    int tri, sign;
  };
  Tab<Hit> hits;
  // Every triangle that covers the point and whose plane is at or above z adds +1, or -1 when it
  // faces down. Neighbours meeting at an edge the point lies on are counted once. The point is
  // inside only when the total is exactly 1, as with one ceiling counted +1, or layers counted +1,
  // -1, +1.
  for (int i = 0; i < loc.tri.num; i++)
  {
    const PortalLocTriangle &t = loc.tri[i];
    int on_edge;
    if (tri_holds(loc, t, x, y, on_edge) && t.a * x + t.b * y + t.c >= z)
      hits.push_back({i, t.down ? -1 : 1}, 16);
  }
  int count = 0;
  for (int h = 0; h < hits.num; h++)
  {
    // neighbours meeting at a shared edge under the point count once
    const PortalLocTriangle &t = loc.tri[hits[h].tri];
    bool dup = false;
    for (int j = 0; j < 3 && !dup; j++)
    {
      if (fabsf(edge_value(loc, t.edge[j], x, y)) > LINE_EPS)
        continue;
      const PortalLocEdge &e = loc.edge[t.edge[j] & ~EDGE_FLIP];
      int u = e.tri[0] == hits[h].tri ? e.tri[1] : e.tri[0];
      for (int k = 0; k < h; k++)
        if (hits[k].tri == u && hits[k].sign == hits[h].sign)
          dup = true;
    }
    if (!dup)
      count += hits[h].sign;
  }
  return count == 1;
}

// Tests a fan of triangles from the first point. A polygon with fewer than three points never
// touches.
bool sphere_touches_portal(const Portal &p, const Point3 &c, float r)
{
  BSphere3 s(c, r);
  for (int j = 1; j + 1 < p.points.num; j++)
    if (sphere_hits_triangle(p.points[0], p.points[j], p.points[j + 1], s))
      return true;
  return false;
}
} // namespace

PortalVisibility *create_portal_visibility(const Mesh &mesh)
{
  // Every face vertex index is checked before anything is built, so later lookups such as start[v
  // + 1] stay within range.
  for (const Mesh::Face &f : mesh.face)
    for (int v : f.v)
      if (v < 0 || v >= mesh.vert.num)
        portal_error("invalid portal mesh: face vertex index out of range");

  PortalVisibility *set = new PortalVisibility;
  portvis.sets.push_back(set);

  std::vector<int> sector_of;
  int nsec = flood_sectors(mesh, sector_of);
  set->sectors.resize(nsec);
  for (int s = 0; s < nsec; s++)
  {
    set->sectors[s] = new PortalSector;
    set->sectors[s]->box.setEmpty();
  }
  set->vert = mesh.vert;
  std::vector<std::vector<int>> sector_faces(nsec);
  // The faces of each sector are gathered as index triples in mesh order. They are stored one
  // after another in faceIndex, and firstFace and numFaces count triples within it.
  for (int f = 0; f < mesh.face.num; f++)
  {
    std::vector<int> &dst = sector_faces[sector_of[f]];
    dst.insert(dst.end(), mesh.face[f].v, mesh.face[f].v + 3);
  }
  for (int s = 0; s < nsec; s++)
  {
    PortalSector &sec = *set->sectors[s];
    sec.firstFace = set->faceIndex.num / 3;
    sec.numFaces = int(sector_faces[s].size() / 3);
    set->faceIndex.append(int(sector_faces[s].size()), sector_faces[s].data());
    for (int v : sector_faces[s])
      box_add(sec.box, mesh.vert[v]);
  }

  std::vector<MeshEdge> edges;
  build_edges(mesh, edges);
  std::vector<Contour> contours;
  trace_contours(edges, sector_of, mesh.vert.num, contours);

  for (const Contour &c : contours)
  {
    Portal *p = make_portal(mesh, c);
    p->sector[0] = set->sectors[c.sector[0]];
    // A contour with no second sector borders the outside and is also listed in outerPortals.
    // Portal indices are positions in portvis.portals, which is shared by every set.
    p->sector[1] = c.sector[1] >= 0 ? set->sectors[c.sector[1]] : nullptr;
    int index = portvis.portals.push_back(p);
    p->sector[0]->portals.push_back(index);
    if (p->sector[1])
      p->sector[1]->portals.push_back(index);
    else
      portvis.outerPortals.push_back(index);
  }

  // cap every sector with the fans of its portals' contours
  for (int s = 0; s < nsec; s++)
  {
    std::vector<int> &faces = sector_faces[s];
    for (const Contour &c : contours)
    {
      if (c.sector[0] != s && c.sector[1] != s)
        continue;
      int n = int(c.verts.size());
      const int *v = c.verts.data();
      // Fans from the last contour vertex. For n = 4, sector[0] gets (v3, v1, v0) and (v3, v2,
      // v1), while sector[1] gets the same triangles in the opposite winding. This closes both
      // sectors' surfaces across the portal.
      for (int j = 1; j <= n - 2; j++)
        if (c.sector[0] == s)
          faces.insert(faces.end(), {v[n - 1], v[j], v[j - 1]});
        else
          faces.insert(faces.end(), {v[n - 1], v[j - 1], v[j]});
    }
    build_locator(s, set->sectors[s]->loc, mesh, faces);
  }
  return set;
}

bool PortalVisibility::sectorContains(int sector, float x, float y, float z) const
{
  // Indices out of range and points outside the sector box are rejected before the more costly
  // locator test.
  if (sector < 0 || sector >= sectors.num || !box_holds(sectors[sector]->box, Point3(x, y, z)))
    return false;
  return locator_contains(sectors[sector]->loc, x, y, z);
}

// Returns 3 when the sphere touches one of the sector's portals, 2 when the centre is inside the
// sector, and 0 otherwise. Unlike sectorContains, this does not check the sector index, so it must
// be valid.
int PortalVisibility::testSphere(int sector, const Point3 &c, float r) const
{
  const PortalSector &s = *sectors[sector];
  BBox3 sb = box_around(c, r);
  for (int pi : s.portals)
  {
    const Portal &p = *portvis.portals[pi];
    if (boxes_meet(p.box, sb) && sphere_touches_portal(p, c, r))
      return 3;
  }
  return sectorContains(sector, c.x, c.y, c.z) ? 2 : 0;
}

// When sectors overlap, the lowest index wins. Returns -1 when no sector contains the point.
int PortalVisibility::findSector(float x, float y, float z)
{
  for (int s = 0; s < sectors.num; s++)
    if (sectorContains(s, x, y, z))
      return s;
  return -1;
}
