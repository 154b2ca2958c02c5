// Element rendering: pass application (directly or through recorded state blocks), the per-draw
// dynamic code, fetched data for batching and instanced drawing.
#include "shElementInternal.h"
#include "shStcodeInternal.h"
#include "shadersInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvCaps.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <shaders/ost_shaderVars.h>
#include <memory/ost_mem.h>
#include <algorithm>
#include <string.h>

// The default table forwards each call to the driver function of the same shape.
// shader_render_driver is a writable copy, so single entries can be swapped and restored from this
// table.
const ShaderRenderCalls shader_render_driver_default = {
  [](int vs) { return set_vertex_shader(vs); },
  [](int ps) { return set_pixel_shader(ps); },
  [](int prim, int sv, int np) { return draw(prim, sv, np); },
  [](int prim, int minv, int nv, int si, int np) { return drawind(prim, minv, nv, si, np); },
  []() { return begin_state_block(); },
  []() { return end_state_block(); },
  [](int b) { return apply_state_block(b); },
  [](int b) { delete_state_block(b); },
};
ShaderRenderCalls shader_render_driver = shader_render_driver_default;

// Instanced batches are triangle lists (the Direct3D primitive type).
static const int PRIM_TRIANGLELIST = 4;

// Every pass applied through setStates, render or an instanced draw that sets states increments
// this counter.
int shader_pass_counter = 0;
// The last pass entry and element that renderInstanced applied. Later instanced passes use them to
// skip applying the same states again.
int32_t shader_last_applied_pass = SHEL_PASS_NONE;
ShaderElement *shader_last_applied_elem = nullptr;
bool shader_instancing_on = false;
bool shader_states_set_outside = false;

// Negative entries are sentinels and give null.
const ShaderPassState *shader_pass_state_of(int32_t entry)
{
  return entry >= 0 ? shdump_ptr<ShaderPassState>(uint32_t(entry)) : nullptr;
}

static void run_code(ShaderElement &e, int index, const StcodeOverride *ovr, StcodeInstanceBuffer *ib)
{
  // An empty code slice skips the interpreter altogether.
  ShdSpan<uint32_t> code = get_stcode_slice(index);
  if (code.count)
    exec_element_stcode(e.st, code.data, int(code.count), ovr, ib);
}

void apply_pass_state(ShaderElement &e, const ShaderPassState &ps)
{
  if (ps.vs != -1)
    shader_render_driver.setVertexShader(get_vertex_shader_handle(ps.vs));
  if (ps.ps != -1)
    shader_render_driver.setPixelShader(get_pixel_shader_handle(ps.ps));
  // SHELEM_CONST_ARRAY_SENT is forced on while the static pass code runs and then restored to its
  // earlier value. Any other flag the code changes is kept.
  uint32_t saved = e.st.flags & SHELEM_CONST_ARRAY_SENT;
  e.st.flags |= SHELEM_CONST_ARRAY_SENT;
  run_code(e, ps.stCode, nullptr, nullptr);
  e.st.flags = (e.st.flags & ~SHELEM_CONST_ARRAY_SENT) | saved;
}

int record_pass_state_block(ShaderElement &e, const ShaderPassState &ps)
{
  // Whatever apply_pass_state sets between begin and end goes into the block. Failing to begin, or
  // getting a negative handle, is fatal.
  if (!shader_render_driver.beginStateBlock())
    OST_FATAL("Driver3d error:\n%s", shader_driver.lastError());
  apply_pass_state(e, ps);
  int block = shader_render_driver.endStateBlock();
  if (block < 0)
    OST_FATAL("cannot create stateblock: for material %s\nerr: %s", get_shader_class_name(*e.sclass),
      shader_driver.lastError());
  return block;
}

// The pass state of pass p of the element's current dynamic variant.
static const ShaderPassState *current_pass(const ShaderElement &e, int p)
{
  return e.st.dynVariant ? shdump_ptr<ShaderPassState>(e.st.dynVariant->passOfs[p]) : nullptr;
}

// entry is a reference into the element's pass table, so a block is recorded once and its handle
// reused on every later draw.
static void apply_entry(ShaderElement &e, int32_t &entry, const ShaderPassState &ps)
{
  if (shader_use_stateblocks())
  {
    if (entry == SHEL_PASS_UNRECORDED)
      entry = record_pass_state_block(e, ps);
    shader_render_driver.applyStateBlock(entry);
  }
  else
    apply_pass_state(e, ps);
}

static void begin_element_draw(ShaderElement &e)
{
  // Clears SHELEM_CONST_ARRAY_SENT at the start of each draw. While instancing is on, it also
  // marks the states as set outside.
  e.st.flags &= ~SHELEM_CONST_ARRAY_SENT;
  stcode_forget_cached_rows();
  if (shader_instancing_on)
    shader_states_set_outside = true;
}

// The variant is chosen first. Returns false, applying nothing, for no variant, a pass outside
// 0..3, an unused pass or a missing pass state. With run_dyn_code false the per-draw code is left
// to the caller.
bool ShaderElement::setStates(int pass, bool run_dyn_code)
{
  choose_dynamic_variant(*this);
  if (curVariant < 0 || pass < 0 || pass >= 4 || curPassStates[pass] == SHEL_PASS_NONE)
    return false;
  const ShaderPassState *ps = current_pass(*this, pass);
  if (!ps)
    return false;
  begin_element_draw(*this);
  apply_entry(*this, curPassStates[pass], *ps);
  shader_pass_counter++;
  if (run_dyn_code)
    run_code(*this, ps->dynCode, nullptr, nullptr);
  return true;
}

static void draw_pass(int sv, int nv, int si, int np, int prim, bool indexed_fatal)
{
  // si == -1 selects a non-indexed draw, whose failure is always fatal. An indexed draw's failure
  // is fatal only when indexed_fatal is set.
  if (si == -1)
  {
    // the driver treats a lost device as done
    if (!shader_render_driver.draw(prim, sv, np))
      OST_FATAL("Driver3d error:\n%s", shader_driver.lastError());
  }
  else if (!shader_render_driver.drawind(prim, sv, nv, si, np) && indexed_fatal)
    OST_FATAL("Driver3d error:\n%s", shader_driver.lastError());
}

void ShaderElement::render(int sv, int nv, int si, int np, int prim)
{
  if (choose_dynamic_variant(*this) < 0 || !curPassStates)
    return;
  begin_element_draw(*this);
  // Passes are drawn in order, each with its states, its per-draw code and one draw, until the
  // first unused entry or missing pass state.
  for (int p = 0; p < 4 && curPassStates[p] != SHEL_PASS_NONE; p++)
  {
    const ShaderPassState *ps = current_pass(*this, p);
    if (!ps)
      break;
    apply_entry(*this, curPassStates[p], *ps);
    shader_pass_counter++;
    run_code(*this, ps->dynCode, nullptr, nullptr);
    draw_pass(sv, nv, si, np, prim, true);
  }
}

// Fetched data: per element a slot of the table, refreshed once per generation of the globals.
namespace
{
// One cached fetch per element. generation and variant record what the data was fetched for, and
// -1 means never.
struct FetchSlot
{
  const uint8_t *data;
  int size;
  const uint8_t *shared;
  int sharedSize;
  int generation;
  int variant;
};

struct ScratchPool
{
  std::vector<ShaderDataBuffer> bufs;
  size_t next = 0;

  // Buffers are handed out in order and reused once next is rewound. Each one starts with size 0.
  ShaderDataBuffer &take()
  {
    if (next == bufs.size())
      bufs.emplace_back();
    ShaderDataBuffer &b = bufs[next++];
    b.size = 0;
    return b;
  }
};

std::vector<FetchSlot> fetch_slots;
std::vector<int> fetch_free;
int data_generation = 0;
ScratchPool full_pool, shared_pool;
} // namespace

int get_shader_data_generation()
{
  // The generation advances once per change of the globals, not once per call. When the next value
  // would be -1, the value meaning never fetched, every slot is invalidated and the counter
  // restarts at 0.
  if (shader_globals_changed)
  {
    shader_globals_changed = false;
    if (data_generation + 1 == -1)
    {
      for (FetchSlot &s : fetch_slots)
        s.generation = -1;
      data_generation = 0;
    }
    else
      data_generation++;
  }
  return data_generation;
}

void reset_shader_fetch_pools()
{
  full_pool.next = 0;
  shared_pool.next = 0;
  // the buffers are reused from here on: no slot may hand out its old pointers
  for (FetchSlot &s : fetch_slots)
    s.generation = -1;
}

// Slots in use: the table size minus the free list.
int get_fetched_data_slot_count() { return int(fetch_slots.size() - fetch_free.size()); }

static int take_fetch_slot()
{
  // Freed indices are reused last-in, first-out. The table otherwise grows its capacity in steps
  // of 128.
  if (!fetch_free.empty())
  {
    int s = fetch_free.back();
    fetch_free.pop_back();
    fetch_slots[s] = {nullptr, 0, nullptr, 0, -1, -1};
    return s;
  }
  if (fetch_slots.size() == fetch_slots.capacity())
    fetch_slots.reserve(fetch_slots.size() + 128);
  fetch_slots.push_back({nullptr, 0, nullptr, 0, -1, -1});
  return int(fetch_slots.size()) - 1;
}

void release_fetched_data_slot(ShaderElement &e)
{
  if (e.cacheSlot < 0)
    return;
  // Clears the slot and queues its index for reuse, and the element then has no slot.
  fetch_slots[e.cacheSlot] = {nullptr, 0, nullptr, 0, -1, -1};
  fetch_free.push_back(e.cacheSlot);
  e.cacheSlot = -1;
}

bool ShaderElement::prepare(ShaderPreparedItem &out, int first, int end)
{
  int v = choose_dynamic_variant(*this);
  // out gets the pass table, variant and const-array mark even when the function returns false.
  out.passes = curPassStates;
  out.dynVariant = st.dynVariant;
  out.variant = v;
  out.hasConstArray = st.constArray ? 1 : 0;
  if (v < 0 || !st.dynVariant)
    return false;
  if (cacheSlot < 0)
    cacheSlot = take_fetch_slot();
  int gen = get_shader_data_generation();
  FetchSlot &slot = fetch_slots[cacheSlot];
  // Reuse needs the element's dataGeneration, the slot's generation and the current generation to
  // match, and the same variant. Setting dataGeneration to -1 therefore forces a fetch.
  if (dataGeneration == slot.generation && slot.generation == gen && slot.variant == v)
  {
    out.data = slot.data, out.dataSize = slot.size;
    out.shared = slot.shared, out.sharedSize = slot.sharedSize;
    return true;
  }
  st.flags &= ~SHELEM_CONST_ARRAY_SENT;
  ShaderDataBuffer &full = full_pool.take();
  dataGeneration = slot.generation = gen;
  slot.variant = v;
  // A shared buffer is taken only for a non-empty register range first..end.
  ShaderDataBuffer *shared = first < end ? &shared_pool.take() : nullptr;
  ShdSpan<uint32_t> code = shdump_slice<uint32_t>(st.dynVariant->code);
  exec_dynvarcode(st, code.data, int(code.count), full, shared, first, end);
  FetchSlot &s = fetch_slots[cacheSlot];
  s.data = full.data, s.size = full.size;
  s.shared = shared ? shared->data : nullptr, s.sharedSize = shared ? shared->size : 0;
  out.data = s.data, out.dataSize = s.size;
  out.shared = s.shared, out.sharedSize = s.sharedSize;
  return true;
}

void ShaderElement::compareFetched(const uint8_t *data, ShaderElement *other, const uint8_t *other_data)
{
  // The walk only tells whether the two data sets agree; nothing depends on the answer.
  if (!st.dynVariant || !other || cacheSlot < 0 || other->cacheSlot < 0)
    return;
  ShdSpan<uint32_t> code = shdump_slice<uint32_t>(st.dynVariant->code);
  // Each side's data length comes from the size stored in its own fetch slot.
  compare_dynvarcode(code.data, int(code.count), st, data, uint32_t(fetch_slots[cacheSlot].size), other->st,
    other_data, uint32_t(fetch_slots[other->cacheSlot].size));
}

static StcodeInstanceBuffer instance_buffer;

void ShaderElement::renderInstanced(int sv, int nv, int si, int np, bool states_set, bool refresh_textures,
  const ShaderPreparedItem &item, int first, int end, const ShaderInstanceRecord *instances, int count)
{
  // Takes the variant and pass table from the prepared item instead of choosing again.
  curPassStates = const_cast<int32_t *>(item.passes);
  st.dynVariant = item.dynVariant;
  curVariant = item.variant;
  if (!st.dynVariant || !curPassStates)
    return;
  st.flags &= ~SHELEM_CONST_ARRAY_SENT;
  stcode_forget_cached_rows();

  // span registers per instance must fit the buffer for all instances together. For example, span
  // 4 with 50 instances needs 200 registers.
  int span = end > first ? end - first : 0;
  if (span && count > 0 && size_t(span) * size_t(count) > size_t(StcodeInstanceBuffer::REGS))
    OST_FATAL("renderInstanced: %d instances of %d registers overflow the %d-byte instance buffer", count, span,
      int(sizeof(instance_buffer.regs)));

  bool stateblocks = shader_use_stateblocks();
  for (int p = 0; p < 4 && curPassStates[p] != SHEL_PASS_NONE; p++)
  {
    const ShaderPassState *ps = current_pass(*this, p);
    if (!ps)
      break;
    int32_t &entry = curPassStates[p];
    if (stateblocks && entry == SHEL_PASS_UNRECORDED)
      entry = record_pass_state_block(*this, *ps);
    // Without state blocks the element must match too, because the pass code runs against that
    // element's locals.
    bool same = stateblocks ? entry == shader_last_applied_pass
                            : entry == shader_last_applied_pass && this == shader_last_applied_elem;
    if (!same)
    {
      if (stateblocks)
        shader_render_driver.applyStateBlock(entry);
      else
        apply_pass_state(*this, *ps);
      shader_last_applied_pass = entry;
      shader_last_applied_elem = stateblocks ? nullptr : this;
      states_set = true;
    }

    // Per-draw code runs only when states were set, by the caller or just above. Otherwise only
    // its textures are refreshed.
    if (states_set)
    {
      shader_pass_counter++;
      // without fetched values the code reads the globals themselves
      StcodeOverride fetched{item.data, uint32_t(item.dataSize)};
      run_code(*this, ps->dynCode, item.dataSize ? &fetched : nullptr, nullptr);
      if (span && count > 0)
      {
        instance_buffer.first = uint16_t(first);
        instance_buffer.end = uint16_t(end);
        instance_buffer.copyOnly = true;
        int matrixId = -1;
        for (int i = 0; i < count; i++)
        {
          const ShaderInstanceRecord &inst = instances[i];
          // The instance matrix is set, and the cached rows forgotten, only when matrixId changes.
          // matrixId 0 sets no matrix.
          if (inst.matrixId != matrixId)
          {
            matrixId = inst.matrixId;
            stcode_set_instance_tm(matrixId ? inst.wtm : nullptr);
            stcode_forget_cached_rows();
          }
          const ShaderPassState *ips =
            inst.elem && inst.elem->st.dynVariant ? shdump_ptr<ShaderPassState>(inst.elem->st.dynVariant->passOfs[p])
                                                  : nullptr;
          // Makes register first of instance i land at i*span. For example, span 4 and first 10
          // give base -2 for instance 2, so register 10 goes to row 8.
          instance_buffer.base = i * span - first;
          StcodeOverride ovr{inst.overrideBlock, uint32_t(inst.overrideSize)};
          if (ips)
            run_code(*this, ips->dynCode, inst.overrideBlock ? &ovr : nullptr, &instance_buffer);
        }
        stcode_set_instance_tm(nullptr);
        // Uploads span*count registers starting at register end. A failure is recorded as the last
        // error and does not stop the draw.
        if (!stcode_driver.setVsConst(end, instance_buffer.regs[0], span * count))
          set_last_error("set_vs_const");
      }
    }
    else if (refresh_textures)
    {
      ShdSpan<uint32_t> code = get_stcode_slice(ps->dynCode);
      if (code.count)
        exec_element_stcode_textures(st, code.data, int(code.count));
    }
    // A failed indexed draw is not fatal here.
    draw_pass(sv, nv, si, np, PRIM_TRIANGLELIST, false);
  }
}
