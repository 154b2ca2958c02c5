/*
 * Implements the device's state setters and getters. Each setter checks its arguments and then
 * takes one of two paths. While a state block records, it appends the call to that block's lists
 * and takes an internal reference on any object passed in. Otherwise it writes the live `st` and
 * marks what changed: bits in `dirty`, a bit in `samplerDirty`, or a bump of a constant serial, so
 * draw-time code rebuilds only that. Many setters return early on an unchanged value and mark
 * nothing. Getters always read `st` and AddRef any interface they return. Clear and EndScene are
 * the only methods here that call GL.
 */
#include "d3d9_internal.h"
#include <string.h>

// Device state: targets, Clear, transforms, viewport, render/sampler/stage states, streams,
// declarations, shaders and constants. While a state block records, setters change only the block.

// Which cached GL state a render state feeds.
static uint32_t render_state_dirty(DWORD state)
{
  // Each state maps to the cache groups it feeds. A state not listed returns 0, so setting it only
  // stores the value in st.rs.
  switch (state)
  {
  case D3DRS_SRCBLEND:
  case D3DRS_DESTBLEND:
  case D3DRS_ALPHABLENDENABLE:
  case D3DRS_BLENDOP:
  case D3DRS_BLENDFACTOR:
  case D3DRS_SEPARATEALPHABLENDENABLE:
  case D3DRS_SRCBLENDALPHA:
  case D3DRS_DESTBLENDALPHA:
  case D3DRS_BLENDOPALPHA:
    return DIRTY_BLEND;
  case D3DRS_ZENABLE:
  case D3DRS_ZWRITEENABLE:
  case D3DRS_ZFUNC:
  case D3DRS_DEPTHBIAS:
  case D3DRS_SLOPESCALEDEPTHBIAS:
    return DIRTY_DEPTH;
  case D3DRS_STENCILENABLE:
  case D3DRS_STENCILFAIL:
  case D3DRS_STENCILZFAIL:
  case D3DRS_STENCILPASS:
  case D3DRS_STENCILFUNC:
  case D3DRS_STENCILREF:
  case D3DRS_STENCILMASK:
  case D3DRS_STENCILWRITEMASK:
  case D3DRS_TWOSIDEDSTENCILMODE:
  case D3DRS_CCW_STENCILFAIL:
  case D3DRS_CCW_STENCILZFAIL:
  case D3DRS_CCW_STENCILPASS:
  case D3DRS_CCW_STENCILFUNC:
    return DIRTY_STENCIL;
  case D3DRS_FILLMODE:
  case D3DRS_CULLMODE:
  case D3DRS_MULTISAMPLEANTIALIAS:
  case D3DRS_MULTISAMPLEMASK:
  case D3DRS_SHADEMODE:
    // Of the raster group, only D3DRS_SHADEMODE also marks the program dirty.
    return DIRTY_RASTER | (state == D3DRS_SHADEMODE ? (uint32_t)DIRTY_PROGRAM : 0u);
  case D3DRS_SCISSORTESTENABLE:
    return DIRTY_SCISSOR;
  case D3DRS_COLORWRITEENABLE:
  case D3DRS_COLORWRITEENABLE1:
  case D3DRS_COLORWRITEENABLE2:
  case D3DRS_COLORWRITEENABLE3:
    return DIRTY_COLORMASK;
  case D3DRS_ALPHATESTENABLE:
  case D3DRS_ALPHAREF:
  case D3DRS_ALPHAFUNC:
  case D3DRS_FOGENABLE:
  case D3DRS_FOGCOLOR:
  case D3DRS_FOGSTART:
  case D3DRS_FOGEND:
  case D3DRS_FOGDENSITY:
  case D3DRS_FOGTABLEMODE:
    // Alpha test and fog values feed both the pixel uniforms and the fixed-function uniforms.
    return DIRTY_PIXEL_UNIFORMS | DIRTY_FF_UNIFORMS;
  case D3DRS_FOGVERTEXMODE:
  case D3DRS_RANGEFOGENABLE:
  case D3DRS_SPECULARENABLE:
  case D3DRS_LIGHTING:
  case D3DRS_COLORVERTEX:
  case D3DRS_DIFFUSEMATERIALSOURCE:
  case D3DRS_SPECULARMATERIALSOURCE:
  case D3DRS_AMBIENTMATERIALSOURCE:
  case D3DRS_EMISSIVEMATERIALSOURCE:
  case D3DRS_POINTSCALEENABLE:
    // These states also mark the program dirty, not just its uniforms.
    return DIRTY_PROGRAM | DIRTY_FF_UNIFORMS | DIRTY_PIXEL_UNIFORMS;
  case D3DRS_TEXTUREFACTOR:
  case D3DRS_AMBIENT:
  case D3DRS_POINTSIZE:
  case D3DRS_POINTSIZE_MIN:
  case D3DRS_POINTSIZE_MAX:
  case D3DRS_POINTSCALE_A:
  case D3DRS_POINTSCALE_B:
  case D3DRS_POINTSCALE_C:
    return DIRTY_FF_UNIFORMS;
  default:
    return 0;
  }
}

// Targets and frame

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9 *surface)
{
  Surface *s = static_cast<Surface *>(surface);
  // Slot 0 may never be unbound, slots 1 to 3 may be set to null, and any surface given must be a
  // render target. For example, index 1 with null is accepted, while index 0 with null fails.
  if (index >= 4 || (index == 0 && !s) || (s && !s->isRenderTarget()))
    return D3DERR_INVALIDCALL;
  bind_surface(renderTargets[index], s);
  // Binding target 0 resets viewport and scissor to the whole surface. For a 1280x720 surface the
  // viewport becomes {0,0,1280,720,0,1} and the scissor becomes {0,0,1280,720}. This applies to
  // live state even while a block records.
  if (index == 0)
  {
    st.viewport = {0, 0, s->desc.Width, s->desc.Height, 0.0f, 1.0f};
    st.scissor = {0, 0, (LONG)s->desc.Width, (LONG)s->desc.Height};
    dirty |= DIRTY_VIEWPORT | DIRTY_SCISSOR;
  }
  dirty |= DIRTY_FRAMEBUFFER;
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9 **out)
{
  if (!out || index >= 4)
    return D3DERR_INVALIDCALL;
  *out = renderTargets[index];
  // An empty slot writes null, returns D3DERR_NOTFOUND and takes no reference.
  if (!*out)
    return D3DERR_NOTFOUND;
  (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9 *surface)
{
  Surface *s = static_cast<Surface *>(surface);
  // Null is accepted and unbinds the depth surface. A non-null surface must have a depth format.
  if (s && !s->isDepth())
    return D3DERR_INVALIDCALL;
  bind_surface(depthStencil, s);
  // Depth and stencil state are marked dirty because the bound surface changed.
  dirty |= DIRTY_FRAMEBUFFER | DIRTY_DEPTH | DIRTY_STENCIL;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = depthStencil;
  if (!depthStencil)
    return D3DERR_NOTFOUND;
  depthStencil->AddRef();
  return D3D_OK;
}

HRESULT Device::BeginScene()
{
  if (inScene)
    return D3DERR_INVALIDCALL;
  inScene = true;
  return D3D_OK;
}

HRESULT Device::EndScene()
{
  if (!inScene)
    return D3DERR_INVALIDCALL;
  inScene = false;
  // A lost device skips GL work, but the scene flag is still cleared.
  if (!lostState)
  {
    makeCurrent();
    gl.Flush();
  }
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil)
    return D3DERR_INVALIDCALL;
  // This check relies on the line above having already rejected a missing depth surface.
  if ((flags & D3DCLEAR_STENCIL) && !(depthStencil->fmt->flags & FMT_STENCIL))
    return D3DERR_INVALIDCALL;
  // A null list clears the whole viewport whatever the count; an empty list clears nothing.
  if (!rects)
    count = 0;
  else if (count == 0)
    return D3D_OK;
  // A lost device reports success once the arguments are validated.
  if (lostState)
    return D3D_OK;
  if (!onOwnerThread())
    return D3DERR_INVALIDCALL;
  makeCurrent();
  flushDeferred();
  // The current targets are attached to drawFbo before clearing, the same way a draw would attach
  // them.
  if (dirty & DIRTY_FRAMEBUFFER)
  {
    attachFramebuffer(drawFbo, nullptr, nullptr);
    dirty &= ~DIRTY_FRAMEBUFFER;
  }
  if (flags & D3DCLEAR_TARGET)
    markTargetsChanged();
  // An incomplete framebuffer makes Clear a silent no-op. markTargetsChanged has already run by
  // this point.
  if (!framebufferComplete)
    return D3D_OK;
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET)
  {
    mask |= GL_COLOR_BUFFER_BIT;
    // Clear ignores D3DRS_COLORWRITEENABLE and opens every channel on all four targets.
    // DIRTY_COLORMASK at the end restores the masks.
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (int i = 0; i < 4; i++)
      gl.ColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // D3DCOLOR is ARGB. For 0x80FF0000, red is 1, green 0, blue 0 and alpha 128/255 (about 0.502).
    // Alpha is forced to 1 when framebufferHasAlpha is false.
    float a = ((color >> 24) & 0xFF) / 255.0f;
    gl.ClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
      framebufferHasAlpha ? a : 1.0f);
  }
  if (flags & D3DCLEAR_ZBUFFER)
  {
    mask |= GL_DEPTH_BUFFER_BIT;
    gl.DepthMask(GL_TRUE);
    // Depth is clamped to [0,1], so a z of 1.5 clears to 1 and -0.2 clears to 0.
    gl.ClearDepth(z < 0 ? 0 : z > 1 ? 1 : z);
  }
  if (flags & D3DCLEAR_STENCIL)
  {
    mask |= GL_STENCIL_BUFFER_BIT;
    gl.StencilMask(0xFF);
    // Only the low 8 bits are used, so 0x1FF clears to 0xFF.
    gl.ClearStencil((GLint)(stencil & 0xFF));
  }
  if (mask)
  {
    // The scissor test stays on for every clear. The clip region is the viewport, narrowed by the
    // scissor rect when scissor testing is enabled. For example, viewport 0,0,800,600 with scissor
    // (100,100)-(300,200) clears only 100..300 by 100..200. An inverted scissor rect leaves an
    // empty region.
    gl.Enable(GL_SCISSOR_TEST);
    const D3DVIEWPORT9 &vp = st.viewport;
    LONG vx0 = (LONG)vp.X, vy0 = (LONG)vp.Y, vx1 = (LONG)(vp.X + vp.Width), vy1 = (LONG)(vp.Y + vp.Height);
    if (st.rs[D3DRS_SCISSORTESTENABLE])
    {
      const RECT &sc = st.scissor;
      vx0 = sc.left > vx0 ? sc.left : vx0, vy0 = sc.top > vy0 ? sc.top : vy0;
      vx1 = sc.right < vx1 ? sc.right : vx1, vy1 = sc.bottom < vy1 ? sc.bottom : vy1;
    }
    // With a null rect list, the whole clip region is cleared once, provided it is non-empty.
    if (count == 0 && vx1 > vx0 && vy1 > vy0)
    {
      gl.Scissor(vx0, vy0, vx1 - vx0, vy1 - vy0);
      gl.Clear(mask);
    }
    for (DWORD i = 0; i < count; i++)
    {
      // Each rect is intersected with the clip region. With an 800x600 viewport, the rect
      // (700,500)-(900,700) becomes (700,500)-(800,600), a 100x100 clear. Rects that end up empty
      // are skipped.
      LONG x0 = rects[i].x1 > vx0 ? rects[i].x1 : vx0, y0 = rects[i].y1 > vy0 ? rects[i].y1 : vy0;
      LONG x1 = rects[i].x2 < vx1 ? rects[i].x2 : vx1, y1 = rects[i].y2 < vy1 ? rects[i].y2 : vy1;
      if (x1 <= x0 || y1 <= y0)
        continue;
      gl.Scissor(x0, y0, x1 - x0, y1 - y0);
      gl.Clear(mask);
    }
  }
  // Clear overwrote the GL scissor, masks and clear values, so these groups are re-applied before
  // the next draw.
  dirty |= DIRTY_SCISSOR | DIRTY_COLORMASK | DIRTY_DEPTH | DIRTY_STENCIL;
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
  if (!matrix)
    return D3DERR_INVALIDCALL;
  D3DMATRIX *slot = nullptr;
  // View and projection each have one slot, texture transforms 0 to 7 map to st.texture, and 256
  // to 511 map to world matrices 0 to 255. The slot is found first so an invalid type fails even
  // while recording.
  if (state == D3DTS_VIEW)
    slot = &st.view;
  else if (state == D3DTS_PROJECTION)
    slot = &st.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
    slot = &st.texture[state - D3DTS_TEXTURE0];
  else if (state >= 256 && state < 512)
    slot = &st.world[state - 256];
  else
    return D3DERR_INVALIDCALL;
  // The block stores the type and matrix. The slot pointer is used only for validation here.
  if (recording)
  {
    recording->state.transforms.push_back({(DWORD)state, *matrix});
    return D3D_OK;
  }
  *slot = *matrix;
  // Every transform feeds only the fixed-function uniforms.
  dirty |= DIRTY_FF_UNIFORMS;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix)
{
  if (!matrix)
    return D3DERR_INVALIDCALL;
  if (state == D3DTS_VIEW)
    *matrix = st.view;
  else if (state == D3DTS_PROJECTION)
    *matrix = st.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
    *matrix = st.texture[state - D3DTS_TEXTURE0];
  else if (state >= 256 && state < 512)
    *matrix = st.world[state - 256];
  else
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9 *vp)
{
  if (!vp)
    return D3DERR_INVALIDCALL;
  Surface *rt = renderTargets[0];
  // The viewport must fit inside render target 0. The sums are widened to 64 bits so X+Width
  // cannot wrap. On a 1024x768 target, X=100 with Width=1000 gives 1100 and is rejected. A zero
  // width or height is rejected. The check uses the current target even while recording.
  if ((uint64_t)vp->X + vp->Width > rt->desc.Width || (uint64_t)vp->Y + vp->Height > rt->desc.Height ||
      vp->Width == 0 || vp->Height == 0)
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    recording->state.viewportSet = true;
    recording->state.viewport = *vp;
    return D3D_OK;
  }
  st.viewport = *vp;
  dirty |= DIRTY_VIEWPORT;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9 *vp)
{
  if (!vp)
    return D3DERR_INVALIDCALL;
  *vp = st.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9 *material)
{
  if (!material)
    return D3DERR_INVALIDCALL;
  // The block keeps one material, so a later call during the same recording replaces an earlier
  // one.
  if (recording)
  {
    recording->state.materialSet = true;
    recording->state.material = *material;
    return D3D_OK;
  }
  st.material = *material;
  dirty |= DIRTY_FF_UNIFORMS;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9 *material)
{
  if (!material)
    return D3DERR_INVALIDCALL;
  *material = st.material;
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
  // st.rs holds 256 entries indexed directly by the state value.
  if ((DWORD)state >= 256)
    return D3DERR_INVALIDCALL;
  // A card that takes the "INST" format reads this write as its instancing switch, not as a point
  // size; instancing is always on here.
  if (state == D3DRS_POINTSIZE && value == MAKEFOURCC('I', 'N', 'S', 'T'))
  {
    // Without adapter info, or on an adapter that does not accept the code, the value is stored as
    // an ordinary point size.
    const OstD3D9Adapter *a = adapterInfo();
    if (a && a->acceptsInstancingFourCC)
      return D3D_OK;
  }
  // Recording appends every call in order, including repeats of the same value.
  if (recording)
  {
    recording->state.renderStates.push_back({(DWORD)state, value});
    return D3D_OK;
  }
  // An unchanged value marks nothing dirty.
  if (st.rs[state] == value)
    return D3D_OK;
  st.rs[state] = value;
  dirty |= render_state_dirty(state);
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD *value)
{
  if ((DWORD)state >= 256 || !value)
    return D3DERR_INVALIDCALL;
  *value = st.rs[state];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD sampler, IDirect3DBaseTexture9 **out)
{
  // sampler_slot turns a sampler number into an index into the texture and sampler arrays, or a
  // negative value when the number is invalid.
  int slot = sampler_slot(sampler);
  if (slot < 0 || !out)
    return D3DERR_INVALIDCALL;
  *out = st.textures[slot] ? as_interface(st.textures[slot]) : nullptr;
  if (*out)
    (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD sampler, IDirect3DBaseTexture9 *texture)
{
  int slot = sampler_slot(sampler);
  if (slot < 0)
    return D3DERR_INVALIDCALL;
  // While recording, the block holds its own internal reference on the texture until it lets go of
  // it.
  GlBaseTexture *t = texture ? as_base_texture(texture) : nullptr;
  if (recording)
  {
    if (t)
      t->addRefInternal();
    recording->state.textures.push_back({(DWORD)slot, t});
    return D3D_OK;
  }
  if (st.textures[slot] == t)
    return D3D_OK;
  // The program is marked dirty when a slot goes from empty to bound or back, or when the texture
  // type changes. Swapping one 2D texture for another marks only the slot's samplerDirty bit,
  // while replacing a 2D texture with a cube texture also sets DIRTY_PROGRAM.
  bool typeChange = !st.textures[slot] || !t || st.textures[slot]->type != t->type;
  bind_internal(st.textures[slot], t);
  // texturedMask keeps one bit per slot, set while that slot holds a texture.
  if (t)
    texturedMask |= 1u << slot;
  else
    texturedMask &= ~(1u << slot);
  samplerDirty |= 1u << slot;
  if (typeChange)
    dirty |= DIRTY_PROGRAM;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD *value)
{
  // Type values 0 through 32 are accepted.
  if (stage >= MAX_STAGES || (DWORD)type > 32 || !value)
    return D3DERR_INVALIDCALL;
  *value = st.tss[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
  if (stage >= MAX_STAGES || (DWORD)type > 32)
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    // The record key packs the stage above the type, so stage 2 with type 4 becomes 0x204.
    recording->state.stageStates.push_back({stage << 8 | type, value});
    return D3D_OK;
  }
  if (st.tss[stage][type] == value)
    return D3D_OK;
  st.tss[stage][type] = value;
  // Any change to a stage state marks both the program and the fixed-function uniforms dirty.
  dirty |= DIRTY_PROGRAM | DIRTY_FF_UNIFORMS;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD *value)
{
  int slot = sampler_slot(sampler);
  // Sampler state types 0 through 13 are accepted.
  if (slot < 0 || (DWORD)type > 13 || !value)
    return D3DERR_INVALIDCALL;
  *value = st.samp[slot][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
  int slot = sampler_slot(sampler);
  if (slot < 0 || (DWORD)type > 13)
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    // The key packs the slot above the type, the same way stage states are packed.
    recording->state.samplerStates.push_back({(DWORD)slot << 8 | type, value});
    return D3D_OK;
  }
  if (st.samp[slot][type] == value)
    return D3D_OK;
  st.samp[slot][type] = value;
  // Sampler changes mark only the slot's bit in samplerDirty, never dirty.
  samplerDirty |= 1u << slot;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT *rect)
{
  if (!rect)
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    recording->state.scissorSet = true;
    recording->state.scissor = *rect;
    return D3D_OK;
  }
  // The rect is stored as given. Clear intersects it with the viewport.
  st.scissor = *rect;
  dirty |= DIRTY_SCISSOR;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT *rect)
{
  if (!rect)
    return D3DERR_INVALIDCALL;
  *rect = st.scissor;
  return D3D_OK;
}

// Streams, declarations, shaders and constants

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride)
{
  if (stream >= MAX_STREAMS)
    return D3DERR_INVALIDCALL;
  VertexBuffer *vb = static_cast<VertexBuffer *>(buffer);
  if (recording)
  {
    // While recording, the block takes an internal reference on the buffer.
    if (vb)
      vb->addRefInternal();
    recording->state.streams.push_back({stream, vb, offset, stride});
    return D3D_OK;
  }
  // There is no early-out on an unchanged value, so every call marks the input dirty. Offset and
  // stride are stored even when the buffer is null.
  bind_internal(st.streams[stream], vb);
  if (vb)
    streamMask |= 1u << stream;
  else
    streamMask &= ~(1u << stream);
  st.streamOffset[stream] = offset;
  st.streamStride[stream] = stride;
  dirty |= DIRTY_INPUT;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9 **out, UINT *offset, UINT *stride)
{
  if (stream >= MAX_STREAMS || !out || !offset || !stride)
    return D3DERR_INVALIDCALL;
  *out = st.streams[stream];
  if (*out)
    (*out)->AddRef();
  *offset = st.streamOffset[stream];
  *stride = st.streamStride[stream];
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting)
{
  if (stream >= MAX_STREAMS)
    return D3DERR_INVALIDCALL;
  // A setting is rejected if it combines the indexed and instance flags, puts instance data on
  // stream 0, or is zero.
  if ((setting & D3DSTREAMSOURCE_INDEXEDDATA) && (setting & D3DSTREAMSOURCE_INSTANCEDATA))
    return D3DERR_INVALIDCALL;
  if ((setting & D3DSTREAMSOURCE_INSTANCEDATA) && stream == 0)
    return D3DERR_INVALIDCALL;
  if (setting == 0)
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    recording->state.frequencies.push_back({stream, setting});
    return D3D_OK;
  }
  st.streamFreq[stream] = setting;
  dirty |= DIRTY_INPUT;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT *setting)
{
  if (stream >= MAX_STREAMS || !setting)
    return D3DERR_INVALIDCALL;
  *setting = st.streamFreq[stream];
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9 *indices)
{
  IndexBuffer *ib = static_cast<IndexBuffer *>(indices);
  if (recording)
  {
    if (ib)
      ib->addRefInternal();
    // The new reference is taken before the old one is released. This keeps a buffer set twice in
    // a row from losing its last reference. Only the last index buffer per block is kept.
    if (recording->state.indicesSet && recording->state.indices)
      recording->state.indices->releaseInternal();
    recording->state.indicesSet = true;
    recording->state.indices = ib;
    return D3D_OK;
  }
  // Index binding has no early-out, so it always marks DIRTY_INDICES.
  bind_internal(st.indices, ib);
  dirty |= DIRTY_INDICES;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = st.indices;
  if (*out)
    (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration)
{
  VertexDeclaration *decl = static_cast<VertexDeclaration *>(declaration);
  if (recording)
  {
    if (decl)
      decl->addRefInternal();
    // The block holds a single declaration, and the reference handling matches SetIndices.
    if (recording->state.declSet && recording->state.decl)
      recording->state.decl->releaseInternal();
    recording->state.declSet = true;
    // A declaration and an FVF exclude each other inside a block. Whichever is set last wins.
    recording->state.fvfSet = false;
    recording->state.decl = decl;
    return D3D_OK;
  }
  if (st.decl == decl)
    return D3D_OK;
  bind_internal(st.decl, decl);
  // st.fvf follows the declaration's own fvf field, and is 0 when no declaration is bound.
  st.fvf = decl ? decl->fvf : 0;
  dirty |= DIRTY_INPUT | DIRTY_PROGRAM;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = st.decl;
  if (*out)
    (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf)
{
  if (recording)
  {
    // Any recorded declaration is released and the FVF is recorded in its place.
    if (recording->state.declSet && recording->state.decl)
      recording->state.decl->releaseInternal();
    recording->state.declSet = false;
    recording->state.decl = nullptr;
    recording->state.fvfSet = true;
    recording->state.fvf = fvf;
    return D3D_OK;
  }
  // An FVF of 0 only clears st.fvf. The current declaration stays bound and nothing is marked
  // dirty.
  if (fvf == 0)
  {
    st.fvf = 0;
    return D3D_OK;
  }
  // fvfDeclaration supplies the declaration for this FVF. A null result rejects the FVF.
  VertexDeclaration *decl = fvfDeclaration(fvf);
  if (!decl)
    return D3DERR_INVALIDCALL;
  if (st.decl != decl)
  {
    bind_internal(st.decl, decl);
    dirty |= DIRTY_INPUT | DIRTY_PROGRAM;
  }
  // st.fvf is stored even when the declaration did not change.
  st.fvf = fvf;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD *fvf)
{
  if (!fvf)
    return D3DERR_INVALIDCALL;
  *fvf = st.fvf;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9 *shader)
{
  VertexShader *vs = static_cast<VertexShader *>(shader);
  if (recording)
  {
    if (vs)
      vs->addRefInternal();
    // The recorded shader uses the same reference handling as declarations and index buffers.
    if (recording->state.vsSet && recording->state.vs)
      recording->state.vs->releaseInternal();
    recording->state.vsSet = true;
    recording->state.vs = vs;
    return D3D_OK;
  }
  if (st.vs == vs)
    return D3D_OK;
  bind_internal(st.vs, vs);
  // A change of vertex shader marks both the program and the input layout dirty.
  dirty |= DIRTY_PROGRAM | DIRTY_INPUT;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = st.vs;
  if (*out)
    (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9 *shader)
{
  PixelShader *ps = static_cast<PixelShader *>(shader);
  if (recording)
  {
    if (ps)
      ps->addRefInternal();
    if (recording->state.psSet && recording->state.ps)
      recording->state.ps->releaseInternal();
    recording->state.psSet = true;
    recording->state.ps = ps;
    return D3D_OK;
  }
  if (st.ps == ps)
    return D3D_OK;
  bind_internal(st.ps, ps);
  // Without a vertex shader, a ps_3_0 shader's inputs decide which elements are read.
  dirty |= DIRTY_PROGRAM | (st.vs ? 0u : (uint32_t)DIRTY_INPUT);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = st.ps;
  if (*out)
    (*out)->AddRef();
  return D3D_OK;
}

template <typename T, size_t N>
static bool const_range(UINT start, UINT count, T (&)[N])
{
  // The sum is taken in 64 bits so it cannot wrap. With start 0xFFFFFFFF and count 2, a 32-bit sum
  // would be 1, but here it is 4294967297 and is rejected. N is the register count of the array.
  return (uint64_t)start + count <= N;
}

HRESULT Device::SetVertexShaderConstantF(UINT start, const float *data, UINT count)
{
  if (!data || !const_range(start, count, st.vsConstF))
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    // While recording, each register becomes its own entry of four floats.
    for (UINT i = 0; i < count; i++)
      recording->state.vsConstF.push_back({start + i, {data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]}});
    return D3D_OK;
  }
  // Each float register is 16 bytes, four floats. Start 4 with count 2 writes registers 4 and 5,
  // which is 32 bytes.
  memcpy(st.vsConstF[start], data, count * 16);
  // Constants use a serial in place of a dirty bit. Every accepted call bumps it, including calls
  // with unchanged data or a count of 0.
  vsConstSerial++;
  return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantF(UINT start, float *data, UINT count)
{
  if (!data || !const_range(start, count, st.vsConstF))
    return D3DERR_INVALIDCALL;
  // The getter reads live state, even while a block records.
  memcpy(data, st.vsConstF[start], count * 16);
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantI(UINT start, const int *data, UINT count)
{
  if (!data || !const_range(start, count, st.vsConstI))
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    for (UINT i = 0; i < count; i++)
      recording->state.vsConstI.push_back({start + i, {data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]}});
    return D3D_OK;
  }
  // Integer registers also hold four 4-byte values, so they take 16 bytes each.
  memcpy(st.vsConstI[start], data, count * 16);
  vsConstSerial++;
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL *data, UINT count)
{
  if (!data || !const_range(start, count, st.vsConstB))
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    for (UINT i = 0; i < count; i++)
      recording->state.vsConstB.push_back({start + i, data[i]});
    return D3D_OK;
  }
  // Boolean constants take one BOOL per register.
  memcpy(&st.vsConstB[start], data, count * sizeof(BOOL));
  vsConstSerial++;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(UINT start, const float *data, UINT count)
{
  if (!data || !const_range(start, count, st.psConstF))
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    for (UINT i = 0; i < count; i++)
      recording->state.psConstF.push_back({start + i, {data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]}});
    return D3D_OK;
  }
  // Pixel constants bump psConstSerial, which is kept separate from the vertex serial.
  memcpy(st.psConstF[start], data, count * 16);
  psConstSerial++;
  return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantF(UINT start, float *data, UINT count)
{
  if (!data || !const_range(start, count, st.psConstF))
    return D3DERR_INVALIDCALL;
  memcpy(data, st.psConstF[start], count * 16);
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantI(UINT start, const int *data, UINT count)
{
  if (!data || !const_range(start, count, st.psConstI))
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    for (UINT i = 0; i < count; i++)
      recording->state.psConstI.push_back({start + i, {data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]}});
    return D3D_OK;
  }
  memcpy(st.psConstI[start], data, count * 16);
  psConstSerial++;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL *data, UINT count)
{
  if (!data || !const_range(start, count, st.psConstB))
    return D3DERR_INVALIDCALL;
  if (recording)
  {
    for (UINT i = 0; i < count; i++)
      recording->state.psConstB.push_back({start + i, data[i]});
    return D3D_OK;
  }
  // Like the vertex boolean constants, one BOOL is copied per register.
  memcpy(&st.psConstB[start], data, count * sizeof(BOOL));
  psConstSerial++;
  return D3D_OK;
}
