#pragma once
#include <fx/ost_effectObject.h>
#include <3d/ost_texMgr.h>
#include <math/ost_tmatrix.h>
#include <shaders/ost_fxInterface.h>
#include <stdint.h>
#include <string.h>

// Effect parameter blobs: little-endian records of 4-byte fields, each record starting with its
// version. A loader reads one record from a cursor and the count of bytes left, advancing both.
// Every field and array count is checked against the bytes left: a short or malformed blob makes
// the loader answer false. A wrong version is fatal:
//   "unsupported version %d (expected %d)\nin %s:%d, %s()".
namespace fxblob
{
// The source name as the version report gives it: without leading '.', '/' and '\'.
const char *source_name(const char *file);
[[noreturn]] void bad_version(int got, int expected, const char *file, int line, const char *loader);

inline bool take(const char *&p, int &left, void *out, int n)
{
  if (left < n || !p)
    return false;
  memcpy(out, p, n);
  p += n;
  left -= n;
  return true;
}
inline bool read_int(const char *&p, int &left, int &v) { return take(p, left, &v, 4); }
inline bool read_float(const char *&p, int &left, float &v) { return take(p, left, &v, 4); }
inline bool read_color(const char *&p, int &left, uint32_t &v) { return take(p, left, &v, 4); }
// A 32-bit integer, any non-zero value true.
inline bool read_bool(const char *&p, int &left, bool &v)
{
  int i = 0;
  if (!read_int(p, left, i))
    return false;
  v = i != 0;
  return true;
}
inline bool read_point3(const char *&p, int &left, Point3 &v) { return take(p, left, &v, 12); }
// A reference index turned into a texture id through the callback (BAD_TEXTUREID for none).
bool read_texture(const char *&p, int &left, EffectLoadCB *cb, TextureId &v);
// The record's version: false when the blob is short, fatal when it differs from expected.
bool check_version(const char *&p, int &left, int expected, const char *file, int line, const char *loader);
// An array count: false when negative or when that many records of at least min_elem_size
// bytes cannot fit in the bytes left.
bool read_count(const char *&p, int &left, int &n, int min_elem_size);
} // namespace fxblob

#define FX_BLOB_VERSION(p, left, expected, loader) fxblob::check_version(p, left, expected, __FILE__, __LINE__, loader)

// A texture reference that an effect holds: one count of the managed texture.
void fx_texture_add_ref(TextureId tex);
void fx_texture_release(TextureId tex);

// How an effect's quads are drawn (version 2).
struct StdFxShaderParams
{
  TextureId texture = BAD_TEXTUREID;
  int shader = 0; // 0..3: ablend, additive, addsmooth, atest (+4 in screen space); others keep the current
  bool sorted = false;
  bool useColorMult = false;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

// The shape particles are emitted from (version 2).
struct StdEmitterParams
{
  enum
  {
    SPHERE,
    CYLINDER,
    BOX
  };
  float radius = 0, height = 0, width = 0, depth = 0;
  bool isVolume = false;
  int geometry = SPHERE;

  bool load(const char *&p, int &left, EffectLoadCB *cb);
};

// Emitter objects that particle effects take points from; reference-counted scene objects.
class EmitterObject : public SceneFxObject
{
public:
  void create() override {}
  void destroyObj() override {}
  void update(float) override {}
  void render() override {}

  virtual EmitterObject *clone() = 0;
  virtual bool loadParamsData(const char *data, int size, EffectLoadCB *cb) = 0;
  virtual void setParam(uint32_t id, void *value) = 0;
  virtual void *getParam(uint32_t id, void *value) = 0;
  // u, v, w in [0, 1): a world point on or in the shape, its world normal and the velocity.
  virtual void getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float u, float v, float w) = 0;
  virtual void getEmitterCenter(Point3 &pos, float &radius) = 0;
};

// Assigns a counted reference: the new object gains one first, then the old one loses one and is
// destroyed at 0 (a count already at 0 or below is left alone).
void fx_emitter_assign(EmitterObject *&slot, EmitterObject *obj);

class StdEmitter final : public EmitterObject
{
public:
  StdEmitterParams par;
  TMatrix tm;
  Point3 normAxes[3]; // the transform's axes, normalised (a zero axis stays zero)
  Point3 velocity = Point3(0, 0, 0);

  StdEmitter();
  bool isSubOf(uint32_t id) override { return id == CLASS_ID; }
  EmitterObject *clone() override;
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  // HUID_TM and HUID_VELOCITY; others are ignored.
  void setParam(uint32_t id, void *value) override;
  // Copies HUID_TM or HUID_VELOCITY out; answers null.
  void *getParam(uint32_t id, void *value) override;
  void getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float u, float v, float w) override;
  void getEmitterCenter(Point3 &pos, float &radius) override;
};

// Slots looked at by the effect classes' free-slot searches: the measure tests bound an update's
// work by.
extern uint64_t fx_pool_slots_visited;
// The first slot at or after from that is_free accepts, from moved up to it; -1 (from at the end)
// when there is none. Slots free up only as particles age, so the births between two ageing steps
// resume where the last search stopped (the slots below from are taken) and see each slot once.
template <class Pool, class IsFree>
int fx_next_free_slot(const Pool &slots, int &from, IsFree is_free)
{
  for (; from < int(slots.size()); from++)
  {
    fx_pool_slots_visited++;
    if (is_free(slots[from]))
      return from;
  }
  return -1;
}

// The effect random generator: state·1103515245 + 12345, 15-bit values.
inline int fx_rnd(uint32_t &s)
{
  s = s * 1103515245u + 12345u;
  return int((s >> 16) & 0x7FFF);
}
inline float fx_urnd(uint32_t &s) { return float(fx_rnd(s)) / 32768.f; }
inline float fx_srnd(uint32_t &s) { return float(2 * fx_rnd(s) - 32768) / 32768.f; }
inline int fx_irnd(uint32_t &s, int n) { return fx_rnd(s) % n; }
// Three signed draws: z from the first, y from the second, x from the third.
inline Point3 frnd_vector(uint32_t &s)
{
  float z = fx_srnd(s);
  float y = fx_srnd(s);
  float x = fx_srnd(s);
  return Point3(x, y, z);
}
// Half-axes of a quad turned by angle and scaled by size: A = (b cos + a sin)·size,
// B = (b sin − a cos)·size.
void make_rotated_quad_axes(const Point3 &a, const Point3 &b, FxParticle &rec, float size, float angle);

// The combined matrix's third column (rows 0..3): the clip depth of a world point is
// p.x·m2[0] + p.y·m2[1] + p.z·m2[2] + m2[3].
void fx_clip_depth_column(float m2[4]);
// Binds the shader (kinds 0..3; others keep the current) and the texture in slot 0 and draws n
// records, back to front through sort_order when sorted (refilled 0..n-1 when its size differs).
void fx_render_quads(FxParticle *quads, int n, Tab<int> &sort_order, bool sorted, int shader, TextureId tex);
// A transform applied to a point (with translation) or a direction (3x3 part only).
inline Point3 fx_tm_point(const TMatrix &T, const Point3 &p)
{
  Point3 r;
  for (int k = 0; k < 3; k++)
    r[k] = p.x * T.m[0][k] + p.y * T.m[1][k] + p.z * T.m[2][k] + T.m[3][k];
  return r;
}
inline Point3 fx_tm_dir(const TMatrix &T, const Point3 &p)
{
  Point3 r;
  for (int k = 0; k < 3; k++)
    r[k] = p.x * T.m[0][k] + p.y * T.m[1][k] + p.z * T.m[2][k];
  return r;
}
// The inverse of T's 3x3 part applied to v (v itself when that part is singular).
Point3 fx_tm_inverse_dir(const TMatrix &T, const Point3 &v);
// Stretches a quad along v (world velocity times stretch), seen from cam_pos.
void fx_stretch_quad(FxParticle &q, const Point3 &v, const Point3 &cam_pos);
// The atlas frame of x (frames per unit): round-to-nearest-even of x·count − 0.5, wrapped into
// 0..count-1; NaN and huge values take frame 0, as do atlases of one frame.
int64_t fx_atlas_frame(float x, int64_t frame_count);

// Base of the particle systems that scripts and compound effects can ask to emit.
class ParticleEffectBase : public EffectObject
{
public:
  bool isSubOf(uint32_t id) override { return id == PARTICLE_EFFECT_CLASS_ID || id == EFFECT_CLASS_ID; }
  // amount particles from the emitter (the flow effects scale it by their spawn scale).
  virtual void spawnParticles(EmitterObject *emitter, float amount) = 0;
};
