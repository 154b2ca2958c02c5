/*
 * Runs a texture filter of any number of taps in passes of up to four, each summing source samples
 * times per-tap weights. init builds per pass a ps.1.1 pixel shader and a state block, plus one
 * vertex program for all passes that turns the corners of a shared full-screen quad into texture
 * coordinates shifted by per-tap offsets. render draws the quad once per pass; the first pass
 * writes the target and later passes add into it. The quad's vertex buffer and declaration are
 * shared by every filter and counted in shared_uses, taken in init and given back in clear.
 */
#include <shaders/ost_postFx.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_shaderConv.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <string.h>

namespace
{
// ps.1.1 samples four texture stages, so a pass takes at most four taps.
const int MAX_TAPS_PER_PASS = 4;
// Vertex constant of the first tap's offset; c0 and c1 are defined by the vertex program itself.
const int FIRST_OFFSET_CONST = 3;

int shared_uses = 0;
int shared_vdecl = -1;
VertexBufferObj *shared_vb = nullptr;

[[noreturn]] void driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

void make_shared()
{
  static const uint32_t vsd[] = {VSD_STREAM(0), VSD_REG(0, VSDT_FLOAT2), VSD_END};
  shared_vdecl = create_vdecl(vsd);
  if (shared_vdecl < 0)
    driver_fatal();
  // 32 bytes hold four float2 corners, drawn as a two-triangle strip.
  shared_vb = create_vb(0, 32, 0);
  if (!shared_vb)
    driver_fatal();
  void *p = nullptr;
  if (!shared_vb->lock(0, 32, &p, 0) || !p)
    driver_fatal();
  static const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  memcpy(p, corners, sizeof(corners));
  if (!shared_vb->unlock())
    driver_fatal();
}

void release_shared_use()
{
  // A count already at zero is left alone; the shared objects are freed only when the last use
  // goes.
  if (shared_uses <= 0 || --shared_uses > 0)
    return;
  if (shared_vb)
    shared_vb->destroy();
  shared_vb = nullptr;
  delete_vdecl(shared_vdecl);
  shared_vdecl = -1;
}

void set_rs_direct(D3DRENDERSTATETYPE state, DWORD value)
{
  IDirect3DDevice9 *d = get_d3d_device();
  HRESULT hr = d ? d->SetRenderState(state, value) : D3DERR_INVALIDCALL;
  // A lost device is not recorded as an error.
  if (FAILED(hr) && hr != D3DERR_DEVICELOST)
    set_last_error_code(hr, "setstate error");
}

// The float's bit pattern, as the def tokens carry raw words.
uint32_t as_word(float f)
{
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
} // namespace

// Samples t0..t(n-1), then r0 = t0 * c0 and r0 += ts * cs for each further tap, so the constants
// hold per-tap weights.
void make_filter_pass_ps_tokens(int n, Tab<uint32_t> &out)
{
  out.clear();
  auto put = [&](std::initializer_list<uint32_t> w) { out.append(int(w.size()), w.begin()); };
  put({FSH_VERSION, FSH_PS_1_1});
  for (int s = 0; s < n; s++)
    put({FSH_TEX, FSH_TEX, uint32_t(s)});
  put({FSH_MUL, FSH_REG, 0, FSH_TEX, 0, FSH_CONST, 0});
  for (int s = 1; s < n; s++)
    put({FSH_MAD, FSH_REG, 0, FSH_TEX, uint32_t(s), FSH_CONST, uint32_t(s), FSH_REG, 0});
  put({FSH_END});
}

void make_filter_vprog_tokens(int taps_per_pass, Tab<uint32_t> &out)
{
  out.clear();
  auto put = [&](std::initializer_list<uint32_t> w) { out.append(int(w.size()), w.begin()); };
  // The clip-space corner passes through; its own texture coordinate is (x / 2 + 1/2, -y / 2 + 1/2).
  put({VPT_VERSION, VPT_VERSION_1_1, VPT_DCL, 0, 0, VPT_V, 0});
  put({VPT_DEF, VPT_C, 0, as_word(0.5f), as_word(-0.5f), 0, 0});
  put({VPT_DEF, VPT_C, 1, as_word(0.5f), as_word(0.5f), 0, as_word(1.f)});
  put({VPT_MOV, VPT_OPOS, VPT_V, 0});
  // r0 = v0 * c0 + c1 maps a corner to its texture coordinate; corner (-1, 1) becomes (0, 0).
  put({VPT_MAD, VPT_R, 0, VPT_V, 0, VPT_C, 0, VPT_C, 1});
  for (int s = 0; s < taps_per_pass; s++)
    put({VPT_ADD, VPT_OT, uint32_t(s), VPT_R, 0, VPT_C, uint32_t(FIRST_OFFSET_CONST + s)});
  put({VPT_END});
}

GeneralFilterShader::~GeneralFilterShader()
{
  clear();
  clearPasses(passes);
}

int GeneralFilterShader::sharedUses() { return shared_uses; }
int GeneralFilterShader::sharedVdecl() { return shared_vdecl; }

void GeneralFilterShader::clearPasses(Tab<Pass> &list)
{
  for (Pass &p : list)
  {
    delete_state_block(p.stateBlock);
    delete_pixel_shader(p.ps);
  }
  list.clearAndShrink();
}

void GeneralFilterShader::clear()
{
  numTaps = 0;
  tapsPerPass = 0;
  clearPasses(passes);
  if (vprog != -1)
    delete_vertex_shader(vprog);
  vprog = -1;
  // Only a use this filter holds goes back, so a second clear cannot free the buffer under others.
  if (holdsShared)
    release_shared_use();
  holdsShared = false;
}

void GeneralFilterShader::init(int num_taps)
{
  if (shared_uses <= 0)
    make_shared();
  shared_uses++; // the new use, taken before clear() gives back an old one
  clear();
  holdsShared = true;

  numTaps = num_taps;
  tapsPerPass = 0;
  // A failed pixel shader is fatal only on drivers that report pixel shader support.
  bool has_ps = get_driver_caps().psModels != 0;
  bool separate_alpha = (get_driver_caps().capsFlags2 & DRVCAP2_SEPARATE_ALPHA_BLEND) != 0;
  Tab<uint32_t> tokens;
  for (int first = 0, index = 0; first < num_taps; first += MAX_TAPS_PER_PASS, index++)
  {
    int n = num_taps - first < MAX_TAPS_PER_PASS ? num_taps - first : MAX_TAPS_PER_PASS;
    if (n > tapsPerPass)
      tapsPerPass = n;
    Pass pass;
    make_filter_pass_ps_tokens(n, tokens);
    pass.ps = create_pixel_shader_ostrel(tokens.data, tokens.num);
    if (pass.ps < 0 && has_ps)
      driver_fatal();

    if (!begin_state_block())
      driver_fatal();
    set_pixel_shader(pass.ps);
    // The first block records the full state; the second turns on one-one additive blending; later
    // blocks record only their shader, so the blending applied by the second stays in effect.
    if (index == 0)
    {
      disable_alpha_blend();
      if (separate_alpha)
        disable_separate_alpha_blend();
      disable_alpha_test();
      set_cull_mode(D3DCULL_NONE);
      set_depth_test(false);
      set_rs_direct(D3DRS_FOGENABLE, FALSE);
      for (int s = 0; s < n; s++)
        set_stage_texture_transform(s, false);
    }
    else if (index == 1)
      enable_alpha_blend(D3DBLEND_ONE, D3DBLEND_ONE);
    pass.stateBlock = end_state_block();
    if (pass.stateBlock < 0)
      driver_fatal();
    passes.push_back(pass, 8);
  }

  // One vertex program serves every pass, sized to the largest, tapsPerPass.
  make_filter_vprog_tokens(tapsPerPass, tokens);
  vprog = create_vprog(tokens.data, tokens.num);
  if (vprog < 0)
    driver_fatal();
}

void GeneralFilterShader::render(BaseTexture *target, BaseTexture *source, const Point2 *offsets, const Color4 *weights)
{
  set_render_target(target, 0, false);
  for (int s = 0; s < tapsPerPass; s++)
    settex(source, s);
  setvdecl(shared_vdecl);
  if (shared_vb)
    setvsrc(0, shared_vb, 0, 8);
  set_vertex_shader(vprog);
  bool has_ps = get_driver_caps().psModels != 0;
  int first = 0;
  for (const Pass &p : passes)
  {
    // The last pass may be shorter; for example 6 taps run as passes of 4 and 2.
    int n = numTaps - first < tapsPerPass ? numTaps - first : tapsPerPass;
    apply_state_block(p.stateBlock);
    float c[MAX_TAPS_PER_PASS * 4];
    for (int s = 0; s < n; s++)
    {
      c[s * 4 + 0] = offsets[first + s].x;
      c[s * 4 + 1] = offsets[first + s].y;
      c[s * 4 + 2] = c[s * 4 + 3] = 0.f;
    }
    // Each tap's offset goes in the x and y of its own constant.
    set_vs_const(FIRST_OFFSET_CONST, c, n);
    if (has_ps)
    {
      for (int s = 0; s < n; s++)
        memcpy(c + s * 4, &weights[first + s], sizeof(float) * 4);
      set_ps_const(0, c, n);
    }
    draw(D3DPT_TRIANGLESTRIP, 0, 2);
    first += n;
  }
  // The first pass's state block turned the depth test off; this turns it back on.
  set_depth_test(true);
}
