// LensFlareFx: screen-space flare elements faded by angle, distance and an occlusion query.
#include <fx/ost_lensFlareFx.h>
#include "fxClassCommon.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <math/ost_mathBase.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>

using namespace fxvec;

// Spin and rotation curves are in turns, and buildQuads multiplies them by this to get radians.
static constexpr float TWO_PI = 6.2831855f;

// What all lens flares share: the occlusion disc, its shader and the box matrix variables.
namespace
{
// Process-wide state used by every lens flare. The first constructor that finds a device fills it
// in, and the factory's release clears it again.
struct LensFlareShared
{
  // Null until create_shared succeeds. occlusionStep treats null as "no occlusion test" and makes
  // the flare fully visible.
  VertexBufferObj *vb = nullptr;
  DynamicShaderHelper shader;
  // Ids of the four shader variables that take the rows of the occlusion box matrix. They are -1
  // while unresolved.
  int boxVars[4] = {-1, -1, -1, -1};
};
LensFlareShared shared;

[[noreturn]] void lens_flare_driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

void create_shared()
{
  // The function can be called many times. It stops if the buffer already exists, and it does
  // nothing without a device, so a later constructor tries again.
  if (shared.vb || !get_d3d_device())
    return;
  static const ShaderChannelTriple channels[1] = {{0x20000, SCUSAGE_POS, 0}}; // "occlusion_box": float3
  shared.shader.init("LensFlareFx_occlusion", channels, 1, "occlusion_box");
  // Each of the four row variables must exist; a missing one is fatal.
  for (int i = 0; i < 4; i++)
  {
    char name[32];
    snprintf(name, sizeof(name), "box_matrix_line%d", i);
    shared.boxVars[i] = find_shader_var_id(name);
    if (shared.boxVars[i] < 0)
      OST_FATAL("Shader variable '%s' not found.", name);
  }
  // 12 bytes per point, the same stride that setvsrc uses when occlusionStep draws the points.
  shared.vb = create_vb(0, LENS_FLARE_OCCLUSION_POINTS * 12, 0);
  if (!shared.vb)
    lens_flare_driver_fatal();
  void *p = nullptr;
  if (!shared.vb->lock(0, LENS_FLARE_OCCLUSION_POINTS * 12, &p, 0) || !p)
    lens_flare_driver_fatal();
  Point3 pts[LENS_FLARE_OCCLUSION_POINTS];
  // The disc comes from the same deterministic generator that is exported below, so every call
  // gives identical points.
  lens_flare_disc_points(pts);
  memcpy(p, pts, sizeof(pts));
  if (!shared.vb->unlock())
    lens_flare_driver_fatal();
}

// Resets everything to the "not created" state, so a later create_shared rebuilds the buffer and
// looks up the variables again.
void release_shared()
{
  shared.shader.close();
  if (shared.vb)
    shared.vb->destroy();
  shared.vb = nullptr;
  for (int &v : shared.boxVars)
    v = -1;
}

class LensFlareFxFactory final : public EffectFactory
{
public:
  // The constructor of the new effect calls create_shared, so the shared resources appear with the
  // first instance.
  EffectObject *create() override { return new LensFlareFxEffect; }
  void release() override { release_shared(); }
  const char *getName() override { return "LensFlareFx"; }
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID; }
};
} // namespace

EffectFactory *get_lens_flare_fx_factory()
{
  // A function-local static, so there is one factory for the whole process.
  static LensFlareFxFactory factory;
  return &factory;
}

VertexBufferObj *lens_flare_shared_vb() { return shared.vb; }

// Writes 50 points, 5 rings of 10, into out[0..49] with a fixed seed, so the pattern never
// changes. Ring i has base radius 0.2·i plus a jitter of c/163840, so ring 0 holds only jitter
// near the centre. Each point j gets an angle in the j-th tenth of a full turn (0.6283 rad per
// step), offset by b. For example, i=2 with c=0 gives radius 0.4.
void lens_flare_disc_points(Point3 out[LENS_FLARE_OCCLUSION_POINTS])
{
  uint32_t s = 1234567;
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 10; j++)
    {
      float b = float(fx_rnd(s));
      float c = float(fx_rnd(s));
      float radius = 0.2f * float(i) + c / 163840.f;
      float angle = (b / 32768.f + float(j)) * 0.62831855f;
      out[i * 10 + j] = Point3(radius * cosf(angle), radius * sinf(angle), 0);
    }
}

// Starts with an identity placement and a random seed, and makes sure the shared occlusion
// resources exist.
LensFlareFxEffect::LensFlareFxEffect()
{
  tm.identity();
  par.seed = global_rnd();
  create_shared();
}

// The copy gets its own occlusion state: no query, no frames pending and zero visibility. Its
// first occlusionStep therefore issues a fresh query. The emitter is cloned and the texture
// reference is added, which balances the release in the destructor.
LensFlareFxEffect::LensFlareFxEffect(const LensFlareFxEffect &o) :
  EffectObject(o),
  par(o.par),
  cosFade(o.cosFade),
  tm(o.tm),
  tmScale(o.tmScale),
  pendingFrames(0),
  query(nullptr),
  visibility(0),
  time(o.time),
  duration(o.duration),
  phase(o.phase),
  instPos(o.instPos),
  inst(o.inst),
  quads(o.quads)
{
  for (int k = 0; k < 3; k++)
    colorMult[k] = o.colorMult[k];
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(par.shaderParams.texture);
}

LensFlareFxEffect::~LensFlareFxEffect()
{
  releaseDeviceResources();
  fx_texture_release(par.shaderParams.texture);
  fx_emitter_assign(emitter, nullptr);
}

EffectObject *LensFlareFxEffect::clone() { return fx_clone_reseeded(*this); }

// Dropping the query and the pending count makes the next occlusionStep create and issue a new
// query.
void LensFlareFxEffect::releaseDeviceResources()
{
  if (query)
    query->Release();
  query = nullptr;
  pendingFrames = 0;
}

// Blob layout: a version header (1), the flare parameters, then the emitter parameters. The
// function returns false at the first section that fails, keeping whatever was loaded before it.
bool LensFlareFxEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  if (!FX_BLOB_VERSION(p, left, 1, "LensFlareFxEffect::loadParamsData"))
    return false;
  // The old texture reference is released before the parameters are reset, so the reference is not
  // lost.
  fx_texture_release(par.shaderParams.texture);
  par.shaderParams = StdFxShaderParams();
  if (!par.load(p, left, cb))
    return false;
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  // There is one instance record and one quad per element; buildQuads and restart index all three
  // arrays with the same element index.
  int n = par.elements.size();
  inst.clearAndShrink();
  inst.resizeExact(n);
  for (LensFlareInstance &r : inst)
    r = LensFlareInstance();
  quads.clearAndShrink();
  quads.resizeExact(n);
  for (FxParticle &q : quads)
    q = FxParticle{};
  time = 0;
  // -2 means "not started yet": the next update calls restart with the initial delay.
  duration = -2;
  // fadeAngle is in degrees. The cap keeps the divisor 1 - cosFade in place above zero; for
  // example, fadeAngle 0 gives cos 1, which is capped to 0.999, a divisor of 0.001.
  cosFade = cosf(par.fadeAngle * 0.017453292f);
  if (cosFade > 0.999f)
    cosFade = 0.999f;
  return true;
}

void LensFlareFxEffect::setParam(uint32_t id, void *value)
{
  fx_placed_set_param(id, value, emitter, tm, tmScale, colorMult, par.seed);
}

void *LensFlareFxEffect::getParam(uint32_t id, void *value)
{
  // Only HUID_FLARE_QUERY is answered here, with the texture id, both through value and as the
  // return value. Every other id goes to the shared placed-effect handler.
  if (id != HUID_FLARE_QUERY)
    return fx_placed_get_param(id, value, emitter, tm, colorMult);
  if (value)
    *(int *)value = int(par.shaderParams.texture);
  return (void *)(intptr_t)par.shaderParams.texture;
}

void LensFlareFxEffect::restart(float delay)
{
  // Without an emitter nothing changes, so a pending start (-2) retries on every update.
  if (!emitter)
    return;
  // The order of the random draws (w, v, u) fixes the sequence a given seed produces. They are
  // passed to getEmitPoint as u, v, w.
  float w = fx_urnd(rng()), v = fx_urnd(rng()), u = fx_urnd(rng());
  Point3 n, vel;
  emitter->getEmitPoint(instPos, n, vel, u, v, w);
  // A negative time keeps the flare out of passes 2 to 4 until the delay has passed, because
  // render requires time >= 0 there.
  time = -delay;
  duration = par.life.life + fx_srnd(rng()) * par.life.lifeVar;
  phase = fx_urnd(rng());
  for (int i = 0; i < inst.size(); i++)
  {
    LensFlareInstance &r = inst[i];
    const LensFlareParams &e = par.elements[i];
    // These per-element random values drive the curves in buildQuads and elementColor; slots 0 to
    // 8 are read there.
    for (float &x : r.r)
      x = fx_urnd(rng());
    r.startSpin = fx_srnd(rng()) * e.startSpinVar + e.startSpin;
    // With randomSpinDir set, bit 1 of a random draw picks +1 or -1.
    r.spinDir = e.randomSpinDir ? ((fx_rnd(rng()) & 2) ? 1.f : -1.f) : 1.f;
  }
}

// duration > 0 means running, -1 means finished, -2 means waiting for the first start. A random
// life that comes out zero or negative leaves the effect idle for good.
void LensFlareFxEffect::update(float dt)
{
  if (duration > 0)
  {
    time += dt;
    if (time >= duration)
    {
      if (par.life.repeat)
        restart(par.life.repeatDelay + fx_srnd(rng()) * par.life.repeatDelayVar + duration - time);
      else
        duration = -1;
    }
  }
  else if (duration == -2)
    restart(par.life.delay + fx_srnd(rng()) * par.life.delayVar);
}

// Finds the light's world position, its distance and the cosine to the view axis. With cutoffs it
// rejects lights outside the fade cone (a NaN fails too), lights with no fade left, and lights
// beyond fadeFar. Without cutoffs, which pass 5 uses, it only caps the fade at 1. It returns
// whether the light lies in front of the camera (clip w > 0).
bool LensFlareFxEffect::place(const FxCameraFrame &cam, Placement &pl, bool cutoffs) const
{
  pl.world = fx_tm_point(tm, instPos);
  Point3 v = sub(pl.world, cam.pos);
  pl.dist = length(v);
  // A light at the camera position gets a zero direction, so c is 0.
  Point3 dir = pl.dist > 0 ? mul(v, 1 / pl.dist) : Point3(0, 0, 0);
  float c = dot(dir, cam.forward);
  if (cutoffs && !(c > cosFade))
    return false;
  // Maps the cone edge to 0 and dead ahead to 1. For example, cosFade 0.9 and c 0.95 give t = 0.5.
  float t = (c - cosFade) / (1 - cosFade);
  pl.fade = par.fadeCurve.at(t);
  if (cutoffs)
  {
    if (!(pl.fade > 0))
      return false;
    // The far cut applies only when fadeNear is positive.
    if (par.fadeNear > 0 && pl.dist * pl.dist > par.fadeFar * par.fadeFar)
      return false;
  }
  else if (pl.fade > 1)
    pl.fade = 1;
  const TMatrix4 &M = cam.combined;
  // Row vector times the combined view-projection matrix.
  for (int k = 0; k < 4; k++)
    pl.clip[k] = pl.world.x * M.m[0][k] + pl.world.y * M.m[1][k] + pl.world.z * M.m[2][k] + M.m[3][k];
  return pl.clip[3] > 0;
}

// Each RGB curve is scaled by its byte in baseColor and clamped, then multiplied by brightness·m
// and, if enabled, by colorMult. Alpha is its curve times the base alpha byte, clamped. The result
// is packed as ARGB. For example, red curve 0.5 with base 255, brightness 2 and m = 1 gives 1.0.
uint32_t LensFlareFxEffect::elementColor(const LensFlareParams &e, const LensFlareInstance &r, float f, float m) const
{
  const AnimColor &c = e.color;
  uint32_t base = c.baseColor;
  float ch[3] = {evaluate_anim_curve(c.rgb.r, c.rgb.time, f, r.r[3]) * float((base >> 16) & 255) / 255.f,
    evaluate_anim_curve(c.rgb.g, c.rgb.time, f, r.r[3]) * float((base >> 8) & 255) / 255.f,
    evaluate_anim_curve(c.rgb.b, c.rgb.time, f, r.r[3]) * float(base & 255) / 255.f};
  float a = clamp01(c.alpha.eval(f, r.r[1]) * float(base >> 24) / 255.f);
  float b = c.brightness.eval(f, r.r[2]) * m;
  for (int k = 0; k < 3; k++)
  {
    ch[k] = clamp01(ch[k]) * b;
    if (par.shaderParams.useColorMult)
      ch[k] *= colorMult[k];
  }
  return any_to_byte(a) << 24 | any_to_byte(ch[0]) << 16 | any_to_byte(ch[1]) << 8 | any_to_byte(ch[2]);
}

int LensFlareFxEffect::buildQuads(const FxCameraFrame &cam, const Placement &pl)
{
  // Distance fade is 1 closer than fadeNear, or when fadeNear is not positive. Otherwise it is
  // linear, reaching 0 at fadeFar; near 10, far 20 and dist 15 give 0.5.
  float k = 1;
  if (par.fadeNear > 0 && !(pl.dist * pl.dist < par.fadeNear * par.fadeNear))
    k = (par.fadeFar - pl.dist) / (par.fadeFar - par.fadeNear);
  // The light in normalized screen coordinates. Each element sits on the line through the screen
  // centre at fraction p of the way to the light.
  float sx = pl.clip[0] / pl.clip[3], sy = pl.clip[1] / pl.clip[3];
  // The quad axes take the projection's x and y scale factors.
  Point3 R(cam.proj.m[0][0], 0, 0), U(0, cam.proj.m[1][1], 0);
  // Normalized life from 0 to 1, which drives every curve.
  float f = time / duration;
  float S = par.size.eval(f, phase), A = par.alpha.eval(f, phase), Q = par.rotation.eval(f, phase);
  // m combines global alpha, distance fade, angle fade and occlusion visibility, and elementColor
  // uses it as a brightness factor.
  float m = A * k * pl.fade * visibility;
  int drawn = 0;
  for (int i = 0; i < quads.size(); i++)
  {
    const LensFlareParams &e = par.elements[i];
    const LensFlareInstance &r = inst[i];
    FxParticle &q = quads[i];
    // Half size. An element whose size is not positive gets the lowest sort key, is left out of
    // the count, and keeps its old quad data.
    float z = e.size.eval(f, r.r[0]) * tmScale * S * 0.5f;
    if (!(z > 0))
    {
      q.sortKey = -3.4028235e38f;
      continue;
    }
    float p = e.position.eval(f, r.r[8]);
    q.pos = Point3(sx * p, sy * p, 1);
    q.sortKey = 1;
    q.color = elementColor(e, r, f, m);
    // Spin follows the instance's direction and adds the start spin and the global rotation, all
    // in turns.
    float theta = (e.spin.eval(f, r.r[5]) * r.spinDir + r.startSpin + Q) * TWO_PI;
    make_rotated_quad_axes(U, R, q, z, theta);
    q.right = mul(q.right, e.scaleX.eval(f, r.r[6]));
    q.up = mul(q.up, e.scaleY.eval(f, r.r[7]));
    // tc is given in 1/1024 units of texture space; u = 512 gives 0.5.
    q.uv0 = Point2(e.tc.u / 1024.f, e.tc.v / 1024.f);
    q.uvRight = Point2(e.tc.uSize / 1024.f, 0);
    q.uvUp = Point2(0, e.tc.vSize / 1024.f);
    drawn++;
  }
  return drawn;
}

void LensFlareFxEffect::occlusionStep(const FxCameraFrame &cam, const Point3 &world)
{
  // Without the shared disc there is no test, and the flare counts as fully visible.
  if (!shared.vb)
  {
    visibility = 1;
    return;
  }
  IDirect3DDevice9 *d = get_d3d_device();
  // A new query is issued only when none is outstanding, queries are not held, and a device
  // exists. The query object is created once and reused.
  if (pendingFrames == 0 && !occlusion_queries_held && d)
  {
    if (!query && FAILED(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)))
      query = nullptr;
    if (query)
    {
      // the disc facing the camera at the light, occlusionSize across
      TMatrix4 box;
      // Box rows are camera right, up and forward scaled by occlusionSize, with the light's
      // position as translation. Multiplying by the combined matrix gives the disc points directly
      // in clip space.
      const Point3 axes[3] = {cam.right, cam.up, cam.forward};
      for (int r = 0; r < 3; r++)
      {
        for (int c = 0; c < 3; c++)
          box.m[r][c] = axes[r][c] * par.occlusionSize;
        box.m[r][3] = 0;
      }
      box.m[3][0] = world.x, box.m[3][1] = world.y, box.m[3][2] = world.z, box.m[3][3] = 1;
      matrix44_mul(box, cam.combined, box);
      for (int r = 0; r < 4; r++)
        set_global_shader_color4(shared.boxVars[r], box.m[r][0], box.m[r][1], box.m[r][2], box.m[r][3]);
      query->Issue(D3DISSUE_BEGIN);
      if (set_fvf_vdecl(D3DFVF_XYZ) && setvsrc(0, shared.vb, 0, 12) && shared.shader.elem)
        shared.shader.elem->render(0, LENS_FLARE_OCCLUSION_POINTS, -1, LENS_FLARE_OCCLUSION_POINTS, D3DPT_POINTLIST);
      query->Issue(D3DISSUE_END);
    }
  }
  if (!query)
    return;
  // Counts polls since the issue, the first one coming right here. From the fourth poll on,
  // GetData is asked to flush.
  pendingFrames++;
  DWORD pixels = 0;
  if (query->GetData(&pixels, sizeof(pixels), pendingFrames >= 4 ? D3DGETDATA_FLUSH : 0) != S_OK)
    return;
  pendingFrames = 0;
  // 50 visible pixels give 1.0. The value is not clamped, so more pixels give more than 1.
  visibility = float(pixels) * 0.02f;
}

// The process-wide hdr mode, as the post-effect chain sets its shader variable.
static int current_hdr_mode()
{
  // Looked up on every call. It yields 0 when the variable is missing or cannot be read.
  int var = find_shader_var_id("hdr_mode");
  int mode = 0;
  if (var < 0 || !get_global_shader_int(var, mode))
    return 0;
  return mode;
}

void LensFlareFxEffect::render(int pass)
{
  // Only passes 2 to 5 do anything. Pass 4 only steps the occlusion query, passes 2 and 3 draw,
  // and pass 5 draws without the angle or distance cuts.
  if (pass < 2 || pass > 5)
    return;
  FxCameraFrame cam;
  fx_current_camera_frame(cam);
  Placement pl;
  if (pass == 5)
  {
    // Pass 5 does not touch the query; it uses the last visibility against a threshold of 0.5 in
    // hdr mode 1 and 0.05 otherwise.
    if (!(visibility > (current_hdr_mode() == 1 ? 0.5f : 0.05f)) || !(duration > 0) || !place(cam, pl, false))
      return;
  }
  else
  {
    float saved = visibility;
    // If the flare is not running or is cut off, it returns with visibility left at 0. The saved
    // value comes back only once the flare is placed.
    visibility = 0;
    if (!(duration > 0 && time >= 0) || !place(cam, pl, true))
      return;
    visibility = saved;
    occlusionStep(cam, pl.world);
    if (pass == 4)
      return;
  }
  int n = buildQuads(cam, pl);
  if (n <= 0)
    return;
  // Shader kinds 0 to 3 map to interface shaders 4 to 7; any other value leaves the current shader
  // in place.
  if (par.shaderParams.shader >= 0 && par.shaderParams.shader <= 3)
    FxInterface::setShader(par.shaderParams.shader + 4);
  FxInterface::setTexture(par.shaderParams.texture, 0);
  // Pass 3 uses the array path and pass 2 the sorted particle path, both over all quads, hidden
  // ones included.
  if (pass == 3)
    FxInterface::renderParticleArray(quads.size(), quads.data);
  else
    FxInterface::renderParticles(quads.data, quads.size(), nullptr);
}
