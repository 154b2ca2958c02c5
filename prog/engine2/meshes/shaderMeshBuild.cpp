// Building a one-element shader mesh from an editable Mesh for one material.
#include <3d/ost_mesh.h>
#include <debug/ost_fatal.h>
#include <math.h>
#include <math/ost_half.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderMesh.h>
#include <string.h>

namespace
{
// Nearest integer, ties to even; out-of-range values saturate instead of overflowing.
int64_t round_int(float v)
{
  double r = nearbyint(double(v));
  // NaN fails r == r and maps to 0.
  if (!(r == r))
    return 0;
  // 9.2e18 lies just under INT64_MAX, so the conversion below stays in range.
  if (r >= 9.2e18)
    return INT64_MAX;
  if (r <= -9.2e18)
    return INT64_MIN;
  return int64_t(r);
}

// Clamps to [0,1] and scales to 255: 0.5 gives 127.5, which rounds to even as 128.
uint8_t color_byte(float v)
{
  if (!(v > 0)) // NaN too
    return 0;
  if (v >= 1)
    return 255;
  return uint8_t(round_int(v * 255.f));
}

// Stores the low 16 bits in slot i, so values wrap: -1 is stored as 0xFFFF and 70000 as 4464.
void put16(uint8_t *out, int i, int64_t v)
{
  uint16_t s = uint16_t(uint64_t(v));
  memcpy(out + i * 2, &s, 2);
}

// memcpy writes without assuming that out is aligned.
void put32(uint8_t *out, uint32_t v) { memcpy(out, &v, 4); }
} // namespace

// An identical descriptor is ignored. Otherwise channels and vertexElements grow together, so
// index i in each describes the same channel.
void ShaderChannelCollector::addChannel(int u, int ui, int t, int vbu, int vbui, int mod)
{
  for (const ShaderChannelDesc &c : channels)
    if (c.u == u && c.ui == ui && c.t == t && c.vbu == vbu && c.vbui == vbui && c.mod == mod)
      return;
  if (channels.size() == channels.capacity())
  {
    channels.reserve(channels.size() + 32);
    vertexElements.reserve(channels.size() + 32);
  }
  channels.push_back({u, ui, t, vbu, vbui, mod});
  vertexElements.push_back({t, vbu, vbui});
}

// Mode 1 maps [0,1] to [-1,1], so 0.25 becomes -0.5; mode 2 maps back; modes 3 to 7 multiply by
// 1024 up to 16384. Any other mode leaves the values unchanged.
void apply_channel_modifier(int mod, float v[4])
{
  static const float SCALE[8] = {1, 1, 1, 1024, 2048, 4096, 8192, 16384};
  for (int i = 0; i < 4; i++)
    if (mod == 1)
      v[i] = v[i] * 2 - 1;
    else if (mod == 2)
      v[i] = (v[i] + 1) * 0.5f;
    else if (mod >= 3 && mod <= 7)
      v[i] *= SCALE[mod];
}

void pack_shader_channel_value(const ShaderChannelDesc &ch, const float src[4], uint8_t *out)
{
  float v[4] = {src[0], src[1], src[2], src[3]};
  apply_channel_modifier(ch.mod, v);
  // The modifier is applied first, then the value is encoded by type; any type not listed here is
  // fatal.
  switch (ch.t)
  {
    // Copies 1 + (t >> 16) floats, so 0x20000 writes three floats, 12 bytes.
    case 0x00000: case 0x10000: case 0x20000: case 0x30000: memcpy(out, v, 4 * (1 + (ch.t >> 16))); return;
    case 0x40000:
      // Writes the components in the order third, second, first, fourth.
      out[0] = color_byte(v[2]), out[1] = color_byte(v[1]), out[2] = color_byte(v[0]), out[3] = color_byte(v[3]);
      return;
    case 0x50000:
      for (int i = 0; i < 4; i++)
        out[i] = color_byte(v[i]);
      return;
    case 0x60000: case 0x70000:
      for (int i = 0; i < (ch.t == 0x60000 ? 2 : 4); i++)
        put16(out, i, round_int(v[i]));
      return;
    // Scaled by 32767, so 1.0 becomes 32767 and -1.0 becomes -32767.
    case 0x90000: case 0xA0000:
      for (int i = 0; i < (ch.t == 0x90000 ? 2 : 4); i++)
        put16(out, i, round_int(v[i] * 32767.f));
      return;
    case 0xB0000: case 0xC0000:
      for (int i = 0; i < (ch.t == 0xB0000 ? 2 : 4); i++)
        put16(out, i, round_int(v[i] * 65535.f));
      return;
    case 0xD0000:
    {
      // Three components, negatives clamped to zero and rounded, are combined as f0 + f1*1024 +
      // f2*2^20 without masking: (1,2,3) gives 3147777. The fourth component is ignored.
      uint64_t f[3];
      for (int i = 0; i < 3; i++)
        f[i] = uint64_t(round_int(v[i] > 0 ? v[i] : 0.f));
      put32(out, uint32_t(f[0] + f[1] * 1024 + f[2] * (1u << 20)));
      return;
    }
    // Each component is scaled by 511, rounded, and its low 10 bits are placed at bit 10*i, so 1.0
    // gives 511 and -1.0 gives 513; the fourth is ignored.
    case 0xE0000:
    {
      uint32_t r = 0;
      for (int i = 0; i < 3; i++)
        r |= (uint32_t(uint64_t(round_int(v[i] * 511.f))) & 0x3FF) << (i * 10);
      put32(out, r);
      return;
    }
    // Converts 2 or 4 components to 16-bit half floats.
    case 0xF0000: case 0x100000:
      for (int i = 0; i < (ch.t == 0xF0000 ? 2 : 4); i++)
      {
        uint16_t h = float_to_half(v[i]);
        memcpy(out + i * 2, &h, 2);
      }
      return;
  }
  OST_FATAL("unknown shader channel type #%d (u=%d vbu=%d vbui=%d)", ch.t, ch.u, ch.vbu, ch.vbui);
}

namespace
{
// Source index of one channel for one corner (face f, corner c, position vertex v).
int channel_source_index(const Mesh &m, const ShaderChannelDesc &ch, int f, int c, int v)
{
  // A matching extra channel takes precedence over the standard usage. A result of -1 means the
  // corner has no source value and later gets the default.
  if (ch.u >= 0 && ch.u < 256 && ch.ui >= 0 && ch.ui < 256)
  {
    int x = m.findExtraChannel(uint8_t(ch.u), uint8_t(ch.ui));
    if (x >= 0)
      return m.extra[x].fc.size() ? m.extra[x].fc[f].t[c] : -1;
  }
  switch (ch.u)
  {
    case SCUSAGE_POS:
      if (ch.ui != 0)
        OST_FATAL("unknown pos channel %d", ch.ui);
      // Positions are indexed by the vertex itself, not through a face list.
      return v;
    case SCUSAGE_NORM:
      if (ch.ui != 0)
        OST_FATAL("unknown norm channel %d", ch.ui);
      // Normals are required, while colours and texture coordinates fall back to -1.
      if (!m.nface.size())
        OST_FATAL("no normals in mesh");
      return m.nface[f].t[c];
    case SCUSAGE_VCOL:
      if (ch.ui != 0)
        OST_FATAL("unknown vcol channel %d", ch.ui);
      return m.cface.size() ? m.cface[f].t[c] : -1;
    case SCUSAGE_TC:
      if (ch.ui < 0 || ch.ui >= Mesh::NUMMESHTCH)
        OST_FATAL("unknown tc channel %d", ch.ui);
      return m.tface[ch.ui].size() ? m.tface[ch.ui][f].t[c] : -1;
  }
  OST_FATAL("unknown shader channel #%d", ch.u);
  return -1;
}

// A face-indexed channel shorter than the face list cannot be read per corner.
void check_face_channel(const Tab<Mesh::TFace> &fc, int faces, const char *what)
{
  if (fc.size() && int(fc.size()) != faces)
    OST_FATAL("bad %s face count %d (faces %d)", what, int(fc.size()), faces);
}

[[noreturn]] void bad_index(const ShaderChannelDesc &ch, int idx, int count)
{
  OST_FATAL("bad index %d of shader channel #%d:%d (%d values)", idx, ch.u, ch.ui, count);
  // abort keeps the noreturn promise, whatever OST_FATAL does.
  abort();
}

// The value of one channel at one source index.
void channel_value(const Mesh &m, const ShaderChannelDesc &ch, int idx, float v[4])
{
  // These defaults (0,0,0,1) are what a -1 index leaves.
  v[0] = v[1] = v[2] = 0, v[3] = 1;
  if (idx < 0)
    return;
  int x = (ch.u >= 0 && ch.u < 256 && ch.ui >= 0 && ch.ui < 256) ? m.findExtraChannel(uint8_t(ch.u), uint8_t(ch.ui)) : -1;
  if (x >= 0)
  {
    const Mesh::ExtraChannel &e = m.extra[x];
    // Values are counted as whole vsize-byte records; a zero vsize leaves none, so any index into
    // it is fatal.
    int n = e.vsize ? int(e.data.size() / e.vsize) : 0;
    if (idx >= n)
      bad_index(ch, idx, n);
    const uint8_t *p = &e.data[size_t(idx) * e.vsize];
    if (e.type == Mesh::EXTRA_COLOR && e.vsize >= 4)
    {
      // Colour bytes are read third, second, first, fourth and normalised to 0..1.
      v[0] = p[2] / 255.f, v[1] = p[1] / 255.f, v[2] = p[0] / 255.f, v[3] = p[3] / 255.f;
      return;
    }
    // The type value itself is taken as the float count, capped at vsize/4; other types copy
    // nothing and keep the defaults.
    int floats = e.type >= Mesh::EXTRA_FLOAT1 && e.type <= Mesh::EXTRA_FLOAT4 ? e.type : 0;
    if (floats * 4 > e.vsize)
      floats = e.vsize / 4;
    memcpy(v, p, size_t(floats) * 4);
    return;
  }
  auto check = [&](int n) {
    if (idx >= n)
      bad_index(ch, idx, n);
  };
  switch (ch.u)
  {
    case SCUSAGE_POS:
      check(int(m.vert.size()));
      v[0] = m.vert[idx].x, v[1] = m.vert[idx].y, v[2] = m.vert[idx].z;
      return;
    case SCUSAGE_NORM:
      check(int(m.vertNorm.size()));
      // Normals get w = 0, positions keep w = 1, and texture coordinates fill only x and y.
      v[0] = m.vertNorm[idx].x, v[1] = m.vertNorm[idx].y, v[2] = m.vertNorm[idx].z, v[3] = 0;
      return;
    case SCUSAGE_VCOL:
      check(int(m.cvert.size()));
      v[0] = m.cvert[idx].r, v[1] = m.cvert[idx].g, v[2] = m.cvert[idx].b, v[3] = m.cvert[idx].a;
      return;
    case SCUSAGE_TC:
      check(int(m.tvert[ch.ui].size()));
      v[0] = m.tvert[ch.ui][idx].x, v[1] = m.tvert[ch.ui][idx].y;
      return;
  }
  OST_FATAL("unknown shader channel #%d (vbu=%d vbui=%d t=%d)", ch.u, ch.vbu, ch.vbui, ch.t);
}
} // namespace

void build_shader_mesh_vertices(const Mesh &m, const ShaderChannelDesc *ch, int count, ShaderMeshVertices &out)
{
  const int faces = int(m.face.size());
  out = ShaderMeshVertices();
  // offsets holds running byte sizes: channel sizes 12, 4 and 8 give offsets 0, 12, 16 and 24, and
  // a stride of 24.
  std::vector<int> offsets(size_t(count) + 1, 0);
  for (int i = 0; i < count; i++)
  {
    int size = get_vertex_channel_size(ch[i].t);
    if (!size)
      OST_FATAL("unknown shader channel type #%d (u=%d vbu=%d vbui=%d)", ch[i].t, ch[i].u, ch[i].vbu, ch[i].vbui);
    offsets[i + 1] = offsets[i] + size;
  }
  out.stride = offsets[count];
  // Face channel lengths are checked once up front, so the per-corner reads below can index by
  // face.
  check_face_channel(m.nface, faces, "normal");
  check_face_channel(m.cface, faces, "colour");
  for (const Tab<Mesh::TFace> &t : m.tface)
    check_face_channel(t, faces, "texture coordinate");
  for (const Mesh::ExtraChannel &e : m.extra)
    check_face_channel(e.fc, faces, "extra channel");

  Tab<int> cornerList, cornerStart;
  m.buildVertexCorners(cornerList, cornerStart);

  // Tuples of source indices, count per vertex; a position vertex's tuples are consecutive.
  std::vector<int> tuples, corner_vertex(size_t(faces) * 3, 0), cur(size_t(count), 0);
  int vcount = 0;
  // Corners are gathered per position vertex; corner k is corner k%3 of face k/3.
  for (int v = 0; v < int(m.vert.size()); v++)
  {
    int first = vcount;
    for (int k = cornerStart[v]; k < cornerStart[v + 1]; k++)
    {
      int corner = cornerList[k], f = corner / 3, c = corner % 3;
      // Corners outside the face range are skipped, and corners never visited keep vertex 0.
      if (f < 0 || f >= faces)
        continue;
      for (int i = 0; i < count; i++)
        cur[i] = channel_source_index(m, ch[i], f, c, v);
      // Only this position vertex's own tuples are searched. Its corners with identical source
      // indices share an output vertex, and different position vertices never merge; with no
      // channels, every corner of a vertex collapses to one.
      int found = -1;
      for (int j = first; j < vcount && found < 0; j++)
        if (count == 0 || memcmp(&tuples[size_t(j) * count], cur.data(), sizeof(int) * count) == 0)
          found = j;
      if (found < 0)
      {
        found = vcount++;
        tuples.insert(tuples.end(), cur.begin(), cur.end());
      }
      corner_vertex[corner] = found;
    }
  }

  out.vertexCount = vcount;
  out.vertices.assign(size_t(vcount) * out.stride, 0);
  // Each output vertex is packed channel by channel at that channel's offset within the stride.
  for (int j = 0; j < vcount; j++)
    for (int i = 0; i < count; i++)
    {
      float val[4];
      channel_value(m, ch[i], tuples[size_t(j) * count + i], val);
      pack_shader_channel_value(ch[i], val, &out.vertices[size_t(j) * out.stride + offsets[i]]);
    }

  // More vertices than 16-bit indices reach get 32-bit ones.
  out.index32 = vcount > 65536;
  // One index per corner, three per face in face order.
  out.indices.resize(corner_vertex.size() * (out.index32 ? 4 : 2));
  for (size_t k = 0; k < corner_vertex.size(); k++)
    if (out.index32)
    {
      uint32_t x = uint32_t(corner_vertex[k]);
      memcpy(&out.indices[k * 4], &x, 4);
    }
    else
    {
      uint16_t x = uint16_t(corner_vertex[k]);
      memcpy(&out.indices[k * 2], &x, 2);
    }
}

namespace
{
// Holds the mesh, its single element and its vertex data in one allocation.
struct BuiltShaderMesh
{
  ShaderMesh mesh;
  ShaderMesh::RElem elem;
  ShaderVdata vdata;
};
// With the mesh at offset 0, the returned ShaderMesh pointer equals the allocation, which
// delete_built_shader_mesh casts back.
static_assert(offsetof(BuiltShaderMesh, mesh) == 0);
} // namespace

ShaderMesh *create_shader_mesh_from_mesh(const Mesh &m, ShaderMaterial &mat)
{
  ShaderChannelCollector coll;
  int flags = 0;
  // The material lists its channels and sets flags; bit 1 puts the element in the transparent
  // list.
  mat.enumChannels(coll, flags);

  BuiltShaderMesh *b = new BuiltShaderMesh();
  memset(b, 0, sizeof(*b));
  ShaderMesh &sm = b->mesh;
  if (flags & 1)
    sm.transElems = &b->elem, sm.numTransElems = 1;
  else
    sm.elems = &b->elem, sm.numElems = 1;
  // Stays 1, whatever the material's pass count.
  sm.maxMaterialPasses = 1;
  ShaderMesh::RElem &r = b->elem;
  r.mat = &mat;
  mat.addRef();
  r.e = mat.makeElement();
  if (r.e)
    r.e->addRef();
  // Marks the vertex data as owned, so clear destroys its buffers.
  r.mergeId = ShaderMesh::OWNED_VDATA_MERGE_ID;
  r.vertexData = &b->vdata;

  ShaderMeshVertices built;
  build_shader_mesh_vertices(m, coll.channels.data(), int(coll.channels.size()), built);
  // With no faces the index size is zero, and no index buffer is created.
  ShaderVdata::createFromMemory(b->vdata, built.vertexCount, built.stride, int(built.indices.size()),
    built.vertices.data(), built.indices.data(), coll.vertexElements.data(), int(coll.vertexElements.size()));
  r.startV = 0;
  r.numV = built.vertexCount;
  r.startI = 0;
  r.numFaces = int(m.face.size());
  return &sm;
}

// Takes only pointers returned by create_shader_mesh_from_mesh.
void delete_built_shader_mesh(ShaderMesh *mesh) { delete reinterpret_cast<BuiltShaderMesh *>(mesh); }
