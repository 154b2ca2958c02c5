// The GUI render cache: quads gathered into batches by texture and transparency, a quad joining
// an earlier batch when nothing drawn since overlaps it, all batches drawn in one flush from
// pooled face-buffer chunks over one vertex ring and one index ring.
#include "guiBaseInternal.h"
#include <3d/ost_ringDynBuf.h>
#include <debug/ost_fatal.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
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
  int rects; // rectangle list, -1 for a batch opened by start_quad_batch
};

struct Cache
{
  std::vector<Batch> batches;
  std::vector<std::unique_ptr<DynShaderFaceBuffer>> chunks;
  int chunksUsed = 0;
  std::vector<std::vector<IRect>> rectLists;
  int rectListsUsed = 0;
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

int take_rect_list()
{
  if (cache.rectListsUsed == int(cache.rectLists.size()))
    cache.rectLists.emplace_back();
  cache.rectLists[cache.rectListsUsed].clear();
  return cache.rectListsUsed++;
}

bool overlaps(const IRect &a, const IRect &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

bool chunk_fits(const DynShaderFaceBuffer &c, int num_v, int num_tri)
{
  return (c.pendingVerts() + num_v) * int(sizeof(StdGuiRender::GuiVertex)) < CHUNK_VERTS * int(sizeof(StdGuiRender::GuiVertex)) &&
         c.pendingIndices() + num_tri * 3 < CHUNK_FACES * 3;
}

int find_batch(const IRect &box)
{
  int found = -1;
  for (int i = int(cache.batches.size()) - 1; i >= 0; i--)
  {
    const Batch &b = cache.batches[i];
    if (b.rects < 0)
      break;
    bool hit = false;
    for (const IRect &r : cache.rectLists[b.rects])
      if (overlaps(r, box))
      {
        hit = true;
        break;
      }
    if (hit)
      break;
    if (b.texKey == StdGuiRender::cur_tex_key && b.transparent == StdGuiRender::cur_transparent)
      found = i;
  }
  return found;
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
  cache.rectLists.clear();
  cache.rectListsUsed = 0;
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
      int rects = take_rect_list();
      cache.batches.push_back({StdGuiRender::cur_tex_key, StdGuiRender::cur_transparent, chunk, rects});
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
    cache.rectLists[b.rects].push_back(box);
    return;
  }
}

void StdGuiRender::start_quad_batch(int tex_key)
{
  int chunk = take_chunk();
  cache.batches.push_back({tex_key, false, chunk, -1});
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
  cache.rectListsUsed = 0;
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
