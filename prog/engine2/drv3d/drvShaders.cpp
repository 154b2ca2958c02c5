/*
 * Keeps Direct3D 9 vertex declarations, vertex shaders and pixel shaders in per-type tables of COM
 * pointers, and gives callers the table index as a handle, with -1 for failure. Creation runs
 * under the driver lock. Vertex objects reuse the first null slot, while pixel shaders reuse slots
 * from a separate free list that delete_pixel_shader fills. drv_vsd_to_elements turns a
 * token-stream vertex description into a D3DVERTEXELEMENT9 array for create_vdecl, mapping
 * registers through drv_vdecl_register_usage. Setters count a lost device as success, and
 * release_all_shaders empties all the tables.
 */
#include "drv3dInternal.h"
#include "drvShadersInternal.h"
#include <3d/ost_drvShaders.h>
#include <3d/ost_shaderConv.h>
#include <memory/ost_mem.h>

namespace
{
const int TAB_GRAN = 32;
// Longest description walked: beyond it the end token is taken as missing.
const int MAX_VSD_TOKENS = 1024;

template <class T>
Tab<T *> &table()
{
  static Tab<T *> t(container_allocator);
  return t;
}
// Holds indices freed by delete_pixel_shader, taken from the back. Entries may be stale, so
// create_pixel_shader checks each one before using it.
Tab<int> &ps_free_list()
{
  static Tab<int> t(container_allocator);
  return t;
}

template <class T>
int first_free_entry()
{
  Tab<T *> &t = table<T>();
  for (int i = 0; i < t.size(); i++)
    if (!t[i])
      return i;
  // With no free slot, a null is appended and push_back's result becomes the new index.
  return t.push_back(nullptr, TAB_GRAN);
}

template <class T>
void release_table()
{
  Tab<T *> &t = table<T>();
  for (T *o : t)
    if (o)
      o->Release();
  t.clearAndShrink();
}

template <class T>
void release_entry(int idx)
{
  Tab<T *> &t = table<T>();
  if (idx < 0 || idx >= t.size() || !t[idx])
    return;
  driver_lock();
  t[idx]->Release();
  t[idx] = nullptr;
  driver_unlock();
}

bool ok_or_lost(HRESULT hr) { return SUCCEEDED(hr) || hr == D3DERR_DEVICELOST; }

struct TypeInfo
{
  D3DDECLTYPE type;
  uint8_t size;
};
// Indexed by the 5-bit type field. Values past the table give UNUSED with size 0, so they add
// nothing to the offset, and index 8 does the same.
TypeInfo decl_type(uint32_t t)
{
  static const TypeInfo types[] = {{D3DDECLTYPE_FLOAT1, 4}, {D3DDECLTYPE_FLOAT2, 8}, {D3DDECLTYPE_FLOAT3, 12},
    {D3DDECLTYPE_FLOAT4, 16}, {D3DDECLTYPE_D3DCOLOR, 4}, {D3DDECLTYPE_UBYTE4, 4}, {D3DDECLTYPE_SHORT2, 4},
    {D3DDECLTYPE_SHORT4, 8}, {D3DDECLTYPE_UNUSED, 0}, {D3DDECLTYPE_SHORT2N, 4}, {D3DDECLTYPE_SHORT4N, 8},
    {D3DDECLTYPE_USHORT2N, 4}, {D3DDECLTYPE_USHORT4N, 8}, {D3DDECLTYPE_UDEC3, 4}, {D3DDECLTYPE_DEC3N, 4},
    {D3DDECLTYPE_FLOAT16_2, 4}, {D3DDECLTYPE_FLOAT16_4, 8}};
  return t < sizeof(types) / sizeof(types[0]) ? types[t] : TypeInfo{D3DDECLTYPE_UNUSED, 0};
}
} // namespace

void drv_vdecl_register_usage(int reg, uint8_t &usage, uint8_t &index)
{
  static const uint8_t fixed[17][2] = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_BLENDWEIGHT, 0},
    {D3DDECLUSAGE_BLENDINDICES, 0}, {D3DDECLUSAGE_NORMAL, 0}, {D3DDECLUSAGE_PSIZE, 0}, {D3DDECLUSAGE_COLOR, 0},
    {D3DDECLUSAGE_COLOR, 1}, {D3DDECLUSAGE_TEXCOORD, 0}, {D3DDECLUSAGE_TEXCOORD, 1}, {D3DDECLUSAGE_TEXCOORD, 2},
    {D3DDECLUSAGE_TEXCOORD, 3}, {D3DDECLUSAGE_TEXCOORD, 4}, {D3DDECLUSAGE_TEXCOORD, 5}, {D3DDECLUSAGE_TEXCOORD, 6},
    {D3DDECLUSAGE_TEXCOORD, 7}, {D3DDECLUSAGE_POSITION, 1}, {D3DDECLUSAGE_NORMAL, 1}};
  // Registers 0-16 use the fixed table, and 17 maps to TEXCOORD 15. Registers 18-24 map to
  // TEXCOORD 8-14 and 25-31 to TEXCOORD 16-22, so reg 20 gives index 10.
  reg &= 31;
  if (reg < 17)
  {
    usage = fixed[reg][0];
    index = fixed[reg][1];
  }
  else if (reg == 17)
    usage = D3DDECLUSAGE_TEXCOORD, index = 15;
  else if (reg <= 24)
    usage = D3DDECLUSAGE_TEXCOORD, index = uint8_t(reg - 18 + 8);
  else
    usage = D3DDECLUSAGE_TEXCOORD, index = uint8_t(reg - 25 + 16);
}

bool drv_vsd_to_elements(const uint32_t *vsd, Tab<D3DVERTEXELEMENT9> &out)
{
  unsigned stream = 0, offset = 0;
  for (int i = 0;; i++)
  {
    if (i >= MAX_VSD_TOKENS)
      return false;
    uint32_t t = vsd[i];
    if (t == VSD_END)
      break;
    // The class is in the top three bits. Class 1 switches the stream and restarts the offset at
    // 0. Class 2 with bit 28 set skips 4 bytes per unit in bits 16-19. Any other class 2 token
    // adds an element, with its type in bits 16-20 and its register in bits 0-4. Other classes are
    // ignored.
    uint32_t cls = t >> 29;
    if (cls == 1)
    {
      stream = t & 0xF;
      offset = 0;
    }
    else if (cls == 2 && (t & 0x10000000))
      offset += 4 * ((t >> 16) & 0xF);
    else if (cls == 2)
    {
      // each element must start within the 8-bit offset range; the last one may end at 256
      if (offset > 255)
        return false;
      TypeInfo ti = decl_type((t >> 16) & 0x1F);
      D3DVERTEXELEMENT9 e;
      e.Stream = (WORD)stream;
      e.Offset = (WORD)offset;
      e.Type = ti.type;
      e.Method = D3DDECLMETHOD_DEFAULT;
      drv_vdecl_register_usage(t & 0x1F, e.Usage, e.UsageIndex);
      out.push_back(e, TAB_GRAN);
      // For example, a FLOAT3 element at offset 0 moves the offset to 12, so the next element
      // starts at 12.
      offset += ti.size;
    }
  }
  // The terminator uses stream 0xFF and UNUSED, the layout of D3DDECL_END.
  D3DVERTEXELEMENT9 end = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
  out.push_back(end, TAB_GRAN);
  return true;
}

// Vertex declarations

int create_vdecl(const uint32_t *vsd)
{
  if (!vsd)
  {
    DRV_ERROR("NULL in create_vdecl(VSD)");
    return -1;
  }
  Tab<D3DVERTEXELEMENT9> elems(container_allocator);
  if (!drv_vsd_to_elements(vsd, elems))
  {
    DRV_ERROR_CODE(D3DERR_INVALIDCALL, "create_vdecl(VSD)");
    return -1;
  }
  driver_lock();
  // The slot is picked under the same lock as the store below. On failure it stays null and can be
  // reused.
  int idx = first_free_entry<IDirect3DVertexDeclaration9>();
  IDirect3DVertexDeclaration9 *decl = nullptr;
  HRESULT hr = drv.device ? drv.device->CreateVertexDeclaration(elems.data, &decl) : D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr) && decl && idx >= 0)
    table<IDirect3DVertexDeclaration9>()[idx] = decl;
  else
  {
    if (decl)
      decl->Release();
    // A success without an object still counts as a failure, so the log gets an error code.
    if (SUCCEEDED(hr))
      hr = E_FAIL;
    idx = -1;
  }
  driver_unlock();
  if (idx < 0)
    DRV_ERROR_CODE(hr, "create_vdecl(VSD)");
  return idx;
}

void delete_vdecl(int vdecl) { release_entry<IDirect3DVertexDeclaration9>(vdecl); }

bool setvdecl(int vdecl)
{
  Tab<IDirect3DVertexDeclaration9 *> &t = table<IDirect3DVertexDeclaration9>();
  if (vdecl < 0 || vdecl >= t.size() || !t[vdecl])
  {
    DRV_ERROR("Bad VDECL");
    return false;
  }
  HRESULT hr = drv.device ? drv.device->SetVertexDeclaration(t[vdecl]) : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "setvdecl");
    return false;
  }
  return true;
}

bool set_fvf_vdecl(uint32_t fvf)
{
  HRESULT hr = drv.device ? drv.device->SetFVF(fvf) : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "set_fvf_vdecl");
    return false;
  }
  return true;
}

// Vertex shaders

int create_vertex_shader(const uint32_t *tokens)
{
  driver_lock();
  int idx = first_free_entry<IDirect3DVertexShader9>();
  IDirect3DVertexShader9 *vs = nullptr;
  // A null token pointer becomes INVALIDCALL without reaching the device.
  HRESULT hr = drv.device && tokens ? drv.device->CreateVertexShader((const DWORD *)tokens, &vs) : D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr) && vs && idx >= 0)
    table<IDirect3DVertexShader9>()[idx] = vs;
  else
  {
    if (vs)
      vs->Release();
    if (SUCCEEDED(hr))
      hr = E_FAIL;
    idx = -1;
  }
  driver_unlock();
  if (idx < 0)
    DRV_ERROR_CODE(hr, "create_vertex_shader");
  return idx;
}

int create_vprog(const uint32_t *prog, int len)
{
  if (!prog || len <= 0)
  {
    DRV_ERROR("NULL in create_vprog");
    return -1;
  }
  int count = 0;
  // The converted tokens go straight to create_vertex_shader, and count is only checked to be
  // positive.
  const uint32_t *tokens = convert_vertex_program(prog, len, count);
  if (!tokens || count <= 0)
  {
    DRV_ERROR("create_vertex_shader_ostrel error");
    return -1;
  }
  return create_vertex_shader(tokens);
}

void delete_vertex_shader(int vs) { release_entry<IDirect3DVertexShader9>(vs); }

bool set_vertex_shader(int vs)
{
  IDirect3DVertexShader9 *s = nullptr;
  // A handle of -1 unbinds by passing a null shader.
  if (vs != -1)
  {
    Tab<IDirect3DVertexShader9 *> &t = table<IDirect3DVertexShader9>();
    if (vs < 0 || vs >= t.size() || !t[vs])
    {
      DRV_ERROR("Bad VPROG");
      return false;
    }
    s = t[vs];
  }
  HRESULT hr = drv.device ? drv.device->SetVertexShader(s) : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "set_vertex_shader");
    return false;
  }
  return true;
}

bool set_vs_const(int first_reg, const float *data, int count)
{
  HRESULT hr = drv.device && data && first_reg >= 0 && count >= 0
                 ? drv.device->SetVertexShaderConstantF(first_reg, data, count)
                 : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "set_vs_const");
    return false;
  }
  return true;
}

// Pixel shaders

int create_pixel_shader(const uint32_t *tokens)
{
  driver_lock();
  Tab<IDirect3DPixelShader9 *> &t = table<IDirect3DPixelShader9>();
  Tab<int> &fl = ps_free_list();
  int idx = -1;
  bool from_free = false;
  while (fl.size() > 0 && idx < 0)
  {
    int i = fl.back();
    fl.pop_back();
    // Stale or out-of-range free-list entries are dropped and the next one is tried.
    if (i >= 0 && i < t.size() && !t[i])
      idx = i, from_free = true;
  }
  IDirect3DPixelShader9 *ps = nullptr;
  HRESULT hr = drv.device && tokens ? drv.device->CreatePixelShader((const DWORD *)tokens, &ps) : D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr) && ps)
  {
    // With no reusable slot, the shader is appended and push_back's result becomes the handle.
    if (idx < 0)
      idx = t.push_back(ps, TAB_GRAN);
    else
      t[idx] = ps;
    if (idx < 0)
      ps->Release();
  }
  else
  {
    if (SUCCEEDED(hr))
      hr = E_FAIL;
    // A slot taken from the free list goes back on it, so it is not lost when creation fails.
    if (from_free)
      fl.push_back(idx, TAB_GRAN);
    idx = -1;
  }
  driver_unlock();
  if (idx < 0)
    DRV_ERROR_CODE(hr, "create_pixel_shader error");
  return idx;
}

int create_pixel_shader_ostrel(const uint32_t *tokens, int len)
{
  int count = 0;
  const uint32_t *d3d = tokens && len > 0 ? convert_pixel_shader_tokens(tokens, len, count) : nullptr;
  if (!d3d || count <= 0)
  {
    DRV_ERROR("create_pixel_shader_ostrel error");
    return -1;
  }
  return create_pixel_shader(d3d);
}

void delete_pixel_shader(int ps)
{
  Tab<IDirect3DPixelShader9 *> &t = table<IDirect3DPixelShader9>();
  if (ps < 0 || ps >= t.size() || !t[ps])
    return;
  t[ps]->Release();
  t[ps] = nullptr;
  // The freed index goes on the free list, which is the only way create_pixel_shader reuses a
  // slot.
  ps_free_list().push_back(ps, TAB_GRAN);
}

bool set_pixel_shader(int ps)
{
  // Without pixel shader support, this returns false without logging.
  if (!drv.caps.psModels)
    return false;
  IDirect3DPixelShader9 *s = nullptr;
  if (ps != -1)
  {
    Tab<IDirect3DPixelShader9 *> &t = table<IDirect3DPixelShader9>();
    if (ps < 0 || ps >= t.size())
    {
      DRV_ERROR("invalid pixel shader handle");
      return false;
    }
    // A deleted handle that is still in range binds null, and -1 does the same.
    s = t[ps];
  }
  HRESULT hr = drv.device ? drv.device->SetPixelShader(s) : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "SetPixelShader error");
    return false;
  }
  return true;
}

bool set_ps_const(int first_reg, const float *data, int count)
{
  // Like set_pixel_shader, this returns false silently when no pixel shader model is supported.
  if (!drv.caps.psModels)
    return false;
  HRESULT hr = drv.device && data && first_reg >= 0 && count >= 0
                 ? drv.device->SetPixelShaderConstantF(first_reg, data, count)
                 : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "SetPixelShaderConstant error");
    return false;
  }
  return true;
}

void reserve_vertex_shaders(int shader_count, int vdecl_count)
{
  // Only reserves capacity. Handles still come from first_free_entry.
  table<IDirect3DVertexShader9>().reserve(shader_count);
  table<IDirect3DVertexDeclaration9>().reserve(vdecl_count);
}

void reserve_pixel_shaders(int count) { table<IDirect3DPixelShader9>().reserve(count); }

void release_all_shaders()
{
  release_table<IDirect3DVertexDeclaration9>();
  release_table<IDirect3DVertexShader9>();
  release_table<IDirect3DPixelShader9>();
  // The free list is cleared with the tables, so no stale index outlives them.
  ps_free_list().clearAndShrink();
}

int drv_vdecl_table_size() { return table<IDirect3DVertexDeclaration9>().size(); }
