// Lens flares: the second part of the "FLAR" chunk, the per-frame update, the occlusion-query
// visibility test and drawing through the shared quad buffer.
#include "flaresInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <math/ost_mathBase.h>

using namespace tmops;

// Owned flares of the level and their shared quad buffer, created by load_level_flares and freed
// by release_level_flares.
Tab<LevelLensFlare *> level_lens_flares(container_allocator);
QuadBuffer *level_flare_quads = nullptr;

// Unused word, kind, the smaller (sun) data, the base data and the element count.
static constexpr int MIN_LENS_FLARE_SIZE = 4 + 1 + 5 * 4 + 8 * 4 + 4;
// Bytes per element: position, radius, colour and texture index.
static constexpr int ELEMENT_SIZE = 16;

// One 8-bit channel of c times k, clamped to 0 to 255; e.g. 0x80 with k 0.5 gives 64.
static uint8_t scale_byte(uint32_t c, int shift, float k)
{
  float v = float((c >> shift) & 0xFF) * k;
  return uint8_t(!(v > 0) ? 0 : v >= 255 ? 255 : v); // NaN counts as 0
}

// Sets each corner's texture coordinates and colour; positions stay zero until place.
void LensFlareElement::prepare()
{
  static const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int i = 0; i < 4; i++)
  {
    v[i].pos = Point3(0, 0, 0);
    v[i].color = color;
    v[i].u = uv[i][0];
    v[i].v = uv[i][1];
  }
}

// A view-facing square of side 2*half_size around centre, corners in the order of prepare's UVs.
// All four colour channels, alpha included, are scaled by k.
void LensFlareElement::place(const Point3 &centre, float half_size, float k, const CurrentView &view)
{
  Point3 R = mul(view.right, half_size), U = mul(view.up, half_size);
  v[0].pos = add(sub(centre, R), U);
  v[1].pos = sub(sub(centre, R), U);
  v[2].pos = sub(add(centre, R), U);
  v[3].pos = add(add(centre, R), U);
  uint32_t c = uint32_t(scale_byte(color, 0, k)) | uint32_t(scale_byte(color, 8, k)) << 8 |
               uint32_t(scale_byte(color, 16, k)) << 16 | uint32_t(scale_byte(color, 24, k)) << 24;
  for (FlareVertex &fv : v)
    fv.color = c;
}

static void read_element(FlarChunkReader &r, LensFlareElement &e)
{
  e.pos = r.readReal();
  e.rad = r.readReal();
  e.color = r.readU32();
  e.texIndex = r.readInt();
}

// The element's chunk index becomes the level table's id, and its texture is acquired.
static void bind_element(LensFlareElement &e, const TextureId *tex_table, int tex_count)
{
  e.texId = flare_texture_id(e.texIndex, tex_table, tex_count);
  e.tex = acquire_flare_texture(e.texId);
  e.prepare();
}

// Only the own element's texture is released here; LevelLensFlare releases the others.
LensFlare::~LensFlare() { release_flare_texture(own.texId); }

void LensFlare::loadBase(FlarChunkReader &r)
{
  read_element(r, own);
  // The own element sits on the source, and a zero radius becomes 1.
  own.pos = 0;
  if (own.rad == 0)
    own.rad = 1;
  brightness = r.readReal();
  lightPower = r.readReal();
  numLayers = r.readInt();
  numPoints = r.readInt();
  if (numLayers < 0 || numPoints < 0)
    r.fail("negative test-point count");
  // Checked in int64 before resizing, so a huge product cannot overflow.
  if (int64_t(numLayers) * numPoints > LENS_FLARE_MAX_TEST_POINTS)
    r.fail("too many test points");
  testPoints.resize(numLayers * numPoints);
  // The four-reading history starts at the loaded brightness, so the first average equals it.
  for (float &h : history)
    h = brightness;
  historySum = 4 * brightness;
  historyIndex = 0;
}

void LensFlare::addReading(float f)
{
  // Running mean of the last four readings. E.g. all 0.5 plus a reading of 1 gives sum 2.5 and
  // brightness 0.625.
  historySum += f - history[historyIndex];
  history[historyIndex] = f;
  historyIndex = (historyIndex + 1) & 3;
  brightness = historySum / 4;
}

Point3 LensFlare::getViewCentrePoint(const CurrentView &view)
{
  // The point on the view's forward axis at the source's depth.
  return add(view.axisPoint, mul(view.forward, view_depth(view, source)));
}

void LensFlare::makeTestPoints(const CurrentView &view)
{
  float lightSize = getLightSize();
  for (int i = 0; i < numLayers; i++)
  {
    // Layer i is a ring of radius i*lightSize/numLayers, so layer 0 sits on the source. E.g. 2
    // layers and lightSize 4 give radii 0 and 2.
    float r = i * lightSize / numLayers;
    for (int j = 0; j < numPoints; j++)
    {
      float a = 2 * float(M_PI) * j / numPoints;
      testPoints[i * numPoints + j] =
        add(source, add(mul(view.right, r * cosf(a)), mul(view.up, r * sinf(a))));
    }
  }
}

void SunLensFlare::loadFromStream(FlarChunkReader &r)
{
  dist = r.readReal();
  angle = r.readReal();
  read_point3(r, direction);
  loadBase(r);
}

void SunLensFlare::setSource(const Point3 &dir)
{
  float len = length(dir);
  // A zero or NaN length is fatal.
  if (!(len > 0))
    OST_FATAL("SunLight dir must be not 0, 0, 0!");
  direction = mul(dir, 1 / len);
}

bool SunLensFlare::update(const CurrentView &view)
{
  // The sun sits dist away from the viewer along its direction. Its size is sin(angle) times its
  // depth, and it is always placed.
  source = add(view.pos, mul(direction, dist));
  lightSize = sinf(angle) * view_depth(view, source);
  size = lightSize;
  return true;
}

void LightLensFlare::loadFromStream(FlarChunkReader &r)
{
  visibleRange = r.readReal();
  maxBrightRange = r.readReal();
  minBrightRange = r.readReal();
  nearRad = r.readReal();
  farRad = r.readReal();
  curRad = r.readReal();
  lightRadius = r.readReal();
  read_point3(r, position);
  loadBase(r);
}

bool LightLensFlare::update(const CurrentView &view)
{
  source = position;
  float d = length(sub(view.pos, position));
  float g = 0;
  if (d <= visibleRange)
  {
    // q runs from 0 at maxBrightRange to 1 at minBrightRange; e.g. 10, 30 and d 20 give fade 0.5.
    // Equal ranges give fade 1.
    float q = minBrightRange != maxBrightRange ? (d - maxBrightRange) / (minBrightRange - maxBrightRange) : 0;
    fade = 1 - q;
    clamp_range(fade, 0, 1);
    if (fade > 0)
    {
      // The radius grows from nearRad towards farRad as d/visibleRange goes from 0 to 1.
      g = nearRad + (visibleRange != 0 && farRad != nearRad ? d / visibleRange * (farRad - nearRad) : 0);
      clamp_range(g, nearRad, farRad);
    }
  }
  curRad = g;
  size = g;
  // Out of range, or with zero radius or fade, brightness drops to 0 and the flare is not placed.
  if (d > visibleRange || g == 0 || fade == 0)
  {
    brightness = 0;
    return false;
  }
  return true;
}

LevelLensFlare::LevelLensFlare() : elements(container_allocator) {}

LevelLensFlare::~LevelLensFlare()
{
  // Releases the query and the element textures; deleting flare releases its own texture.
  if (query)
    query->Release();
  for (LensFlareElement &e : elements)
    release_flare_texture(e.texId);
  delete flare;
}

void LevelLensFlare::update(const CurrentView &view)
{
  placed = flare->update(view);
  if (!placed)
    return;
  // k scales every quad's colour by fade and brightness.
  float k = flare->getFade() * flare->brightness;
  flare->own.place(flare->source, flare->own.rad * flare->size, k, view);
  Point3 p = flare->getViewCentrePoint(view);
  Point3 toCentre = sub(p, flare->source);
  float lightSize = flare->getLightSize();
  // Elements lie on the line from the source through the view-centre point: pos 0 at the source, 1
  // at that point.
  for (LensFlareElement &e : elements)
    e.place(add(flare->source, mul(toCentre, e.pos)), e.rad * lightSize, k, view);
}

void LevelLensFlare::testVisibility(const CurrentView &view)
{
  // A flare that placed nothing keeps its brightness at 0 until it shows again.
  if (!placed)
    return;
  LensFlare &lf = *flare;
  int total = lf.numLayers * lf.numPoints;
  // A flare with no test points never shows.
  if (!total)
  {
    lf.brightness = 0;
    return;
  }
  IDirect3DDevice9 *d = get_d3d_device();
  // A new query is issued only when none is pending; it draws the test points as a point list. A
  // failed create leaves query null and is tried again next frame.
  if (frameCounter == 0)
  {
    if (!query && d && FAILED(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)))
      query = nullptr;
    if (query)
    {
      lf.makeTestPoints(view);
      query->Issue(D3DISSUE_BEGIN);
      if (set_fvf_vdecl(D3DFVF_XYZ))
        draw_up(D3DPT_POINTLIST, total, lf.testPoints.data, sizeof(Point3));
      query->Issue(D3DISSUE_END);
    }
  }
  if (!query)
    return;
  frameCounter++;
  DWORD pixels = 0;
  // Polled each frame, with a flush asked for from the third poll on; until the result arrives,
  // brightness stays unchanged.
  if (query->GetData(&pixels, sizeof(pixels), frameCounter >= 3 ? D3DGETDATA_FLUSH : 0) != S_OK)
    return;
  frameCounter = 0;
  // Fraction of test points seen times lightPower, capped at 1; e.g. 6 pixels of 12 with power 1
  // reads 0.5.
  float f = float(pixels) / float(total) * lf.lightPower;
  lf.addReading(f < 1 ? f : 1);
}

void load_level_flares(IGenLoad &cb, const TextureId *tex_table, int tex_count)
{
  // Any earlier flares and the quad buffer are released first.
  release_level_flares();
  FlarChunkReader r(cb);
  int n = r.readCount(MIN_LENS_FLARE_SIZE, "lens-flare count past the end of the chunk");
  int64_t quads = 0;
  for (int i = 0; i < n; i++)
  {
    // Per flare: an unused word, a kind byte (nonzero is a sun), the kind's data and base, then
    // the elements.
    r.readU32();
    bool sun = r.readU8() != 0;
    LevelLensFlare *lf = new LevelLensFlare;
    level_lens_flares.push_back(lf);
    lf->flare = sun ? (LensFlare *)new SunLensFlare : new LightLensFlare;
    lf->flare->loadFromStream(r);
    int ne = r.readCount(ELEMENT_SIZE, "lens-flare element count past the end of the chunk");
    lf->elements.resize(ne);
    for (LensFlareElement &e : lf->elements)
      new (&e) LensFlareElement();
    for (LensFlareElement &e : lf->elements)
      read_element(r, e);
    if (sun)
    {
      SunLensFlare *s = static_cast<SunLensFlare *>(lf->flare);
      s->setSource(s->direction);
    }
    else
    {
      LightLensFlare *l = static_cast<LightLensFlare *>(lf->flare);
      l->setSource(l->position);
    }
    bind_element(lf->flare->own, tex_table, tex_count);
    for (LensFlareElement &e : lf->elements)
      bind_element(e, tex_table, tex_count);
    // One quad for the flare's own element plus one per element; the buffer is capped at MAX_QUADS
    // and flushes when full.
    quads += ne + 1;
  }
  // No buffer without flares; render_level_flares then returns at once.
  if (n)
    level_flare_quads = new QuadBuffer(quads < QuadBuffer::MAX_QUADS ? int(quads) : QuadBuffer::MAX_QUADS,
      QuadBuffer::FAN_ORDER);
}

void release_level_flares()
{
  for (LevelLensFlare *lf : level_lens_flares)
    delete lf;
  level_lens_flares.clearAndShrink();
  delete level_flare_quads;
  level_flare_quads = nullptr;
}

static void check(bool ok)
{
  if (!ok)
    flare_driver_fatal();
}

// States both passes share: no shaders, no culling, no depth writes, one texture stage, identity
// world matrix.
static void set_shared_states()
{
  set_pixel_shader(-1); // refused by a device without pixel shaders, which has none to switch off
  check(set_vertex_shader(-1));
  check(set_cull_mode(D3DCULL_NONE) && set_depth_write(false));
  check(set_stage_texture_transform(0, false) && reset_texcoord_index());
  check(set_stage_color_op(1, D3DTOP_DISABLE) && set_stage_alpha_op(1, D3DTOP_DISABLE));
  // Test points and sprites are world positions.
  TMatrix tm;
  tm.identity();
  check(settm(TM_WORLD, tm));
}

static void set_occlusion_pass_states()
{
  // Blending with ZERO, ONE leaves the frame unchanged, so test points only count pixels passing
  // the depth test, which is left as the scene set it.
  check(enable_alpha_blend(D3DBLEND_ZERO, D3DBLEND_ONE) && disable_alpha_test());
  check(set_stage_color_op(0, D3DTOP_SELECTARG1) && set_stage_color_arg1(0, D3DTA_TFACTOR));
  check(set_texture_factor(Z3DCOLOR(0xFFFFFFFFu)) && set_stage_alpha_op(0, D3DTOP_DISABLE));
}

static void set_flare_pass_states()
{
  // No depth test and additive blending by source alpha; the alpha test drops fully transparent
  // texels.
  check(set_depth_test(false) && enable_alpha_blend(D3DBLEND_SRCALPHA, D3DBLEND_ONE));
  check(set_stage_color_op(0, D3DTOP_MODULATE) && set_stage_color_arg1(0, D3DTA_TEXTURE) &&
        set_stage_color_arg2(0, D3DTA_DIFFUSE));
  check(set_stage_alpha_op(0, D3DTOP_MODULATE) && set_stage_alpha_arg1(0, D3DTA_TEXTURE) &&
        set_stage_alpha_arg2(0, D3DTA_DIFFUSE));
  check(enable_alpha_test(D3DCMP_GREATEREQUAL, 1));
}

void render_level_flares()
{
  if (!level_lens_flares.size() || !level_flare_quads)
    return;
  // Every flare is placed first, then all are tested, then drawn; the test needs the new
  // placement.
  for (LevelLensFlare *lf : level_lens_flares)
    lf->update(current_view);
  set_shared_states();
  set_occlusion_pass_states();
  for (LevelLensFlare *lf : level_lens_flares)
    lf->testVisibility(current_view);
  set_flare_pass_states();
  QuadBuffer &q = *level_flare_quads;
  for (LevelLensFlare *lf : level_lens_flares)
  {
    // Unplaced flares and those with brightness not above 0 (NaN too) are skipped.
    if (!lf->placed || !(lf->flare->brightness > 0))
      continue;
    q.setTexture(lf->flare->own.tex);
    q.addQuad(lf->flare->own.v);
    for (const LensFlareElement &e : lf->elements)
    {
      q.setTexture(e.tex);
      q.addQuad(e.v);
    }
  }
  q.flush();
  // The alpha test is switched off again too: later passes do not expect it.
  check(set_depth_test(true) && set_depth_write(true) && disable_alpha_test());
}
