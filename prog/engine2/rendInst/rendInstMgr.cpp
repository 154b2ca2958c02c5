// Render-instance managers: the dump reader, the per-frame LOD choice and the batch and
// single-instance draws.
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_frustum.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>
#include <scene/ost_currentView.h>
#include <scene/ost_occluders.h>
#include <scene/ost_rendInstMgr.h>
#include <scene/ost_rendInstRes.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>
#include <string.h>
#include <new>
#include <vector>

using namespace tmops;

namespace
{
const uint32_t TAG_V3 = 0x33760000;   // 00 00 "v" "3"
const uint32_t TAG_V3DI = 0x69643376; // "v3di"
const int HEADER_SIZE = 16;           // instance offset and count, lighting offset and count

// Looked up by every load, as the dump may have changed.
int vb_instancing_var = -1, instancing_lighting_var = -1, world_view_pos_var = -1;

void set_instancing_lighting(int on) { set_global_shader_int(instancing_lighting_var, on); }

// The manager's block until the manager is made; freed when a fatal report unwinds (launcher,
// fuzzing).
struct RawBlock
{
  void *p = nullptr;
  ~RawBlock() { object_allocator->free(p); }
};

// The reference taken by the lookup, given back however the load ends.
struct ResourceRef
{
  GameResource *h = nullptr;
  ~ResourceRef() { release_game_resource(h); }
};

// Reads an int32 length and then that many characters into a vector that read_growing resizes
// through the callback. A negative length raises a load exception carrying the current stream
// position.
void read_name(IGenLoad &cb, String &out)
{
  using LoadException [[maybe_unused]] = IGenLoad::LoadException;
  int n = cb.readInt();
  if (n < 0)
    OST_STREAM_RAISE(LoadException("bad string length", cb.tell()));
  std::vector<char> chars;
  read_growing(cb, n, [&](int64_t size) {
    chars.resize(size_t(size));
    return chars.data();
  });
  out = String(chars.data(), n);
}

// A range of count records of rec_size bytes at ofs inside the data (4-byte aligned, so that the
// records are read in place).
bool range_fits(uint32_t ofs, uint32_t count, uint32_t rec_size, int data_size)
{
  // An empty range fits wherever its offset points, since nothing will be read from it.
  if (count == 0)
    return true;
  // The sum is taken in 64 bits so it cannot wrap, and count must fit an int because it is stored
  // in one. Example: ofs 16, count 3 and rec_size 64 need 16 + 192 = 208 bytes of data.
  return count <= INT32_MAX && ofs % 4 == 0 && uint64_t(ofs) + uint64_t(count) * rec_size <= uint64_t(data_size);
}
} // namespace

// Reads the tag, the resource name, the data size and the data. The manager and its data share one
// allocator block: the manager object sits at the start and the dump data at dataOffset(). The
// result is null when the resource has no LODs; any other bad input is a fatal report.
RendInstMgr *load_rendinst_dump(IGenLoad &cb)
{
  uint32_t tag;
  cb.read(&tag, 4);
  if (tag != TAG_V3 && tag != TAG_V3DI)
    OST_FATAL("outdated RendInst dump version, must be v3 or v3di");

  String name;
  read_name(cb, name);
  ResourceRef ref;
  // Only a resource of the render-instance class is looked up, so a name of another class is
  // reported as not found.
  if (get_game_resource_class_id_by_name(name.str()) == RENDINST_GAMERES_CLSID)
    ref.h = get_game_resource_by_name(name.str());
  if (!ref.h)
    OST_FATAL("'%s' RendInst resource not found.", name.str());
  RenderableInstanceLodsResource *res = reinterpret_cast<RenderableInstanceLodsResource *>(ref.h);
  // Returning here still gives back the lookup's reference through ResourceRef.
  if (res->lods.empty())
    return nullptr;

  int size = cb.readInt();
  // The 16-byte header of four uint32 values must fit; they are copied out with memcpy rather than
  // read in place.
  if (size < HEADER_SIZE)
    OST_FATAL("'%s' RendInst dump: bad data size %d", name.str(), size);
  const size_t at = RendInstMgr::dataOffset();
  RawBlock block;
  // Each growth reallocates the whole block and keeps room for the manager in front of the data.
  read_growing(cb, size, [&](int64_t n) {
    block.p = object_allocator->realloc(block.p, at + size_t(n));
    return static_cast<uint8_t *>(block.p) + at;
  });
  const uint8_t *data = static_cast<const uint8_t *>(block.p) + at;
  uint32_t hdr[4];
  memcpy(hdr, data, sizeof(hdr));
  const bool posOnly = tag == TAG_V3DI;
  const uint32_t instSize = posOnly ? sizeof(RendInstPosRecord) : sizeof(RendInstMatrixRecord);
  if (!range_fits(hdr[0], hdr[1], instSize, size))
    OST_FATAL("'%s' RendInst dump: %u instances at %u outside the %d bytes of data", name.str(), hdr[1], hdr[0], size);
  if (!range_fits(hdr[2], hdr[3], sizeof(ObjectLighting), size))
    OST_FATAL("'%s' RendInst dump: %u lighting records at %u outside the %d bytes of data", name.str(), hdr[3], hdr[2],
      size);

  // Placement new builds the manager at the block's start; clearing block.p hands the block to the
  // manager so RawBlock no longer frees it.
  RendInstMgr *mgr = new (block.p) RendInstMgr;
  block.p = nullptr;
  mgr->posOnly = posOnly;
  mgr->res = res;
  // The manager takes its own reference on the resource, since ResourceRef gives back the lookup's
  // reference when the function returns.
  res->addRef();
  mgr->instCount = int(hdr[1]);
  mgr->lightCount = int(hdr[3]);
  // The instance and lighting pointers are set only for non-empty ranges, whose bounds range_fits
  // has already checked.
  if (hdr[1])
    mgr->inst = mgr->data() + hdr[0];
  if (hdr[3])
    mgr->lighting = reinterpret_cast<const ObjectLighting *>(mgr->data() + hdr[2]);

  vb_instancing_var = find_shader_var_id("vb_instancing");
  instancing_lighting_var = find_shader_var_id("instancing_lighting");
  world_view_pos_var = find_shader_var_id("world_view_pos");
  if (vb_instancing_var >= 0)
    set_global_shader_int(vb_instancing_var, 0); // instances are always drawn one by one

  mgr->resName = static_cast<String &&>(name);
  return mgr;
}

// Null is ignored. Drops the manager's resource reference and runs the destructor in place.
void release_rendinst_mgr(RendInstMgr *mgr)
{
  if (!mgr)
    return;
  if (mgr->res)
    mgr->res->delRef();
  mgr->res = nullptr;
  mgr->~RendInstMgr();
}

// Records lie back to back with a stride set by the dump form: position records for v3di and
// matrix records for v3.
int32_t *RendInstMgr::record(int i) const
{
  const size_t stride = posOnly ? sizeof(RendInstPosRecord) : sizeof(RendInstMatrixRecord);
  return reinterpret_cast<int32_t *>(inst + size_t(i) * stride);
}

Point3 RendInstMgr::instancePos(int i) const
{
  if (posOnly)
    return reinterpret_cast<const RendInstPosRecord *>(record(i))->pos;
  // A matrix record's position is its fourth axis, the same axis that instanceTm fills for
  // position-only records.
  return axis(reinterpret_cast<const RendInstMatrixRecord *>(record(i))->tm, 3);
}

TMatrix RendInstMgr::instanceTm(int i) const
{
  if (!posOnly)
    return reinterpret_cast<const RendInstMatrixRecord *>(record(i))->tm;
  // Position-only instances get an identity rotation and scale, with the stored position as
  // translation.
  TMatrix tm;
  tm.identity();
  set_axis(tm, 3, reinterpret_cast<const RendInstPosRecord *>(record(i))->pos);
  return tm;
}

float RendInstMgr::instanceRadius(int i) const
{
  return posOnly ? reinterpret_cast<const RendInstPosRecord *>(record(i))->radius
                 : reinterpret_cast<const RendInstMatrixRecord *>(record(i))->radius;
}

float RendInstMgr::instanceDistFactor(int i) const
{
  return posOnly ? reinterpret_cast<const RendInstPosRecord *>(record(i))->distFactor
                 : reinterpret_cast<const RendInstMatrixRecord *>(record(i))->distFactor;
}

// Returns a reference into the record itself, so LOD choices are written into the loaded data and
// read back by the draws.
int32_t &RendInstMgr::instanceLod(int i)
{
  return posOnly ? reinterpret_cast<RendInstPosRecord *>(record(i))->lod
                 : reinterpret_cast<RendInstMatrixRecord *>(record(i))->lod;
}

float RendInstMgr::instanceDistance(int i) const
{
  float d = length(sub(instancePos(i), current_view.pos));
  // With jitter each instance's distance is scaled by 1 + lodJitter * sin(i), so LOD switches are
  // spread by instance index. Example: lodJitter 0.1 and i 1 give about 1.084 times the distance.
  if (lodJitter > 0)
    d *= lodJitter * sinf(float(i)) + 1.f;
  return d;
}

// Takes the first LOD whose range reaches d, or -1 when d lies beyond every range. Example: ranges
// 50 and 200 with d 120 give 1; d 300 gives -1.
int RendInstMgr::chooseLod(float d) const
{
  for (size_t k = 0; k < res->lods.size(); k++)
    if (res->lods[k].range >= d)
      return int(k);
  return -1;
}

bool RendInstMgr::validLod(int lod) const { return lod >= 0 && size_t(lod) < res->lods.size(); }

// Writes every instance's LOD: -1 when the visibility test rejects it (it is given twice the
// stored radius), otherwise the LOD for its distance. renderAll then draws only the instances with
// a valid LOD.
void RendInstMgr::updateVisibility()
{
  set_rendinst_visibility_view();
  for (int i = 0; i < instCount; i++)
  {
    float d = instanceDistance(i);
    if (!is_rendinst_sphere_visible(instancePos(i), d, instanceRadius(i) * 2.f, instanceDistFactor(i)))
      instanceLod(i) = -1;
    else
      instanceLod(i) = chooseLod(d);
  }
}

// beginDraw and endDraw bracket every draw. The instancing-lighting flag follows whether
// per-instance lighting is present, and endDraw resets the world matrix, the fixed states and the
// flag.
void RendInstMgr::beginDraw()
{
  set_instancing_lighting(perInstanceLighting() ? 1 : 0);
  reset_shader_state_cache();
}

void RendInstMgr::endDraw()
{
  set_shader_world_tm(shader_identity_tm);
  restore_fixed_pipeline_states();
  set_instancing_lighting(0);
}

// Indexes lods directly, so callers check the LOD with validLod first.
void RendInstMgr::drawInstance(int i, bool trans, float opacity)
{
  RenderableInstanceResource *level = res->lods[size_t(instanceLod(i))].scene.get();
  const ObjectLighting *l = perInstanceLighting() ? &lighting[i] : nullptr;
  TMatrix tm = instanceTm(i);
  if (trans)
    RenderableInstanceResource::renderTrans(l, tm, level, opacity);
  else
    RenderableInstanceResource::render(l, tm, level);
}

// Uses the LODs left by the last updateVisibility or isInstanceVisible and skips instances marked
// -1.
void RendInstMgr::renderAll(bool trans)
{
  beginDraw();
  for (int i = 0; i < instCount; i++)
    if (validLod(instanceLod(i)))
      drawInstance(i, trans, 1.f);
  endDraw();
}

// Starts a per-instance pass: isInstanceVisible uses the frustum set here until endRender clears
// it, and a null frustum skips the frustum test.
void RendInstMgr::beginRender(const Frustum *f)
{
  set_rendinst_visibility_view();
  frustum = f;
  if (world_view_pos_var >= 0)
    set_global_shader_color4(world_view_pos_var, current_view.pos.x, current_view.pos.y, current_view.pos.z, 1.f);
  beginDraw();
}

bool RendInstMgr::isInstanceVisible(int i)
{
  if (i < 0 || i >= instCount)
    return false;
  Point3 c = instancePos(i);
  float r = instanceRadius(i) * 2.f;
  if (frustum && frustum->testSphere(c, r) == Frustum::OUTSIDE)
    return false;
  if (is_sphere_occluded(c, r))
    return false;
  int lod = chooseLod(instanceDistance(i));
  // A LOD with no scene counts as not visible, so renderInstance and renderInstanceFaded will not
  // draw it.
  if (lod >= 0 && !res->lods[size_t(lod)].scene)
    lod = -1;
  instanceLod(i) = lod;
  return lod != -1;
}

bool RendInstMgr::renderInstance(int i)
{
  if (i < 0 || i >= instCount || !validLod(instanceLod(i)))
    return false;
  drawInstance(i, false, 1.f);
  return true;
}

// An opacity below 1 draws through the transparent path with that opacity; 1 or more draws opaque.
void RendInstMgr::renderInstanceFaded(int i, float opacity)
{
  if (i < 0 || i >= instCount || !validLod(instanceLod(i)))
    return;
  drawInstance(i, opacity < 1.f, opacity);
}

void RendInstMgr::endRender()
{
  endDraw();
  frustum = nullptr;
}
