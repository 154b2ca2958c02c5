// The render-element cache: queueing shader-mesh elements, sorting, merging and instancing them
// at the flush; the world transform, its derived matrices and the shader state reset and restore.
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <debug/ost_fatal.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderVars.h>
#include <algorithm>
#include <math.h>
#include <string.h>
#include <vector>

// Direct3D 9 values of the stream frequencies and stencil states.
enum : uint32_t
{
  // Stream 0 gets STREAMSOURCE_INDEXEDDATA ORed with the copy count of a group, and stream 1 gets
  // STREAMSOURCE_INSTANCEDATA | 1 (see Flush::draw); the stencil values are passed to
  // setStencilMark's driver calls.
  STREAMSOURCE_INDEXEDDATA = 1u << 30,
  STREAMSOURCE_INSTANCEDATA = 2u << 30,
  STENCILOP_KEEP = 1,
  STENCILOP_REPLACE = 3,
  CMP_ALWAYS = 8,
};

// set_shader_world_tm tests for the identity by the address of this object, so callers must pass
// it itself: an equal copy counts as a new transform.
const TMatrix shader_identity_tm = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};

// The flush and matrix code reaches the driver through render_elem_cache_calls, a writable copy of
// this table, so its entries can be replaced without touching that code.
const RenderElemCacheCalls render_elem_cache_calls_default = {
  []() { return get_driver_caps().capsFlags2; },
  []() { return get_driver_caps().psModels != 0; },
  [](int stream, uint32_t freq) { return setStreamFreq(stream, freq); },
  [](int stream, VertexBufferObj *vb, int stride) { return setvsrc(stream, vb, 0, stride); },
  [](const TMatrix &tm) { return settm(TM_WORLD, tm); },
  [](TMatrix4 &view, TMatrix &view43, TMatrix4 &proj) {
    // Each of the three matrices falls back to identity when the driver cannot return it; view43
    // is the same TM_VIEW matrix read into the 4x3 form.
    if (!gettm(TM_VIEW, &view))
      view.identity();
    if (!gettm(TM_VIEW, &view43))
      view43.identity();
    if (!gettm(TM_PROJ, &proj))
      proj.identity();
  },
  [](int vs) { return set_vertex_shader(vs); },
  [](int ps) { return set_pixel_shader(ps); },
  [](bool on) {
    // Off keeps all three stencil ops; on sets the third op to REPLACE and enables the stencil
    // test with CMP_ALWAYS and 1.
    if (!on)
      return set_stencil_ops(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
    return set_stencil_ops(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE) &&
           enable_stencil(CMP_ALWAYS, 1);
  },
  [](bool on) { return set_depth_write(on); },
  []() { return disable_separate_alpha_blend(); },
  [](int type, uint32_t color) { return set_fog_type(type) && set_fog_color(Z3DCOLOR(color)); },
};
RenderElemCacheCalls render_elem_cache_calls = render_elem_cache_calls_default;

namespace
{
// items and order grow together by this many slots when the queue is full.
const int ITEM_GROWTH = 128;

// The sort fields of an item side by side: comparing touches no element.
struct SortRec
{
  int32_t sortKey;
  uint32_t item;
  const ShaderCode *code;
  const ShaderElement *elem;
  uint8_t noStateShare;
  // queue_render_elem builds stateId as variant * 32 + hasConstArray, so with a flag of 0 or 1
  // this is the variant.
  int32_t stateStep; // stateId / 32
  int32_t strLen;
  const uint8_t *str; // the per-instance string with instanced shaders, else the state string
  const ShaderVdata *vdata;
  // mergeId is the last key, so runs with consecutive mergeIds end up adjacent for
  // Flush::canMerge.
  int32_t mergeId;
};

// The single file-wide state shared by the queue, the flush and the matrix getters.
struct Cache
{
  // When false, add_cache_item is fatal and set_shader_world_tm sends the matrix straight to the
  // device.
  bool enabled = true;
  // Set by init_instancing only when the caps report instancing and instVb was made and filled.
  bool instAvail = false;
  // RELEM_CACHE_MAX_INSTANCES records of 4 bytes; every byte of record i holds i. It is bound as
  // stream 1 with a per-instance frequency.
  VertexBufferObj *instVb = nullptr;
  // A flush_instancing call made while a flush runs returns at once, without drawing and without
  // unsetting shaders.
  bool flushing = false;

  // Only the first count entries are live. Pointers from add_cache_item last until the next
  // growth, because resize may move the vector.
  std::vector<RenderElemCacheItem> items;
  int count = 0;
  std::vector<SortRec> order;
  std::vector<ShaderInstanceRecord> instances;

  // world matrix of the next queued items
  int tmCounter = 0, nextTmId = 0;
  TMatrix nextTm = shader_identity_tm;
  // Added to sortKey as sortGroup * 1024, above the 10 bits taken from the material pass.
  int sortGroup = 0;
  // Copied into each item queued afterwards; Flush::draw turns the device mark on and off as items
  // differ.
  bool stencilMarkWanted = false;

  // current world matrix and what derives from it
  const TMatrix *world = &shader_identity_tm;
  int worldTmId = 0;
  // Set whenever world, view or projection change; get_inv_world_view and get_world_view_proj
  // recompute lazily and clear them.
  bool invWorldViewDirty = true, wvpDirty = true;
  TMatrix invWorldView = shader_identity_tm;
  TMatrix4 wvp, view, proj;
  TMatrix view43 = shader_identity_tm;
  // For each column c of wvp, the sum of the absolute values of rows 0 to 2; filled together with
  // wvp.
  float extents[4] = {};

  // what the device holds during a flush
  bool shaderSet = true;
  // Set to null at the start of each flush so the first draw always binds.
  ShaderVdata *boundVdata = nullptr;
  bool boundInstanced = false;
  bool freqSet = false;
  bool stencilMark = false;

  // Running totals for the getters at the end of the file; nothing here resets them.
  int draws = 0, totalItems = 0;
};
Cache cache;

void set_instancing_var()
{
  // Publishes the availability to shaders as the global int "instancing", 1 or 0.
  set_global_shader_int(find_shader_var_id("instancing"), cache.instAvail ? 1 : 0);
}

// The byte strings that identify a prepared state: shorter first, then byte order.
int compare_strings(const uint8_t *a, int na, const uint8_t *b, int nb)
{
  if (na != nb)
    return na < nb ? -1 : 1;
  // Same pointer, or both empty, is equal without touching the bytes; with a length of 0 the
  // pointers may be null, which memcmp must not get.
  if (a == b || !na)
    return 0;
  return memcmp(a, b, size_t(na));
}

// Compares the whole prepared state string; merging and state sharing need it byte for byte.
bool same_state(const RenderElemCacheItem &a, const RenderElemCacheItem &b)
{
  return compare_strings(a.state.data, a.state.dataSize, b.state.data, b.state.dataSize) == 0;
}
// Compares only the shared part, so items whose per-instance data differ can still be drawn as
// instances of one draw.
bool same_instance_state(const RenderElemCacheItem &a, const RenderElemCacheItem &b)
{
  return compare_strings(a.state.shared, a.state.sharedSize, b.state.shared, b.state.sharedSize) == 0;
}

// Pointer fields group equal code, element and vertex data together, but their relative order
// follows addresses, so it can differ from run to run.
inline bool rec_less(const SortRec &a, const SortRec &b)
{
  if (a.sortKey != b.sortKey)
    return a.sortKey < b.sortKey;
  if (a.code != b.code)
    return a.code < b.code;
  if (a.elem != b.elem)
    return a.elem < b.elem;
  if (a.noStateShare != b.noStateShare)
    return a.noStateShare < b.noStateShare;
  if (a.stateStep != b.stateStep)
    return a.stateStep < b.stateStep;
  if (int c = compare_strings(a.str, a.strLen, b.str, b.strLen))
    return c < 0;
  if (a.vdata != b.vdata)
    return a.vdata < b.vdata;
  return a.mergeId < b.mergeId;
}

SortRec sort_rec(const RenderElemCacheItem &it, int index)
{
  const ShaderMesh::RElem &r = *it.relem;
  // With instancing, items are ordered by the shared string so that items differing only in
  // per-instance data sit next to each other for canInstance.
  bool inst = cache.instAvail;
  return {it.sortKey, uint32_t(index), r.e->code, r.e, it.noStateShare, it.stateId >> 5,
    inst ? it.state.sharedSize : it.state.dataSize, inst ? it.state.shared : it.state.data, r.vertexData, r.mergeId};
}

// Sorting in two counting passes: items are ranked by every field but mergeId (few distinct
// tuples, told apart by pointers through a hash table and ordered by rec_less), then placed by
// mergeId and, stably, by rank.
struct KeySorter
{
  std::vector<int32_t> table;     // hash slot -> index of a distinct tuple, -1 empty
  std::vector<uint32_t> distinct; // item index of each distinct tuple's first item
  std::vector<uint32_t> tupleOf;  // item -> distinct tuple
  std::vector<uint32_t> rankOf;   // distinct tuple -> rank
  // byRank first holds distinct tuples in rank order, then the sorted item indices; counts holds
  // prefix sums; tmp holds the items in mergeId order.
  std::vector<uint32_t> byRank, counts, tmp;

  // str is compared by pointer, not by bytes: equal bytes at two addresses make two tuples, which
  // the ranking below then puts in one rank.
  static bool same_tuple(const SortRec &a, const SortRec &b)
  {
    return a.sortKey == b.sortKey && a.elem == b.elem && a.code == b.code && a.noStateShare == b.noStateShare &&
           a.stateStep == b.stateStep && a.str == b.str && a.strLen == b.strLen && a.vdata == b.vdata;
  }
  // Mixes every field same_tuple compares except code; tuples that same_tuple calls equal still
  // hash alike, which the probing needs.
  static size_t hash_tuple(const SortRec &r)
  {
    uint64_t h = uint64_t(uint32_t(r.sortKey)) * 0x9E3779B97F4A7C15ull;
    h ^= uintptr_t(r.elem) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= uintptr_t(r.str) + uint64_t(uint32_t(r.strLen)) * 31 + (h << 6) + (h >> 2);
    h ^= uintptr_t(r.vdata) + uint64_t(uint32_t(r.stateStep)) * 2 + r.noStateShare + (h << 6) + (h >> 2);
    return size_t(h ^ (h >> 29));
  }

  // Sorts order[0, n) by rec_less; false (nothing done) if the mergeIds spread too far.
  bool sort(SortRec *order, int n)
  {
    int minM = order[0].mergeId, maxM = order[0].mergeId;
    for (int i = 1; i < n; i++)
      minM = std::min(minM, order[i].mergeId), maxM = std::max(maxM, order[i].mergeId);
    // Falls back to std::sort when the mergeId span is wider than 4n + 64, keeping the counts
    // array linear in n; with n = 100 a span up to 464 is taken.
    if (int64_t(maxM) - minM > 4 * int64_t(n) + 64)
      return false;

    // A power of two at least twice n and at least 64: the table is at most half full, so probing
    // always finds a free slot, and & (cap - 1) is the modulo. With n = 100, cap is 256.
    size_t cap = 64;
    while (cap < size_t(n) * 2)
      cap *= 2;
    table.assign(cap, -1);
    distinct.clear();
    tupleOf.resize(n);
    int last = -1;
    for (int i = 0; i < n; i++)
    {
      const SortRec &r = order[i];
      // Queued items often come in runs of one tuple; checking the last tuple first skips the hash
      // for them.
      if (last >= 0 && same_tuple(r, order[distinct[last]]))
      {
        tupleOf[i] = uint32_t(last);
        continue;
      }
      size_t h = hash_tuple(r) & (cap - 1);
      while (table[h] >= 0 && !same_tuple(r, order[distinct[table[h]]]))
        h = (h + 1) & (cap - 1);
      if (table[h] < 0)
      {
        table[h] = int32_t(distinct.size());
        distinct.push_back(uint32_t(i));
      }
      last = table[h];
      tupleOf[i] = uint32_t(last);
    }

    // rank the distinct tuples; tuples rec_less cannot tell apart share a rank
    int nd = int(distinct.size());
    byRank.resize(nd);
    for (int d = 0; d < nd; d++)
      byRank[d] = uint32_t(d);
    // mergeId is zeroed so the tuples are ranked on every other field rec_less uses.
    std::sort(byRank.begin(), byRank.end(), [&](uint32_t a, uint32_t b) {
      SortRec x = order[distinct[a]], y = order[distinct[b]];
      x.mergeId = y.mergeId = 0;
      return rec_less(x, y);
    });
    rankOf.resize(nd);
    uint32_t rank = 0;
    // Neighbours that rec_less cannot order share a rank; afterwards rank is the highest rank, so
    // there are rank + 1 of them.
    for (int k = 0; k < nd; k++)
    {
      if (k)
      {
        SortRec x = order[distinct[byRank[k - 1]]], y = order[distinct[byRank[k]]];
        x.mergeId = y.mergeId = 0;
        if (rec_less(x, y))
          rank++;
      }
      rankOf[byRank[k]] = rank;
    }

    // by mergeId, then stably by rank
    size_t span = size_t(maxM - minM) + 1;
    // Sized for both passes, plus one because counts are kept one slot to the right before the
    // prefix sums.
    counts.assign(std::max<size_t>(span, rank + 1) + 1, 0);
    tmp.resize(n);
    // Stable counting sort by mergeId. For mergeIds 5, 3, 5 with minM 3, counts become 0,1,0,2,
    // prefix sums 0,1,1,3, and tmp becomes items 1, 0, 2.
    for (int i = 0; i < n; i++)
      counts[size_t(order[i].mergeId - minM) + 1]++;
    for (size_t k = 1; k <= span; k++)
      counts[k] += counts[k - 1];
    for (int i = 0; i < n; i++)
      tmp[counts[size_t(order[i].mergeId - minM)]++] = uint32_t(i);
    // The second pass reads items in tmp order, so within a rank the mergeId order stays: the
    // result is ordered by rank, then mergeId, as rec_less orders them.
    std::fill(counts.begin(), counts.end(), 0);
    for (int i = 0; i < n; i++)
      counts[rankOf[tupleOf[i]] + 1]++;
    for (size_t k = 1; k <= rank + 1; k++)
      counts[k] += counts[k - 1];
    byRank.resize(n);
    for (int k = 0; k < n; k++)
    {
      uint32_t i = tmp[k];
      byRank[counts[rankOf[tupleOf[i]]]++] = order[i].item;
    }
    // Only the item field is rewritten: order[k].item is now the k-th item, while the other fields
    // of order[k] still describe the record that was there. The flush reads only item.
    for (int k = 0; k < n; k++)
      order[k].item = byRank[k];
    return true;
  }
};
KeySorter key_sorter;

void mark_derived_dirty() { cache.invWorldViewDirty = cache.wvpDirty = true; }

// Sets both streams back to frequency 1 and records that stream 1 is no longer in instance mode.
void reset_stream_frequencies()
{
  // a lost device answers false here; the driver records any other failure
  render_elem_cache_calls.setStreamFreq(0, 1);
  render_elem_cache_calls.setStreamFreq(1, 1);
  cache.freqSet = false;
}

// One draw of a sorted run: merged ranges or instances of its first item.
struct Group
{
  // The first item of the group; its state, transform, stencil mark and lightmap are used for the
  // whole draw.
  RenderElemCacheItem *g = nullptr;
  // The union of the merged vertex ranges and the sum of their faces.
  int startV = 0, endV = 0, numFaces = 0;
  // The mergeId the next item must have to be merged.
  int nextMergeId = 0;
  // 1 plus the number of records in cache.instances; merging is allowed only while it is 1.
  int k = 0;
};

struct Flush
{
  // Starts true so the first draw of a flush applies its full state.
  bool stateChanged = true;
  const RenderElemCacheItem *prev = nullptr;

  void open(Group &gr, RenderElemCacheItem &it)
  {
    gr.g = &it;
    gr.startV = it.relem->startV;
    gr.endV = it.relem->startV + it.relem->numV;
    gr.numFaces = it.relem->numFaces;
    gr.nextMergeId = it.relem->mergeId + 1;
    gr.k = 1;
    // The instance records belong to the group being opened, so earlier ones are dropped.
    cache.instances.clear();
  }

  // Merges an item only into a group without instances, with the same transform, vertex data,
  // stencil mark, element, code and full state, and the next mergeId: items with mergeIds 4, 5, 6
  // become one draw, while 4 then 6 makes two.
  static bool canMerge(const Group &gr, const RenderElemCacheItem &it)
  {
    const RenderElemCacheItem &g = *gr.g;
    const ShaderMesh::RElem &r = *it.relem, &rg = *g.relem;
    return gr.k == 1 && it.tmId == g.tmId && r.vertexData == rg.vertexData && r.mergeId == gr.nextMergeId &&
           it.stencilMark == g.stencilMark && r.e == rg.e && r.e->code == rg.e->code && it.stateId == g.stateId &&
           same_state(it, g);
  }

  static bool canInstance(const Group &gr, const RenderElemCacheItem &it)
  {
    const RenderElemCacheItem &g = *gr.g;
    const ShaderMesh::RElem &r = *it.relem, &rg = *g.relem;
    // instances need an indexed draw: copies of a plain one would be lost
    if (!cache.instAvail || rg.startI < 0 || gr.numFaces != rg.numFaces || gr.k >= RELEM_CACHE_MAX_INSTANCES)
      return false;
    // The instance constants must fit below register 256: with instFirst 10 and a range of 4
    // registers, 10 + 4 * (k + 1) stays below 256 up to 61 copies.
    if (g.instFirst + (g.instEnd - g.instFirst) * (gr.k + 1) >= 256)
      return false;
    // Unlike merging, the mergeId must be the same and only the shared state is compared; the
    // transform may differ, since each record carries its own.
    return g.instFirst < g.instEnd && it.instFirst < it.instEnd && r.vertexData == rg.vertexData &&
           r.mergeId == rg.mergeId && it.stencilMark == g.stencilMark && r.e == rg.e && it.stateId == g.stateId &&
           same_instance_state(it, g);
  }

  void add(Group &gr, RenderElemCacheItem &it)
  {
    if (!gr.g)
    {
      open(gr, it);
      return;
    }
    // Merging is tried before instancing; an item that fits neither draws the group and opens a
    // new one with itself.
    if (canMerge(gr, it))
    {
      const ShaderMesh::RElem &r = *it.relem;
      gr.startV = std::min(gr.startV, r.startV);
      gr.endV = std::max(gr.endV, r.startV + r.numV);
      gr.numFaces += r.numFaces;
      gr.nextMergeId++;
      return;
    }
    if (canInstance(gr, it))
    {
      // Keeps a pointer to the item's tm, so items must not move until this group is drawn.
      cache.instances.push_back(
        {it.relem->e, it.state.dataSize ? it.state.data : nullptr, it.state.dataSize, &it.tm, it.tmId});
      gr.k++;
      return;
    }
    draw(gr);
    open(gr, it);
  }

  void draw(const Group &gr)
  {
    RenderElemCacheItem &g = *gr.g;
    const RenderElemCacheCalls &d = render_elem_cache_calls;
    // select_world_tm answers true only when the transform id changes; a new world matrix is
    // uploaded and forces the full state.
    if (select_world_tm(g.tmId, &g.tm))
    {
      stateChanged = true;
      d.setWorldTm(*cache.world);
    }
    bool instanced = g.instFirst < g.instEnd;
    if (cache.instAvail)
    {
      if (instanced)
      {
        // A draw of two or more copies forces the full state at the next call.
        if (gr.k >= 2)
          stateChanged = true;
        d.setvsrc(1, cache.instVb, 4);
        d.setStreamFreq(0, STREAMSOURCE_INDEXEDDATA | uint32_t(gr.k));
        // Stream 1's frequency is set once and kept until reset_stream_frequencies.
        if (!cache.freqSet)
        {
          d.setStreamFreq(1, STREAMSOURCE_INSTANCEDATA | 1u);
          cache.freqSet = true;
        }
      }
      else if (cache.freqSet)
      {
        // A plain draw after instanced ones needs the frequencies back at 1 and the full state.
        stateChanged = true;
        reset_stream_frequencies();
      }
    }
    if (bool(g.stencilMark) != cache.stencilMark)
    {
      cache.stencilMark = g.stencilMark;
      d.setStencilMark(cache.stencilMark);
    }
    ShaderVdata *vd = g.relem->vertexData;
    // Vertex data is rebound when the buffers or the choice of instanced declaration change.
    if (vd != cache.boundVdata || instanced != cache.boundInstanced)
    {
      ShaderVdata::bind(vd, instanced);
      cache.boundVdata = vd;
      cache.boundInstanced = instanced;
    }
    if (shader_states_set_outside)
    {
      // an element drew by itself since: nothing applied before can be trusted
      shader_states_set_outside = false;
      shader_last_applied_pass = SHEL_PASS_NONE;
      shader_last_applied_elem = nullptr;
      stateChanged = true;
    }
    // State is shared with the previous draw only when the stateId and the whole state string are
    // the same and the item uploads no constant array.
    if (prev && !stateChanged)
      stateChanged = g.noStateShare || g.stateId != prev->stateId || !same_state(g, *prev);
    bool lightmapChanged = false;
    // With the state kept, the lightmap is reapplied only when the item has a lightmap, a binder,
    // and a different index from the previous item.
    if (!stateChanged)
    {
      int lm = g.relem->mat->getLightmapIndex();
      int prevLm = prev ? prev->relem->mat->getLightmapIndex() : -2;
      lightmapChanged = lm != -1 && g.lmBinder && lm != prevLm;
    }
    // The item's binder is active during its draw; flush_instancing restores the caller's one
    // afterwards.
    current_lightmap_scene = g.lmBinder;
    cache.draws++;
    prev = &g;
    cache.shaderSet = true;
    g.relem->e->renderInstanced(gr.startV, gr.endV - gr.startV, g.relem->startI, gr.numFaces, stateChanged,
      lightmapChanged, g.state, g.instFirst, g.instEnd, cache.instances.data(), int(cache.instances.size()));
    stateChanged = false;
  }
};

struct Install
{
  // Runs during static initialization and connects the shader system's instancing hooks to this
  // file.
  Install()
  {
    shader_instancing_init_hook = init_instancing;
    shader_instancing_term_hook = term_instancing;
    // A flush requested through the hook does nothing while the cache is disabled.
    shader_instancing_flush_hook = []() {
      if (cache.enabled)
        flush_instancing();
    };
    shader_instancing_on = cache.enabled;
  }
} install;
} // namespace

void init_instancing(int)
{
  // The element register file grows with the dump's register count by itself.
  cache.instAvail = (render_elem_cache_calls.capsFlags2() & DRVCAP2_INSTANCING) != 0;
  if (cache.instAvail && !cache.instVb)
  {
    // Record i is filled with byte i, giving each copy of an instanced draw its own index through
    // stream 1.
    VertexBufferObj *vb = create_vb(0, RELEM_CACHE_MAX_INSTANCES * 4, 0);
    uint8_t *p = nullptr;
    if (vb && vb->lock(0, 0, (void **)&p, 0))
    {
      for (int i = 0; i < RELEM_CACHE_MAX_INSTANCES; i++)
        memset(p + i * 4, i, 4);
      if (vb->unlock())
        cache.instVb = vb;
    }
    // On any failure the buffer is destroyed and, below, instancing is turned off.
    if (!cache.instVb && vb)
      vb->destroy();
  }
  if (!cache.instVb)
    cache.instAvail = false;
  set_instancing_var();
}

// Drops the queue without drawing it.
void term_instancing()
{
  if (cache.instVb)
    cache.instVb->destroy();
  cache.instVb = nullptr;
  cache.instAvail = false;
  cache.count = 0;
}

bool instanced_shaders_available() { return cache.instAvail; }

// Returns the previous setting; turning it on starts with an empty queue and fresh shader globals.
bool set_instancing_enabled(bool on)
{
  bool was = cache.enabled;
  if (on == was)
    return was;
  // what was queued is drawn, not lost
  if (!on && cache.count)
    flush_instancing();
  cache.enabled = on;
  shader_instancing_on = on;
  if (on)
    reset_instancing_state();
  return was;
}

bool is_instancing_enabled() { return cache.enabled; }

// Clears the queue and what applies to the next queued items; the world transform of the device is
// left as it is.
void reset_instancing_state()
{
  cache.count = 0;
  cache.stencilMarkWanted = false;
  cache.nextTmId = 0;
  cache.tmCounter = 0;
  cache.sortGroup = 0;
  reset_shader_fetch_pools();
  mark_shader_globals_changed();
  set_instancing_var();
}

RenderElemCacheItem *add_cache_item()
{
  // Nothing may be queued while the cache is disabled, since nothing would ever flush it.
  if (!cache.enabled)
    OST_FATAL("cannot addItem - cache disabled!");
  if (cache.count == int(cache.items.size()))
  {
    cache.items.resize(cache.items.size() + ITEM_GROWTH);
    cache.order.resize(cache.items.size());
  }
  // Every field flush reads is reset, since the slot may hold an item of an earlier flush.
  RenderElemCacheItem &it = cache.items[cache.count++];
  it.relem = nullptr;
  it.sortKey = -1;
  it.tmId = 0;
  it.stencilMark = 0;
  it.instFirst = it.instEnd = 0;
  it.noStateShare = 0;
  it.state = ShaderPreparedItem{};
  it.stateId = 0;
  it.lmBinder = nullptr;
  return &it;
}

int get_cache_item_count() { return cache.count; }
const RenderElemCacheItem &get_cache_item(int i) { return cache.items[i]; }

// The per-instance register range of a material: [0, 255] both, else none.
static void instance_range(ShaderMaterial &m, RenderElemCacheItem &it)
{
  // begin 8 and end 12 give registers 8 to 11; an end above 255, a negative begin, or begin not
  // below end give no range.
  int first = 0, end = 0;
  if (!m.getIntVariable(shvar_instancing_const_begin, first) || !m.getIntVariable(shvar_instancing_const_end, end) ||
      first < 0 || end > 255 || first >= end)
    first = end = 0;
  it.instFirst = uint8_t(first);
  it.instEnd = uint8_t(end);
}

void queue_render_elem(const ShaderMesh::RElem &r)
{
  RenderElemCacheItem *it = add_cache_item();
  // Items without element or material are dropped by giving back the slot just taken.
  if (!r.e || !r.mat)
  {
    cache.count--;
    return;
  }
  it->relem = &r;
  int lm = r.mat->getLightmapIndex();
  // The lightmap is bound on the scene now, and the binder is kept for the draw.
  if (lm != -1)
  {
    it->lmBinder = current_lightmap_scene;
    if (current_lightmap_scene)
      current_lightmap_scene->setLightmap(lm);
  }
  // Without instancing the range stays 0..0, so prepare gets none and canInstance never applies.
  if (cache.instAvail)
    instance_range(*r.mat, *it);
  if (!r.e->prepare(it->state, it->instFirst, it->instEnd))
  {
    cache.count--;
    return;
  }
  // An element with a constant array uploads it at every draw: it shares no state.
  it->noStateShare = it->state.hasConstArray;
  // A variant of 3 with a constant array gives 3 * 32 + 1 = 97.
  it->stateId = it->state.variant * 32 + it->state.hasConstArray;
  it->stencilMark = cache.stencilMarkWanted;
  it->tmId = cache.nextTmId;
  // The matrix is copied only for a non-identity transform; draw reads it through select_world_tm.
  if (it->tmId)
    it->tm = cache.nextTm;
  // The low 10 bits of the pass plus 1024 per sort group: pass 1027 in group 0 gives 3.
  it->sortKey = (current_material_pass & 0x3FF) + cache.sortGroup * 1024;
}

void flush_instancing()
{
  if (!cache.enabled || !cache.count || cache.flushing)
  {
    // An empty or disabled flush still unsets shaders, except during a running flush.
    if (!cache.flushing)
      unset_shaders();
    return;
  }
  cache.flushing = true;
  // View and projection are read once per flush and the device world matrix is set to identity.
  reset_shader_state_cache();
  cache.totalItems += cache.count;
  RenderElemCacheItem *items = cache.items.data();
  for (int i = 0; i < cache.count; i++)
    cache.order[i] = sort_rec(items[i], i);
  if (!key_sorter.sort(cache.order.data(), cache.count))
    std::sort(cache.order.begin(), cache.order.begin() + cache.count,
      [](const SortRec &a, const SortRec &b) { return rec_less(a, b); });

  // The caller's lightmap scene is saved, cleared for the draws, and restored at the end.
  IShaderLightmapScene *savedScene = current_lightmap_scene;
  current_lightmap_scene = nullptr;
  cache.boundVdata = nullptr;
  cache.stencilMark = false;
  Flush f;
  Group gr;
  for (int i = 0; i < cache.count; i++)
    f.add(gr, items[cache.order[i].item]);
  // The loop leaves the last group open; this draws it.
  f.draw(gr);

  if (cache.stencilMark)
    render_elem_cache_calls.setStencilMark(false);
  cache.stencilMark = false;
  reset_stream_frequencies();
  // The device world matrix is put back to identity only if a draw changed it.
  if (cache.worldTmId)
    render_elem_cache_calls.setWorldTm(shader_identity_tm);
  select_world_tm(0, nullptr);
  reset_instancing_state();
  // Cleared before unset_shaders, which would skip its work during a flush.
  cache.flushing = false;
  unset_shaders();
  current_lightmap_scene = savedScene;
}

void set_shader_world_tm(const TMatrix &tm)
{
  if (!cache.enabled)
  {
    render_elem_cache_calls.setWorldTm(tm);
    return;
  }
  // Compared by address: an equal matrix elsewhere gets a new id.
  if (&tm == &shader_identity_tm)
  {
    // Shader globals are marked changed when the queue goes back from a transform to the identity.
    if (cache.nextTmId)
      mark_shader_globals_changed();
    cache.nextTmId = 0;
    return;
  }
  cache.tmCounter++;
  cache.nextTmId = cache.tmCounter + 1;
  cache.nextTm = tm;
}

// Forgets which pass and element were applied and sets the device world matrix to identity, so the
// next element applies everything.
void reset_shader_state_cache()
{
  shader_last_applied_pass = SHEL_PASS_NONE;
  shader_last_applied_elem = nullptr;
  mark_derived_dirty();
  render_elem_cache_calls.getViewProj(cache.view, cache.view43, cache.proj);
  render_elem_cache_calls.setWorldTm(shader_identity_tm);
  cache.world = &shader_identity_tm;
  cache.worldTmId = 0;
}

// The pixel shader is cleared only when the device has pixel shaders.
static void set_no_shaders()
{
  if (render_elem_cache_calls.hasPixelShaders())
    render_elem_cache_calls.setPixelShader(-1);
  render_elem_cache_calls.setVertexShader(-1);
  cache.shaderSet = false;
  shader_last_applied_pass = SHEL_PASS_NONE;
  shader_last_applied_elem = nullptr;
}

void unset_shaders()
{
  // Skipped when nothing may have bound a shader since the last unset.
  if (cache.shaderSet || shader_states_set_outside)
    set_no_shaders();
}

// With the cache on, the flush both draws the queue and unsets shaders; then depth writes,
// separate alpha blend and the scene fog are put back.
void restore_fixed_pipeline_states()
{
  const RenderElemCacheCalls &d = render_elem_cache_calls;
  if (cache.enabled)
  {
    flush_instancing();
    material_pass_counter3 = 0;
  }
  else
    set_no_shaders();
  d.setDepthWrite(true);
  if (d.capsFlags2() & DRVCAP2_SEPARATE_ALPHA_BLEND)
    d.disableSeparateAlphaBlend();
  d.setFog(shader_scene_fog.mode, shader_scene_fog.color);
}

bool select_world_tm(int tm_id, const TMatrix *tm)
{
  // The same id keeps the current matrix, so equal ids must mean equal matrices.
  if (tm_id == cache.worldTmId)
    return false;
  cache.worldTmId = tm_id;
  // Id 0 or a null tm both select the identity.
  cache.world = tm_id && tm ? tm : &shader_identity_tm;
  mark_derived_dirty();
  return true;
}

// Copies the 4x3 rows and adds the last column 0, 0, 0, 1.
static void to44(const TMatrix &m, TMatrix4 &out)
{
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 3; c++)
      out.m[r][c] = m.m[r][c];
    out.m[r][3] = r == 3 ? 1.f : 0.f;
  }
}

// Inverts world times view: the 3x3 part by cofactors over the determinant, the translation as
// minus the old translation times that inverse. With an identity world and a view translated by
// (0, 0, 5), the result is translated by (0, 0, -5).
const TMatrix &get_inv_world_view()
{
  if (!cache.invWorldViewDirty)
    return cache.invWorldView;
  TMatrix4 w, v, wv;
  to44(*cache.world, w);
  to44(cache.view43, v);
  matrix44_mul(w, v, wv);
  const float(*a)[4] = wv.m;
  float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
              a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // A singular matrix gives zeros instead of infinities.
  float inv = det != 0.f ? 1.f / det : 0.f;
  TMatrix &o = cache.invWorldView;
  o.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * inv;
  o.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
  o.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  o.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * inv;
  o.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  o.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
  o.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * inv;
  o.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
  o.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  for (int c = 0; c < 3; c++)
    o.m[3][c] = -(a[3][0] * o.m[0][c] + a[3][1] * o.m[1][c] + a[3][2] * o.m[2][c]);
  cache.invWorldViewDirty = false;
  return o;
}

const TMatrix4 &get_world_view_proj()
{
  if (!cache.wvpDirty)
    return cache.wvp;
  TMatrix4 w;
  to44(*cache.world, w);
  // Row-vector order: world, then view, then projection.
  matrix44_mul(w, cache.view, w);
  matrix44_mul(w, cache.proj, cache.wvp);
  for (int c = 0; c < 4; c++)
    cache.extents[c] = fabsf(cache.wvp.m[0][c]) + fabsf(cache.wvp.m[1][c]) + fabsf(cache.wvp.m[2][c]);
  cache.wvpDirty = false;
  return cache.wvp;
}

const float *get_world_view_proj_extents()
{
  // Brings wvp and extents up to date before returning the extents.
  get_world_view_proj();
  return cache.extents;
}

void invalidate_material_state_blocks()
{
  if (shader_use_stateblocks())
    delete_all_material_state_blocks();
  // The queue is cleared too, so no queued item draws with a state block deleted here.
  reset_instancing_state();
}

int get_render_elem_cache_draw_count() { return cache.draws; }
int get_render_elem_cache_total_items() { return cache.totalItems; }
