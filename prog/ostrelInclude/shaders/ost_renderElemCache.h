#pragma once
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderMesh.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

// The render-element cache and the shared shader render state. While the cache is on (the
// default), ShaderMesh draws queue their elements with the world matrix of the moment; a flush
// sorts the queue so that equal states run together, draws elements that continue each other in
// one vertex buffer (mergeId n, n + 1, ...) as one call, and draws up to 10 copies of one element
// under different world matrices as one instanced call. Around it: the world transform and its
// derived matrices, the shader state reset before and the fixed-pipeline restore after shader
// drawing. Main thread only.

class VertexBufferObj;

// A queued element. `state` is the element's prepared draw state: its full data is the state
// string, its shared data (without the per-instance registers) the per-instance string.
struct RenderElemCacheItem
{
  const ShaderMesh::RElem *relem;
  int32_t sortKey; // low 10 bits the material pass counter, sort group above
  TMatrix tm;      // valid when tmId is not 0
  int32_t tmId;    // 0 identity, else the world-matrix setting the item was queued under
  uint8_t stencilMark;
  uint8_t instFirst, instEnd; // per-instance vertex constants [instFirst, instEnd), 0 0 none
  uint8_t noStateShare;
  ShaderPreparedItem state;
  int32_t stateId; // ordered in steps of 32
  IShaderLightmapScene *lmBinder;
};

// At most this many copies go into one instanced draw.
enum
{
  RELEM_CACHE_MAX_INSTANCES = 10,
};

// The shared identity matrix: set_shader_world_tm with it takes queued items back to tmId 0.
extern const TMatrix shader_identity_tm;

// Shader-dump load: whether instanced shaders are available (driver capability bit 0x800), the
// global variable "instancing", the instance-index vertex buffer (10 entries i i i i). Without
// the buffer instanced drawing stays off. term_instancing frees it.
void init_instancing(int reg_count);
void term_instancing();
bool instanced_shaders_available();

// The cache switch (on at start): answers the previous setting; switching on resets the state.
bool set_instancing_enabled(bool on);
bool is_instancing_enabled();
void reset_instancing_state();

// Queues an element of a list (ShaderMesh::renderElems does it while the cache is on). An
// element whose prepare step refuses is not queued. Fatal "cannot addItem - cache disabled!"
// while the cache is off.
void queue_render_elem(const ShaderMesh::RElem &r);
// A cleared item at the end of the queue (the same fatal report while the cache is off).
RenderElemCacheItem *add_cache_item();
int get_cache_item_count();
const RenderElemCacheItem &get_cache_item(int i);
// Draws everything queued and empties the queue; with nothing queued or the cache off it only
// unsets the shaders.
void flush_instancing();

// Cache off: the driver's world transform; cache on: the world matrix of the next queued items.
void set_shader_world_tm(const TMatrix &tm);
// Forgets the current element and shader, reads the view and projection from the driver, sets
// the driver's world to identity and makes the identity the current world matrix.
void reset_shader_state_cache();
void unset_shaders();
// End of shader drawing: flush (cache on) or unset the shaders (cache off), z-writes on,
// separate alpha blending off, the scene fog back.
void restore_fixed_pipeline_states();

// Makes a world matrix current (identity for tm_id 0); true when tm_id changed it.
bool select_world_tm(int tm_id, const TMatrix *tm);
// Derived matrices of the current world matrix, the view and projection of the last state reset;
// computed when read after a change.
const TMatrix &get_inv_world_view();
const TMatrix4 &get_world_view_proj();
// Per column c of get_world_view_proj: |m0c| + |m1c| + |m2c|.
const float *get_world_view_proj_extents();

// Device reset: drops the state blocks of every element of every registered material (when the
// driver uses state blocks) and resets the instancing state.
void invalidate_material_state_blocks();

// Statistics: groups drawn and items flushed since start.
int get_render_elem_cache_draw_count();
int get_render_elem_cache_total_items();

// The driver calls of the cache, in one table so that tests can count them (element draws go
// through the element's own table, vertex-data binding through shader_mesh_calls).
struct RenderElemCacheCalls
{
  uint32_t (*capsFlags2)();
  bool (*hasPixelShaders)();
  bool (*setStreamFreq)(int stream, uint32_t freq);
  bool (*setvsrc)(int stream, VertexBufferObj *vb, int stride);
  bool (*setWorldTm)(const TMatrix &tm);
  void (*getViewProj)(TMatrix4 &view, TMatrix &view43, TMatrix4 &proj);
  bool (*setVertexShader)(int vs);
  bool (*setPixelShader)(int ps);
  // on: operations keep, keep, replace and the test always passing with reference 1; off: keep.
  bool (*setStencilMark)(bool on);
  bool (*setDepthWrite)(bool on);
  bool (*disableSeparateAlphaBlend)();
  bool (*setFog)(int type, uint32_t color);
};
extern RenderElemCacheCalls render_elem_cache_calls;
extern const RenderElemCacheCalls render_elem_cache_calls_default;
