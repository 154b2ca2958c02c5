// Effect immediate-mode renderer: the shader list, the texture-slot cache, both batchers on the
// shared rings, and particle quads.
#include <shaders/ost_fxInterface.h>
#include <3d/ost_ringDynBuf.h>
#include <debug/ost_fatal.h>
#include <generic/ost_tab.h>
#include <memory/ost_mem.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>

namespace
{
// Holds one global state for immediate effect drawing, with vertices of position, packed colour
// and texture coordinate. The state covers a growing list of named dynamic shaders, a four-slot
// texture cache, one vertex ring and one index ring shared by a quad batcher and a face batcher,
// and scratch arrays for sorting particles. init builds the rings and batchers, rebuilds every
// listed shader and registers the standard ones. setShader and setTexture flush pending geometry
// before they change what it draws with. Particles become four-vertex quads, either in runs of the
// given array or through a radix sort of visible indices by descending sortKey.
const ShaderChannelTriple FX_CHANNELS[3] = {
  {0x20000, SCUSAGE_POS, 0}, // float3
  {0x40000, SCUSAGE_VCOL, 0}, // packed colour
  {0x10000, SCUSAGE_TC, 0},  // float2
};
// init registers these names through getShaderId, so their entries exist before any caller asks
// for them.
const char *const STANDARD_SHADERS[8] = {"ablend_particles", "additive_trails", "addsmooth_particles",
  "atest_particles", "ablend_2d", "additive_2d", "addsmooth_2d", "atest_2d"};
// Shader variable names for texture slots 0 to 3; init stops with a fatal error if the first is
// missing.
const char *const TEXTURE_VARS[FxInterface::TEXTURE_SLOTS] = {"tex", "tex1", "tex2", "tex3"};
const char OWNER[] = "FxInterface";

// Entries are added empty and filled in place: Tab moves them as plain bytes.
struct ShaderEntry
{
  DynamicShaderHelper helper;
  char *name;
};

struct FxState
{
  Tab<ShaderEntry> shaders;
  int curShader = 0;
  // Last texture set per slot, so setTexture can skip repeats; emptied whenever the shader
  // changes.
  TextureId texCache[FxInterface::TEXTURE_SLOTS] = {BAD_TEXTUREID, BAD_TEXTUREID, BAD_TEXTUREID, BAD_TEXTUREID};
  int texVar[FxInterface::TEXTURE_SLOTS] = {-1, -1, -1, -1};
  RingDynBuf *vertexRing = nullptr, *indexRing = nullptr;
  DynShaderQuadBuffer *quads = nullptr;
  DynShaderFaceBuffer *faces = nullptr;
  // Instancing state reported when prepare_state switched instancing off, so restore_state can
  // turn it back on.
  bool savedInstancing = false;
  // Sort buffers kept between calls so their storage is reused.
  Tab<uint64_t> sortScratch, sortTmp;
};
FxState fx;

void forget_textures()
{
  for (TextureId &t : fx.texCache)
    t = BAD_TEXTUREID;
}

void make_shader(ShaderEntry &e) { e.helper.init(e.name, FX_CHANNELS, 3, OWNER); }

void close_batchers()
{
  // the last batcher to let go of a ring destroys it
  delete fx.quads;
  delete fx.faces;
  fx.quads = nullptr;
  fx.faces = nullptr;
  fx.vertexRing = fx.indexRing = nullptr;
}

void prepare_state()
{
  restore_fixed_pipeline_states();
  fx.savedInstancing = set_instancing_enabled(false);
  reset_shader_state_cache();
  set_shader_world_tm(shader_identity_tm);
}

void restore_state()
{
  restore_fixed_pipeline_states();
  if (fx.savedInstancing)
  {
    set_instancing_enabled(true);
    reset_instancing_state();
  }
  reset_shader_state_cache();
}

// Corners are pos minus or plus up and right, taken as half-extents, in the order bottom-left,
// bottom-right, top-right, top-left. uv0 sits at the first corner, and uvRight and uvUp are added
// along the edges.
inline void write_quad(FxVertex *v, const FxParticle &p)
{
  const float rx = p.right.x, ry = p.right.y, rz = p.right.z, ux = p.up.x, uy = p.up.y, uz = p.up.z;
  v[0].pos = Point3(p.pos.x - ux - rx, p.pos.y - uy - ry, p.pos.z - uz - rz);
  v[1].pos = Point3(p.pos.x - ux + rx, p.pos.y - uy + ry, p.pos.z - uz + rz);
  v[2].pos = Point3(p.pos.x + ux + rx, p.pos.y + uy + ry, p.pos.z + uz + rz);
  v[3].pos = Point3(p.pos.x + ux - rx, p.pos.y + uy - ry, p.pos.z + uz - rz);
  v[0].tc = p.uv0;
  v[1].tc = Point2(p.uv0.x + p.uvRight.x, p.uv0.y + p.uvRight.y);
  v[2].tc = Point2(p.uv0.x + p.uvRight.x + p.uvUp.x, p.uv0.y + p.uvRight.y + p.uvUp.y);
  v[3].tc = Point2(p.uv0.x + p.uvUp.x, p.uv0.y + p.uvUp.y);
  v[0].color = v[1].color = v[2].color = v[3].color = p.color;
}

// Adds the quads of particles at[0..n) (indices into particles, or the array itself when at is
// null), in room-sized runs of the quad buffer.
void add_particle_quads(const FxParticle *particles, const int *at, int n)
{
  DynShaderQuadBuffer &qb = *fx.quads;
  for (int i = 0; i < n;)
  {
    // a full batch is drawn by addQuads, which then has the whole batch free
    int room = FxInterface::QUADS_PER_BATCH - qb.pendingQuads();
    if (room <= 0)
      room = FxInterface::QUADS_PER_BATCH;
    int run = n - i < room ? n - i : room;
    FxVertex *v = (FxVertex *)qb.addQuads(run);
    // A null write pointer ends the call, and the remaining particles are not added.
    if (!v)
      return;
    for (int k = 0; k < run; k++, i++, v += 4)
      write_quad(v, particles[at ? at[i] : i]);
  }
}

// Sort record: the key's bits made to order as unsigned integers above the particle index, so
// that the larger key compares larger.
inline uint64_t sort_record(float key, int index)
{
  uint32_t bits;
  memcpy(&bits, &key, 4);
  // Negative floats have all bits flipped and the others get the sign bit set, so unsigned order
  // matches float order. For example, 0.0 maps to 0x80000000 and -1.0 maps below it; the index
  // fills the low 32 bits.
  bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
  return (uint64_t(bits) << 32) | uint32_t(index);
}

// Descending order of the records' key halves, stable: four counting passes over the key's
// bytes from the lowest (a byte that every record shares costs no pass). tmp holds n records.
void radix_sort_desc(uint64_t *a, uint64_t *tmp, int n)
{
  uint32_t count[4][256] = {};
  for (int i = 0; i < n; i++)
  {
    // The key half is inverted so that ascending counting order gives descending keys. Each pass
    // is stable, so equal keys keep their input order.
    uint32_t k = ~uint32_t(a[i] >> 32);
    count[0][k & 255]++;
    count[1][(k >> 8) & 255]++;
    count[2][(k >> 16) & 255]++;
    count[3][k >> 24]++;
  }
  uint64_t *src = a, *dst = tmp;
  for (int p = 0; p < 4; p++)
  {
    const int shift = 8 * p;
    uint32_t *c = count[p];
    // If the first record's byte has a count of n, every record shares that byte, and the pass is
    // skipped without swapping src and dst.
    if (c[(~uint32_t(src[0] >> 32) >> shift) & 255] == uint32_t(n))
      continue;
    // Prefix sums turn the byte counts into start offsets.
    uint32_t sum = 0;
    for (int d = 0; d < 256; d++)
    {
      uint32_t t = c[d];
      c[d] = sum;
      sum += t;
    }
    for (int i = 0; i < n; i++)
    {
      uint64_t r = src[i];
      dst[c[(~uint32_t(r >> 32) >> shift) & 255]++] = r;
    }
    uint64_t *t = src;
    src = dst;
    dst = t;
  }
  // After an odd number of performed passes the result lies in tmp and is copied back.
  if (src != a)
    memcpy(a, src, sizeof(uint64_t) * n);
}

// Moves the indices of visible particles to the front, sorted by descending key; answers how many.
int sort_visible(const FxParticle *particles, int count, int *indices)
{
  Tab<uint64_t> &keys = fx.sortScratch;
  keys.resize(count);
  int visible = 0;
  // the hidden ones go behind in their order; the visible ones wait in the scratch array
  int *back = indices;
  for (int i = 0; i < count; i++)
  {
    int idx = indices[i];
    // An index outside [0, count), or a particle whose sortKey is not above zero (NaN included),
    // counts as hidden.
    if (idx >= 0 && idx < count && particles[idx].sortKey > 0.f)
      keys[visible++] = sort_record(particles[idx].sortKey, idx);
    else
      *back++ = idx;
  }
  int hidden = int(back - indices);
  // Hidden indices were packed at the front in order. They move behind the visible slots, which
  // are then filled with the sorted indices taken from the low halves.
  memmove(indices + visible, indices, sizeof(int) * hidden);
  if (visible > 1)
  {
    fx.sortTmp.resize(visible);
    radix_sort_desc(keys.data, fx.sortTmp.data, visible);
  }
  for (int i = 0; i < visible; i++)
    indices[i] = int(uint32_t(keys[i]));
  return visible;
}
} // namespace

namespace FxInterface
{
// Read by init: the vertex ring holds (maxFaces + 2 * maxQuads) * 2 entries, so the defaults give
// 18432. A maxFaces of 0 leaves no index ring.
int maxQuads = 4096, maxFaces = 1024;

void init()
{
  // A repeated init first drops the old batchers.
  if (fx.quads || fx.faces)
    close_batchers();
  fx.curShader = 0;
  const int stride = int(sizeof(FxVertex));

  fx.vertexRing = new RingDynBuf;
  fx.vertexRing->init(stride, (maxFaces + 2 * maxQuads) * 2);
  if (maxFaces > 0)
  {
    fx.indexRing = new RingDynBuf;
    fx.indexRing->initIndex(3 * maxFaces);
  }

  // Every shader already in the list is rebuilt against the new state.
  for (ShaderEntry &e : fx.shaders)
    make_shader(e);

  forget_textures();
  fx.quads = new DynShaderQuadBuffer;
  fx.faces = new DynShaderFaceBuffer;
  fx.quads->setRing(fx.vertexRing);
  fx.faces->setRings(fx.vertexRing, fx.indexRing);
  fx.quads->init(QUADS_PER_BATCH, FX_CHANNELS, 3);
  // Face batches are capped by both maxFaces and FACES_PER_BATCH, with two vertices allowed per
  // face.
  int faces = maxFaces < FACES_PER_BATCH ? maxFaces : FACES_PER_BATCH;
  fx.faces->init(faces * 2, faces, FX_CHANNELS, 3);

  for (int i = 0; i < TEXTURE_SLOTS; i++)
  {
    fx.texVar[i] = find_shader_var_id(TEXTURE_VARS[i]);
    if (i == 0 && fx.texVar[i] < 0)
      OST_FATAL("Shader variable '%s' not found.", TEXTURE_VARS[i]);
  }

  for (const char *name : STANDARD_SHADERS)
    getShaderId(name);

  // Both batchers start out with the current shader's element when that shader exists.
  if (fx.curShader < fx.shaders.size())
  {
    fx.quads->elem = fx.shaders[fx.curShader].helper.elem.get();
    fx.faces->elem = fx.shaders[fx.curShader].helper.elem.get();
  }
}

void close()
{
  close_batchers();
  for (ShaderEntry &e : fx.shaders)
  {
    e.helper.close();
    string_allocator->free(e.name);
  }
  fx.shaders.clearAndShrink();
  fx.sortScratch.clearAndShrink();
  fx.sortTmp.clearAndShrink();
  fx.curShader = 0;
  forget_textures();
}

// Looks the name up by linear search; a null name gives -1. A known name without a material is
// rebuilt. An unknown name is appended with 50 as the growth step and its own copy of the name.
int getShaderId(const char *class_name)
{
  if (!class_name)
    return -1;
  for (int i = 0; i < fx.shaders.size(); i++)
    if (strcmp(fx.shaders[i].name, class_name) == 0)
    {
      if (!fx.shaders[i].helper.material)
        make_shader(fx.shaders[i]);
      return i;
    }
  ShaderEntry blank{};
  int id = fx.shaders.push_back(blank, 50);
  fx.shaders[id].name = dup_string(string_allocator, class_name);
  make_shader(fx.shaders[id]);
  return id;
}

// A repeated, negative or unknown id does nothing. Otherwise each batcher flushes only if its
// element changes, and the texture cache is emptied because textures were set on the previous
// shader's material.
void setShader(int id)
{
  if (id == fx.curShader || id < 0 || id >= fx.shaders.size())
    return;
  fx.curShader = id;
  ShaderElement *e = fx.shaders[id].helper.elem.get();
  if (fx.quads && fx.quads->elem.get() != e)
  {
    fx.quads->flush();
    fx.quads->elem = e;
  }
  if (fx.faces && fx.faces->elem.get() != e)
  {
    fx.faces->flush();
    fx.faces->elem = e;
  }
  forget_textures();
}

int getCurrentShader() { return fx.curShader; }

// A repeat of the cached texture is skipped. Otherwise pending quads and faces are flushed so they
// draw with the old texture before the material variable changes.
void setTexture(TextureId tex, int slot)
{
  if (slot < 0 || slot >= TEXTURE_SLOTS || fx.texCache[slot] == tex)
    return;
  fx.texCache[slot] = tex;
  ShaderMaterial *m = fx.curShader < fx.shaders.size() ? fx.shaders[fx.curShader].helper.material.get() : nullptr;
  if (fx.quads)
    fx.quads->flush();
  if (m)
    m->setTextureVariable(fx.texVar[slot], tex);
  if (fx.faces)
    fx.faces->flush();
  if (m)
    m->setTextureVariable(fx.texVar[slot], tex);
}

TextureId getCachedTexture(int slot) { return slot >= 0 && slot < TEXTURE_SLOTS ? fx.texCache[slot] : BAD_TEXTUREID; }

void beginRender()
{
  if (fx.quads)
    prepare_state();
}

// Flushes both batchers before restoring state; like beginRender, it does nothing before init.
void endRender()
{
  if (!fx.quads)
    return;
  fx.quads->flush();
  fx.faces->flush();
  restore_state();
}

// With indices, visible particles are sorted to the front by descending sortKey and drawn in that
// order. Without indices, the array is drawn in order. Quads are flushed before the state is
// restored.
void renderParticles(const FxParticle *particles, int count, int *indices)
{
  if (!fx.quads)
    return;
  prepare_state();
  if (count > 0 && particles)
  {
    if (indices)
      add_particle_quads(particles, indices, sort_visible(particles, count, indices));
    else
      renderParticleArray(count, particles);
  }
  fx.quads->flush();
  restore_state();
}

void renderParticleArray(int count, const FxParticle *particles)
{
  if (!fx.quads)
    return;
  set_shader_world_tm(shader_identity_tm);
  for (int i = 0; i < count;)
  {
    // runs of visible particles go in together
    while (i < count && !(particles[i].sortKey > 0.f))
      i++;
    int start = i;
    while (i < count && particles[i].sortKey > 0.f)
      i++;
    add_particle_quads(particles + start, nullptr, i - start);
  }
}

// Returns the larger of (generation * size + pos) / 4 for the vertex ring and / 6 for the index
// ring, then zeroes both rings' positions and generations. For example, generation 2, size 1000
// and pos 200 give 550.
int resetUsageStats()
{
  int64_t used = 0;
  if (RingDynBuf *r = fx.vertexRing)
  {
    used = (int64_t(r->generation) * r->size + r->pos) / 4;
    r->pos = 0;
    r->generation = 0;
  }
  if (RingDynBuf *r = fx.indexRing)
  {
    int64_t i = (int64_t(r->generation) * r->size + r->pos) / 6;
    used = i > used ? i : used;
    r->pos = 0;
    r->generation = 0;
  }
  return int(used);
}

DynShaderQuadBuffer *getQuadBuffer() { return fx.quads; }
DynShaderFaceBuffer *getFaceBuffer() { return fx.faces; }
} // namespace FxInterface
