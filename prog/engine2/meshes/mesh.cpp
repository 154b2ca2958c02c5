/*
 * Loads a triangle mesh from a stream, rejecting any index or array length that points outside its
 * target, and then edits it and derives data from it. Per-face channels are either empty or hold
 * one entry per face, which load checks. Normals are kept as nlist entries: each entry is the
 * position in ntab of a count followed by that many face indices. nface gives each face corner its
 * nlist entry. buildNormalFaceLists fills these from smoothing groups, and calcVertNormals then
 * averages the calcFaceNormals results over each entry.
 */
#include <3d/ost_mesh.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <new>
#include <string.h>

// Stream arrays are read as raw bytes, so these in-memory sizes must equal the stored element
// sizes.
static_assert(sizeof(Mesh::Face) == 20 && sizeof(Mesh::TFace) == 12, "stream element sizes");
static_assert(sizeof(Point3) == 12 && sizeof(Point2) == 8 && sizeof(Color4) == 16 && sizeof(Color3) == 12);

namespace
{
[[noreturn]] void bad_mesh(IGenLoad &cb) { OST_STREAM_RAISE(IGenLoad::LoadException("bad mesh",cb.tell())); }

// An int32 count and that many elements of the stream's size; storage grows with what the
// stream really holds, so a huge count fails as a short read.
template <class T>
void read_tab(IGenLoad &cb, Tab<T> &t)
{
  int n = cb.readInt();
  if (n < 0)
    bad_mesh(cb);
  t.clear();
  // The callback resizes to cover the bytes read so far, rounded up to whole elements; 30 bytes of
  // 12-byte Point3 give 3 elements.
  read_growing(cb, int64_t(n) * sizeof(T), [&](int64_t size) {
    t.resize(int((size + sizeof(T) - 1) / sizeof(T)), 1);
    return t.data;
  });
}

// Reads and drops an array of elem-byte elements.
void skip_tab(IGenLoad &cb, int elem)
{
  int n = cb.readInt();
  if (n < 0)
    bad_mesh(cb);
  uint8_t scratch[4096];
  // The byte count is 64-bit so a large n cannot overflow int; 1000 eight-byte elements are read
  // as 4096 and then 3904 bytes.
  for (int64_t left = (int64_t)n * elem; left > 0;)
  {
    int step = left < (int64_t)sizeof(scratch) ? (int)left : (int)sizeof(scratch);
    cb.read(scratch, step);
    left -= step;
  }
}

// A channel's face array: absent, or one triple a face with every index below count.
bool channel_ok(const Tab<Mesh::TFace> &fc, int faces, int count)
{
  if (fc.num == 0)
    return true;
  if (fc.num != faces)
    return false;
  for (const Mesh::TFace &f : fc)
    for (int i : f.t)
      if (i < 0 || i >= count)
        return false;
  return true;
}

int extra_min_vsize(int type) { return type == Mesh::EXTRA_COLOR ? 4 : type * 4; }

template <class T>
void permute(Tab<T> &t, const int *order, int faces)
{
  // order[i] is the old index of the face that goes to slot i. Channels not sized one per face are
  // left as they are, and the copy keeps sources from being overwritten mid-permutation.
  if (t.num != faces || faces == 0)
    return;
  Tab<T> old(t);
  for (int i = 0; i < faces; i++)
    t[i] = old[order[i]];
}

template <class T>
void grow_channel(Tab<T> &t, int n, const T &fill)
{
  if (t.num == 0)
    return;
  int old = t.num;
  t.resize(n);
  for (int i = old; i < n; i++)
    t[i] = fill;
}

Point3 unit_or_zero(const Point3 &v)
{
  float len = tmops::length(v);
  if (len == 0.f)
    return Point3(0, 0, 0);
  return Point3(v.x / len, v.y / len, v.z / len);
}
} // namespace

Mesh::~Mesh() { clear(); }

void Mesh::clear()
{
  for (ExtraChannel &e : extra)
  {
    e.fc.clearAndShrink();
    e.data.clearAndShrink();
  }
  extra.clearAndShrink();
  vert.clearAndShrink();
  face.clearAndShrink();
  for (int i = 0; i < NUMMESHTCH; i++)
  {
    tvert[i].clearAndShrink();
    tface[i].clearAndShrink();
  }
  cvert.clearAndShrink();
  cface.clearAndShrink();
  ntab.clearAndShrink();
  nlist.clearAndShrink();
  nface.clearAndShrink();
  faceNorm.clearAndShrink();
  vertNorm.clearAndShrink();
  faceFlags.clearAndShrink();
}

void Mesh::load(IGenLoad &cb)
{
  clear();
  int version = cb.readInt();
  if (version != 1 && version != 2)
    OST_STREAM_RAISE(IGenLoad::LoadException("wrond mesh version",cb.tell()));
  read_tab(cb, vert);
  read_tab(cb, face);
  int sets = cb.readInt();
  if (sets < 0)
    bad_mesh(cb);
  for (int i = 0; i < sets; i++)
    if (i < NUMMESHTCH)
    {
      read_tab(cb, tvert[i]);
      read_tab(cb, tface[i]);
    }
    else
    {
      skip_tab(cb, sizeof(Point2));
      skip_tab(cb, sizeof(TFace));
    }
  // Version 1 stores colors as Color3, widened below with alpha 0; version 2 stores Color4
  // directly.
  if (version == 2)
    read_tab(cb, cvert);
  else
  {
    Tab<Color3> rgb;
    read_tab(cb, rgb);
    cvert.resize(rgb.num);
    for (int i = 0; i < rgb.num; i++)
      cvert[i] = Color4(rgb[i].r, rgb[i].g, rgb[i].b, 0.f);
  }
  read_tab(cb, cface);
  read_tab(cb, ntab);
  read_tab(cb, nlist);
  read_tab(cb, nface);
  read_tab(cb, faceNorm);
  read_tab(cb, vertNorm);
  read_tab(cb, faceFlags);
  int extras = cb.readInt();
  if (extras < 0 || extras > 0xFFFF)
    bad_mesh(cb);
  extra.resize(extras);
  for (ExtraChannel &e : extra)
  {
    new (&e.fc) Tab<TFace>();
    new (&e.data) Tab<uint8_t>();
    e.type = e.vsize = e.u = e.ui = 0;
  }
  for (ExtraChannel &e : extra)
  {
    uint8_t head[4];
    cb.read(head, 4);
    e.type = head[0], e.vsize = head[1], e.u = head[2], e.ui = head[3];
    read_tab(cb, e.fc);
    read_tab(cb, e.data);
    // The data must be a whole number of vsize-byte values; e.g. vsize 12 and 36 bytes make 3
    // values, the bound its face indices are checked against below.
    if (e.type < EXTRA_FLOAT1 || e.type > EXTRA_COLOR || e.vsize < extra_min_vsize(e.type) ||
        e.data.num % e.vsize)
      bad_mesh(cb);
  }

  // Every index and list must stay inside what it points into.
  int faces = face.num;
  for (const Face &f : face)
    for (int v : f.v)
      if (v < 0 || v >= vert.num)
        bad_mesh(cb);
  for (int i = 0; i < NUMMESHTCH; i++)
    if (!channel_ok(tface[i], faces, tvert[i].num))
      bad_mesh(cb);
  if (!channel_ok(cface, faces, cvert.num) || !channel_ok(nface, faces, nlist.num))
    bad_mesh(cb);
  for (const ExtraChannel &e : extra)
    if (!channel_ok(e.fc, faces, e.data.num / e.vsize))
      bad_mesh(cb);
  if ((faceFlags.num && faceFlags.num != faces) || (faceNorm.num && faceNorm.num != faces) ||
      (vertNorm.num && vertNorm.num != nlist.num))
    bad_mesh(cb);
  for (int start : nlist)
  {
    // ntab[start] is a count of face indices that follow it, and they must fit in ntab: with 10
    // entries and start 7 the count can be at most 2.
    if (start < 0 || start >= ntab.num || ntab[start] < 0 || ntab[start] > ntab.num - start - 1)
      bad_mesh(cb);
    for (int k = 1; k <= ntab[start]; k++)
      if (ntab[start + k] < 0 || ntab[start + k] >= faces)
        bad_mesh(cb);
  }
}

int Mesh::findExtraChannel(uint8_t u, uint8_t ui) const
{
  for (int i = 0; i < extra.num; i++)
    if (extra[i].u == u && extra[i].ui == ui)
      return i;
  return -1;
}

void Mesh::setNumFaces(int n)
{
  // Negative or unchanged counts do nothing. Added faces are zeroed, existing channels get
  // NEW_FACE_FLAGS or zero triples, and shrinking just truncates them.
  if (n < 0 || n == face.num)
    return;
  int old = face.num;
  face.resize(n);
  for (int i = old; i < n; i++)
    memset(&face[i], 0, sizeof(Face));
  const TFace zero = {{0, 0, 0}};
  grow_channel(faceFlags, n, NEW_FACE_FLAGS);
  forEachFaceChannel([&](Tab<TFace> &t) { grow_channel(t, n, zero); });
}

void Mesh::reorderFaces(const int *order)
{
  int faces = face.num;
  if (faces == 0)
    return;
  permute(face, order, faces);
  permute(faceFlags, order, faces);
  permute(faceNorm, order, faces);
  forEachFaceChannel([&](Tab<TFace> &t) { permute(t, order, faces); });
  if (nlist.num == 0)
    return;
  // where inverts order to renumber the faces held in ntab: order {2,0,1} gives where {1,2,0}, so
  // an entry naming old face 2 becomes 0.
  Tab<int> where;
  where.resize(faces);
  for (int i = 0; i < faces; i++)
    where[order[i]] = i;
  for (int start : nlist)
    for (int k = 1; k <= ntab[start]; k++)
      ntab[start + k] = where[ntab[start + k]];
}

// Each vertex gets the faces using it, with a face listed once even if it repeats the vertex.
// Returns false on allocation failure, leaving partial lists for the caller to free.
bool Mesh::buildVertFaceLists(Tab<Tab<int>> &out) const
{
  freeVertFaceLists(out);
  if (out.append(vert.num) < 0)
    return false;
  for (Tab<int> &l : out)
    new (&l) Tab<int>();
  for (int f = 0; f < face.num; f++)
    for (int c = 0; c < 3; c++)
    {
      int v = face[f].v[c];
      if ((c > 0 && face[f].v[0] == v) || (c > 1 && face[f].v[1] == v))
        continue;
      if (out[v].push_back(f) < 0)
        return false;
    }
  return true;
}

void Mesh::freeVertFaceLists(Tab<Tab<int>> &lists)
{
  for (Tab<int> &l : lists)
    l.clearAndShrink();
  lists.clear();
}

void Mesh::buildVertexCorners(Tab<int> &cornerList, Tab<int> &cornerStart) const
{
  // Counting sort: counts land one slot ahead and a prefix sum turns them into starts. Faces
  // {0,1,2} and {0,2,3} give starts {0,2,3,5,6}, and vertex 2 gets corners 2 and 4.
  cornerStart.resize(vert.num + 1);
  memset(cornerStart.data, 0, sizeof(int) * (vert.num + 1));
  for (const Face &f : face)
    for (int v : f.v)
      cornerStart[v + 1]++;
  for (int v = 0; v < vert.num; v++)
    cornerStart[v + 1] += cornerStart[v];
  cornerList.resize(face.num * 3);
  Tab<int> fill(cornerStart);
  for (int f = 0; f < face.num; f++)
    for (int c = 0; c < 3; c++)
      cornerList[fill[face[f].v[c]]++] = f * 3 + c;
}

void Mesh::buildNormalFaceLists()
{
  // A face-sized nface means the lists already exist. Otherwise all normal data is rebuilt, with
  // nface filled with -1 to mark corners still without a normal.
  if (nface.num == face.num)
    return;
  ntab.clear();
  nlist.clear();
  vertNorm.clear();
  nface.resize(face.num);
  memset(nface.data, 0xFF, sizeof(TFace) * face.num);
  Tab<Tab<int>> lists;
  if (!buildVertFaceLists(lists))
  {
    freeVertFaceLists(lists);
    return;
  }
  const int GRAN = 1000;
  for (int v = 0; v < vert.num; v++)
  {
    const Tab<int> &vl = lists[v];
    for (int i = 0; i < vl.num; i++)
    {
      int f = vl[i];
      // a face using v at two corners gives both the same normal
      bool open = false;
      for (int c = 0; c < 3; c++)
        open = open || (face[f].v[c] == v && nface[f].t[c] < 0);
      if (!open)
        continue;
      int normal = nlist.num;
      // A smoothed face shares one new normal with itself and every later face in v's list that
      // has a smoothing-group bit in common; its count is patched in after the loop.
      if (face[f].smgr)
      {
        int countAt = ntab.push_back(0, GRAN);
        nlist.push_back(countAt, GRAN);
        int count = 0;
        for (int j = i; j < vl.num; j++)
        {
          int g = vl[j];
          if (!(face[g].smgr & face[f].smgr))
            continue;
          for (int c = 0; c < 3; c++)
            if (face[g].v[c] == v)
              nface[g].t[c] = normal;
          ntab.push_back(g, GRAN);
          count++;
        }
        ntab[countAt] = count;
      }
      else
      {
        int countAt = ntab.push_back(1, GRAN);
        ntab.push_back(f, GRAN);
        nlist.push_back(countAt, GRAN);
        for (int c = 0; c < 3; c++)
          if (face[f].v[c] == v)
            nface[f].t[c] = normal;
      }
    }
  }
  freeVertFaceLists(lists);
}

void Mesh::calcFaceNormals()
{
  faceNorm.resize(face.num);
  for (int f = 0; f < face.num; f++)
  {
    const Point3 &p0 = vert[face[f].v[0]], &p1 = vert[face[f].v[1]], &p2 = vert[face[f].v[2]];
    // The normal is (p2 - p0) x (p1 - p0), so its direction follows the winding of the face.
    faceNorm[f] = unit_or_zero(tmops::cross(tmops::sub(p2, p0), tmops::sub(p1, p0)));
  }
}

void Mesh::calcVertNormals()
{
  calcFaceNormals();
  // Each nlist entry's normal is the normalized sum of its faces' unit normals, so faces count
  // equally whatever their area.
  vertNorm.resize(nlist.num);
  for (int n = 0; n < nlist.num; n++)
  {
    int start = nlist[n];
    Point3 sum(0, 0, 0);
    for (int k = 1; k <= ntab[start]; k++)
      sum = tmops::add(sum, faceNorm[ntab[start + k]]);
    vertNorm[n] = unit_or_zero(sum);
  }
}
