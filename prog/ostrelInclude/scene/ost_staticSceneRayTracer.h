#pragma once
#include <generic/ost_tab.h>
#include <math/ost_intersect.h>
#include <math/ost_point3.h>
#include <stdint.h>

class IGenLoad;

// Static collision geometry of a level, read from an "RTdump" image: a sparse grid of blocks, an
// octree below each block down to cells, a sphere tree per cell whose leaves are slices of the
// triangle reference table. The image stays in memory as read; its 32-bit offsets count from the
// image's first byte and are reached only through the accessors below. Loading checks every
// offset, count and index of the image, so a tracer that exists has an image whose every offset
// lands inside it; the accessors still check their argument. One tracer serves one query at a time.
class StaticSceneRayTracer
{
public:
  static constexpr uint32_t ENTRY_TAG = 0xFF3176FFu;
  static constexpr int VERSION = 338;
  static constexpr int SKIP_LIMIT = 0x100000;

  // Triangle flags, the high byte of a reference.
  enum
  {
    FLG_SIDE_FRONT = 1,
    FLG_SIDE_BACK = 2,
    FLG_SIDES = 3,
    FLG_CHARACTERS = 4,
    FLG_NO_PHYSICS = 8,
    FLG_CAMERA = 16,
    FLG_BULLETS = 32,
    FLG_CHARACTERS2 = 64,
    FLG_CHARACTERS3 = 128,
  };

  // The 112-byte header at the start of the image.
  struct Header
  {
    Point3 bmin, bmax;
    Point3 sphCenter;
    float sphRad, sphRad2;
    Point3 cellSize;
    int32_t firstCell[3], lastCell[3];
    uint32_t vertsOfs, vertCount;
    uint32_t facesOfs, faceCount;
    uint32_t faceInfoOfs;
    uint32_t refsOfs, refCount;
    uint32_t gridOfs;
  };
  struct Face
  {
    uint32_t v[3];
  };
  struct FaceInfo
  {
    Point3 n;     // unit normal
    Point3 c;     // bounding-sphere centre
    float rad2;   // bounding-sphere radius squared
  };
  struct Grid
  {
    uint32_t blocksOfs;
    int32_t blockCount;
    uint32_t shift;
    int32_t blockSize;
  };
  struct GridBlock
  {
    uint32_t child[8];
    int32_t cell[3];
  };
  // Inner node: a = child 0 (not 0), b = child 1. Leaf: a = 0, b/c = offsets of the first and
  // the end reference (c lies past the 24 bytes of an inner node).
  struct SphereNode
  {
    Point3 c;
    float rad2;
    uint32_t a, b;
  };

  // What findCell found: the cell's slot (the offset of its sphere tree, 0 when empty), or a skip
  // value k: the empty region around the cell is aligned and 2^(k-1) cells wide.
  struct CellLookup
  {
    const uint32_t *slot = nullptr;
    int skip = 0;
    bool isSlot() const { return slot != nullptr; }
  };

  // Capsule query: segment a..b with radius r.
  struct CapsuleQuery
  {
    Point3 a, b, d, u;
    float len = 0, r = 0, r2 = 0;
    Point3 bmin, bmax;
    void set(const Point3 &from, const Point3 &to, float radius);
  };

  // Takes an image (object_allocator memory, ownership passes) that check_image accepted.
  StaticSceneRayTracer(uint8_t *image, uint32_t size);
  ~StaticSceneRayTracer();
  StaticSceneRayTracer(const StaticSceneRayTracer &) = delete;
  StaticSceneRayTracer &operator=(const StaticSceneRayTracer &) = delete;

  // Whether an image is sound: sizes, alignment, every offset inside, indices below their counts,
  // trees free of cycles and at most 64 levels deep.
  static bool check_image(const uint8_t *image, uint32_t size);
  // Rewrites the tree nodes of a checked image in depth-first order where they lie (the
  // constructor does it); an image whose nodes share their stretch with a table stays as it is.
  static void lay_out_trees(uint8_t *image, uint32_t size);
  // Reads "RTdump", the version and the (plain or zlib) image from the stream; null when the label,
  // the version or the image is rejected. Stream errors are the stream's.
  static StaticSceneRayTracer *load_dump(IGenLoad &cb);

  const Header &header() const { return hdr; }
  uint32_t imageSize() const { return imgSize; }
  const uint8_t *image() const { return img; }
  int getFaceCount() const { return (int)hdr.faceCount; }
  int getVertCount() const { return (int)hdr.vertCount; }
  int getRefCount() const { return (int)hdr.refCount; }

  // Checked accessors (fatal out of range).
  const Point3 &getVert(int i) const;
  const Face &getFace(int i) const;
  const FaceInfo &getFaceInfo(int i) const;
  uint32_t getRef(int i) const;
  const Grid &getGrid() const;
  const GridBlock &getBlock(int i) const;
  const SphereNode &getNode(uint32_t ofs) const;
  // Index into the reference table of a reference offset taken from a leaf.
  int refIndexAt(uint32_t ofs) const;
  // Flags of the first reference that names the triangle (0 when none does).
  uint8_t getFaceFlags(int face) const;
  // Sets the flag byte of every reference.
  void setRefFlags(int ref, uint8_t flags);

  CellLookup findCell(int x, int y, int z) const;

  int traceRay(const Point3 &dir, const Point3 &p0, float &mt);
  int traceRayVec(const Point3 &v, const Point3 &p0, float &f);
  bool rayHit(const Point3 &dir, const Point3 &p0, float mt);
  int getFacesInBox(const Point3 &bmin, const Point3 &bmax, Tab<int> &faces);
  // Every reference of the cells meeting the box, unfiltered, each triangle once per call, with the
  // flag byte of its first reference met.
  void forEachRefInBox(const Point3 &bmin, const Point3 &bmax, void (*fn)(void *ctx, int face, uint8_t flags), void *ctx);
  // The same, skipping the sphere-tree nodes whose sphere misses the box: in a tree whose node
  // spheres hold their triangles' spheres every triangle whose sphere reaches the box is still met.
  void forEachRefNearBox(const Point3 &bmin, const Point3 &bmax, void (*fn)(void *ctx, int face, uint8_t flags), void *ctx);
  int collideCapsule(const CapsuleQuery &c, const Point3 &side, Point3 &contact, Point3 &tri_point, float &best);

  float getHitU() const { return hitU; }
  float getHitV() const { return hitV; }

  uint8_t includeMask = 3, excludeMask = 8, forceSides = 0;

private:
  struct Walk;
  template <bool ANY>
  int walkRay(const Point3 &dir, const Point3 &p0, float mt, float &dist);
  template <bool ANY>
  int searchTree(uint32_t node, const float *o, const float *d, float &best, int depth);
  // near: a box [near[0], near[1]]; sphere-tree nodes whose sphere misses it are skipped.
  template <class F>
  void visitBox(const Point3 &bmin, const Point3 &bmax, F &&on_ref, const Point3 *near = nullptr);
  template <class F>
  void visitTree(uint32_t node, F &on_ref, int depth, const Point3 *near = nullptr);
  template <class F>
  void visitOctreeBox(const uint32_t *entries, int x, int y, int z, int bit, const int *lo, const int *hi, F &on_ref,
    const Point3 *near);
  bool testFace(int face, uint8_t flags, const float *o, const float *d, float &best);
  void clearVisited();
  bool markVisited(int face);
  bool refPasses(uint8_t flags) const
  {
    return (flags & excludeMask) == 0 && (flags & includeMask) != 0 && (flags & FLG_SIDES) != 0;
  }

  uint8_t *img = nullptr;
  uint32_t imgSize = 0;
  Header hdr;
  float hitU = 0, hitV = 0;
  Tab<uint32_t> visited;
  // Per reference: its triangle's sphere and the reference itself (kept equal to the image's).
  struct RefSphere
  {
    float c[3], rad2;
    uint32_t ref;
  };
  Tab<RefSphere> refSpheres;
  int visitedLo = 0, visitedHi = -1;
  // Block index by block position, when the grid's block range is small enough; else a linear search.
  Tab<int32_t> blockIndex;
  int32_t blockOrigin[3] = {0, 0, 0}, blockDim[3] = {0, 0, 0};
};

// Slot of the level's tracer list: the tracer and one PhysMatId byte per triangle.
struct StaticRayTracerSlot
{
  StaticSceneRayTracer *tracer = nullptr;
  uint8_t *faceMats = nullptr;
  int faceMatCount = 0;
  void clear();
};

// Reads one tracer entry (tagged or older form) into the slot; when the dump is rejected the slot stays
// empty. Material names resolve through the loaded physical materials.
void load_static_scene_ray_tracer(IGenLoad &cb, StaticRayTracerSlot &slot);


// The level's tracers: one global list of slots. A slot's index stays valid while the list lives;
// a free slot (null tracer) is reused by the next add. Queries walk the slots in order and skip
// free ones; with nothing to ask they answer false and leave their outputs untouched.
extern Tab<StaticRayTracerSlot> static_ray_tracers;

// Triangle masks of each query kind (0 physics, 1 bullets, 2 camera, 3 characters, 4 and 5 the
// other character classes); kind 0's are the tracer's defaults.
enum
{
  STATIC_SCENE_KIND_COUNT = 6,
};
extern const uint8_t static_scene_kind_include_mask[STATIC_SCENE_KIND_COUNT];
extern const uint8_t static_scene_kind_exclude_mask[STATIC_SCENE_KIND_COUNT];

// The slot index, or -1 when the entry gave no tracer (the slot stays free).
int add_static_ray_tracer(IGenLoad &cb);
void clear_static_ray_tracers();

bool rayhit_static_scene(const Point3 &p0, const Point3 &dir, float mt);
// mt shrinks to the nearest hit.
bool trace_ray_static_scene(const Point3 &p0, const Point3 &dir, float &mt);
// Also the PhysMatId and the unit normal of the nearest hit triangle.
bool trace_ray_static_scene_normal(const Point3 &p0, const Point3 &dir, float &mt, int &pmid, Point3 &norm);
// Among the kind's triangles, the hit as a fraction of vec. Every tracer's masks are back at kind 0's
// afterwards; a kind outside 0..5 answers false.
bool trace_ray_static_scene_for_kind(int kind, const Point3 &p0, const Point3 &vec, float &frac, int &pmid,
  Point3 &norm);
bool collide_capsule_static_scene(Tab<StaticRayTracerSlot> &slots, const StaticSceneRayTracer::CapsuleQuery &c,
  const Point3 &side, Point3 &contact, Point3 &tri_point, float &best);
// A sphere (centre, radius) moving along motion against the triangles of every tracer that pass its
// current masks. t is the limit in (at most 1 is swept) and the nearest contact out, negative when the
// sphere overlaps a triangle at its start; norm points from the triangle to the centre.
bool sweep_sphere_static_scene(Tab<StaticRayTracerSlot> &slots, const Point3 &c, float r, const Point3 &motion, float &t,
  Point3 &norm);
