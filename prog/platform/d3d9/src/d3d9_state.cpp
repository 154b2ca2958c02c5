/*
 * Turns the recorded Direct3D 9 render and sampler states into OpenGL state just before a draw.
 * The blend, compare and stencil helpers map single D3D values to GL enums. applyRasterState
 * reapplies only the state groups whose dirty bits are passed in, and bumps uniform serials so
 * later code knows to re-upload. applySamplers walks the slots that are dirty or textured, makes
 * sure each texture's GL copy is current, binds it, and binds a sampler object from samplerFor.
 * samplerFor caches one sampler object per distinct combination of sampler state and texture LOD.
 */
#include "d3d9_util.h"
#include <math.h>

// Render and sampler states, turned into GL state at draw time.

static GLenum blend_factor(DWORD b, bool targetAlpha)
{
  // Anything not listed falls back to GL_ONE. When the render target has no alpha channel,
  // destination alpha reads as 1, so DESTALPHA becomes ONE and INVDESTALPHA becomes ZERO.
  switch (b)
  {
  case D3DBLEND_ZERO:
    return GL_ZERO;
  case D3DBLEND_ONE:
    return GL_ONE;
  case D3DBLEND_SRCCOLOR:
    return GL_SRC_COLOR;
  case D3DBLEND_INVSRCCOLOR:
    return GL_ONE_MINUS_SRC_COLOR;
  case D3DBLEND_SRCALPHA:
    return GL_SRC_ALPHA;
  case D3DBLEND_INVSRCALPHA:
    return GL_ONE_MINUS_SRC_ALPHA;
  case D3DBLEND_DESTALPHA:
    return targetAlpha ? GL_DST_ALPHA : GL_ONE;
  case D3DBLEND_INVDESTALPHA:
    return targetAlpha ? GL_ONE_MINUS_DST_ALPHA : GL_ZERO;
  case D3DBLEND_DESTCOLOR:
    return GL_DST_COLOR;
  case D3DBLEND_INVDESTCOLOR:
    return GL_ONE_MINUS_DST_COLOR;
  case D3DBLEND_SRCALPHASAT:
    return GL_SRC_ALPHA_SATURATE;
  case D3DBLEND_BLENDFACTOR:
    return GL_CONSTANT_COLOR;
  case D3DBLEND_INVBLENDFACTOR:
    return GL_ONE_MINUS_CONSTANT_COLOR;
  default:
    return GL_ONE;
  }
}

static void blend_pair(DWORD src, DWORD dst, bool targetAlpha, GLenum &s, GLenum &d)
{
  // The BOTH* source modes set both factors and ignore the destination value, so dst is never
  // consulted in those two branches.
  if (src == D3DBLEND_BOTHSRCALPHA)
  {
    s = GL_SRC_ALPHA;
    d = GL_ONE_MINUS_SRC_ALPHA;
  }
  else if (src == D3DBLEND_BOTHINVSRCALPHA)
  {
    s = GL_ONE_MINUS_SRC_ALPHA;
    d = GL_SRC_ALPHA;
  }
  else
  {
    s = blend_factor(src, targetAlpha);
    d = blend_factor(dst, targetAlpha);
  }
}

static GLenum blend_op(DWORD op)
{
  switch (op)
  {
  case D3DBLENDOP_SUBTRACT:
    return GL_FUNC_SUBTRACT;
  case D3DBLENDOP_REVSUBTRACT:
    return GL_FUNC_REVERSE_SUBTRACT;
  case D3DBLENDOP_MIN:
    return GL_MIN;
  case D3DBLENDOP_MAX:
    return GL_MAX;
  default:
    return GL_FUNC_ADD;
  }
}

static GLenum compare_func(DWORD f)
{
  static const GLenum funcs[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL,
    GL_GEQUAL, GL_ALWAYS};
  // Indexed directly by the D3DCMP value, which runs from 1 (never) to 8 (always); 0 and anything
  // above 8 give GL_ALWAYS. For example, D3DCMP_LESSEQUAL (4) gives GL_LEQUAL.
  return f <= 8 ? funcs[f] : GL_ALWAYS;
}

static GLenum stencil_op(DWORD op)
{
  static const GLenum ops[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
    GL_DECR_WRAP};
  // Indexed by the D3DSTENCILOP value, which runs from 1 to 8; 0 and out-of-range values give
  // GL_KEEP. For example, INCRSAT (4) gives the clamping GL_INCR, and INCR (7) gives the wrapping
  // GL_INCR_WRAP.
  return op <= 8 ? ops[op] : GL_KEEP;
}

void Device::applyRasterState(uint32_t d)
{
  const DWORD *rs = st.rs;
  if (d & DIRTY_VIEWPORT)
  {
    gl.Viewport((GLint)st.viewport.X, (GLint)st.viewport.Y, (GLsizei)st.viewport.Width, (GLsizei)st.viewport.Height);
    gl.DepthRange(st.viewport.MinZ, st.viewport.MaxZ);
    // A viewport change alters the values that position fixing and fixed-function uniforms are
    // built from, so both serials move on.
    posFixSerial++;
    ffSerial++;
  }
  if (d & DIRTY_SCISSOR)
  {
    if (rs[D3DRS_SCISSORTESTENABLE])
    {
      gl.Enable(GL_SCISSOR_TEST);
      LONG w = st.scissor.right - st.scissor.left, h = st.scissor.bottom - st.scissor.top;
      // An inverted or empty rectangle is clamped to zero size rather than passing a negative size
      // to GL; for example, left 100 and right 50 give a width of 0.
      gl.Scissor(st.scissor.left, st.scissor.top, w > 0 ? w : 0, h > 0 ? h : 0);
    }
    else
      gl.Disable(GL_SCISSOR_TEST);
  }
  if (d & DIRTY_BLEND)
  {
    if (rs[D3DRS_ALPHABLENDENABLE])
    {
      gl.Enable(GL_BLEND);
      GLenum s, t, sa, ta;
      // When separate alpha blending is off, the alpha channel reuses the colour factors and the
      // colour blend op.
      blend_pair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], framebufferHasAlpha, s, t);
      bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
      if (separate)
        blend_pair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], framebufferHasAlpha, sa, ta);
      else
      {
        sa = s;
        ta = t;
      }
      gl.BlendFuncSeparate(s, t, sa, ta);
      gl.BlendEquationSeparate(blend_op(rs[D3DRS_BLENDOP]), blend_op(separate ? rs[D3DRS_BLENDOPALPHA] : rs[D3DRS_BLENDOP]));
      float c[4];
      colour_vec(rs[D3DRS_BLENDFACTOR], c);
      gl.BlendColor(c[0], c[1], c[2], c[3]);
    }
    else
      gl.Disable(GL_BLEND);
  }
  if (d & DIRTY_DEPTH)
  {
    // Depth testing also needs a bound depth-stencil surface. Without one, both the test and depth
    // writes are turned off, whatever ZENABLE says.
    if (rs[D3DRS_ZENABLE] != D3DZB_FALSE && depthStencil)
    {
      gl.Enable(GL_DEPTH_TEST);
      gl.DepthFunc(compare_func(rs[D3DRS_ZFUNC]));
      gl.DepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    }
    else
    {
      gl.Disable(GL_DEPTH_TEST);
      gl.DepthMask(GL_FALSE);
    }
    float bias = as_float(rs[D3DRS_DEPTHBIAS]), slope = as_float(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    if ((bias != 0.0f || slope != 0.0f) && isfinite(bias) && isfinite(slope))
    {
      // D3D gives depth bias as a fraction of the depth range, while GL counts it in units of the
      // smallest depth step. Dividing by one step converts it: a bias of 0.0001 on a 24-bit buffer
      // becomes about 1677.7 units.
      float r = depthStencil && depthStencil->fmt->bytes == 2 ? 1.0f / 65536.0f : 1.0f / 16777216.0f;
      gl.Enable(GL_POLYGON_OFFSET_FILL);
      gl.Enable(GL_POLYGON_OFFSET_LINE);
      gl.Enable(GL_POLYGON_OFFSET_POINT);
      gl.PolygonOffset(slope, bias / r);
    }
    else
    {
      gl.Disable(GL_POLYGON_OFFSET_FILL);
      gl.Disable(GL_POLYGON_OFFSET_LINE);
      gl.Disable(GL_POLYGON_OFFSET_POINT);
    }
  }
  if (d & DIRTY_STENCIL)
  {
    if (rs[D3DRS_STENCILENABLE] && depthStencil && (depthStencil->fmt->flags & FMT_STENCIL))
    {
      gl.Enable(GL_STENCIL_TEST);
      // Only the low 8 bits of the reference value are used. The read mask is passed through
      // whole.
      GLint ref = (GLint)(rs[D3DRS_STENCILREF] & 0xFF);
      GLuint mask = rs[D3DRS_STENCILMASK];
      bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
      gl.StencilFuncSeparate(GL_FRONT, compare_func(rs[D3DRS_STENCILFUNC]), ref, mask);
      gl.StencilOpSeparate(GL_FRONT, stencil_op(rs[D3DRS_STENCILFAIL]), stencil_op(rs[D3DRS_STENCILZFAIL]),
        stencil_op(rs[D3DRS_STENCILPASS]));
      // Back faces use the CCW set of stencil states only in two-sided mode; otherwise they repeat
      // the front-face settings.
      gl.StencilFuncSeparate(GL_BACK, compare_func(rs[twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]), ref,
        mask);
      gl.StencilOpSeparate(GL_BACK, stencil_op(rs[twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
        stencil_op(rs[twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
        stencil_op(rs[twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
      gl.StencilMask(rs[D3DRS_STENCILWRITEMASK]);
    }
    else
      gl.Disable(GL_STENCIL_TEST);
  }
  if (d & DIRTY_RASTER)
  {
    DWORD cull = rs[D3DRS_CULLMODE];
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW)
    {
      gl.Enable(GL_CULL_FACE);
      // CCW culling maps to GL_BACK and CW culling maps to GL_FRONT. D3DCULL_NONE and unknown
      // values disable culling.
      gl.CullFace(cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
    }
    else
      gl.Disable(GL_CULL_FACE);
    DWORD fill = rs[D3DRS_FILLMODE];
    gl.PolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    if (rs[D3DRS_MULTISAMPLEANTIALIAS])
      gl.Enable(GL_MULTISAMPLE);
    else
      gl.Disable(GL_MULTISAMPLE);
    // An all-ones mask keeps every sample, so sample masking is enabled only for any other value.
    if (rs[D3DRS_MULTISAMPLEMASK] != 0xFFFFFFFF)
    {
      gl.Enable(GL_SAMPLE_MASK);
      gl.SampleMaski(0, rs[D3DRS_MULTISAMPLEMASK]);
    }
    else
      gl.Disable(GL_SAMPLE_MASK);
    gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  }
  if (d & DIRTY_COLORMASK)
  {
    static const D3DRENDERSTATETYPE masks[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
      D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
    // A target the pixel side writes no output for keeps its contents.
    colourMaskOutputs = st.ps ? st.ps->text->colourOutputs : 1u;
    for (int i = 0; i < 4; i++)
    {
      // Each mask bit enables one channel: 1 is red, 2 green, 4 blue, 8 alpha. Alpha writes also
      // need a target format with alpha, and targets outside colourMaskOutputs get a mask of 0.
      DWORD m = colourMaskOutputs & (1u << i) ? rs[masks[i]] : 0;
      bool alpha = renderTargets[i] && (renderTargets[i]->fmt->flags & FMT_ALPHA);
      gl.ColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0 && alpha);
    }
  }
  if (d & (DIRTY_PIXEL_UNIFORMS))
    pixelSerial++;
  if (d & (DIRTY_FF_UNIFORMS))
    ffSerial++;
}

GLuint Device::samplerFor(int slot)
{
  const DWORD *s = st.samp[slot];
  // A MANAGED texture's LOD (SetLOD) is the most detailed level it shows.
  DWORD textureLod = st.textures[slot] ? st.textures[slot]->lod : 0;
  // The cache key is ten DWORDs of the sampler state plus the texture LOD, compared as raw bytes.
  // MAXMIPLEVEL and MAXANISOTROPY share one word, with anisotropy shifted up 16 bits.
  DWORD key[10] = {s[D3DSAMP_ADDRESSU], s[D3DSAMP_ADDRESSV], s[D3DSAMP_ADDRESSW], s[D3DSAMP_BORDERCOLOR],
    s[D3DSAMP_MAGFILTER], s[D3DSAMP_MINFILTER], s[D3DSAMP_MIPFILTER], s[D3DSAMP_MIPMAPLODBIAS],
    s[D3DSAMP_MAXMIPLEVEL] | (s[D3DSAMP_MAXANISOTROPY] << 16), textureLod};
  std::string k((const char *)key, sizeof(key));
  // A combination seen before returns its existing object. Objects made here stay in
  // samplerObjects and are reused by every slot whose state matches.
  auto it = samplerObjects.find(k);
  if (it != samplerObjects.end())
    return it->second;
  GLuint obj;
  gl.GenSamplers(1, &obj);
  auto wrap = [this](DWORD a) -> GLint {
    switch (a)
    {
    case D3DTADDRESS_MIRROR:
      return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
      return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
      return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE:
      // MIRRORONCE needs the mirror-clamp extension; without it, the code falls back to plain
      // mirrored repeat.
      return hasMirrorClamp ? 0x8743 : GL_MIRRORED_REPEAT;
    default:
      return GL_REPEAT;
    }
  };
  gl.SamplerParameteri(obj, GL_TEXTURE_WRAP_S, wrap(s[D3DSAMP_ADDRESSU]));
  gl.SamplerParameteri(obj, GL_TEXTURE_WRAP_T, wrap(s[D3DSAMP_ADDRESSV]));
  gl.SamplerParameteri(obj, GL_TEXTURE_WRAP_R, wrap(s[D3DSAMP_ADDRESSW]));
  float border[4];
  colour_vec(s[D3DSAMP_BORDERCOLOR], border);
  gl.SamplerParameterfv(obj, GL_TEXTURE_BORDER_COLOR, border);
  DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
  // Only filter values above POINT count as linear, so NONE and POINT both give GL_NEAREST.
  gl.SamplerParameteri(obj, GL_TEXTURE_MAG_FILTER, mag <= D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR);
  bool linear = min > D3DTEXF_POINT;
  GLint minFilter = mip == D3DTEXF_NONE ? (linear ? GL_LINEAR : GL_NEAREST)
                  : mip == D3DTEXF_POINT ? (linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                         : (linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
  // The most detailed level sampled is the larger of MAXMIPLEVEL and the texture's LOD; for
  // example, MAXMIPLEVEL 2 with LOD 3 gives a minimum LOD of 3.
  float minLod = (float)(s[D3DSAMP_MAXMIPLEVEL] > textureLod ? s[D3DSAMP_MAXMIPLEVEL] : textureLod);
  // With mip filtering off, GL would read level 0 only. A mipmap filter with MIN_LOD and MAX_LOD
  // both set to the LOD pins sampling to that one level instead.
  if (mip == D3DTEXF_NONE && textureLod)
  {
    // Without mip filtering only the LOD level is sampled.
    minFilter = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    minLod = (float)textureLod;
    gl.SamplerParameterf(obj, GL_TEXTURE_MAX_LOD, minLod);
  }
  gl.SamplerParameteri(obj, GL_TEXTURE_MIN_FILTER, minFilter);
  float bias = as_float(s[D3DSAMP_MIPMAPLODBIAS]);
  if (!isfinite(bias) || fabsf(bias) > 16.0f || fabsf(bias) < 1e-6f)
    bias = 0.0f; // also "GET4"/"GET1", which are commands rather than biases
  gl.SamplerParameterf(obj, GL_TEXTURE_LOD_BIAS, bias);
  gl.SamplerParameterf(obj, GL_TEXTURE_MIN_LOD, minLod);
  if (hasAniso)
  {
    // Anisotropy applies only when the min or mag filter asks for it, and is clamped to 1..16.
    DWORD aniso = (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC) ? s[D3DSAMP_MAXANISOTROPY] : 1;
    gl.SamplerParameterf(obj, 0x84FE, (float)(aniso < 1 ? 1 : aniso > 16 ? 16 : aniso));
  }
  samplerObjects.emplace(k, obj);
  return obj;
}

// A stage without a texture samples GL's default texture, which is incomplete and reads
// (0, 0, 0, 1) as Direct3D's empty stage does: never the texture some earlier draw left there,
// which depends on when textures were made and deleted.
void Device::unbindSamplingUnit(int slot)
{
  gl.ActiveTexture(GL_TEXTURE0 + slot);
  // The slot may have held any of the three texture kinds, so all three targets are cleared.
  for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D})
    gl.BindTexture(target, 0);
}

void Device::deleteGlTexture(GLuint name)
{
  gl.DeleteTextures(1, &name);
  // GL unbinds a deleted texture from the context's units, and may hand its name to a new one
  for (int slot = 0; slot < MAX_SAMPLERS; slot++)
    if (name && boundTexture[slot] == name)
    {
      boundTexture[slot] = 0;
      samplerDirty |= 1u << slot;
    }
}

void Device::applySamplers()
{
  // Visits each set bit from lowest to highest: work &= work - 1 clears the lowest bit, and ctz
  // finds it. For example, 0b1010 visits slot 1, then slot 3. Textured slots are checked on every
  // call, even when they are not dirty.
  for (uint32_t work = (samplerDirty | texturedMask) & ((1u << MAX_SAMPLERS) - 1); work; work &= work - 1)
  {
    int slot = __builtin_ctz(work);
    GlBaseTexture *t = st.textures[slot];
    // A texture that needs GL work, such as stale mips, pending uploads, a missing GL object or a
    // changed LOD, makes its slot dirty even when the binding itself did not change.
    if (t && (t->mipsStale || t->pendingUpload || (!t->glTexture && t->needsGl()) || t->lod != samplerLod[slot]))
      samplerDirty |= 1u << slot;
    if (!(samplerDirty & (1u << slot)))
      continue;
    if (t)
      t->ensureGl();
    GLuint tex = t ? t->glTexture : 0;
    // Rebinding is skipped when the same GL name is already bound, unless mips must be
    // regenerated, which bindForSampling does on the bound unit.
    if (t && (boundTexture[slot] != tex || t->mipsStale))
      t->bindForSampling(GL_TEXTURE0 + slot);
    else if (!t && boundTexture[slot] != 0)
      unbindSamplingUnit(slot);
    boundTexture[slot] = tex;
    samplerLod[slot] = t ? t->lod : 0;
    // The sampler key includes the texture LOD, so the sampler is looked up again after samplerLod
    // changes.
    GLuint obj = samplerFor(slot);
    if (boundSampler[slot] != obj)
    {
      gl.BindSampler(slot, obj);
      boundSampler[slot] = obj;
    }
  }
  // Only the per-slot bits are cleared, so any higher bits are kept.
  samplerDirty &= ~((1u << MAX_SAMPLERS) - 1);
}

