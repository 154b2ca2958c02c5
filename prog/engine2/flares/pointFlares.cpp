// Point flares: the first part of the "FLAR" chunk, their render states and drawing.
#include "flaresInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvCaps.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <perfMon/ost_perfTimer.h>
#include <scene/ost_portalVisObject.h>
#include <win32/ost_win32_crt.h>
#include <algorithm>

using namespace tmops;

// Loads two lists of point flares from a chunk, builds one camera-facing textured quad per flare
// each frame, and draws the first list through its quad buffer under fixed-function states.
// load_point_flares creates or clears both lists, reads a name table into the first list, then one
// record array per list. Each record gets a portal visibility box and an acquired texture, and
// each list is sorted by texture id so flares sharing a texture sit together.
// set_point_flare_render_states must come before render_point_flares and
// restore_point_flare_render_states after it, because the saved fog type passes between them.
PointFlareList *point_flares[2] = {nullptr, nullptr};
// Fog type read from the driver state cache when the flare states are set, so the restore call can
// put types 1 and 2 back.
static int saved_fog_type = 0;

PointFlareList::PointFlareList() : flares(container_allocator), names(container_allocator) {}

PointFlareList::~PointFlareList() { clear(); }

// Releases each flare's texture and visibility object and destroys the names by hand, because
// read_names constructed them with placement new. It then frees the quad buffer, so the list can
// take the next load.
void PointFlareList::clear()
{
  for (PointFlare &f : flares)
  {
    release_flare_texture(f.texId);
    delete f.visObj;
  }
  flares.clearAndShrink();
  for (String &s : names)
    s.~String();
  names.clearAndShrink();
  delete quads;
  quads = nullptr;
}

static void read_names(FlarChunkReader &r, Tab<String> &names)
{
  // Names are stored as a count, then for each name a length, its bytes and padding to a multiple
  // of four. For example, length 5 reads 5 bytes and then 3 pad bytes.
  int n = r.readCount(4, "name count past the end of the chunk");
  names.resize(n);
  // Each String is constructed in place before it is resized, which matches the explicit
  // destructor calls in clear.
  for (String &s : names)
    new (&s) String();
  for (String &s : names)
  {
    int32_t len = r.readInt();
    // A negative length, or one longer than the bytes left in the chunk, is rejected through
    // r.fail before anything is read.
    if (len < 0 || len > r.rest())
      r.fail("bad name length");
    // One extra byte holds the terminating zero.
    s.resize(len + 1);
    r.read(s.data, len);
    s.data[len] = 0;
    if (len % 4)
    {
      char pad[4];
      r.read(pad, 4 - len % 4);
    }
  }
}

static void read_point_flare(FlarChunkReader &r, PointFlare &f)
{
  read_point3(r, f.normal);
  read_point3(r, f.pos);
  f.unused24 = r.readU32();
  f.sizeNear = r.readReal();
  f.sizeFar = r.readReal();
  f.maxDist = r.readReal();
  f.refDist = r.readReal();
  f.pullIn = r.readReal();
  f.angleFadeStart = r.readReal();
  f.angleFadeEnd = r.readReal();
  f.pulsePeriod = r.readReal();
  f.pulseAmp = r.readReal();
  f.pulseBase = r.readReal();
  f.flicker = r.readU8();
  f.color = r.readU32();
  int32_t texIndex = r.readInt();
  f.unused80 = r.readU32();
  f.texId = texIndex;
}

static void read_list(FlarChunkReader &r, PointFlareList &list, const TextureId *tex_table, int tex_count)
{
  int n = r.readCount(POINT_FLARE_RECORD_SIZE, "point-flare count past the end of the chunk");
  list.flares.resize(n);
  for (PointFlare &f : list.flares)
  {
    // Every record is zeroed and marked with BAD_TEXTUREID first, so each one has a null visObj
    // and no texture until it is read.
    memset(&f, 0, sizeof(f));
    f.texId = BAD_TEXTUREID;
  }
  // With border addressing, texels outside the texture read as colour 0. Without it, the texture
  // is clamped and a mip filter is set instead.
  bool border = get_driver_caps().capsFlags & DRVCAP_ADDR_BORDER;
  for (PointFlare &f : list.flares)
  {
    read_point_flare(r, f);
    BBox3 box;
    // The visibility box is a cube of half-size sizeNear around the flare position.
    box.lim[0] = sub(f.pos, Point3(f.sizeNear, f.sizeNear, f.sizeNear));
    box.lim[1] = add(f.pos, Point3(f.sizeNear, f.sizeNear, f.sizeNear));
    f.visObj = new PortalVisObject(box);
    // The record's raw texture index is mapped to a texture id through the chunk's texture table.
    f.texId = flare_texture_id(f.texId, tex_table, tex_count);
    f.tex = acquire_flare_texture(f.texId);
    if (!f.tex)
      continue;
    if (border)
    {
      f.tex->setAddressMode(D3DTADDRESS_BORDER);
      f.tex->setBorderColor(Z3DCOLOR(0u));
    }
    else
    {
      f.tex->setAddressMode(D3DTADDRESS_CLAMP);
      f.tex->setMipFilter(1);
    }
  }
  // The sort is stable, so flares with equal texture ids keep their file order.
  std::stable_sort(list.flares.begin(), list.flares.end(),
    [](const PointFlare &a, const PointFlare &b) { return a.texId < b.texId; });
  // An empty list gets no quad buffer, which render_point_flares takes to mean nothing to draw.
  if (n)
    list.quads = new QuadBuffer(n, QuadBuffer::STRIP_ORDER);
}

void load_point_flares(IGenLoad &cb, const TextureId *tex_table, int tex_count)
{
  FlarChunkReader r(cb);
  for (PointFlareList *&list : point_flares)
  {
    if (!list)
      list = new PointFlareList;
    list->clear();
  }
  read_names(r, point_flares[0]->names);
  read_list(r, *point_flares[0], tex_table, tex_count);
  read_list(r, *point_flares[1], tex_table, tex_count);
}

void release_point_flares()
{
  for (PointFlareList *&list : point_flares)
  {
    delete list;
    list = nullptr;
  }
}

// Puts brightness b into the alpha byte above the colour's RGB. For example, b 0.5 gives alpha
// 128, b 1 or more gives 255, and b of zero or below gives 0.
uint32_t point_flare_color(uint32_t color, float b)
{
  uint32_t a = !(b > 0) ? 0 : b >= 1 ? 255 : uint32_t(b * 256.f); // NaN counts as 0
  return (color & 0xFFFFFF) | a << 24;
}

// Returns false when the flare is at or beyond maxDist, at the eye, or turned away past
// angleFadeStart. Otherwise it fills a view-aligned quad centred on the flare, moved pullIn toward
// the viewer.
bool make_point_flare_quad(const PointFlare &f, const CurrentView &view, int time_msec, FlareVertex out[4])
{
  Point3 v = sub(f.pos, view.pos);
  float d2 = dot(v, v);
  if (d2 >= f.maxDist * f.maxDist)
    return false;
  float d = sqrtf(d2);
  if (d <= 0)
    return false;
  Point3 u = mul(v, 1 / d);

  float b = 1;
  if (f.angleFadeStart > -1 || f.angleFadeEnd > -1)
  {
    // c is the cosine between the flare normal and the direction back to the viewer, and setting
    // both fade bounds at -1 or below skips this test. Example: start 0.5, end 0.9 and c 0.7 give
    // b = 0.5.
    float c = -dot(f.normal, u);
    if (c <= f.angleFadeStart)
      return false;
    if (c < f.angleFadeEnd)
      b = (c - f.angleFadeStart) / (f.angleFadeEnd - f.angleFadeStart);
  }

  // A zero reference distance would divide by zero: such a flare has its far size everywhere.
  float s = f.refDist > 0 ? f.sizeNear + d * (f.sizeFar - f.sizeNear) / f.refDist : f.sizeFar;
  // Past refDist, brightness falls linearly to zero at maxDist. For example, refDist 10, maxDist
  // 30 and d 20 halve b.
  if (d > f.refDist)
    b *= (f.maxDist - d) / (f.maxDist - f.refDist);

  // Flicker scales b by a random value between pulseBase and pulseBase + pulseAmp. Without
  // flicker, a nonzero pulsePeriod in seconds gives a sine pulse of amplitude pulseAmp around
  // pulseBase.
  if (f.flicker)
    b *= crt_rand() * f.pulseAmp / CRT_RAND_MAX + f.pulseBase;
  else if (f.pulsePeriod != 0)
    b *= float(sin(2.0 * time_msec * M_PI / (f.pulsePeriod * 1000.0))) * f.pulseAmp + f.pulseBase;

  Point3 c = sub(f.pos, mul(u, f.pullIn));
  Point3 R = mul(view.right, s), U = mul(view.up, s);
  uint32_t color = point_flare_color(f.color, b);
  // Corners follow triangle-strip order: left-top, left-bottom, right-top, right-bottom, with v at
  // 1 on the top edge.
  out[0] = {add(sub(c, R), U), color, 0, 1};
  out[1] = {sub(sub(c, R), U), color, 0, 0};
  out[2] = {add(add(c, R), U), color, 1, 1};
  out[3] = {sub(add(c, R), U), color, 1, 0};
  return true;
}

static void check(bool ok)
{
  if (!ok)
    flare_driver_fatal();
}

// Sets texture colour times vertex colour, with alpha taken from the vertex colour alone and
// blended additively by that alpha. Culling is off and depth writes are off, so flares neither
// hide each other nor depend on winding.
void set_point_flare_render_states()
{
  // A device without pixel shaders refuses to switch them off: nothing to do there.
  set_pixel_shader(-1);
  check(set_vertex_shader(-1) && set_fvf_vdecl(FLARE_FVF));
  check(set_cull_mode(D3DCULL_NONE) && set_depth_write(false));
  check(set_stage_texture_transform(0, false) && reset_texcoord_index());
  check(set_stage_color_op(0, D3DTOP_MODULATE) && set_stage_color_arg1(0, D3DTA_TEXTURE) &&
        set_stage_color_arg2(0, D3DTA_DIFFUSE));
  check(set_stage_alpha_op(0, D3DTOP_SELECTARG1) && set_stage_alpha_arg1(0, D3DTA_DIFFUSE));
  check(set_stage_color_op(1, D3DTOP_DISABLE) && set_stage_alpha_op(1, D3DTOP_DISABLE));
  check(enable_alpha_blend(D3DBLEND_SRCALPHA, D3DBLEND_ONE) && disable_alpha_test());
  // Fog types 1 and 2 are switched off while flares draw and are remembered for the restore.
  saved_fog_type = drv_state_cache.fogType;
  if (saved_fog_type == 1 || saved_fog_type == 2)
    check(set_fog_type(0));
  TMatrix tm;
  tm.identity();
  // Quad corners are already in world space, so the world matrix is the identity.
  check(settm(TM_WORLD, tm));
}

void restore_point_flare_render_states()
{
  if (saved_fog_type == 1 || saved_fog_type == 2)
    check(set_fog_type(saved_fog_type));
  check(set_depth_write(true));
}

// Only the first list is drawn. Each visible flare's texture and quad go to the quad buffer, and
// flush draws whatever is pending.
void render_point_flares()
{
  PointFlareList *list = point_flares[0];
  if (!list || !list->quads)
    return;
  // One time value serves all flares in the frame, so flares with equal periods pulse in phase.
  int t = game_time_msec();
  QuadBuffer &q = *list->quads;
  FlareVertex v[4];
  for (const PointFlare &f : list->flares)
    if (make_point_flare_quad(f, current_view, t, v))
    {
      q.setTexture(f.tex);
      q.addQuad(v);
    }
  q.flush();
}
