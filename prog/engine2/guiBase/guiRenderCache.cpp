// The GUI render cache: quads gathered into batches by texture and transparency, a quad joining
// an earlier batch when nothing drawn since overlaps it, all batches drawn in one flush from
// pooled face-buffer chunks over one vertex ring and one index ring.
#include "guiBaseInternal.h"
#include <3d/ost_ringDynBuf.h>
#include <debug/ost_fatal.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
#include <algorithm>
#include <memory>
#include <string.h>
#include <vector>

GuiShaderVars gui_vars = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int StdGuiRender::cache_draw_count = 0;

namespace
{
const int CHUNK_VERTS = 1024, CHUNK_FACES = 512, RING_VERTS = 4096, RING_INDICES = RING_VERTS / 4 * 6;

// short2 position, colour, short2 coordinates, short2 glyph extent.
const ShaderChannelTriple GUI_CHANNELS[4] = {
  {0x60000, SCUSAGE_POS, 0}, {0x40000, SCUSAGE_VCOL, 0}, {0x60000, SCUSAGE_TC, 0}, {0x60000, SCUSAGE_TC, 1}};

struct IRect
{
  int x0, y0, x1, y1;
};

struct Batch
{
  int texKey;
  bool transparent;
  int chunk;
  bool direct; // opened by start_quad_batch: no quad joins it or a batch before it
};

// The boxes of the pending quads, each with its batch, found through a grid of cells of 32 pixels
// (hashed into buckets), so that a quad's overlap test reads only the boxes near it. A box over
// more than MAX_CELLS cells is kept in a list of its own that every test reads.
const int CELL_SHIFT = 8, BUCKETS = 1024, MAX_CELLS = 16;

struct PendingBox
{
  IRect box;
  int batch;
};

struct Cache
{
  std::vector<Batch> batches;
  std::vector<std::unique_ptr<DynShaderFaceBuffer>> chunks;
  int chunksUsed = 0;
  std::vector<PendingBox> boxes;
  std::vector<int> buckets[BUCKETS]; // indices into boxes
  std::vector<int> usedBuckets, largeBoxes;
  int lastDirect = -1; // the last batch opened by start_quad_batch
  RingDynBuf *vRing = nullptr, *iRing = nullptr;
  RefPtr<ShaderMaterial> material;
  RefPtr<ShaderElement> elem;
  int64_t statVerts = 0, statIndices = 0;
  bool ready = false;
};
Cache cache;

int64_t ring_total(const RingDynBuf *r) { return r ? int64_t(r->pos) + int64_t(r->generation) * r->size : 0; }

int take_chunk()
{
  if (cache.chunksUsed == int(cache.chunks.size()))
  {
    auto c = std::make_unique<DynShaderFaceBuffer>();
    if (cache.chunks.empty())
      c->init(CHUNK_VERTS, CHUNK_FACES, GUI_CHANNELS, 4);
    else
      c->initFrom(*cache.chunks[0]);
    c->setRings(cache.vRing, cache.iRing);
    c->elem = cache.elem.get();
    cache.chunks.push_back(std::move(c));
  }
  return cache.chunksUsed++;
}

bool overlaps(const IRect &a, const IRect &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

int bucket_of(int cx, int cy) { return int((unsigned(cx) * 73856093u ^ unsigned(cy) * 19349663u) & (BUCKETS - 1)); }

// Calls f(bucket) for each cell the box covers; false (and no call) when it covers more than
// MAX_CELLS cells.
template <class F>
bool for_cells(const IRect &b, F f)
{
  int cx0 = b.x0 >> CELL_SHIFT, cy0 = b.y0 >> CELL_SHIFT, cx1 = b.x1 >> CELL_SHIFT, cy1 = b.y1 >> CELL_SHIFT;
  if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > MAX_CELLS)
    return false;
  for (int cy = cy0; cy <= cy1; cy++)
    for (int cx = cx0; cx <= cx1; cx++)
      f(bucket_of(cx, cy));
  return true;
}

void add_box(const IRect &box, int batch)
{
  int id = int(cache.boxes.size());
  cache.boxes.push_back({box, batch});
  if (!for_cells(box, [&](int k) {
        std::vector<int> &b = cache.buckets[k];
        if (b.empty())
          cache.usedBuckets.push_back(k);
        if (b.empty() || b.back() != id)
          b.push_back(id);
      }))
    cache.largeBoxes.push_back(id);
}

void clear_boxes()
{
  for (int k : cache.usedBuckets)
    cache.buckets[k].clear();
  cache.usedBuckets.clear();
  cache.largeBoxes.clear();
  cache.boxes.clear();
  cache.lastDirect = -1;
}

// The last batch holding a box that overlaps this one, or -1.
int last_overlapping_batch(const IRect &box)
{
  int last = -1;
  auto test = [&](int id) {
    const PendingBox &p = cache.boxes[id];
    if (p.batch > last && overlaps(p.box, box))
      last = p.batch;
  };
  for (int id : cache.largeBoxes)
    test(id);
  if (!for_cells(box, [&](int k) {
        for (int id : cache.buckets[k])
          test(id);
      }))
    for (int id = 0; id < int(cache.boxes.size()); id++)
      test(id);
  return last;
}

bool chunk_fits(const DynShaderFaceBuffer &c, int num_v, int num_tri)
{
  return (c.pendingVerts() + num_v) * int(sizeof(StdGuiRender::GuiVertex)) < CHUNK_VERTS * int(sizeof(StdGuiRender::GuiVertex)) &&
         c.pendingIndices() + num_tri * 3 < CHUNK_FACES * 3;
}

// The earliest batch of the current state that the quad may join: after the last batch that
// holds an overlapping quad and after the last direct batch.
int find_batch(const IRect &box)
{
  int from = std::max(cache.lastDirect, last_overlapping_batch(box)) + 1;
  for (int i = from; i < int(cache.batches.size()); i++)
  {
    const Batch &b = cache.batches[i];
    if (b.texKey == StdGuiRender::cur_tex_key && b.transparent == StdGuiRender::cur_transparent)
      return i;
  }
  return -1;
}
} // namespace

void gui_render_cache_init()
{
  cache.elem.release();
  cache.material.release();
  gui_vars.viewportRect = find_shader_var_id("viewportRect");
  gui_vars.tex = find_shader_var_id("tex");
  gui_vars.transparent = find_shader_var_id("transparent");
  gui_vars.hasTexture = find_shader_var_id("hasTexture");
  gui_vars.fontFxType = find_shader_var_id("fontFxType");
  gui_vars.fontFxOfs = find_shader_var_id("fontFxOfs");
  gui_vars.fontFxColor = find_shader_var_id("fontFxColor");
  gui_vars.fontFxScale = find_shader_var_id("fontFxScale");
  gui_vars.fontTex2 = find_shader_var_id("fontTex2");
  gui_vars.fontTex2ofs = find_shader_var_id("fontTex2ofs");
  if (!cache.vRing)
  {
    cache.vRing = new RingDynBuf;
    cache.vRing->init(sizeof(StdGuiRender::GuiVertex), RING_VERTS);
    cache.iRing = new RingDynBuf;
    cache.iRing->initIndex(RING_INDICES);
    // the cache's own counts keep the rings while chunks come and go
    cache.vRing->attach();
    cache.iRing->attach();
  }
  cache.statVerts = ring_total(cache.vRing);
  cache.statIndices = ring_total(cache.iRing);
  if (cache.chunks.empty())
  {
    take_chunk();
    cache.chunksUsed = 0;
  }
  cache.ready = true;
}

void gui_render_cache_close()
{
  cache.batches.clear();
  cache.batches.shrink_to_fit();
  cache.chunks.clear();
  cache.chunksUsed = 0;
  clear_boxes();
  cache.elem.release();
  cache.material.release();
  if (cache.vRing)
    cache.vRing->detach();
  if (cache.iRing)
    cache.iRing->detach();
  cache.vRing = cache.iRing = nullptr;
  cache.ready = false;
}

void gui_render_cache_set_shader(ShaderMaterial *mat)
{
  if (mat == cache.material.get())
    return;
  StdGuiRender::flush_cache();
  std::vector<int> flat;
  for (const ShaderChannelTriple &c : GUI_CHANNELS)
    flat.insert(flat.end(), {c.t, c.vbu, c.vbui});
  if (!mat->checkChannels((const int(*)[3])flat.data(), 4))
    OST_FATAL("StdGuiRender - invalid channels for shader '%s'!", mat->getShaderClassName());
  cache.material = mat;
  cache.elem = mat->makeElement();
  for (auto &c : cache.chunks)
    c->elem = cache.elem.get();
}

void gui_render_cache_add_quads(const StdGuiRender::GuiVertex *v, int num_v, const uint16_t *ind, int num_tri)
{
  if (StdGuiRender::viewport_empty || num_v <= 0 || num_tri <= 0 || !cache.ready)
    return;
  IRect box = {v[0].x, v[0].y, v[0].x, v[0].y};
  for (int i = 1; i < num_v; i++)
  {
    box.x0 = v[i].x < box.x0 ? v[i].x : box.x0;
    box.y0 = v[i].y < box.y0 ? v[i].y : box.y0;
    box.x1 = v[i].x > box.x1 ? v[i].x : box.x1;
    box.y1 = v[i].y > box.y1 ? v[i].y : box.y1;
  }
  for (int attempt = 0; attempt < 2; attempt++)
  {
    int bi = find_batch(box);
    if (bi < 0)
    {
      int chunk = take_chunk();
      cache.batches.push_back({StdGuiRender::cur_tex_key, StdGuiRender::cur_transparent, chunk, false});
      bi = int(cache.batches.size()) - 1;
    }
    Batch &b = cache.batches[bi];
    DynShaderFaceBuffer &c = *cache.chunks[b.chunk];
    if (!chunk_fits(c, num_v, num_tri))
    {
      // a quad larger than a whole chunk cannot be added at all
      if (attempt)
        return;
      StdGuiRender::flush_cache();
      continue;
    }
    c.addFacesCopy(v, num_v, ind, num_tri);
    add_box(box, bi);
    return;
  }
}

void StdGuiRender::start_quad_batch(int tex_key)
{
  int chunk = take_chunk();
  cache.batches.push_back({tex_key, false, chunk, true});
  cache.lastDirect = int(cache.batches.size()) - 1;
}

void gui_render_cache_add_to_last(const StdGuiRender::GuiVertex *v, int num_v, const uint16_t *ind, int num_tri)
{
  if (cache.batches.empty())
    return;
  cache.chunks[cache.batches.back().chunk]->addFacesCopy(v, num_v, ind, num_tri);
}

void StdGuiRender::flush_cache()
{
  if (cache.batches.empty())
    return;
  for (const Batch &b : cache.batches)
  {
    set_global_shader_int(gui_vars.transparent, b.transparent ? 1 : 0);
    if (b.texKey == -1)
      set_global_shader_int(gui_vars.hasTexture, 0);
    else
    {
      set_global_shader_texture(gui_vars.tex, b.texKey <= -2 ? -2 - b.texKey : b.texKey);
      set_global_shader_int(gui_vars.hasTexture, b.texKey <= -2 ? 2 : 1);
    }
    DynShaderFaceBuffer &c = *cache.chunks[b.chunk];
    if (c.pendingVerts())
      cache_draw_count++;
    c.flush();
  }
  cache.batches.clear();
  cache.chunksUsed = 0;
  clear_boxes();
  set_global_shader_texture(gui_vars.tex, -1);
}

int StdGuiRender::reset_quad_stats()
{
  int64_t v = ring_total(cache.vRing), i = ring_total(cache.iRing);
  int64_t quads = (v - cache.statVerts) / 4, byInd = (i - cache.statIndices) / 6;
  cache.statVerts = v;
  cache.statIndices = i;
  return int(quads > byInd ? quads : byInd);
}

int StdGuiRender::get_pending_batch_count() { return int(cache.batches.size()); }
int StdGuiRender::get_pending_batch_key(int i)
{
  return i >= 0 && i < int(cache.batches.size()) ? cache.batches[i].texKey : -1;
}
