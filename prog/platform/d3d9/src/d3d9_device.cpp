/*
 * Implements the Direct3D 9 device and its single swap chain on an OpenGL 3.3 core context made
 * through SDL. Device::init validates the present parameters, finds or makes the window, creates
 * the context, detects GL features, then builds the back buffer and the default state, which needs
 * that back buffer. GL objects released on any thread are queued under a mutex and deleted by
 * flushDeferred on the owner thread, which runs at Reset, Present and destruction. Present blits
 * the back buffer into a kept front texture, copies that to the window (through the gamma ramp
 * when full-screen), and fences the frame so the next Present can wait for it. Device loss is a
 * state machine that TestCooperativeLevel steps through and only a successful Reset clears.
 */
#include "d3d9_internal.h"
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Render states keep floats in DWORD slots as their bit patterns: 1.0f becomes 0x3F800000. memcpy
// copies the bits without breaking aliasing rules.
static DWORD float_bits(float f)
{
  DWORD d;
  memcpy(&d, &f, 4);
  return d;
}

// llvmpipe copies each draw's constants and binned triangles into blocks it frees at the end of
// every frame; the C library's heap gave the freed top back to the system and the next frame
// faulted it in again, page by page (a thousand faults a frame in the demo). The engine's own
// blocks come from its heap: this keeps the driver's (and the other libraries') freed memory
// mapped for reuse, up to 64 MB. Setting the trim threshold also fixes the C library's mmap
// threshold, at 128 KB unless set: every larger block (a texture's storage in llvmpipe, a movie
// decoder's frames) would be a mapping of its own, unmapped when freed and faulted in afresh by
// the next one. Blocks up to 32 MB (the largest threshold it takes) come from the heap instead.
static void keep_freed_driver_memory()
{
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// The counter is atomic, so objects created on different threads get distinct serials. Because it
// pre-increments, the first serial handed out is 1 and 0 never is.
static std::atomic<uint64_t> object_serial{0};
uint64_t next_object_serial() { return ++object_serial; }

// Pixel samplers 0..15 keep their index and the four vertex texture samplers take slots 16..19, so
// D3DVERTEXTEXTURESAMPLER2 maps to 18. Any other value gives -1.
int sampler_slot(DWORD sampler)
{
  if (sampler < 16)
    return (int)sampler;
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return 16 + (int)(sampler - D3DVERTEXTEXTURESAMPLER0);
  return -1;
}

// A null out pointer fails before the reference count changes, so a failed call leaves the count
// untouched.
HRESULT device_out(Device *device, IDirect3DDevice9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

// Only the first public reference takes a reference on the device. The device therefore outlives
// every child the application holds, however many references the child has.
ULONG DeviceChild::addRefPublic()
{
  if (publicRefs++ == 0)
    device->AddRef();
  return publicRefs;
}

// Releasing a child with no public references left returns 0 and does nothing. The device pointer
// is copied first because this may be deleted below. The device reference is dropped only after
// the delete, so the device and its context are still there while the child's destructor runs. A
// child still held by bindings (internalRefs) survives, and releaseInternal deletes it later.
ULONG DeviceChild::releasePublic()
{
  if (publicRefs == 0)
    return 0;
  ULONG r = --publicRefs;
  if (r == 0)
  {
    Device *d = device;
    if (internalRefs == 0)
    {
      d->makeCurrent();
      delete this;
    }
    d->Release();
  }
  return r;
}

// Internal references come from bindings and never touch the device's count. The child is deleted
// only when the last internal reference goes and no public one remains. With internalRefs already
// 0 the call does nothing.
void DeviceChild::releaseInternal()
{
  if (internalRefs && --internalRefs == 0 && publicRefs == 0)
  {
    device->makeCurrent();
    delete this;
  }
}

static void identity(D3DMATRIX &m)
{
  memset(&m, 0, sizeof(m));
  m._11 = m._22 = m._33 = m._44 = 1.0f;
}

// The constructor only records the creation arguments and takes a reference on the Direct3D
// object, which the destructor releases; all GL work waits for init. The gamma ramp starts as the
// identity, with i * 257 widening 8 bits to 16: 255 becomes 65535 and 128 becomes 32896.
Device::Device(Direct3D9 *d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags)
  : d3d(d3d), ownerThread(SDL_ThreadID()), adapter(adapter), deviceType(type), focusWindow(focus), behaviorFlags(flags)
{
  d3d->AddRef();
  memset(&params, 0, sizeof(params));
  memset(&st, 0, sizeof(st));
  for (int i = 0; i < 256; i++)
    gamma.red[i] = gamma.green[i] = gamma.blue[i] = (WORD)(i * 257);
}

// The flag is set only after both steps succeed, so a failed attempt is retried on the next device
// creation.
static bool sdl_video_ready()
{
  static bool ready = false;
  if (ready)
    return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return false;
  // The GL library stays loaded for the life of the process: unloading Mesa's drivers loses
  // track of their allocations.
  if (SDL_GL_LoadLibrary(nullptr) != 0)
    return false;
  ready = true;
  return true;
}

// profile_adapter is asked at every call, so a profile swapped in later changes the answers of an
// existing device.
const OstD3D9Adapter *Device::adapterInfo() const { return profile_adapter(adapter); }

// The profile check sees the usage without D3DUSAGE_AUTOGENMIPMAP. Whatever check_format_support
// answers, any refusal becomes D3DERR_INVALIDCALL. A format must also be in the format table, and
// compressed formats need GL's S3TC extension (hasS3tc, set in init).
HRESULT Device::checkResourceFormat(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) const
{
  const OstD3D9Adapter *a = adapterInfo();
  if (!a)
    return D3DERR_INVALIDCALL;
  HRESULT hr = check_format_support(*a, usage & ~D3DUSAGE_AUTOGENMIPMAP, type, format);
  if (hr != D3D_OK || !find_format(format))
    return D3DERR_INVALIDCALL;
  if ((find_format(format)->flags & FMT_COMPRESSED) && !hasS3tc)
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// MultiSampleType is bounded to 16 before it indexes the 17-entry quality table. A quality must be
// below the profile's level count: a type with 2 levels accepts quality 0 and 1, and a type with 0
// levels accepts none. Multisampling also needs the discard swap effect and a back buffer that is
// not lockable. Windowed chains must leave the refresh rate at 0, and full-screen chains must give
// both sizes.
static bool valid_present_parameters(const D3DPRESENT_PARAMETERS &p, const OstD3D9Adapter &a)
{
  if (p.BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX)
    return false;
  if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY)
    return false;
  if ((DWORD)p.MultiSampleType > 16)
    return false;
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE)
  {
    if (p.SwapEffect != D3DSWAPEFFECT_DISCARD || (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
      return false;
    if (p.MultiSampleQuality >= a.multiSampleQualityLevels[p.MultiSampleType])
      return false;
  }
  if (p.Windowed && p.FullScreen_RefreshRateInHz != 0)
    return false;
  if (!p.Windowed && (p.BackBufferWidth == 0 || p.BackBufferHeight == 0))
    return false;
  return true;
}

// The window must exist before this is called. Zero windowed sizes take the drawable's size, and
// at least 1 when SDL reports 0. An unknown format becomes the desktop format, and a count of 0
// becomes 1. The caller's structure is written in place.
void Device::fillPresentParameters(D3DPRESENT_PARAMETERS *p)
{
  if (p->Windowed && (p->BackBufferWidth == 0 || p->BackBufferHeight == 0))
  {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (p->BackBufferWidth == 0)
      p->BackBufferWidth = w > 0 ? (UINT)w : 1;
    if (p->BackBufferHeight == 0)
      p->BackBufferHeight = h > 0 ? (UINT)h : 1;
  }
  if (p->BackBufferFormat == D3DFMT_UNKNOWN)
    p->BackBufferFormat = adapterInfo()->desktopMode.Format;
  if (p->BackBufferCount == 0)
    p->BackBufferCount = 1;
}

HRESULT Device::init(D3DPRESENT_PARAMETERS *pp)
{
  const OstD3D9Adapter *a = adapterInfo();
  if (!valid_present_parameters(*pp, *a))
    return D3DERR_INVALIDCALL;
  // Windowed chains may leave the format unknown because fillPresentParameters takes the desktop
  // format; a full-screen chain has no such fallback.
  if (!pp->Windowed && pp->BackBufferFormat == D3DFMT_UNKNOWN)
    return D3DERR_INVALIDCALL;
  if (!sdl_video_ready())
    return D3DERR_NOTAVAILABLE;

  // The device window given in the parameters wins over the focus window. A null handle or no
  // resolver leaves window null, and the device makes its own window below.
  HWND hwnd = pp->hDeviceWindow ? pp->hDeviceWindow : focusWindow;
  if (hwnd && window_resolver)
    window = window_resolver(hwnd);
  // A resolved window must carry SDL_WINDOW_OPENGL, otherwise no GL context can be created on it.
  if (window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL))
    return D3DERR_INVALIDCALL;
  if (!window)
  {
    // Zero sizes fall back to 640x480 for the device's own window. fillPresentParameters later
    // reads the drawable's size back into the parameters.
    int w = pp->BackBufferWidth ? (int)pp->BackBufferWidth : 640;
    int h = pp->BackBufferHeight ? (int)pp->BackBufferHeight : 480;
    window = SDL_CreateWindow("Ostrel", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_OPENGL);
    if (!window)
      return D3DERR_NOTAVAILABLE;
    // Only a window the device made is resized by Reset and destroyed with the device.
    ownsWindow = true;
  }
  // Headless (SDL_VIDEODRIVER=offscreen) SDL makes the context through EGL on Mesa's llvmpipe.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  // These attributes apply to the next context SDL creates, so they must be set before
  // SDL_GL_CreateContext.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // Depth, stencil and buffering stay as the window was made with: the device draws into its own
  // framebuffer objects and only copies to the window.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  // The allocator thresholds are set before the context exists, so the driver's allocations follow
  // them from its first one.
  keep_freed_driver_memory();
  context = SDL_GL_CreateContext(window);
  if (!context)
    return D3DERR_NOTAVAILABLE;
  makeCurrent();
  if (!gl_load_api())
    return D3DERR_NOTAVAILABLE;
  GLint major = 0, minor = 0;
  gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  // The version is compared as major * 10 + minor: 3.3 gives 33 and 4.5 gives 45, so anything
  // below 3.3 is refused.
  if (major * 10 + minor < 33)
    return D3DERR_NOTAVAILABLE;
  // Every Direct3D target is a framebuffer object drawn with y running downwards: with clip control
  // GL does the flip and the 0..1 depth range, otherwise the generated vertex shaders do.
  // OST_D3D9_NO_CLIP_CONTROL=1 takes the second way on any GL.
  const char *noClip = getenv("OST_D3D9_NO_CLIP_CONTROL");
  // Clip control also needs the loaded entry point. Without it, gl.ClipControl would be null even
  // when the version or extension says it is there.
  clipControl = (major * 10 + minor >= 45 || gl_has_extension("GL_ARB_clip_control")) && gl.ClipControl &&
                !(noClip && *noClip == '1');
  hasS3tc = gl_has_extension("GL_EXT_texture_compression_s3tc");
  hasAniso = gl_has_extension("GL_EXT_texture_filter_anisotropic") || gl_has_extension("GL_ARB_texture_filter_anisotropic");
  hasMirrorClamp = major * 10 + minor >= 44 || gl_has_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                   gl_has_extension("GL_EXT_texture_mirror_clamp");

  // GL_UPPER_LEFT makes y run downwards in every framebuffer object, and GL_ZERO_TO_ONE gives
  // Direct3D's 0..1 depth range.
  if (clipControl)
    gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // Direct3D's clockwise triangles are GL's front faces once y runs downwards.
  gl.FrontFace(clipControl ? GL_CW : GL_CCW);
  gl.Disable(GL_DITHER);
  gl.Enable(GL_PROGRAM_POINT_SIZE);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  // This one vertex array stays bound for the device's draws. presentThroughGamma binds its own
  // and rebinds this one afterwards.
  gl.GenVertexArrays(1, &vao);
  gl.BindVertexArray(vao);
  gl.GenFramebuffers(1, &drawFbo);
  gl.GenFramebuffers(1, &readFbo);
  gl.GenFramebuffers(1, &blitFbo);
  gl.GenFramebuffers(1, &frontFbo);
  gl.GenBuffers(1, &upVertexBuffer);
  gl.GenBuffers(1, &upIndexBuffer);
  probeFillRule();

  maxPrimitiveCount = a->caps.MaxPrimitiveCount;
  // The parameters are filled before being stored, so GetPresentParameters and the caller's
  // structure both see the sizes, format and count actually used.
  fillPresentParameters(pp);
  params = *pp;
  // createBackBuffer reads params, and setDefaultState binds the back buffer as render target 0,
  // so this order is required.
  if (!createBackBuffer())
    return D3DERR_INVALIDCALL;
  // D3DPRESENT_INTERVAL_IMMEDIATE turns vertical sync off; every other interval presents with a
  // swap interval of 1.
  SDL_GL_SetSwapInterval(params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  setDefaultState();
  return D3D_OK;
}

// This can be called from any thread: it only records the name under the mutex. anyDead lets
// flushDeferred skip the lock when nothing is queued.
void Device::deferDelete(DeadKind kind, uint64_t name)
{
  std::lock_guard<std::mutex> guard(deferredMutex);
  deadObjects.push_back({kind, name});
  anyDead = true;
}

void Device::deferDeleteSync(GLsync sync)
{
  std::lock_guard<std::mutex> guard(deferredMutex);
  deadSyncs.push_back(sync);
  anyDead = true;
}

void Device::flushDeferred()
{
  // GL objects can only be deleted where the context is current, so other threads leave the queue
  // for the owner.
  if (!anyDead.load() || !onOwnerThread())
    return;
  std::vector<std::pair<DeadKind, uint64_t>> objects;
  std::vector<GLsync> syncs;
  {
    // The lists are swapped out under the lock, so deletion runs without holding it, and names
    // queued meanwhile go into the fresh lists for the next flush.
    std::lock_guard<std::mutex> guard(deferredMutex);
    objects.swap(deadObjects);
    syncs.swap(deadSyncs);
    anyDead = false;
  }
  makeCurrent();
  for (auto &o : objects)
  {
    GLuint name = (GLuint)o.second;
    switch (o.first)
    {
    case DEAD_TEXTURE:
      deleteGlTexture(name);
      break;
    case DEAD_BUFFER:
      gl.DeleteBuffers(1, &name);
      break;
    case DEAD_RENDERBUFFER:
      gl.DeleteRenderbuffers(1, &name);
      break;
    case DEAD_QUERY:
      gl.DeleteQueries(1, &name);
      break;
    case DEAD_SHADER:
      // Shaders are forgotten by their full 64-bit value. The other kinds are GL names, cut to
      // GLuint above.
      forgetShader(o.second);
      break;
    }
  }
  for (GLsync s : syncs)
    gl.DeleteSync(s);
}

Device::~Device()
{
  if (context)
  {
    makeCurrent();
    // The first flush clears what was queued before. The second one, below, deletes whatever
    // releasing the bindings, back buffer and declarations queued, before the texture pool and the
    // context go.
    flushDeferred();
    releaseBindings();
    destroyBackBuffer();
    for (auto &it : fvfDecls)
      it.second->releaseInternal();
    fvfDecls.clear();
    programs.clear();
    for (auto &it : samplerObjects)
      gl.DeleteSamplers(1, &it.second);
    if (presentFence)
      gl.DeleteSync(presentFence);
    GLuint fbos[] = {drawFbo, readFbo, blitFbo, frontFbo};
    gl.DeleteFramebuffers(4, fbos);
    if (frontTexture)
      gl.DeleteTextures(1, &frontTexture);
    if (gammaTexture)
      gl.DeleteTextures(1, &gammaTexture);
    if (gammaProgram)
      gl.DeleteProgram(gammaProgram);
    if (gammaVao)
      gl.DeleteVertexArrays(1, &gammaVao);
    GLuint buffers[] = {upVertexBuffer, upIndexBuffer};
    gl.DeleteBuffers(2, buffers);
    gl.DeleteVertexArrays(1, &vao);
    flushDeferred();
    glTexturePool.release(); // after the last texture went, while the context is there
    // The context is made non-current before it is deleted.
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
  }
  if (ownsWindow && window)
    SDL_DestroyWindow(window);
  // This balances the reference taken in the constructor and comes last, after the window.
  d3d->Release();
}

ULONG Device::AddRef() { return ++refs; }

// Release at a count of 0 does nothing. Children hold device references only through their public
// counts, so the device is deleted only after every application-held child has been released.
ULONG Device::Release()
{
  if (refs == 0)
    return 0;
  ULONG r = --refs;
  if (r == 0)
    delete this;
  return r;
}

// Binding null releases each bound object's internal reference. The masks and the cached program
// are cleared so the next draw rebuilds them from nothing.
void Device::releaseBindings()
{
  for (int i = 0; i < MAX_SAMPLERS; i++)
    bind_internal(st.textures[i], (GlBaseTexture *)nullptr);
  for (int i = 0; i < MAX_STREAMS; i++)
    bind_internal(st.streams[i], (VertexBuffer *)nullptr);
  bind_internal(st.indices, (IndexBuffer *)nullptr);
  bind_internal(st.decl, (VertexDeclaration *)nullptr);
  bind_internal(st.vs, (VertexShader *)nullptr);
  bind_internal(st.ps, (PixelShader *)nullptr);
  for (int i = 0; i < 4; i++)
    bind_surface(renderTargets[i], nullptr);
  bind_surface(depthStencil, nullptr);
  texturedMask = streamMask = 0;
  program = nullptr;
}

// Every render, sampler and texture stage state is reset to Direct3D's defaults. Float states are
// stored through float_bits. Depth testing starts on only when the chain has an automatic
// depth-stencil buffer. The back buffer must already exist, because the viewport and scissor take
// its size.
void Device::setDefaultState()
{
  DWORD *rs = st.rs;
  memset(rs, 0, sizeof(st.rs));
  rs[D3DRS_ZENABLE] = params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGEND] = float_bits(1.0f);
  rs[D3DRS_FOGDENSITY] = float_bits(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_POINTSIZE] = float_bits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = float_bits(1.0f);
  rs[D3DRS_POINTSCALE_A] = float_bits(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_POINTSIZE_MAX] = float_bits(64.0f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
    rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = 3;
  rs[D3DRS_NORMALDEGREE] = 1;
  rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = float_bits(1.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = float_bits(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_DEBUGMONITORTOKEN] = 0xBAADCAFE;

  for (int s = 0; s < MAX_SAMPLERS; s++)
  {
    DWORD *sp = st.samp[s];
    memset(sp, 0, sizeof(st.samp[s]));
    sp[D3DSAMP_ADDRESSU] = sp[D3DSAMP_ADDRESSV] = sp[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sp[D3DSAMP_MAGFILTER] = sp[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sp[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sp[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (int t = 0; t < MAX_STAGES; t++)
  {
    DWORD *ts = st.tss[t];
    memset(ts, 0, sizeof(st.tss[t]));
    ts[D3DTSS_COLOROP] = t == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    ts[D3DTSS_ALPHAOP] = t == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    // Each stage reads the texture coordinate set of its own number: stage 3 reads set 3.
    ts[D3DTSS_TEXCOORDINDEX] = (DWORD)t;
    ts[D3DTSS_CONSTANT] = 0xFFFFFFFF;
  }
  for (int i = 0; i < 256; i++)
    identity(st.world[i]);
  identity(st.view);
  identity(st.projection);
  for (int i = 0; i < 8; i++)
    identity(st.texture[i]);
  memset(&st.material, 0, sizeof(st.material));
  for (int i = 0; i < MAX_STREAMS; i++)
  {
    st.streamOffset[i] = st.streamStride[i] = 0;
    // A stream frequency of 1 is plain, non-instanced drawing.
    st.streamFreq[i] = 1;
  }
  st.fvf = 0;
  memset(st.vsConstF, 0, sizeof(st.vsConstF));
  memset(st.psConstF, 0, sizeof(st.psConstF));
  memset(st.vsConstI, 0, sizeof(st.vsConstI));
  memset(st.psConstI, 0, sizeof(st.psConstI));
  memset(st.vsConstB, 0, sizeof(st.vsConstB));
  memset(st.psConstB, 0, sizeof(st.psConstB));
  bind_surface(renderTargets[0], backBuffer);
  st.viewport = {0, 0, backBuffer->desc.Width, backBuffer->desc.Height, 0.0f, 1.0f};
  st.scissor = {0, 0, (LONG)backBuffer->desc.Width, (LONG)backBuffer->desc.Height};
  // Everything is marked dirty and both constant serials move on, so the next draw sends all state
  // and constants to GL again.
  dirty = DIRTY_ALL;
  samplerDirty = ~0u;
  vsConstSerial++;
  psConstSerial++;
  program = nullptr;
}

// Device status

HRESULT Device::TestCooperativeLevel()
{
  // State 1 counts down the lost answers, and the last one moves to state 2. With lostAnswers 3,
  // three calls answer D3DERR_DEVICELOST and the fourth D3DERR_DEVICENOTRESET. That answer repeats
  // until Reset sets the state back to 0.
  if (lostState == 1)
  {
    if (lostAnswers > 1)
      lostAnswers--;
    else
      lostState = 2;
    return D3DERR_DEVICELOST;
  }
  if (lostState == 2)
    return D3DERR_DEVICENOTRESET;
  return D3D_OK;
}

void ost_d3d9_lose_device(IDirect3DDevice9 *device, UINT lostAnswers)
{
  Device *d = static_cast<Device *>(device);
  // Zero lost answers goes straight to the not-reset state. Any open scene is dropped.
  d->lostState = lostAnswers ? 1 : 2;
  d->lostAnswers = lostAnswers;
  d->inScene = false;
}

SDL_Window *ost_d3d9_device_window(IDirect3DDevice9 *device) { return static_cast<Device *>(device)->window; }

size_t ost_d3d9_kept_level_bytes(IDirect3DDevice9 *device)
{
  return static_cast<Device *>(device)->levelPool.keptBytes();
}

size_t ost_d3d9_kept_gl_texture_bytes(IDirect3DDevice9 *device)
{
  return static_cast<Device *>(device)->glTexturePool.keptBytes();
}

bool ost_d3d9_read_window_pixels(IDirect3DDevice9 *device, int x, int y, int width, int height, DWORD *argb)
{
  Device *d = static_cast<Device *>(device);
  d->makeCurrent();
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(d->window, &w, &h);
  // The rectangle is counted from the top of the drawable and must fit inside it.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > w || y + height > h)
    return false;
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  gl.ReadBuffer(GL_BACK);
  std::vector<DWORD> rows((size_t)width * height);
  // GL counts rows from the bottom, so the read starts at h - y - height and the rows are reversed
  // while copying. With h 480, y 10 and height 20, GL rows 450..469 are read, and GL row 469
  // becomes the first output row. BGRA with 8_8_8_8_REV gives A8R8G8B8 words.
  gl.ReadPixels(x, h - y - height, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
  for (int r = 0; r < height; r++)
    memcpy(argb + (size_t)r * width, rows.data() + (size_t)(height - 1 - r) * width, width * 4);
  // The device's read framebuffer is bound again, as the device's other code expects.
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, d->readFbo);
  return true;
}

// The profile's figure is rounded down to a whole megabyte: 0x10080000 becomes 0x10000000.
UINT Device::GetAvailableTextureMem() { return adapterInfo()->textureMemory & ~0xFFFFFu; }

HRESULT Device::GetDirect3D(IDirect3D9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  d3d->AddRef();
  *out = d3d;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9 *caps) { return d3d->GetDeviceCaps(adapter, deviceType, caps); }

HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE *mode)
{
  if (swapChain != 0 || !mode)
    return D3DERR_INVALIDCALL;
  // A windowed device reports the desktop mode. A full-screen one reports its back buffer, with
  // A8R8G8B8 reported as X8R8G8B8, since a display mode has no alpha.
  if (params.Windowed)
    *mode = adapterInfo()->desktopMode;
  else
    *mode = {params.BackBufferWidth, params.BackBufferHeight, params.FullScreen_RefreshRateInHz,
      params.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : params.BackBufferFormat};
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *p)
{
  if (!p)
    return D3DERR_INVALIDCALL;
  *p = {adapter, deviceType, focusWindow, behaviorFlags};
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9 **out)
{
  // The out pointer is nulled before the index is checked, so a failed call leaves it null. The
  // swap chain's AddRef adds to the device's count.
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (index != 0)
    return D3DERR_INVALIDCALL;
  swapChain.AddRef();
  *out = &swapChain;
  return D3D_OK;
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS *pp)
{
  if (!pp)
    return D3DERR_INVALIDCALL;
  // While lost answers remain, Reset is refused. The application must wait for
  // D3DERR_DEVICENOTRESET.
  if (lostState == 1)
    return D3DERR_DEVICELOST;
  if (!onOwnerThread())
    return D3DERR_INVALIDCALL;
  makeCurrent();
  flushDeferred();
  // A state block being recorded is dropped, and bindings are released before the checks below, so
  // the device's own binding references don't keep resources alive.
  if (recording)
  {
    recording->releasePublic();
    recording = nullptr;
  }
  releaseBindings();
  // The swap chain's surfaces go with the reset: the application must have let go of them too.
  bool swapSurfacesHeld =
    (backBuffer && backBuffer->applicationRefs() > 0) || (autoDepth && autoDepth->applicationRefs() > 0);
  // Live default-pool resources, state blocks or held swap chain surfaces make the reset fail. The
  // device then stays in the not-reset state until a later Reset succeeds.
  if (defaultPoolLive > 0 || stateBlocksLive > 0 || swapSurfacesHeld ||
      !valid_present_parameters(*pp, *adapterInfo()))
  {
    lostState = 2;
    return D3DERR_INVALIDCALL;
  }
  // The kept dynamic texture memory and GL textures are freed, so they don't survive into the new
  // configuration.
  levelPool.release();
  glTexturePool.release();
  D3DPRESENT_PARAMETERS newParams = *pp;
  // A window of the device's own follows the back buffer; display modes are never switched, and a
  // full-screen window is the business of whoever made it.
  if (ownsWindow && newParams.BackBufferWidth && newParams.BackBufferHeight)
    SDL_SetWindowSize(window, (int)newParams.BackBufferWidth, (int)newParams.BackBufferHeight);
  fillPresentParameters(&newParams);
  D3DPRESENT_PARAMETERS old = params;
  params = newParams;
  destroyBackBuffer();
  // When the new back buffer cannot be made, the old parameters are restored but the device stays
  // not-reset, with the old back buffer already destroyed.
  if (!createBackBuffer())
  {
    params = old;
    lostState = 2;
    return D3DERR_INVALIDCALL;
  }
  *pp = newParams;
  SDL_GL_SetSwapInterval(params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  // The previous frame's fence and front picture belong to the old back buffer. With frontValid
  // cleared, GetFrontBufferData returns black until the next Present.
  if (presentFence)
  {
    gl.DeleteSync(presentFence);
    presentFence = nullptr;
  }
  frontValid = false;
  setDefaultState();
  lostState = 0;
  inScene = false;
  return D3D_OK;
}

HRESULT Device::Present(const RECT *src, const RECT *dst, HWND destWindow, const RGNDATA *dirtyRegion)
{
  return swapChain.Present(src, dst, destWindow, dirtyRegion, 0);
}

HRESULT Device::GetBackBuffer(UINT index, UINT bbIndex, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  // There is one back buffer surface. Every index below BackBufferCount returns it: with a count
  // of 2, indices 0 and 1 give the same surface.
  if (index != 0 || bbIndex >= params.BackBufferCount)
    return D3DERR_INVALIDCALL;
  backBuffer->AddRef();
  *out = backBuffer;
  return D3D_OK;
}

void Device::SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP *ramp)
{
  if (swapChain != 0 || !ramp)
    return;
  // The flags are not used. gammaIdentity stays true only when every entry equals i * 257, and
  // presentToWindow then skips the gamma pass. gammaDirty makes the next gamma pass upload the
  // ramp again.
  gamma = *ramp;
  gammaDirty = true;
  gammaIdentity = true;
  for (int i = 0; i < 256; i++)
    if (gamma.red[i] != i * 257 || gamma.green[i] != i * 257 || gamma.blue[i] != i * 257)
      gammaIdentity = false;
}

// Draws the presented picture into the window through the gamma ramp: each channel's 8-bit value
// looks up its 16-bit intensity.
void Device::presentThroughGamma(const RECT &s, const RECT &d, int wh)
{
  // The program, its vertex array and the ramp texture are made on the first gamma pass and kept
  // until the device is destroyed.
  if (!gammaProgram)
  {
    // The quad needs no vertex data: IDs 0..3 give the corners (0,0), (1,0), (0,1) and (1,1) as a
    // triangle strip. The bottom of the quad samples the source's bottom edge, because the front
    // texture keeps the top row first.
    const char *vs = "#version 330 core\n"
                     "uniform vec4 source;\n" // left, top, right, bottom in texture units
                     "out vec2 uv;\n"
                     "void main()\n"
                     "{\n"
                     "  vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
                     "  uv = vec2(mix(source.x, source.z, p.x), mix(source.w, source.y, p.y));\n"
                     "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                     "}\n";
    // The channel value is rounded to an index from 0 to 255, and +0.5 then /256 hits that texel's
    // centre. A value of 1.0 reads (255 + 0.5) / 256.
    const char *fs = "#version 330 core\n"
                     "uniform sampler2D picture;\n"
                     "uniform sampler2D ramp;\n"
                     "in vec2 uv;\n"
                     "out vec4 colour;\n"
                     "float lookup(float v, int channel)\n"
                     "{\n"
                     "  return texture(ramp, vec2((floor(v * 255.0 + 0.5) + 0.5) / 256.0, 0.5))[channel];\n"
                     "}\n"
                     "void main()\n"
                     "{\n"
                     "  vec4 c = texture(picture, uv);\n"
                     "  colour = vec4(lookup(c.r, 0), lookup(c.g, 1), lookup(c.b, 2), 1.0);\n"
                     "}\n";
    gammaProgram = link_program(vs, fs, "gamma program");
    gl.GenVertexArrays(1, &gammaVao);
    gl.GenTextures(1, &gammaTexture);
  }
  gl.ActiveTexture(UPLOAD_UNIT + 1);
  gl.BindTexture(GL_TEXTURE_2D, gammaTexture);
  if (gammaDirty)
  {
    // The ramp is a 256x1 RGBA16 texture with opaque alpha. Nearest filtering keeps neighbouring
    // entries from blending.
    std::vector<WORD> texels(256 * 4);
    for (int i = 0; i < 256; i++)
    {
      texels[i * 4] = gamma.red[i];
      texels[i * 4 + 1] = gamma.green[i];
      texels[i * 4 + 2] = gamma.blue[i];
      texels[i * 4 + 3] = 0xFFFF;
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, 256, 1, 0, GL_RGBA, GL_UNSIGNED_SHORT, texels.data());
    gammaDirty = false;
  }
  gl.ActiveTexture(UPLOAD_UNIT);
  gl.BindTexture(GL_TEXTURE_2D, frontTexture);
  // With no sampler objects bound on these units, the textures' own filter parameters apply.
  gl.BindSampler(MAX_SAMPLERS, 0);
  gl.BindSampler(MAX_SAMPLERS + 1, 0);
  // The device's draw state may leave any of these enabled. dirty = DIRTY_ALL below makes the next
  // draw apply its own state again.
  gl.Disable(GL_BLEND);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_STENCIL_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_SAMPLE_MASK);
  gl.Disable(GL_POLYGON_OFFSET_FILL);
  gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  gl.UseProgram(gammaProgram);
  gl.Uniform1i(gl.GetUniformLocation(gammaProgram, "picture"), MAX_SAMPLERS);
  gl.Uniform1i(gl.GetUniformLocation(gammaProgram, "ramp"), MAX_SAMPLERS + 1);
  gl.Uniform4f(gl.GetUniformLocation(gammaProgram, "source"), (float)s.left / frontWidth, (float)s.top / frontHeight,
    (float)s.right / frontWidth, (float)s.bottom / frontHeight);
  gl.BindVertexArray(gammaVao);
  // The destination rectangle counts from the window's top, and GL viewports count from its
  // bottom. With wh 600 and d = (0, 0, 800, 600), the viewport is (0, 0, 800, 600).
  gl.Viewport(d.left, wh - d.bottom, d.right - d.left, d.bottom - d.top);
  // The window's default framebuffer runs bottom-up, so clip control and the front face switch to
  // GL's usual convention for this draw and are then restored.
  if (clipControl)
    gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  gl.FrontFace(GL_CCW);
  gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (clipControl)
    gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  gl.FrontFace(clipControl ? GL_CW : GL_CCW);
  gl.BindVertexArray(vao);
  program = nullptr;
  dirty = DIRTY_ALL;
}

void Device::GetGammaRamp(UINT swapChain, D3DGAMMARAMP *ramp)
{
  if (swapChain == 0 && ramp)
    *ramp = gamma;
}

// Swap chain

ULONG SwapChain::AddRef() { return device->AddRef(); }
ULONG SwapChain::Release() { return device->Release(); }

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out)
{
  return device->GetBackBuffer(0, index, type, out);
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE *mode) { return device->GetDisplayMode(0, mode); }

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS *p)
{
  if (!p)
    return D3DERR_INVALIDCALL;
  *p = device->params;
  return D3D_OK;
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9 *dest) { return device->GetFrontBufferData(0, dest); }

void Device::presentToWindow(const RECT *src, const RECT *dst)
{
  Surface *bb = backBuffer;
  UINT w = bb->desc.Width, h = bb->desc.Height;
  // Keep the presented picture (resolved, top row first) for GetFrontBufferData.
  if (!frontTexture || frontWidth != w || frontHeight != h)
  {
    if (!frontTexture)
      gl.GenTextures(1, &frontTexture);
    gl.ActiveTexture(UPLOAD_UNIT);
    gl.BindTexture(GL_TEXTURE_2D, frontTexture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)w, (GLsizei)h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.BindFramebuffer(GL_FRAMEBUFFER, frontFbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frontTexture, 0);
    frontWidth = w;
    frontHeight = h;
  }
  // Scissor and colour mask would clip or mask the blits. They are marked dirty at the end so the
  // next draw restores them.
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  bindReadSurface(bb);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, frontFbo);
  gl.BlitFramebuffer(0, 0, (GLint)w, (GLint)h, 0, 0, (GLint)w, (GLint)h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  frontValid = true;

  int ww = 0, wh = 0;
  SDL_GL_GetDrawableSize(window, &ww, &wh);
  // Without rectangles, the whole back buffer goes to the whole drawable, stretched when the sizes
  // differ.
  RECT s = src ? *src : RECT{0, 0, (LONG)w, (LONG)h};
  RECT d = dst ? *dst : RECT{0, 0, ww, wh};
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The window is cleared to black first, so any part outside the destination rectangle shows
  // black.
  gl.ClearColor(0, 0, 0, 1);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  // The gamma ramp applies to full-screen swap chains, as the profile's caps say.
  if (!params.Windowed && !gammaIdentity)
    presentThroughGamma(s, d, wh);
  else // the window's rows run bottom-up: flip while copying
    gl.BlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, wh - d.top, d.right, wh - d.bottom,
      GL_COLOR_BUFFER_BIT, GL_LINEAR);
  SDL_GL_SwapWindow(window);
  // The device's draw framebuffer is bound again for the next draw.
  gl.BindFramebuffer(GL_FRAMEBUFFER, drawFbo);
  dirty |= DIRTY_FRAMEBUFFER | DIRTY_SCISSOR | DIRTY_COLORMASK;
}

HRESULT SwapChain::Present(const RECT *src, const RECT *dst, HWND destWindow, const RGNDATA *dirtyRegion, DWORD flags)
{
  Device *d = device;
  // A lost device never presents. Presenting while the back buffer is the target of an open scene,
  // or from another thread, is refused.
  if (d->lostState)
    return D3DERR_DEVICELOST;
  if ((d->inScene && d->renderTargets[0] == d->backBuffer) || !d->onOwnerThread())
    return D3DERR_INVALIDCALL;
  d->makeCurrent();
  d->flushDeferred();
  // The previous Present's fence is waited on, so at most one presented frame is in flight.
  // D3DPRESENT_DONOTWAIT only polls, and returns D3DERR_WASSTILLDRAWING when that frame is still
  // being drawn.
  if (d->presentFence)
  {
    GLenum r = gl.ClientWaitSync(d->presentFence, GL_SYNC_FLUSH_COMMANDS_BIT,
      (flags & D3DPRESENT_DONOTWAIT) ? 0 : GL_TIMEOUT_IGNORED);
    if (r == GL_TIMEOUT_EXPIRED)
      return D3DERR_WASSTILLDRAWING;
    gl.DeleteSync(d->presentFence);
    d->presentFence = nullptr;
  }
  d->presentToWindow(src, dst);
  // This fence is waited on by the next Present, and deleted by Reset or the destructor.
  d->presentFence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT swapChainIndex, IDirect3DSurface9 *destSurface)
{
  Surface *dest = static_cast<Surface *>(destSurface);
  if (swapChainIndex != 0 || !dest)
    return D3DERR_INVALIDCALL;
  if (lostState)
    return D3DERR_DEVICELOST;
  if (!onOwnerThread())
    return D3DERR_INVALIDCALL;
  const D3DDISPLAYMODE &mode = adapterInfo()->desktopMode;
  // The destination must be an unlocked A8R8G8B8 surface with memory of its own, sized like the
  // desktop mode.
  if (dest->desc.Format != D3DFMT_A8R8G8B8 || !dest->memory || dest->desc.Width != mode.Width ||
      dest->desc.Height != mode.Height || dest->locked)
    return D3DERR_INVALIDCALL;
  makeCurrent();
  unsigned char *out = dest->memory;
  unsigned pitch = dest->layout.pitch;
  // The whole surface starts opaque black, which is also the result when nothing has been
  // presented since creation or Reset.
  for (UINT y = 0; y < mode.Height; y++)
    for (UINT x = 0; x < mode.Width; x++)
      ((DWORD *)(out + (size_t)y * pitch))[x] = 0xFF000000;
  dest->memoryWritten();
  if (!frontValid)
    return D3D_OK;
  std::vector<DWORD> image((size_t)frontWidth * frontHeight);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo);
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.ReadPixels(0, 0, (GLsizei)frontWidth, (GLsizei)frontHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, image.data());
  int wx = 0, wy = 0;
  // The picture is placed at the window's position, or at (0, 0) when full-screen. With the window
  // at (100, 50) and a 640-wide picture, picture row 0 lands on surface row 50, columns 100..739.
  // Pixels off the desktop are skipped, and alpha is forced opaque.
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN))
    SDL_GetWindowPosition(window, &wx, &wy);
  for (UINT y = 0; y < frontHeight; y++)
  {
    int sy = wy + (int)y;
    if (sy < 0 || sy >= (int)mode.Height)
      continue;
    for (UINT x = 0; x < frontWidth; x++)
    {
      int sx = wx + (int)x;
      if (sx >= 0 && sx < (int)mode.Width)
        ((DWORD *)(out + (size_t)sy * pitch))[sx] = image[(size_t)y * frontWidth + x] | 0xFF000000;
    }
  }
  // The surface's memory is sent to its GL copy, and the device's read framebuffer is bound again.
  dest->uploadToGl();
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
  return D3D_OK;
}
