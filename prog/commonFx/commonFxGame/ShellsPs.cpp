// ShellsPs: throwing, stepped flight with traced bounces, settling, and lit drawing.
#include <fx/ost_shellsPs.h>
#include "fxClassCommon.h"
#include <debug/ost_fatal.h>
#include <math/ost_gaussTable.h>
#include <math/ost_mathBase.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>
#include <string.h>

using namespace fxvec;

namespace
{
const float PI = 3.1415927f;
const float ONE_DEGREE = 0.017453292f;

// What every ShellsPs shares: the dynamic buffer, the vertex scratch array and the variable id.
struct ShellsShared
{
  // Created by the first makeMaterial of any ShellsPs and deleted by the factory's release. Every
  // effect draws through this one buffer.
  DynamicShadersBuffer *buffer = nullptr;
  // render grows this array to the largest vertex count it has needed, and it is never shrunk
  // there. Only release frees it.
  Tab<DynShadersVertex> scratch{global_allocator};
  int lightmapScaleVar = -2; // -2: not looked up yet
};
ShellsShared shells_shared;

class ShellsFactory final : public EffectFactory
{
public:
  EffectObject *create() override { return new ShellsPsEffect; }
  // Frees the scratch array and the buffer, but leaves lightmapScaleVar as found. A later
  // makeMaterial therefore recreates the buffer without repeating the variable lookup.
  void release() override
  {
    shells_shared.scratch.clearAndShrink();
    delete shells_shared.buffer;
    shells_shared.buffer = nullptr;
  }
  const char *getName() override { return "ShellsPs"; }
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID; }
};

// The channel order is position, normal, vertex color and texture coordinate. buildVertices fills
// DynShadersVertex in that same order: xyz, packed normal, packed light and uv.
const ShaderChannelTriple SHELL_CHANNELS[4] = {
  {0x20000, SCUSAGE_POS, 0},
  {0x40000, SCUSAGE_NORM, 0},
  {0x40000, SCUSAGE_VCOL, 0},
  {0x10000, SCUSAGE_TC, 0},
};

inline FxQuat quat_of(const float q[4]) { return FxQuat{q[0], q[1], q[2], q[3]}; }
inline void store_quat(float q[4], const FxQuat &r)
{
  q[0] = r.x, q[1] = r.y, q[2] = r.z, q[3] = r.w;
}
// v under the rotation rows (v unchanged for the all-zero quaternion).
inline Point3 rotate(const Point3 rows[3], const Point3 &v)
{
  // Computes v.x·rows[0] + v.y·rows[1] + v.z·rows[2], so the rows act as the images of the x, y
  // and z axes.
  return add(add(mul(rows[0], v.x), mul(rows[1], v.y)), mul(rows[2], v.z));
}
} // namespace

EffectFactory *get_shells_ps_factory()
{
  // A function-local static, built on the first call and shared by every caller.
  static ShellsFactory factory;
  return &factory;
}

DynamicShadersBuffer *ShellsPsEffect::sharedBuffer() { return shells_shared.buffer; }

Point3 shell_throw_perpendicular(const Point3 &dir)
{
  // Crosses dir with the x axis unless dir lies almost along x (|x| ≥ 0.99); in that case it uses
  // y, so the cross product cannot collapse. For example, dir (1,0,0) is crossed with (0,1,0) and
  // gives (0,0,1).
  Point3 axis = fabsf(dir.x) >= 0.99f ? Point3(0, 1, 0) : Point3(1, 0, 0);
  return normalize(cross(dir, axis));
}

void shell_quat_from_tm(const TMatrix &m, float q[4])
{
  Point3 ax[3];
  for (int i = 0; i < 3; i++)
    ax[i] = normalize(m.getcol(i));
  // A mirrored basis (negative triple product) has no quaternion. Negating axes 0 and 2 makes the
  // basis right-handed again while keeping axis 1.
  if (dot(cross(ax[0], ax[1]), ax[2]) < 0)
  {
    ax[0] = mul(ax[0], -1);
    ax[2] = mul(ax[2], -1);
  }
  // Each d[k] is four times a squared quaternion component, so mag[k] is that component's
  // magnitude. For the identity matrix, d = {0,0,0,4} and mag = {0,0,0,1}.
  float d[4] = {1 + ax[0].x - ax[1].y - ax[2].z, 1 - ax[0].x + ax[1].y - ax[2].z, 1 - ax[0].x - ax[1].y + ax[2].z,
    1 + ax[0].x + ax[1].y + ax[2].z};
  float mag[4];
  for (int k = 0; k < 4; k++)
    mag[k] = d[k] > 0 ? 0.5f * sqrtf(d[k]) : 0.f;
  // Starts at the largest float, so any finite error replaces it. If quat_rows rejects all 16
  // candidates, the identity quaternion is stored.
  float best = 3.4028235e38f;
  FxQuat pick{0, 0, 0, 1};
  // The magnitudes give no signs, so every sign pattern is rebuilt into rotation rows and compared
  // with the axes. The candidate with the smallest squared difference wins.
  for (int signs = 0; signs < 16; signs++)
  {
    FxQuat c{mag[0] * (signs & 1 ? -1 : 1), mag[1] * (signs & 2 ? -1 : 1), mag[2] * (signs & 4 ? -1 : 1),
      mag[3] * (signs & 8 ? -1 : 1)};
    Point3 rows[3];
    if (!quat_rows(c, rows))
      continue;
    float e = 0;
    for (int i = 0; i < 3; i++)
    {
      Point3 diff = sub(rows[i], ax[i]);
      e += dot(diff, diff);
    }
    // The comparison is strict, so among equal errors the lower sign pattern is kept. q and -q
    // give the same rows, so either one represents the rotation.
    if (e < best)
    {
      best = e;
      pick = c;
    }
  }
  store_quat(q, pick);
}

ShellsPsEffect::ShellsPsEffect()
{
  transform.identity();
  spawnTm.identity();
  // Gives each new effect its own seed. Loading params or HUID_SEED replaces it.
  par.seed = global_rnd();
}

ShellsPsEffect::ShellsPsEffect(const ShellsPsEffect &o) :
  EffectObject(o),
  par(o.par),
  rayTracer(o.rayTracer),
  landingHandler(o.landingHandler),
  transform(o.transform),
  spawnTm(o.spawnTm),
  transformScale(o.transformScale),
  spawnDirection(o.spawnDirection),
  lightingTemplate(o.lightingTemplate),
  material(o.material),
  element(o.element),
  cachedPoint(o.cachedPoint),
  shellVertices(o.shellVertices),
  shellIndices(o.shellIndices),
  shellNormals(o.shellNormals),
  shells(o.shells)
{
  // cachedPlane is a plain array, so it is copied bytewise outside the initializer list.
  memcpy(cachedPlane, o.cachedPlane, sizeof(cachedPlane));
  // The copy takes its own reference to the texture id copied in par, balancing the release in the
  // destructor.
  fx_texture_add_ref(par.texture);
}

ShellsPsEffect::~ShellsPsEffect()
{
  element.release();
  material.release();
  fx_texture_release(par.texture);
}

EffectObject *ShellsPsEffect::clone() { return fx_clone_reseeded(*this); }

bool ShellsPsEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  using namespace fxblob;
  const char *p = data;
  int left = size;
  // Version 2 of this outer blob wraps the params record (its own version 1), followed by an
  // optional mesh.
  if (!FX_BLOB_VERSION(p, left, 2, "ShellsPsEffect::loadParamsData"))
    return false;
  // The old texture and mesh are dropped before reading. If par.load fails, the effect is left
  // with BAD_TEXTUREID and empty mesh arrays.
  fx_texture_release(par.texture);
  par.texture = BAD_TEXTUREID;
  shellVertices.clear();
  shellIndices.clear();
  shellNormals.clear();
  if (!par.load(p, left, cb))
    return false;
  // The mesh is optional. With fewer than 8 bytes left (room for the two counts), no mesh is read,
  // and render then draws nothing. makeMaterial still runs.
  if (left >= 8)
  {
    int n = 0, m = 0;
    // Each vertex needs 24 bytes of position and uv plus 12 bytes of normal (36 in all), and each
    // index needs 4. For example, n=10 and m=30 need 480 bytes. The products are computed in 64
    // bits, and both counts must also fit the dynamic buffer's limits.
    if (!read_count(p, left, n, 0) || !read_count(p, left, m, 0) ||
        int64_t(n) * 36 + int64_t(m) * 4 > int64_t(left) || n > DynamicShadersBuffer::MAX_VERTS ||
        m / 3 > DynamicShadersBuffer::MAX_FACES)
      return false;
    shellVertices.resizeExact(n);
    shellIndices.resizeExact(m);
    shellNormals.resizeExact(n);
    if (n == 0 && m > 0)
      return false; // indices without vertices
    if (n > 0)
      take(p, left, shellVertices.data, n * 24);
    if (m > 0)
      take(p, left, shellIndices.data, m * 4);
    if (n > 0)
      take(p, left, shellNormals.data, n * 12);
    // Any index outside [0, n) empties the whole mesh and fails the load. In that case
    // makeMaterial is not reached.
    for (int idx : shellIndices)
      if (idx < 0 || idx >= n)
      {
        shellVertices.clear();
        shellIndices.clear();
        shellNormals.clear();
        return false;
      }
  }
  makeMaterial();
  return true;
}

void ShellsPsEffect::makeMaterial()
{
  // The previous element and material are released first, so each load replaces them.
  element.release();
  material.release();
  RefPtr<ShaderMaterialDesc> desc(new ShaderMaterialDesc);
  ShaderMaterialDesc::setString(desc->className, "isl_simple");
  ShaderMaterialDesc::setString(desc->script, "lighting = vltmap");
  // Binds the texture that par.load resolved through the load callback.
  desc->textures[0] = par.texture;
  material = new_shader_material(desc.get());
  if (!material)
    return; // no such class in the loaded shaders: the shells simulate but are not drawn
  int flat[4][3];
  // Flattens the channel triples into rows of type, usage and usage index. Shaders that reject the
  // layout are fatal.
  for (int i = 0; i < 4; i++)
    flat[i][0] = SHELL_CHANNELS[i].t, flat[i][1] = SHELL_CHANNELS[i].vbu, flat[i][2] = SHELL_CHANNELS[i].vbui;
  if (!material->checkChannels(flat, 4))
    OST_FATAL("%s - invalid channels for shader '%s'!", "ShellsPs", material->getShaderClassName());
  element = material->makeElement();
  // The first effect that gets a material creates the shared buffer. It lives until the factory's
  // release.
  if (!shells_shared.buffer)
    shells_shared.buffer = new DynamicShadersBuffer;
  // The lookup runs once for all effects. A missing or non-global lightmap_scale variable is
  // fatal.
  if (shells_shared.lightmapScaleVar == -2)
  {
    int id = find_shader_var_id("lightmap_scale");
    if (id < 0)
      OST_FATAL("Shader variable '%s' not found.", "lightmap_scale");
    if (find_global_shader_var(id) < 0)
      OST_FATAL("Shader variable '%s' is not global.", "lightmap_scale");
    shells_shared.lightmapScaleVar = id;
  }
}

void ShellsPsEffect::setParam(uint32_t id, void *value)
{
  // HUID_SPAWN needs no value, and each call spawns exactly one shell.
  if (id == HUID_SPAWN)
  {
    spawnShell();
    return;
  }
  // Only the ray tracer and the landing handler accept null, which clears them. Every other id
  // ignores a null value.
  if (!value && id != HUID_RAYTRACER && id != HUID_SHELL_LANDED)
    return;
  switch (id)
  {
    case HUID_EMITTER_TM: spawnTm = *(const TMatrix *)value; break;
    case HUID_VELOCITY: spawnDirection = *(const Point3 *)value; break;
    case HUID_TM:
      transform = *(const TMatrix *)value;
      // Uses the length of the first axis. For example, a uniform scale of 2 stores 2.
      transformScale = length(transform.getcol(0));
      break;
    case HUID_SEED: par.seed = *(const int *)value; break;
    case HUID_RAYTRACER: rayTracer = (IEffectRayTracer *)value; break;
    case HUID_SHELL_LANDED: landingHandler = (IShellLandingHandler *)value; break;
    // Copies the SH9 coefficients that buildVertices evaluates to light every vertex.
    case HUID_SH_LIGHTING: memcpy(lightingTemplate.data(), value, sizeof(SH9)); break;
    default: break;
  }
}

void *ShellsPsEffect::getParam(uint32_t id, void *value)
{
  // Only HUID_TM copies data into value, and only HUID_RAYTRACER returns a pointer. All other ids
  // return null.
  if (id == HUID_TM)
  {
    if (value)
      *(TMatrix *)value = transform;
    return nullptr;
  }
  if (id == HUID_RAYTRACER)
    return rayTracer;
  return nullptr;
}

void ShellsPsEffect::spawnShell()
{
  int r = fx_rnd(rng());
  // The high bits of r pick a segment of gauss_table[0], and the low 7 bits interpolate linearly
  // inside it. The result is scaled by the spread.
  const float *seg = gauss_table[0][r >> 7];
  float tilt = par.spread * (seg[0] * float(r & 127) + seg[1]);
  // The tilt is capped at 0.9.
  if (tilt > 0.9f)
    tilt = 0.9f;
  float azimuth = float(fx_rnd(rng())) * 0.0001917476f;
  Point3 dir = spawnDirection;
  // A near-zero tilt keeps the throw direction. Otherwise, dir is pushed by tilt along a unit
  // vector perpendicular to it at the chosen azimuth, then renormalized. For a unit dir, a tilt of
  // 0.5 gives about 26.6°.
  if (fabsf(tilt) > 0.00001f)
  {
    Point3 p = shell_throw_perpendicular(dir);
    Point3 q = cross(dir, p);
    dir = normalize(add(dir, mul(add(mul(q, cosf(azimuth)), mul(p, sinf(azimuth))), tilt)));
  }
  ShellParticle s;
  // Zeroing clears onPlane, settled, stepTimeLeft and stepLength. The first update therefore sees
  // an expired step and starts a new one at once.
  memset(&s, 0, sizeof(s));
  s.position = s.nextPosition = spawnTm.getcol(3);
  s.velocity = s.nextVelocity = mul(dir, par.speed);
  // The shell starts with the rotation of the spawn transform.
  shell_quat_from_tm(spawnTm, s.orientation);
  float sy = fx_srnd(rng());
  float sx = fx_srnd(rng());
  s.angularVelocity = Point3(sx * 0.1f, sy * 0.1f, 0.5f);
  s.life = par.life;
  // -1 stands until a ray hit reports a ground material.
  s.groundMaterial = -1;
  shells.push_back(s, 8);
}

// Predicts where the shell will be at the end of its step (lasting stepTimeLeft). Over a known
// plane it clips that move at the plane and bounces; otherwise it looks for a plane, either the
// cached one or one found by the ray tracer.
void ShellsPsEffect::stepShell(ShellParticle &s, float dt)
{
  const float g = par.gravity;
  float D = s.stepTimeLeft;
  s.nextVelocity = s.velocity;
  // Gravity acts on y only. For example, with g=-9.8, D=0.1 and v.y=0, the shell drops 0.049 and
  // v.y becomes -0.98.
  s.nextVelocity.y += g * D;
  s.nextPosition = add(s.position, mul(s.velocity, D));
  s.nextPosition.y += 0.5f * g * D * D;
  Point3 move = sub(s.nextPosition, s.position);
  float L = length(move);
  if (L > 0.0001f)
  {
    Point3 dir = mul(move, 1 / L);
    // Adding the radius makes contact count when the surface comes within the shell's radius of
    // the move's end.
    float reach = par.radius + L;
    if (s.onPlane)
    {
      const Point3 &n = s.planeNormal;
      // d>0 means the far point lies d beyond the plane, whose normal points into the surface.
      // Reach is shortened so the shell stops a radius short of the plane. For example, L=1,
      // radius=0.1 and d=0.3 give reach 0.8 and travel 0.7.
      float d = dot(n, add(s.position, mul(dir, reach))) + s.planeD;
      if (d > 0)
      {
        reach -= d;
        float travel = reach - par.radius;
        s.nextPosition = add(s.position, mul(dir, travel));
        float u1 = fx_urnd(rng()), u2 = fx_urnd(rng()), u3 = fx_urnd(rng()), u4 = fx_urnd(rng());
        s.angularVelocity = mul(Point3(u4, u3, u2), u1 * length(s.nextVelocity) * 1.5f);
        // Removes the gravity of the part of the step that was not travelled. With travel 0.7 and
        // L=1, that is 0.3 of the step's gravity.
        s.nextVelocity.y -= (1 - travel / L) * s.stepTimeLeft * g;
        // The velocity is split into its normal part U and its tangent t. The tangent is scaled by
        // friction, and the normal part is reversed and scaled by bounce. For example, bounce 0.5
        // turns U=2 into -1 along n.
        float U = dot(s.nextVelocity, n);
        Point3 t = sub(s.nextVelocity, mul(n, U));
        s.nextVelocity = sub(mul(t, par.friction), mul(n, par.bounce * U));
        float j1 = fx_urnd(rng()), j2 = fx_urnd(rng()), j3 = fx_urnd(rng());
        float w = 1 - length(s.angularVelocity) * 0.25f;
        // The jitter grows with U and shrinks with spin. Only its tangential part is added,
        // because the component along n is removed.
        Point3 j = mul(Point3(j3, j2, j1), U * 0.06f * w);
        s.nextVelocity = add(s.nextVelocity, sub(j, mul(n, dot(j, n))));
        // Life and step time are rescaled by the fraction reach/L. For example, with reach 0.8 and
        // L=1, life regains 0.2·stepTimeLeft and stepTimeLeft becomes 0.8 of its value.
        s.life += (1 - reach / L) * s.stepTimeLeft;
        s.stepTimeLeft *= reach / L;
        // A bounce that leaves under 0.2 of vertical speed settles the shell. Settled shells never
        // reach stepShell again, so the handler hears about each shell once.
        if (fabsf(s.nextVelocity.y) < 0.2f)
        {
          s.settled = true;
          if (landingHandler)
            landingHandler->landed(s.nextPosition, s.groundMaterial);
        }
      }
    }
    else
    {
      Point3 off = sub(s.position, cachedPoint);
      // If the shell is within squared distance 2 of the point where this effect last found a
      // plane, that cached plane is reused without tracing. All shells of the effect share the
      // cache.
      if (dot(off, off) < 2.0f)
      {
        s.planeNormal = Point3(cachedPlane[0], cachedPlane[1], cachedPlane[2]);
        s.planeD = cachedPlane[3];
        s.onPlane = true;
      }
      else if (rayTracer)
      {
        float r = reach;
        Point3 m(0, 1, 0);
        int mat = -1;
        // The ray tracer searches up to r along the move, and the plane is then put through
        // position + dir·r.
        if (rayTracer->traceRayMat(s.position, dir, r, &m, &mat))
        {
          // the contact normal points into the surface, whichever side the hit face shows
          s.planeNormal = dot(m, dir) > 0 ? m : mul(m, -1);
          // planeD is chosen so that dot(planeNormal, hit point) + planeD = 0.
          s.planeD = -dot(s.planeNormal, add(s.position, mul(dir, r)));
          s.groundMaterial = mat;
          cachedPlane[0] = s.planeNormal.x, cachedPlane[1] = s.planeNormal.y, cachedPlane[2] = s.planeNormal.z;
          cachedPlane[3] = s.planeD;
          cachedPoint = s.position;
          s.onPlane = true;
        }
      }
      // The step that finds a plane becomes a straight move over dt at the current velocity.
      // Clipping against the plane begins with the next stepShell.
      if (s.onPlane)
      {
        s.nextPosition = add(s.position, mul(s.velocity, dt));
        s.nextVelocity = s.velocity;
      }
    }
  }
  // Records the step's full duration. update divides by it to tell how much of the step remains.
  s.stepLength = s.stepTimeLeft;
}

void ShellsPsEffect::update(float dt)
{
  const float g = par.gravity;
  // Walks backward so erase(i) never skips a shell.
  for (int i = shells.size() - 1; i >= 0; i--)
  {
    ShellParticle &s = shells[i];
    s.stepTimeLeft -= dt;
    s.life -= dt;
    FxQuat q = quat_of(s.orientation);
    const Point3 &av = s.angularVelocity;
    FxQuat dq = quat_mul(q, FxQuat{av.x, av.y, av.z, 0});
    // Integrates the orientation as q + ½(q·ω)dt, treating the spin as body-frame, and
    // renormalizes so the length stays 1.
    q = quat_normalize(FxQuat{q.x + 0.5f * dq.x * dt, q.y + 0.5f * dq.y * dt, q.z + 0.5f * dq.z * dt, q.w + 0.5f * dq.w * dt});
    store_quat(s.orientation, q);

    bool removed = false;
    // There are three cases. A flying shell mid-step is advanced ballistically toward
    // nextPosition. A settled or on-plane shell has its timer reset to dt. A flying shell whose
    // step expired commits the predicted state and starts a new step.
    if (s.stepTimeLeft > 0 && (s.settled || !s.onPlane))
    {
      if (s.settled)
        s.stepTimeLeft = dt;
      else
      {
        // without a step length (a step time at or below 0) the step's end is taken at once
        float f = s.stepLength > 0 ? s.stepTimeLeft / s.stepLength : 0.f;
        s.position = add(s.position, mul(s.velocity, dt));
        s.position.y += 0.5f * g * dt * dt;
        if (f < 0.05f)
          s.position = add(mul(s.position, 20 * f), mul(s.nextPosition, 1 - 20 * f));
        s.velocity.y += g * dt;
        removed = s.life < 0;
      }
    }
    else if (s.settled || s.onPlane)
      s.stepTimeLeft = dt;
    else
    {
      s.position = s.nextPosition;
      s.velocity = s.nextVelocity;
      // The overshoot carries into the next step. For example, stepTime 0.1 and stepTimeLeft -0.02
      // give 0.08.
      s.stepTimeLeft = par.stepTime + s.stepTimeLeft;
      // a step time at or below 0, or shorter than the update, steps once per update
      if (!(s.stepTimeLeft > 0))
        s.stepTimeLeft = dt > 0 ? dt : 0.f;
    }

    // Any shell whose life has dropped below 0 is erased, whatever its state.
    if (removed || s.life < 0)
    {
      shells.erase(i);
      continue;
    }
    // Settled shells are turned so their local z axis lies level. The turn is limited to
    // π·stepTimeLeft radians per update, and the spin is damped by friction.
    if (s.settled)
    {
      Point3 rows[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
      quat_rows(quat_of(s.orientation), rows);
      Point3 A = rows[2];
      Point3 h = normalize(Point3(A.x, 0, A.z));
      float c = dot(A, h);
      // Clamps c so that acosf stays inside its domain.
      float angle = c <= -1 ? PI : (c >= 1 ? 0.f : acosf(c));
      if (angle > ONE_DEGREE)
      {
        float maxTurn = s.stepTimeLeft * PI;
        if (angle > maxTurn)
          angle = maxTurn;
        // Rotating about cross(A, h) carries A toward h. The turn is multiplied on the left, so it
        // acts in world space.
        Point3 axis = normalize(cross(A, h));
        float sh = sinf(angle * 0.5f);
        FxQuat turn{axis.x * sh, axis.y * sh, axis.z * sh, cosf(angle * 0.5f)};
        store_quat(s.orientation, quat_normalize(quat_mul(turn, quat_of(s.orientation))));
      }
      s.angularVelocity = mul(s.angularVelocity, par.friction);
    }
    else
      stepShell(s, dt);
    // On-plane and settled shells commit their next state on every update, whether that is the
    // straight move or the clipped bounce.
    if (s.settled || s.onPlane)
    {
      s.position = s.nextPosition;
      s.velocity = s.nextVelocity;
    }
  }
}

// Writes one vertex per mesh vertex. Each position is rotated and offset by the shell's position,
// and each normal is rotated, packed into bytes and lit by evaluating the SH irradiance.
void ShellsPsEffect::buildVertices(const ShellParticle &s, DynShadersVertex *out) const
{
  Point3 rows[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  quat_rows(quat_of(s.orientation), rows);
  for (int i = 0; i < shellVertices.size(); i++)
  {
    const ShellVertex &v = shellVertices[i];
    Point3 n = rotate(rows, shellNormals[i]);
    Point3 p = add(rotate(rows, v.pos), s.position);
    Point3 light;
    sh_eval_irradiance(light, n, lightingTemplate);
    Point3 un = normalize(n);
    // Maps a normal component in -1..1 onto 0..1 before byte conversion. For example, -1 gives 0,
    // 0 gives 0.5 and 1 gives 1.
    auto nb = [](float c) { return any_to_byte(0.5f * c + 0.5f); };
    // Both colors carry a full alpha byte, with x/r in bits 16-23, y/g in bits 8-15 and z/b in
    // bits 0-7.
    out[i] = DynShadersVertex{p.x, p.y, p.z, 0xFF000000u | nb(un.x) << 16 | nb(un.y) << 8 | nb(un.z),
      0xFF000000u | any_to_byte(light.x) << 16 | any_to_byte(light.y) << 8 | any_to_byte(light.z), v.u, v.v};
  }
}

void ShellsPsEffect::render(int pass)
{
  DynamicShadersBuffer *buf = shells_shared.buffer;
  // Draws only in pass 2, and only with the buffer, an element and at least one triangle.
  if (pass != 2 || !buf || !element || shellVertices.empty() || shellIndices.size() < 3)
    return;
  // The shared buffer may hold faces of another element. Those are flushed before switching.
  if (buf->elem.get() != element.get())
  {
    buf->flush(true);
    buf->elem = element.get();
  }
  int var = shells_shared.lightmapScaleVar;
  float oldScale = 0;
  // lightmap_scale is forced to 1 for the shells. The old value is restored afterwards only if it
  // could be read.
  bool hadScale = get_global_shader_real(var, oldScale);
  set_global_shader_real(var, 1.f);
  set_shader_world_tm(shader_identity_tm);
  Tab<DynShadersVertex> &scratch = shells_shared.scratch;
  if (scratch.size() < shellVertices.size())
    scratch.resize(shellVertices.size());
  for (const ShellParticle &s : shells)
  {
    buildVertices(s, scratch.data);
    // Every shell reuses the same index list. The face count is indices/3, truncated.
    buf->addFaces(scratch.data, shellVertices.size(), shellIndices.data, shellIndices.size() / 3);
  }
  // The flush comes before the restore, so the faces queued under scale 1 are submitted while that
  // scale is still set.
  buf->flush(true);
  if (hadScale)
    set_global_shader_real(var, oldScale);
}
