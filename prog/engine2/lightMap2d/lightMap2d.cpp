// 2D light map: the "2DLM" loader, the sparse cell grid and the layered barycentric sample.
#include <scene/ost_lightMap2d.h>
#include <ioSys/ost_genIo.h>
#include <math.h>
#include <string.h>

LightMap2D::LightMap2D() : cellSize(128.f), heightSlack(0.1f), layerHeight{0, 0, 0}, lastTri(-1), lastU(0), lastV(0)
{
  memset((void *)&defaultRecord, 0, sizeof(defaultRecord));
}

LightMap2D::~LightMap2D() { clear(); }

void LightMap2D::clear()
{
  verts.clearAndShrink();
  faces.clearAndShrink();
  tests.clearAndShrink();
  blocks.clearAndShrink();
  nodes.clearAndShrink();
  cells.clearAndShrink();
  cellTris.clearAndShrink();
  lastTri = -1;
}

// Grows t to at least n elements, doubling so that many small steps stay linear.
template <class T>
static T *grow_to(Tab<T> &t, int64_t n)
{
  if (n > t.capacity())
    t.reserve(int(n > int64_t(t.capacity()) * 2 ? n : int64_t(t.capacity()) * 2));
  t.resize(int(n));
  return t.data;
}

int LightMap2D::addNode()
{
  Node n;
  n.child[0] = n.child[1] = n.child[2] = n.child[3] = -1;
  return nodes.push_back(n);
}

static inline int quad_child(int cx, int cz, int bit) { return ((cx >> bit) & 1) + 2 * ((cz >> bit) & 1); }

int LightMap2D::findCell(int cx, int cz) const
{
  int bx = cx & ~31, bz = cz & ~31;
  for (const Block &b : blocks)
    if (b.bx == bx && b.bz == bz)
    {
      int at = b.root;
      for (int bit = 4; bit > 0 && at >= 0; bit--)
        at = nodes[at].child[quad_child(cx, cz, bit)];
      return at < 0 ? -1 : nodes[at].child[quad_child(cx, cz, 0)];
    }
  return -1;
}

int LightMap2D::addCell(int cx, int cz)
{
  int bx = cx & ~31, bz = cz & ~31;
  int at = -1;
  for (const Block &b : blocks)
    if (b.bx == bx && b.bz == bz)
    {
      at = b.root;
      break;
    }
  if (at < 0)
  {
    at = addNode();
    blocks.push_back(Block{bx, bz, at});
  }
  for (int bit = 4; bit > 0; bit--)
  {
    int c = quad_child(cx, cz, bit);
    if (nodes[at].child[c] < 0)
    {
      int n = addNode();
      nodes[at].child[c] = n;
    }
    at = nodes[at].child[c];
  }
  int c = quad_child(cx, cz, 0);
  if (nodes[at].child[c] < 0)
  {
    int n = cells.push_back(Cell{0, 0});
    nodes[at].child[c] = n;
  }
  return nodes[at].child[c];
}

bool LightMap2D::getCell(int cx, int cz, GenSlice<const int> &tris) const
{
  int ci = findCell(cx, cz);
  if (ci < 0)
    return false;
  tris = GenSlice<const int>(cellTris.data + cells[ci].start, cells[ci].count);
  return true;
}

bool LightMap2D::loadCells(IGenLoad &cb)
{
  const int numFaces = faces.size();
  for (;;)
  {
    int32_t rec[3];
    cb.read(rec, sizeof(rec));
    if (rec[0] == 0 && rec[1] == 0 && rec[2] == 0)
      return true;
    if (rec[2] < 0)
      return false;
    // the list grows with what the stream holds, so a huge n ends in a short read
    int start = cellTris.size();
    read_growing(cb, int64_t(rec[2]) * 4, [&](int64_t bytes) { return (char *)(grow_to(cellTris, start + (bytes + 3) / 4) + start); });
    for (int i = start; i < cellTris.size(); i++)
      if (cellTris[i] < 0 || cellTris[i] >= numFaces)
        return false;
    cells[addCell(rec[0], rec[1])] = Cell{start, rec[2]};
  }
}

void LightMap2D::buildTests()
{
  tests.resize(faces.size());
  for (int i = 0; i < faces.size(); i++)
  {
    const Triangle &t = faces[i];
    const Point3 &v0 = verts[t.idx[0]].pos, &v1 = verts[t.idx[1]].pos, &v2 = verts[t.idx[2]].pos;
    float e1x = v1.x - v0.x, e1z = v1.z - v0.z, e2x = v2.x - v0.x, e2z = v2.z - v0.z;
    float de1 = t.dx * e1x + t.dz * e1z, ae1 = t.ax * e1x + t.az * e1z;
    float de2 = t.dx * e2x + t.dz * e2z, ae2 = t.ax * e2x + t.az * e2z;
    TriTest &o = tests[i];
    o.cx = t.cx, o.cz = t.cz, o.radius2 = t.radius2, o.minY = t.minY;
    o.x0 = v0.x, o.z0 = v0.z;
    o.ux = t.dx * de1 + t.ax * ae1, o.uz = t.dz * de1 + t.az * ae1;
    o.vx = t.dx * de2 + t.ax * ae2, o.vz = t.dz * de2 + t.az * ae2;
    o.y0 = v0.y, o.dy1 = v1.y - v0.y, o.dy2 = v2.y - v0.y;
    memcpy(o.idx, t.idx, sizeof(o.idx));
  }
}

bool LightMap2D::load(IGenLoad &cb)
{
  clear();
  char magic[4];
  cb.read(magic, 4);
  if (memcmp(magic, "2DLM", 4) != 0)
    return false;
  if (cb.readInt() < MIN_VERSION)
    return false;
  int type = cb.readInt();
  int numVerts = cb.readInt();
  int numFaces = cb.readInt();
  if (type != TYPE || numVerts < 0 || numVerts > MAX_COUNT || numFaces < 0 || numFaces > MAX_COUNT)
    return false;

  cb.read(layerHeight, sizeof(layerHeight));
  cb.read(&defaultRecord, sizeof(defaultRecord));
  read_growing(cb, int64_t(numVerts) * sizeof(Vertex),
    [&](int64_t bytes) { return (char *)grow_to(verts, (bytes + sizeof(Vertex) - 1) / sizeof(Vertex)); });
  read_growing(cb, int64_t(numFaces) * sizeof(Triangle),
    [&](int64_t bytes) { return (char *)grow_to(faces, (bytes + sizeof(Triangle) - 1) / sizeof(Triangle)); });
  bool ok = true;
  for (const Triangle &t : faces)
    for (int i = 0; i < 3; i++)
      ok &= t.idx[i] >= 0 && t.idx[i] < numVerts;

  if (ok)
    buildTests();

  cb.read(&cellSize, sizeof(cellSize));
  ok = ok && isfinite(cellSize) && cellSize > 0.f && loadCells(cb);
  if (!ok)
    clear();
  return ok;
}

// rec = a r0 + b r1 + c r2 over the 27 floats
static inline void blend3(float *rec, const float *r0, const float *r1, const float *r2, float a, float b, float c)
{
  for (int k = 0; k < 27; k++)
    rec[k] = r0[k] * a + r1[k] * b + r2[k] * c;
}

bool LightMap2D::sample(const Point3 &p, SH9 &out)
{
  out = defaultRecord;
  // cells of points far outside the map would not fit an int: no cell there
  float fx = floorf(p.x / cellSize), fz = floorf(p.z / cellSize);
  int ci = -1;
  if (fx >= -2147483648.f && fx < 2147483648.f && fz >= -2147483648.f && fz < 2147483648.f)
    ci = findCell(int(fx), int(fz));
  if (ci < 0)
  {
    lastTri = -1;
    return false;
  }

  const Cell &cell = cells[ci];
  const TriTest *tri = nullptr;
  float u = 0, v = 0;
  for (int i = 0; i < cell.count; i++)
  {
    const TriTest &t = tests[cellTris[cell.start + i]];
    if (t.minY > p.y + heightSlack)
      continue;
    float ox = p.x - t.cx, oz = p.z - t.cz;
    if (ox * ox + oz * oz > t.radius2)
      continue;
    float px = p.x - t.x0, pz = p.z - t.z0;
    float tu = px * t.ux + pz * t.uz, tv = px * t.vx + pz * t.vz;
    if (tu >= -0.01f && tv >= -0.01f && tu + tv <= 1.02f)
    {
      tri = &t;
      u = tu, v = tv;
      lastTri = cellTris[cell.start + i];
      break;
    }
  }
  if (!tri)
  {
    lastTri = -1;
    return false;
  }
  lastU = u, lastV = v;

  const Vertex &a = verts[tri->idx[0]], &b = verts[tri->idx[1]], &c = verts[tri->idx[2]];
  float h = p.y - (tri->y0 + tri->dy1 * u + tri->dy2 * v);
  int layer;
  float t;
  if (h < layerHeight[0])
    layer = 0, t = 0;
  else if (h >= layerHeight[2])
    layer = 2, t = 0;
  else if (h < layerHeight[1])
    layer = 0, t = (h - layerHeight[0]) / (layerHeight[1] - layerHeight[0]);
  else
    layer = 1, t = (h - layerHeight[1]) / (layerHeight[2] - layerHeight[1]);

  float w = 1.f - u - v;
  float *o = out.data();
  blend3(o, a.layer[layer].data(), b.layer[layer].data(), c.layer[layer].data(), w, u, v);
  if (t != 0.f)
  {
    float upper[27];
    blend3(upper, a.layer[layer + 1].data(), b.layer[layer + 1].data(), c.layer[layer + 1].data(), w, u, v);
    for (int k = 0; k < 27; k++)
      o[k] = o[k] * (1.f - t) + upper[k] * t;
  }
  return true;
}

LightMapSet *cur_light_map_set = nullptr;

LightMapSet::LightMapSet() { memset((void *)&fallback, 0, sizeof(fallback)); }

LightMapSet::~LightMapSet() { clear(); }

int LightMapSet::add(LightMap2D *map)
{
  for (int i = 0; i < entries.size(); i++)
    if (!entries[i].map)
    {
      entries[i].map = map;
      return i;
    }
  return entries.push_back(Entry{map, -1});
}

void LightMapSet::clear()
{
  for (Entry &e : entries)
    delete e.map;
  entries.clearAndShrink();
}

bool sample_light_map_2d(SH9 &out, const Point3 &p)
{
  LightMapSet *set = cur_light_map_set;
  bool any = false;
  if (set)
    for (const LightMapSet::Entry &e : set->entries)
      if (e.map)
      {
        any = true;
        if (e.map->sample(p, out))
          return true;
      }
  if (!any)
  {
    if (set)
      out = set->fallback;
    else
      memset((void *)&out, 0, sizeof(out));
  }
  return false;
}
