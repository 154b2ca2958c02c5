// BakedScriptedFx: blob lists, key channels, facing modes and drawing through the face buffer.
#include <fx/ost_bakedScriptedFx.h>
#include "fxClassCommon.h"
#include <math/ost_quat.h>
#include <memory/ost_mem.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_dynShaderBuf.h>
#include <math.h>
#include <string.h>

using namespace fxvec;
using namespace fxblob;

namespace
{
// The scratch vertices every instance transforms its meshes into.
Tab<FxVertex> baked_scratch(global_allocator);

// release() frees the scratch buffer that every instance shares, so it runs only when no instance
// is drawing.
class BakedFactory final : public EffectFactory
{
public:
  EffectObject *create() override { return new BakedScriptedEffect; }
  void release() override { baked_scratch.clearAndShrink(); }
  const char *getName() override { return "BakedScriptedFx"; }
  // Only EFFECT_CLASS_ID answers true.
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID; }
};

// The name reported by every version check in the loaders below.
const char *const LOADER = "BakedScriptedEffect::loadParamsData";

// n records of size bytes appended to a table from the blob.
template <class T>
bool take_records(const char *&p, int &left, Tab<T> &tab, int n, int size)
{
  // A count of zero or less appends nothing and succeeds.
  if (n <= 0)
    return true;
  int at = tab.size();
  // The table grows before the raw copy. If the copy falls short, the new entries stay and the
  // whole load fails.
  tab.resize(at + n);
  return fxblob::take(p, left, tab.data + at, n * size);
}

// Moves the cursor forward only while the next key has already started. Starting from the last
// frame's cursor keeps each step short, and the cursor never moves back. With keys at 0, 1 and 2,
// cur 0 and T=1.5, it returns 1.
template <class K>
int key_index(const Tab<K> &keys, int first, int n, int cur, float T)
{
  while (cur < n - 1 && keys[first + cur + 1].time <= T)
    cur++;
  return cur;
}

// The fraction of T between keys a and b (0 when they share a time).
inline float key_fraction(float ta, float tb, float T)
{
  float d = tb - ta;
  return d != 0 ? (T - ta) / d : 0.f;
}

// Interpolates between key k and the next one, and holds key k once it is the last. Keys (0,0,0)
// at t=1 and (2,4,6) at t=3 give (1,2,3) at T=2.
Point3 lerp_key3(const Tab<BakedKey3> &keys, int first, int n, int k, float T)
{
  const BakedKey3 &a = keys[first + k];
  if (k >= n - 1)
    return Point3(a.x, a.y, a.z);
  const BakedKey3 &b = keys[first + k + 1];
  float s = key_fraction(a.time, b.time, T);
  return Point3(a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s);
}
} // namespace

// A static function pointer, so replacing it changes shader lookup for every instance; loadShaders
// calls through it.
int (*BakedScriptedEffect::resolveShaderId)(const char *) = FxInterface::getShaderId;

EffectFactory *get_baked_scripted_fx_factory()
{
  static BakedFactory factory;
  return &factory;
}

// Tracks and key tables are copied whole, and every track texture gets an extra reference because
// each destructor releases them all.
BakedScriptedEffect::BakedScriptedEffect(const BakedScriptedEffect &o) :
  EffectObject(o),
  transform(o.transform),
  transformScale(o.transformScale),
  tracks(o.tracks),
  shaderIds(o.shaderIds),
  meshes(o.meshes),
  meshVerts(o.meshVerts),
  meshIndices(o.meshIndices),
  posKeys(o.posKeys),
  scaleKeys(o.scaleKeys),
  rotKeys(o.rotKeys),
  colorKeys(o.colorKeys),
  time(o.time)
{
  memcpy(colorMult, o.colorMult, sizeof(colorMult));
  for (const BakedTrack &t : tracks)
    for (TextureId tex : t.textures)
      fx_texture_add_ref(tex);
}

BakedScriptedEffect::~BakedScriptedEffect() { releaseTextures(); }

// Clearing tracks after the release means a second call cannot release the same textures again.
void BakedScriptedEffect::releaseTextures()
{
  for (const BakedTrack &t : tracks)
    for (TextureId tex : t.textures)
      fx_texture_release(tex);
  tracks.clear();
}

bool BakedScriptedEffect::loadShaders(const char *&p, int &left)
{
  // Each entry is a length byte followed by len+1 bytes; read_count's 2 is the smallest size of
  // one entry.
  int n = 0;
  if (!FX_BLOB_VERSION(p, left, 1, LOADER) || !read_count(p, left, n, 2))
    return false;
  shaderIds.resizeExact(n);
  for (int i = 0; i < n; i++)
  {
    uint8_t len = 0;
    char name[257];
    // All len+1 bytes are consumed, and name[len] is then set to 0 whatever was read there. A
    // length of 255 uses 256 of the 257 bytes.
    if (!take(p, left, &len, 1) || !take(p, left, name, len + 1))
      return false;
    name[len] = 0;
    shaderIds[i] = resolveShaderId(name);
  }
  return true;
}

// All meshes share meshVerts and meshIndices. Each BakedMesh records where its slice starts and
// how long it is.
bool BakedScriptedEffect::loadMeshes(const char *&p, int &left)
{
  int n = 0;
  if (!FX_BLOB_VERSION(p, left, 1, LOADER) || !read_count(p, left, n, 8))
    return false;
  meshes.resizeExact(n);
  for (int i = 0; i < n; i++)
  {
    BakedMesh &m = meshes[i];
    int V = 0, I = 0;
    // A vertex takes 24 bytes and an index 4. The sum is computed in 64 bits so large counts
    // cannot wrap past the check.
    if (!read_count(p, left, V, 0) || !read_count(p, left, I, 0) || int64_t(V) * 24 + int64_t(I) * 4 > left)
      return false;
    m = BakedMesh{meshVerts.size(), V, meshIndices.size(), I};
    if (!take_records(p, left, meshVerts, V, 24))
      return false;
    meshIndices.resize(m.firstIndex + I);
    for (int k = 0; k < I; k++)
    {
      uint32_t idx = 0;
      // Each index is stored as its low 16 bits and must point inside its own mesh. With V=10,
      // 0x0001000A is rejected and 0x00010003 is stored as 3.
      if (!take(p, left, &idx, 4) || int(idx & 0xFFFF) >= V)
        return false;
      meshIndices[m.firstIndex + k] = uint16_t(idx);
    }
  }
  return true;
}

bool BakedScriptedEffect::loadTracks(const char *&p, int &left, EffectLoadCB *cb)
{
  int n = 0;
  // read_count's 48 is the smallest size of one track in the blob.
  if (!FX_BLOB_VERSION(p, left, 2, LOADER) || !read_count(p, left, n, 48))
    return false;
  tracks.resizeExact(n);
  // Every texture slot starts as BAD_TEXTUREID, so a failure part-way leaves only loaded ids or
  // BAD ids for releaseTextures.
  for (BakedTrack &t : tracks)
    for (TextureId &tex : t.textures)
      tex = BAD_TEXTUREID;
  for (BakedTrack &t : tracks)
  {
    int word = 0;
    if (!read_int(p, left, word) || !read_int(p, left, t.mesh))
      return false;
    for (TextureId &tex : t.textures)
      if (!read_texture(p, left, cb, tex))
        return false;
    int *cnt = t.numKeys;
    if (!read_float(p, left, t.startTime) || !read_float(p, left, t.endTime))
      return false;
    for (int c = 0; c < BAKED_CHANNELS; c++)
      if (!read_int(p, left, cnt[c]) || cnt[c] < 0)
        return false;
    // The key tables use 16, 20, 16 and 8 bytes per key in read order, and all of them are checked
    // before any table grows.
    if (int64_t(cnt[0]) * 16 + int64_t(cnt[1]) * 20 + int64_t(cnt[2]) * 16 + int64_t(cnt[3]) * 8 > left)
      return false;
    // Low bytes 0..3 are used directly as the shader id, and 4 and up index shaderIds from 4, so 6
    // picks shaderIds[2]. An index past the end gives -1. The whole word is kept in t.shader for
    // its facing bits.
    int low = word & 0xFF;
    int id = low;
    if (low >= 4)
      id = low - 4 < shaderIds.size() ? shaderIds[low - 4] : -1;
    t.shader = word;
    t.shaderId = id;
    t.cur[0] = t.cur[1] = t.cur[2] = t.cur[3] = 0;

    // Each track's keys are a slice of the shared tables that starts where the tables end now.
    t.firstKey[BAKED_CH_POS] = posKeys.size();
    t.firstKey[BAKED_CH_ROT] = rotKeys.size();
    t.firstKey[BAKED_CH_SCALE] = scaleKeys.size();
    t.firstKey[BAKED_CH_COLOR] = colorKeys.size();
    if (!take_records(p, left, posKeys, cnt[0], 16) || !take_records(p, left, rotKeys, cnt[1], 20) ||
        !take_records(p, left, scaleKeys, cnt[2], 16) || !take_records(p, left, colorKeys, cnt[3], 8))
      return false;

    // a channel without keys holds its rest value from the start
    if (!cnt[BAKED_CH_POS])
      posKeys.push_back(BakedKey3{0, 0, 0, t.startTime}), cnt[BAKED_CH_POS] = 1;
    // With at least one key per channel, trackPose can read the key at the cursor without checking
    // for an empty channel.
    if (!cnt[BAKED_CH_ROT])
      rotKeys.push_back(BakedRotKey{0, 0, 0, 1, t.startTime}), cnt[BAKED_CH_ROT] = 1;
    if (!cnt[BAKED_CH_SCALE])
      scaleKeys.push_back(BakedKey3{1, 1, 1, t.startTime}), cnt[BAKED_CH_SCALE] = 1;
    if (!cnt[BAKED_CH_COLOR])
      colorKeys.push_back(BakedColorKey{0xFFFFFFFFu, t.startTime}), cnt[BAKED_CH_COLOR] = 1;
  }
  return true;
}

// Everything is cleared first. Shaders are loaded before tracks because tracks resolve their
// shader through shaderIds. On failure the tracks are dropped so nothing draws from a partial
// load.
bool BakedScriptedEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  releaseTextures();
  shaderIds.clear();
  meshes.clear();
  meshVerts.clear();
  meshIndices.clear();
  posKeys.clear();
  scaleKeys.clear();
  rotKeys.clear();
  colorKeys.clear();
  time = 0;
  if (!FX_BLOB_VERSION(p, left, 2, LOADER))
    return false;
  bool ok = loadShaders(p, left) && loadMeshes(p, left) && loadTracks(p, left, cb);
  if (!ok)
    releaseTextures();
  return ok;
}

void BakedScriptedEffect::setParam(uint32_t id, void *value)
{
  if (!value)
    return;
  if (id == HUID_TM)
  {
    transform = *(const TMatrix *)value;
    // transformScale is the first column's length; camera and axis facing use it to scale axes
    // rebuilt outside the transform.
    transformScale = length(transform.getcol(0));
  }
  else if (id == HUID_COLOR_MULT)
    memcpy(colorMult, value, sizeof(colorMult));
}

void *BakedScriptedEffect::getParam(uint32_t id, void *value)
{
  if (id == HUID_TM)
  {
    if (value)
      *(TMatrix *)value = transform;
    return nullptr;
  }
  if (id == HUID_COLOR_MULT && value)
  {
    memcpy(value, colorMult, sizeof(colorMult));
    return value;
  }
  return nullptr;
}

void BakedScriptedEffect::update(float dt)
{
  // Time only grows here, which is what lets key_index keep its forward-only cursors.
  time += dt;
  for (BakedTrack &t : tracks)
  {
    if (time < t.startTime)
      continue;
    t.cur[BAKED_CH_POS] = key_index(posKeys, t.firstKey[BAKED_CH_POS], t.numKeys[BAKED_CH_POS], t.cur[BAKED_CH_POS], time);
    t.cur[BAKED_CH_ROT] = key_index(rotKeys, t.firstKey[BAKED_CH_ROT], t.numKeys[BAKED_CH_ROT], t.cur[BAKED_CH_ROT], time);
    t.cur[BAKED_CH_SCALE] =
      key_index(scaleKeys, t.firstKey[BAKED_CH_SCALE], t.numKeys[BAKED_CH_SCALE], t.cur[BAKED_CH_SCALE], time);
    t.cur[BAKED_CH_COLOR] =
      key_index(colorKeys, t.firstKey[BAKED_CH_COLOR], t.numKeys[BAKED_CH_COLOR], t.cur[BAKED_CH_COLOR], time);
  }
}

bool BakedScriptedEffect::trackPose(const BakedTrack &t, BakedPose &out) const
{
  float T = time;
  // A track outside its start and end times gives no pose and is not drawn.
  if (T < t.startTime || T > t.endTime)
    return false;
  Point3 pos = lerp_key3(posKeys, t.firstKey[BAKED_CH_POS], t.numKeys[BAKED_CH_POS], t.cur[BAKED_CH_POS], T);
  Point3 scale = lerp_key3(scaleKeys, t.firstKey[BAKED_CH_SCALE], t.numKeys[BAKED_CH_SCALE], t.cur[BAKED_CH_SCALE], T);

  int rk = t.cur[BAKED_CH_ROT], rn = t.numKeys[BAKED_CH_ROT];
  const BakedRotKey &ra = rotKeys[t.firstKey[BAKED_CH_ROT] + rk];
  Quat q{ra.x, ra.y, ra.z, ra.w};
  if (rk < rn - 1)
  {
    const BakedRotKey &rb = rotKeys[t.firstKey[BAKED_CH_ROT] + rk + 1];
    // Slerps from key a toward key b by the fraction of T between their times.
    quat_slerp_fast(q, Quat{rb.x, rb.y, rb.z, rb.w}, q, key_fraction(ra.time, rb.time, T));
  }
  Point3 rows[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  quat_rows(FxQuat{q.x, q.y, q.z, q.w}, rows);
  Point3 local[3] = {mul(rows[0], scale.x), mul(rows[1], scale.y), mul(rows[2], scale.z)};

  int ck = t.cur[BAKED_CH_COLOR], cn = t.numKeys[BAKED_CH_COLOR];
  const BakedColorKey &ca = colorKeys[t.firstKey[BAKED_CH_COLOR] + ck];
  out.color = ca.color;
  if (ck < cn - 1)
  {
    const BakedColorKey &cb = colorKeys[t.firstKey[BAKED_CH_COLOR] + ck + 1];
    float s = key_fraction(ca.time, cb.time, T);
    out.color = 0;
    // Each byte is interpolated, rounded and clamped on its own. 0x10 to 0x20 at s=0.5 gives 0x18.
    for (int sh = 0; sh < 32; sh += 8)
    {
      float a = float((ca.color >> sh) & 255), b = float((cb.color >> sh) & 255);
      float v = nearbyintf(a + (b - a) * s);
      out.color |= uint32_t(v <= 0 ? 0 : (v >= 255 ? 255 : v)) << sh;
    }
  }

  out.pos = fx_tm_point(transform, pos);
  int facing = t.shader & (BakedTrack::FACING_CAMERA | BakedTrack::FACING_AXIS);
  // Camera facing lays the scaled local axes along the view's right, up and forward, ignoring the
  // transform's rotation. Axis facing keeps the transformed Y and rebuilds X across the view ray
  // and Z from X and Y.
  if (facing == BakedTrack::FACING_CAMERA)
  {
    const CurrentView &v = current_view;
    for (int i = 0; i < 3; i++)
      out.axis[i] = mul(add(add(mul(v.right, local[i].x), mul(v.up, local[i].y)), mul(v.forward, local[i].z)),
        transformScale);
  }
  else
  {
    for (int i = 0; i < 3; i++)
      out.axis[i] = fx_tm_dir(transform, local[i]);
    if (facing == BakedTrack::FACING_AXIS)
    {
      Point3 toPos = sub(out.pos, current_view.pos);
      out.axis[0] = mul(normalize(cross(out.axis[1], toPos)), transformScale * scale.x);
      out.axis[2] = mul(normalize(cross(out.axis[0], out.axis[1])), transformScale * scale.z);
    }
  }
  return true;
}

void BakedScriptedEffect::drawTrack(const BakedTrack &t)
{
  // Mesh -1 draws a unit quad, and any other index outside the mesh table skips the track.
  if (t.mesh < -1 || t.mesh >= meshes.size())
    return;
  BakedPose pose;
  if (!trackPose(t, pose))
    return;
  DynShaderFaceBuffer *fb = FxInterface::getFaceBuffer();
  if (!fb)
    return;
  FxInterface::setShader(t.shaderId);
  for (int s = 0; s < 4; s++)
    FxInterface::setTexture(t.textures[s], s);
  uint32_t c = pose.color;
  if (t.mesh < 0)
  {
    // Half of each axis goes either side of the centre; UV (0,1) sits at the -a-b corner.
    Point3 a = mul(pose.axis[0], 0.5f), b = mul(pose.axis[1], 0.5f);
    FxVertex quad[4] = {{sub(sub(pose.pos, a), b), c, Point2(0, 1)}, {sub(add(pose.pos, a), b), c, Point2(1, 1)},
      {add(add(pose.pos, a), b), c, Point2(1, 0)}, {add(sub(pose.pos, a), b), c, Point2(0, 0)}};
    static const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    fb->addFacesCopy(quad, 4, idx, 2);
    return;
  }
  const BakedMesh &m = meshes[t.mesh];
  // more than the face buffer takes in one call would be fatal there
  int cap = FxInterface::maxFaces < FxInterface::FACES_PER_BATCH ? FxInterface::maxFaces : FxInterface::FACES_PER_BATCH;
  // A mesh over the limits is skipped, not split. With a cap of 1000, a mesh of 2001 vertices or
  // 3003 indices does not draw.
  if (m.numVerts <= 0 || m.numIndices < 3 || m.numVerts > 2 * cap || m.numIndices / 3 > cap)
    return;
  // The scratch only grows; it is freed by the factory's release.
  if (baked_scratch.size() < m.numVerts)
    baked_scratch.resize(m.numVerts);
  for (int i = 0; i < m.numVerts; i++)
  {
    const FxVertex &src = meshVerts[m.firstVert + i];
    // Each mesh vertex is placed by the pose axes around the pose position and takes the track
    // colour.
    Point3 p = add(pose.pos, add(add(mul(pose.axis[0], src.pos.x), mul(pose.axis[1], src.pos.y)), mul(pose.axis[2], src.pos.z)));
    baked_scratch[i] = FxVertex{p, c, src.tc};
  }
  fb->addFacesCopy(baked_scratch.data, m.numVerts, meshIndices.data + m.firstIndex, m.numIndices / 3);
}

void BakedScriptedEffect::render(int pass)
{
  if (pass != 2)
    return;
  // All tracks draw between one beginRender and endRender.
  FxInterface::beginRender();
  for (const BakedTrack &t : tracks)
    drawTrack(t);
  FxInterface::endRender();
}
