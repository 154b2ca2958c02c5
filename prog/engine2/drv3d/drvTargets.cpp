/*
 * Tracks the current render target in drv.target and switches the device between the back buffer
 * and texture surfaces. A multisampled texture is not bound itself. Drawing goes to the
 * multisampled back buffer while drv.target names the texture with throughBackBuf set, and
 * drv_resolve_ms_target later copies the drawn rectangle into the texture's surface. Each setter
 * therefore resolves the previous target before make_current overwrites drv.target.
 * D3DERR_DEVICELOST counts as success, and the texture seam functions supply the Direct3D texture,
 * flags and kind of a BaseTexture.
 */
#include "drv3dInternal.h"

namespace
{
// True only for the plain back buffer; a multisampled texture drawn through the back buffer also
// has throughBackBuf but a non-null tex.
bool back_buffer_current() { return drv.target.throughBackBuf && !drv.target.tex; }

bool is_lost(HRESULT hr) { return hr == D3DERR_DEVICELOST; }

IDirect3DSurface9 *target_surface(BaseTexture *tex, int face, int level)
{
  // The returned surface holds a reference the caller releases; face matters only for cube
  // textures, and other texture types give null.
  IDirect3DBaseTexture9 *bt = drv_texture_seam.d3dTexture ? drv_texture_seam.d3dTexture(tex) : nullptr;
  if (!bt)
    return nullptr;
  IDirect3DSurface9 *s = nullptr;
  if (bt->GetType() == D3DRTYPE_CUBETEXTURE)
    static_cast<IDirect3DCubeTexture9 *>(bt)->GetCubeMapSurface((D3DCUBEMAP_FACES)face, level, &s);
  else if (bt->GetType() == D3DRTYPE_TEXTURE)
    static_cast<IDirect3DTexture9 *>(bt)->GetSurfaceLevel(level, &s);
  return s;
}

bool level_desc(BaseTexture *tex, int level, D3DSURFACE_DESC &desc)
{
  IDirect3DBaseTexture9 *bt = drv_texture_seam.d3dTexture ? drv_texture_seam.d3dTexture(tex) : nullptr;
  if (!bt)
    return false;
  if (bt->GetType() == D3DRTYPE_CUBETEXTURE)
    return SUCCEEDED(static_cast<IDirect3DCubeTexture9 *>(bt)->GetLevelDesc(level, &desc));
  if (bt->GetType() == D3DRTYPE_TEXTURE)
    return SUCCEEDED(static_cast<IDirect3DTexture9 *>(bt)->GetLevelDesc(level, &desc));
  return false;
}

uint32_t tex_flags(BaseTexture *tex) { return drv_texture_seam.flags ? drv_texture_seam.flags(tex) : 0; }

void make_current(int w, int h, D3DFORMAT fmt, bool through_bb, BaseTexture *tex, int level, int face, bool depth)
{
  // Every field of the target is replaced at once.
  drv.target = CurrentTarget{w, h, fmt, through_bb, tex, level, face, depth};
}

// A multisampled texture is drawn through the multisampled back buffer.
bool set_ms_target(BaseTexture *tex, int level, int face, bool use_depth, const D3DSURFACE_DESC &desc, bool cube)
{
  // Resolving must come first: it reads drv.target, which make_current replaces on the next line.
  drv_resolve_ms_target();
  make_current((int)desc.Width, (int)desc.Height, desc.Format, true, tex, level, face, use_depth);
  HRESULT hr = drv.device->SetRenderTarget(0, drv.bb.color);
  // On a lost device the new target is already recorded and success is returned.
  if (is_lost(hr))
    return true;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "setMSRt");
    return false;
  }
  hr = drv.device->SetDepthStencilSurface(use_depth ? drv.bb.msDepth : nullptr);
  if (is_lost(hr))
    return true;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "setMSRt depth");
    return false;
  }
  set_msaa_enable(true);
  // The viewport is reset to the target size only for 2D textures.
  if (!cube)
    setview(0, 0, drv.target.w, drv.target.h, 0.0f, 1.0f);
  return true;
}
} // namespace

void drv_reset_target_state()
{
  drv.backBufDrawn = false;
  make_current(drv.bb.w, drv.bb.h, drv.bb.fmt, true, nullptr, 0, 0, true);
}

void drv_resolve_ms_target()
{
  CurrentTarget &t = drv.target;
  // Nothing to copy unless the current target is a texture drawn through the back buffer.
  if (!t.throughBackBuf || !t.tex || !drv.device)
    return;
  IDirect3DSurface9 *dst = target_surface(t.tex, t.face, t.level);
  if (dst)
  {
    // The copied rectangle is the target size, from the back buffer's top-left corner to the same
    // place in the texture's face and level.
    RECT r = {0, 0, t.w, t.h};
    driver_lock();
    drv.device->StretchRect(drv.bb.color, &r, dst, &r, D3DTEXF_LINEAR);
    driver_unlock();
    dst->Release();
  }
  // Multisampling goes off again and the back buffer no longer counts as drawn, since its content
  // was the texture's.
  set_msaa_enable(false);
  drv.backBufDrawn = false;
}

bool set_backbuffer_target()
{
  if (back_buffer_current())
    return true;
  drv_resolve_ms_target();
  // The target is recorded before the device check, so drv.target names the back buffer even when
  // false is returned.
  make_current(drv.bb.w, drv.bb.h, drv.bb.fmt, true, nullptr, 0, 0, true);
  if (!drv.device)
    return false;
  HRESULT hr = drv.device->SetRenderTarget(0, drv.bb.color);
  drv.device->SetDepthStencilSurface(drv.bb.msDepth);
  if (FAILED(hr) && !is_lost(hr))
  {
    DRV_ERROR_CODE(hr, "setrt");
    return false;
  }
  return true;
}

// The checks both target setters start with; fills the level's description.
static bool check_target_level(BaseTexture *tex, int level, D3DSURFACE_DESC &desc)
{
  if (!tex)
  {
    DRV_ERROR("NULL in set_render_target");
    return false;
  }
  if (!drv.device)
  {
    DRV_ERROR("setrt");
    return false;
  }
  if (!level_desc(tex, level, desc))
  {
    DRV_ERROR("getleveldesc");
    return false;
  }
  return true;
}

bool set_render_target(BaseTexture *tex, int level, bool use_depth)
{
  // Binding the current texture again returns at once, even with a different level or use_depth.
  if (tex && tex == drv.target.tex)
    return true;
  D3DSURFACE_DESC desc;
  if (!check_target_level(tex, level, desc))
    return false;
  uint32_t flags = tex_flags(tex);
  if (flags & TEXCF_MULTISAMPLED)
    return set_ms_target(tex, level, 0, use_depth, desc, false);

  IDirect3DSurface9 *surf = target_surface(tex, 0, level);
  if (!surf)
  {
    DRV_ERROR("getsurflevel");
    return false;
  }
  drv_resolve_ms_target();
  bool depthTex = is_depth_format(flags);
  HRESULT hr;
  // A depth-format texture becomes the depth-stencil surface while the colour target stays as it
  // was; the target records it with depth on.
  if (depthTex)
  {
    hr = drv.device->SetDepthStencilSurface(surf);
    make_current((int)desc.Width, (int)desc.Height, desc.Format, false, tex, level, 0, true);
  }
  else
    hr = drv.device->SetRenderTarget(0, surf);
  surf->Release();
  if (is_lost(hr))
    return true;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "setrt");
    return false;
  }
  if (depthTex)
    return true;

  // The back-buffer depth surface serves a colour target only when it is at least as large: a
  // 1024x1024 texture against a 1280x720 depth surface fails unless depth is off or the texture
  // has TEXCF_SCREENDEPTH.
  bool depthFits = drv.bb.depthW >= (int)desc.Width && drv.bb.depthH >= (int)desc.Height;
  if (!use_depth || (flags & TEXCF_SCREENDEPTH) || depthFits)
  {
    make_current((int)desc.Width, (int)desc.Height, desc.Format, false, tex, level, 0, use_depth);
    drv.device->SetDepthStencilSurface(use_depth ? drv.bb.depth : nullptr);
    return true;
  }
  DRV_ERROR_CODE(0, "texture cannot use zbuffer, size exceeds screen size");
  return false;
}

bool set_render_target(BaseTexture *tex, int face, int level, bool use_depth)
{
  // For cube textures a new face counts as a new target, even for the same texture.
  if (tex && tex == drv.target.tex && face == drv.target.face)
    return true;
  D3DSURFACE_DESC desc;
  if (!check_target_level(tex, level, desc))
    return false;
  if (tex_flags(tex) & TEXCF_MULTISAMPLED)
    return set_ms_target(tex, level, face, use_depth, desc, true);

  IDirect3DSurface9 *surf = target_surface(tex, face, level);
  if (!surf)
  {
    DRV_ERROR("GetCubeMapSurface");
    return false;
  }
  drv_resolve_ms_target();
  HRESULT hr = drv.device->SetRenderTarget(0, surf);
  // On a lost device success is returned without recording the new target.
  if (is_lost(hr))
  {
    surf->Release();
    return true;
  }
  drv.device->SetDepthStencilSurface(use_depth ? drv.bb.depth : nullptr);
  surf->Release();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "setrt");
    return false;
  }
  make_current((int)desc.Width, (int)desc.Height, desc.Format, false, tex, level, face, use_depth);
  return true;
}

void get_render_target_desc(RenderTargetDesc &desc)
{
  desc = RenderTargetDesc{drv.target.tex, drv.target.level, drv.target.face, drv.target.useDepth};
}

bool set_render_target_desc(const RenderTargetDesc &desc)
{
  // A null texture in the description means the back buffer.
  if (!desc.tex)
    return set_backbuffer_target();
  int kind = drv_texture_seam.kind ? drv_texture_seam.kind(desc.tex) : DRV_TEX_UNKNOWN;
  if (kind == DRV_TEX_2D)
    return set_render_target(desc.tex, desc.level, desc.useDepth);
  if (kind == DRV_TEX_CUBE)
    return set_render_target(desc.tex, desc.face, desc.level, desc.useDepth);
  // Textures of any other kind can't be restored as targets.
  return false;
}

// Size of the current target, the texture level's size when a texture is bound, not the screen's.
void get_target_size(int &w, int &h)
{
  w = drv.target.w;
  h = drv.target.h;
}

void get_screen_size(int &w, int &h)
{
  w = drv.screenW;
  h = drv.screenH;
}
