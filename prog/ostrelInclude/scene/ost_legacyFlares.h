#pragma once
#include <3d/ost_texMgr.h>
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <util/ost_string.h>
#include <stdint.h>

// Old-style light flares of a level's "FLAR" chunk, drawn fixed-function in the transparent pass.
// Point flares are camera-facing sprites that grow and fade with distance and viewing angle;
// lens flares are a sun or a light whose visible fraction, measured with occlusion queries and
// smoothed over four readings, lights a chain of sprites through the centre of the view.
//
// Both loaders read the chunk in turn (point flares first) from a stream positioned inside the
// chunk's block: every count and length is checked against what is left of the block, and a bad
// chunk is a fatal report naming "FLAR". Texture indices outside the level's table give no
// texture (-1). Everything lives until the matching release (level unload).

class IGenLoad;
class BaseTexture;
class PortalVisObject;
class VertexBufferObj;
class IndexBufferObj;
struct IDirect3DQuery9;
struct CurrentView;

// Fixed-function vertex: position, diffuse colour, one texture coordinate pair.
constexpr uint32_t FLARE_FVF = 0x142;
struct FlareVertex
{
  Point3 pos;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(FlareVertex) == 24, "format 0x142 vertices are 24 bytes");

// Reads of one chunk, bounded by what was left of the stream's block when it was made.
class FlarChunkReader
{
public:
  explicit FlarChunkReader(IGenLoad &stream);
  void read(void *p, int size);
  uint32_t readU32();
  int32_t readInt();
  float readReal();
  uint8_t readU8();
  // A count of records of at least min_record_size bytes each that must fit into the rest.
  int readCount(int min_record_size, const char *what);
  int rest() const { return left; }
  [[noreturn]] void fail(const char *what);

private:
  IGenLoad &cb;
  int left;
};

// Quads in a dynamic vertex buffer over a static 16-bit index buffer; gathered quads are drawn
// as an indexed triangle list when the buffer is full, when the texture changes and on flush.
class QuadBuffer
{
public:
  // Quad i uses vertices 4i + order[k], k = 0..5.
  static constexpr uint8_t FAN_ORDER[6] = {0, 1, 2, 0, 2, 3};
  static constexpr uint8_t STRIP_ORDER[6] = {0, 1, 2, 2, 1, 3};
  static constexpr int MAX_QUADS = 16384; // 16-bit indices

  QuadBuffer(int quads, const uint8_t order[6]);
  ~QuadBuffer();
  QuadBuffer(const QuadBuffer &) = delete;
  QuadBuffer &operator=(const QuadBuffer &) = delete;

  void setTexture(BaseTexture *tex);
  void addQuad(const FlareVertex v[4]);
  void flush();
  int capacity() const { return maxQuads; }

private:
  VertexBufferObj *vb = nullptr;
  IndexBufferObj *ib = nullptr;
  FlareVertex *locked = nullptr;
  int maxQuads = 0, pending = 0;
  BaseTexture *tex = nullptr;
  bool texSet = false;
};

// Point flares.
struct PointFlare
{
  Point3 normal;
  Point3 pos;
  uint32_t unused24;
  float sizeNear, sizeFar;
  float maxDist, refDist;
  float pullIn;
  float angleFadeStart, angleFadeEnd;
  float pulsePeriod, pulseAmp, pulseBase;
  uint8_t flicker;
  uint32_t color;
  TextureId texId; // the chunk's texture index until load replaces it
  uint32_t unused80;
  BaseTexture *tex;
  PortalVisObject *visObj;
};
constexpr int POINT_FLARE_RECORD_SIZE = 81;

struct PointFlareList
{
  Tab<PointFlare> flares;
  Tab<String> names;
  QuadBuffer *quads = nullptr;

  PointFlareList();
  ~PointFlareList();
  void clear();
};
// The chunk's two lists (null before the first load); only the first is drawn.
extern PointFlareList *point_flares[2];

void load_point_flares(IGenLoad &cb, const TextureId *tex_table, int tex_count);
void release_point_flares();
// The transparent pass's states around render_point_flares.
void set_point_flare_render_states();
void restore_point_flare_render_states();
void render_point_flares();
// One flare's sprite seen from view at time_msec (engine time); false when it is not drawn.
// Flicker draws the C library's random number.
bool make_point_flare_quad(const PointFlare &f, const CurrentView &view, int time_msec, FlareVertex out[4]);
// The diffuse word of a flare of colour and brightness b: alpha 0, 255 or b x 256 rounded down.
uint32_t point_flare_color(uint32_t color, float b);

// Lens flares.
struct LensFlareElement
{
  BaseTexture *tex = nullptr;
  TextureId texId = BAD_TEXTUREID; // acquired at load
  int32_t texIndex = -1;           // the chunk's index into the level table
  FlareVertex v[4];
  uint32_t color = 0;
  float pos = 0, rad = 0;

  // Texture coordinates and colour of the four vertices.
  void prepare();
  // A sprite of half size at centre in the view's right-up plane with the colour times k.
  void place(const Point3 &centre, float half_size, float k, const CurrentView &view);
};

class LensFlare
{
public:
  virtual ~LensFlare();
  // Kind data, then the base data.
  virtual void loadFromStream(FlarChunkReader &r) = 0;
  // Places the source for this frame; false when the flare shows nothing (brightness 0).
  virtual bool update(const CurrentView &view) = 0;
  virtual void setSource(const Point3 &p) = 0;
  virtual float getLightSize() = 0;
  virtual Point3 getViewCentrePoint(const CurrentView &view);
  virtual float getFade() = 0;

  void loadBase(FlarChunkReader &r);
  // A reading of the visible fraction into the four-entry history; brightness is its mean.
  void addReading(float f);
  // Rings of test points around the source in the view's right-up plane.
  void makeTestPoints(const CurrentView &view);

  float brightness = 0;
  Point3 source = Point3(0, 0, 0);
  float size = 0; // half-size factor of the own element this frame
  LensFlareElement own;
  Tab<Point3> testPoints;
  int numLayers = 0, numPoints = 0;
  float lightPower = 0;
  float history[4] = {0, 0, 0, 0};
  int historyIndex = 0;
  float historySum = 0;
};

class SunLensFlare : public LensFlare
{
public:
  void loadFromStream(FlarChunkReader &r) override;
  bool update(const CurrentView &view) override;
  // Normalises the direction; a zero vector is fatal.
  void setSource(const Point3 &dir) override;
  float getLightSize() override { return lightSize; }
  float getFade() override { return 1; }

  float dist = 0, angle = 0;
  Point3 direction = Point3(0, 0, 1);
  float lightSize = 0;
};

class LightLensFlare : public LensFlare
{
public:
  void loadFromStream(FlarChunkReader &r) override;
  bool update(const CurrentView &view) override;
  void setSource(const Point3 &p) override { position = p; }
  float getLightSize() override { return lightRadius; }
  float getFade() override { return fade; }

  float visibleRange = 0, maxBrightRange = 0, minBrightRange = 0;
  float nearRad = 0, farRad = 0, curRad = 0, lightRadius = 0;
  Point3 position = Point3(0, 0, 0);
  float fade = 0;
};

struct LevelLensFlare
{
  String name;
  IDirect3DQuery9 *query = nullptr;
  int frameCounter = 0;
  LensFlare *flare = nullptr;
  Tab<LensFlareElement> elements;
  bool placed = false; // by this frame's update

  LevelLensFlare();
  ~LevelLensFlare();
  // The flare's update, then its element chain.
  void update(const CurrentView &view);
  // The occlusion-query step of the visibility test.
  void testVisibility(const CurrentView &view);
};
constexpr int LENS_FLARE_MAX_TEST_POINTS = 65536;

extern Tab<LevelLensFlare *> level_lens_flares;
extern QuadBuffer *level_flare_quads;

void load_level_flares(IGenLoad &cb, const TextureId *tex_table, int tex_count);
void release_level_flares();
void render_level_flares();
