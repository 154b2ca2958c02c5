/*
 * Declares the collision-shape hierarchy that physics bodies carry. The PhysShape base holds the
 * world matrix, a lazily computed inverse, world bounds, and the contact and touched-body buffers.
 * Sphere, capsule, cylinder and box shapes each override the collideX entry points they handle; a
 * pair is resolved by calling collideShape, which goes through the other shape's dispatchByKind.
 * The Local variants keep an extra localTm, and the compound shape keeps child shapes, each with
 * its own local matrix. Every placement goes through setWorldTm, which both the ray-query tree and
 * the lazy inverse depend on.
 */
#pragma once
#include <physics/ost_physWorld.h>

// Collision shapes. Each shape collects the contacts of its own body against every other
// body into a fixed buffer (128 contacts, 32 distinct bodies); pairs are resolved by double
// dispatch: collideShape -> other's dispatchByKind -> the caller's collideX. A collide result
// of 0 means the buffer is full and every caller stops.

enum
{
  // Kind tags passed to the PhysShape constructor and kept in PhysShape::type.
  PHYS_SHAPE_SPHERE = 0,
  PHYS_SHAPE_CAPSULE = 1,
  PHYS_SHAPE_CYLINDER = 2,
  PHYS_SHAPE_BOX = 3,
  PHYS_SHAPE_COMPOUND = 4,
  PHYS_SHAPE_MESH = 5,
};

// Capacities named by the file comment: contact records per shape, and distinct other bodies per
// shape.
constexpr int PHYS_MAX_CONTACTS = 128;
constexpr int PHYS_MAX_TOUCHED = 32;

extern uint32_t physShapeMoveCount; // bumped by every shape placement (ost_physQuery.h)

// One record in a shape's contact buffer; addContact and addContacts write these, and
// collideReverse can copy them from the other body's buffer.
struct PhysContact
{
  PhysBody *body; // the other body
  Point3 point;
  Point3 normal; // from the other body towards the own shape
  float depth;
  int mergeable;
};

class PhysSphereShape;
class PhysCapsuleShape;
class PhysCylinderShape;
class PhysBoxShape;
class PhysMeshFaceCache;

// The inverse of a shape's world matrix, worked out on the first read after a placement (most
// placements never read it). Reads look like those of a TMatrix4: inv.m[r][c] or a
// const TMatrix4 &.
class PhysLazyInverse
{
public:
  // Keeps a reference to the watched matrix, so it must not outlive it. The cache starts as the
  // identity and is marked valid, so reads before the first invalidate return the identity without
  // calling compute.
  explicit PhysLazyInverse(const TMatrix4 &of) : of(of) { cache.identity(); }
  // Copying is deleted because both of and the Rows member m refer back into the owning object; a
  // copy would read the original shape's matrix.
  PhysLazyInverse(const PhysLazyInverse &) = delete;
  PhysLazyInverse &operator=(const PhysLazyInverse &) = delete;

  void invalidate() { valid = false; }
  // Calls compute only while the cache is marked stale; every read is through here, including the
  // conversion operator and m[r].
  const TMatrix4 &get() const
  {
    if (!valid)
      compute();
    return cache;
  }
  operator const TMatrix4 &() const { return get(); }

  // Makes inv.m[r][c] work like TMatrix4::m. Each row index calls get, so the first indexed read
  // after a placement triggers the computation.
  struct Rows
  {
    const PhysLazyInverse &inv;
    const float (&operator[](int r) const)[4] { return inv.get().m[r]; }
  };
  const Rows m{*this};

private:
  // The matrix being inverted; PhysShape binds it to its own worldTm.
  const TMatrix4 &of;
  mutable TMatrix4 cache;
  mutable bool valid = true;
  void compute() const;
};

class PhysShape
{
public:
  int type;
  PhysBody *owner;
  TMatrix4 worldTm;
  // Bound to this shape's own worldTm, so setWorldTm only has to invalidate it.
  PhysLazyInverse invWorldTm{worldTm};
  // The zero box counts as valid in boundsValid (0 <= 0 on each axis), whereas an empty box from
  // phys_empty_box (+FLT_MAX minima, -FLT_MAX maxima) does not.
  Point3 boundsMin = Point3(0, 0, 0), boundsMax = Point3(0, 0, 0);
  PhysContact *contacts;
  // Number of records in use in contacts; touchedCount plays the same role for touchedBodies.
  int contactCount = 0;
  PhysBody **touchedBodies;
  int touchedCount = 0;

  PhysShape(PhysBody *owner, int type);
  virtual ~PhysShape();
  virtual void setTm(const TMatrix4 &m) = 0;
  virtual bool intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal) = 0;
  virtual int collideShape(PhysBody *other, PhysShape *other_shape) = 0;
  // The defaults return 0, which callers read as a full buffer, so a shape that does not override
  // a pair's collideX stops the whole collision pass for that call.
  virtual int collideBox(PhysBody *other, PhysBoxShape *box) { return 0; }
  virtual int collideCylinder(PhysBody *other, PhysCylinderShape *cyl) { return 0; }
  virtual int collideCapsule(PhysBody *other, PhysCapsuleShape *cap) { return 0; }
  virtual int collideSphere(PhysBody *other, PhysSphereShape *sph) { return 0; }
  virtual void collectContacts();
  // The default return of 1 means the triangle adds nothing and the mesh goes on with the next
  // one.
  virtual int collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask)
  {
    return 1;
  }
  virtual int collideTriangleEdges(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask)
  {
    return 1;
  }
  virtual int collideTriangleFull(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask);
  virtual int refineTriangleContacts(const float *plane, const float (*edge_planes)[4], int first, int end) { return 1; }
  // The second step of the double dispatch. It is called on the other shape, which calls
  // calling->collideX(other, this) with its own kind. For example, a box colliding with a sphere
  // calls the sphere's dispatchByKind, which calls box->collideSphere.
  virtual int dispatchByKind(PhysBody *other, PhysShape *calling) = 0;
  virtual float getBoundingRadius() = 0;
  // Only shapes that offer a face cache override these three; a null result means the shape offers
  // none, and the fill and select calls then do nothing.
  virtual PhysMeshFaceCache *createFaceCache() { return nullptr; }
  virtual void fillFaceCache(PhysMeshFaceCache *cache, const Point3 &bmin, const Point3 &bmax) {}
  virtual void setCurrentFaceCache(PhysMeshFaceCache *cache) {}

  bool boundsValid() const
  {
    return boundsMin.x <= boundsMax.x && boundsMin.y <= boundsMax.y && boundsMin.z <= boundsMax.z;
  }

protected:
  // Every placement goes through here: the matrix, the inverse marked stale, the query tree's
  // staleness count bumped.
  void setWorldTm(const TMatrix4 &m)
  {
    // Bumped before the matrix changes; the query tree compares this counter to detect moves, so a
    // placement that skipped this path would leave the tree stale.
    physShapeMoveCount++;
    worldTm = m;
    // Marks the inverse stale so that the next read recomputes it from the new worldTm.
    invWorldTm.invalidate();
  }
};

int addContact(PhysShape *s, PhysBody *other, const Point3 &point, const Point3 &normal, float depth, int mergeable);
// addContact for n records (whose body is other) in turn, up to the first one refused.
int addContacts(PhysShape *s, PhysBody *other, const PhysContact *recs, int n);
// Takes the other body's records of this pair from its borrowed buffer (other must be asleep).
void collideReverse(PhysShape *s, PhysBody *other);
// True when the other body's shape buffer already holds a record for own's body: the pair was
// handled from the other side in this step.
bool physPairDoneByOther(PhysShape *own, PhysBody *other);

class PhysSphereShape : public PhysShape
{
public:
  float radius;
  Point3 centre;

  PhysSphereShape(PhysBody *owner, float radius);
  void setTm(const TMatrix4 &m) override;
  bool intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal) override;
  // Every primitive implements collideShape the same way: it forwards to the other shape's
  // dispatchByKind, passing itself as calling.
  int collideShape(PhysBody *other, PhysShape *other_shape) override { return other_shape->dispatchByKind(other, this); }
  int dispatchByKind(PhysBody *other, PhysShape *calling) override { return calling->collideSphere(other, this); }
  int collideBox(PhysBody *other, PhysBoxShape *box) override;
  int collideCylinder(PhysBody *other, PhysCylinderShape *cyl) override;
  int collideCapsule(PhysBody *other, PhysCapsuleShape *cap) override;
  int collideSphere(PhysBody *other, PhysSphereShape *sph) override;
  int collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask) override;
  float getBoundingRadius() override { return radius; }
};

class PhysCapsuleShape : public PhysShape
{
public:
  float radius, length;
  Point3 centre, endA, endB;

  PhysCapsuleShape(PhysBody *owner, float radius, float length);
  void setTm(const TMatrix4 &m) override;
  bool intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal) override;
  int collideShape(PhysBody *other, PhysShape *other_shape) override { return other_shape->dispatchByKind(other, this); }
  int dispatchByKind(PhysBody *other, PhysShape *calling) override { return calling->collideCapsule(other, this); }
  int collideBox(PhysBody *other, PhysBoxShape *box) override;
  int collideCylinder(PhysBody *other, PhysCylinderShape *cyl) override;
  int collideCapsule(PhysBody *other, PhysCapsuleShape *cap) override;
  int collideSphere(PhysBody *other, PhysSphereShape *sph) override;
  int collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask) override;
  // The capsule's half straight length plus its radius; for example, length 2 and radius 0.5 give
  // 1.5.
  float getBoundingRadius() override { return length * 0.5f + radius; }
};

class PhysCylinderShape : public PhysShape
{
public:
  float radius, height, boundingRadius;
  // Centres of the two end caps; capPlanes holds each cap's plane as (n, d).
  Point3 centre, capCentres[2];
  float capPlanes[2][4];

  PhysCylinderShape(PhysBody *owner, float radius, float height);
  void setTm(const TMatrix4 &m) override;
  bool intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal) override;
  int collideShape(PhysBody *other, PhysShape *other_shape) override { return other_shape->dispatchByKind(other, this); }
  int dispatchByKind(PhysBody *other, PhysShape *calling) override { return calling->collideCylinder(other, this); }
  int collideSphere(PhysBody *other, PhysSphereShape *sph) override;
  int collideCapsule(PhysBody *other, PhysCapsuleShape *cap) override;
  int collideCylinder(PhysBody *other, PhysCylinderShape *cyl) override;
  int collideBox(PhysBody *other, PhysBoxShape *box) override;
  int collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask) override;
  int refineTriangleContacts(const float *plane, const float (*edge_planes)[4], int first, int end) override;
  float getBoundingRadius() override { return boundingRadius; }
  bool containsPoint(const Point3 &p) const;
};

class PhysBoxShape : public PhysShape
{
public:
  Point3 size;
  Point3 localCorners[8];
  Point3 worldCorners[8];
  float facePlanes[6][4];
  Point3 boundsCentre = Point3(0, 0, 0);
  float boundingRadius = 0.02f;

  // Shared topology tables sized for a box's 6 faces and 12 edges, with 4 entries per face and 2
  // per edge.
  static const int faceCorners[6][4];
  static const int faceNeighbours[6][4];
  static const int edgeCorners[12][2];
  static const int edgeFaces[12][2];

  PhysBoxShape(PhysBody *owner, const Point3 &size);
  void setTm(const TMatrix4 &m) override;
  bool intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal) override;
  int collideShape(PhysBody *other, PhysShape *other_shape) override { return other_shape->dispatchByKind(other, this); }
  int dispatchByKind(PhysBody *other, PhysShape *calling) override { return calling->collideBox(other, this); }
  int collideSphere(PhysBody *other, PhysSphereShape *sph) override;
  int collideCapsule(PhysBody *other, PhysCapsuleShape *cap) override;
  int collideCylinder(PhysBody *other, PhysCylinderShape *cyl) override;
  int collideBox(PhysBody *other, PhysBoxShape *box) override;
  int collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask) override;
  int collideTriangleEdges(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4],
    int edge_mask) override;
  float getBoundingRadius() override { return boundingRadius; }
};

class PhysLocalSphereShape : public PhysSphereShape
{
public:
  // The shape's placement relative to the matrix passed to setTm; the same field appears in each
  // Local variant below.
  TMatrix4 localTm;
  PhysLocalSphereShape(PhysBody *owner, float radius, const TMatrix4 &local_tm);
  void setTm(const TMatrix4 &m) override;
};

class PhysLocalCapsuleShape : public PhysCapsuleShape
{
public:
  TMatrix4 localTm;
  PhysLocalCapsuleShape(PhysBody *owner, float radius, float length, const TMatrix4 &local_tm);
  void setTm(const TMatrix4 &m) override;
};

class PhysLocalCylinderShape : public PhysCylinderShape
{
public:
  TMatrix4 localTm;
  PhysLocalCylinderShape(PhysBody *owner, float radius, float height, const TMatrix4 &local_tm);
  void setTm(const TMatrix4 &m) override;
};

class PhysLocalBoxShape : public PhysBoxShape
{
public:
  TMatrix4 localTm;
  PhysLocalBoxShape(PhysBody *owner, const Point3 &size, const TMatrix4 &local_tm);
  void setTm(const TMatrix4 &m) override;
};

// Upright capsules of characters: contact normals on the sides are made horizontal.
class PhysCharacterCapsuleShape : public PhysLocalCapsuleShape
{
public:
  using PhysLocalCapsuleShape::PhysLocalCapsuleShape;
  void collectContacts() override;

protected:
  // vertical_top selects how contacts on the top are treated when side normals are flattened.
  void adjustNormals(bool vertical_top);
};

class PhysWalkerCapsuleShape : public PhysCharacterCapsuleShape
{
public:
  using PhysCharacterCapsuleShape::PhysCharacterCapsuleShape;
  void collectContacts() override;
};

class PhysCompoundShape : public PhysShape
{
public:
  struct Child
  {
    PhysShape *shape;
    TMatrix4 localTm;
  };
  // Child array with childCount entries in use and room for capacity entries, taken from allocator
  // and extended through append by the add methods.
  Child *children = nullptr;
  int childCount = 0, capacity = 0;
  IMemoryAllocator *allocator;
  float boundingRadius = 0.02f;

  explicit PhysCompoundShape(PhysBody *owner);
  ~PhysCompoundShape() override;
  void addSphere(float radius, const TMatrix4 &local_tm);
  void addCapsule(float radius, float length, const TMatrix4 &local_tm);
  void addCylinder(float radius, float height, const TMatrix4 &local_tm);
  void addBox(const Point3 &size, const TMatrix4 &local_tm);

  void setTm(const TMatrix4 &m) override;
  bool intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal) override;
  int collideShape(PhysBody *other, PhysShape *other_shape) override { return other_shape->dispatchByKind(other, this); }
  // Declared out of line, unlike the primitives, because a compound has no single kind to report
  // back to calling.
  int dispatchByKind(PhysBody *other, PhysShape *calling) override;
  int collideBox(PhysBody *other, PhysBoxShape *) override;
  int collideCylinder(PhysBody *other, PhysCylinderShape *) override;
  int collideCapsule(PhysBody *other, PhysCapsuleShape *) override;
  int collideSphere(PhysBody *other, PhysSphereShape *) override;
  void collectContacts() override;
  float getBoundingRadius() override { return boundingRadius; }

private:
  void append(PhysShape *child, const TMatrix4 &local_tm);
};
