#pragma once
// Authored level cameras: zones (boxes, spheres, the whole level) with camera paths attached. The
// path of highest priority among the zones holding the followed point gives the camera, blended
// from query to query. Filled from the level chunk "aCAM"; main thread only.
#include <math/ost_point3.h>
#include <math/ost_quat.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>
#include <string>
#include <vector>

class IGenLoad;

constexpr int32_t CAMERA_PATHS_VERSION = 0x20050523;
constexpr int32_t CAMERA_ENTRY_TAG = 0x05051514;

// Key record, the same 52 bytes in memory and in the chunk.
struct CameraPathKey
{
  Quat rot;
  Point3 pos;
  Point3 refPoint;
  float weight;
  float fov;
  float lookWeight;
};
static_assert(sizeof(CameraPathKey) == 52, "stored key record");

// Orientation of the matrix axes (Z negated first for a mirrored basis).
Quat quat_from_tm(const TMatrix &tm);
// Axes of the rotation as rows: x, y, z (position left zero).
void tm_from_quat(const Quat &q, TMatrix &out);

class CameraPath
{
public:
  std::string name;
  std::vector<CameraPathKey> keys;
  int32_t flags = 0; // bit 0: interpolate the keys
  bool segmentMode = false;
  int32_t index = 0;
  int32_t priority = 0;
  float blend = 1.f;
  bool snap = true;
  Point3 curPos = Point3(0, 0, 0);
  Quat curRot = {0, 0, 0, 1};
  float curFov = 1.f; // projection scale of the last evaluation (not smoothed)

  virtual ~CameraPath() = default;
  virtual void reset() { snap = true; }
  virtual void evaluate(float dt, const Point3 &point, Point3 &pos, Quat &rot, float &fov);
  virtual int getIndex() const { return index; }
  virtual int getPriority() const { return priority; }
  virtual bool isActive() const { return true; }
  virtual void debugDraw();
  virtual const char *getName() const { return name.c_str(); }
  virtual void setPriority(int p) { priority = p; }

  // The key the path answers before look-at and smoothing.
  CameraPathKey rawKey(const Point3 &point) const;
};

struct CameraZone
{
  enum Kind
  {
    BOX = 0,
    SPHERE = 1,
    ANYWHERE = 2
  };
  std::string name;
  TMatrix invTm;          // box: the inverse of the zone matrix
  Point3 center;          // sphere
  float radius = 0, radiusSq = 0;
  Point3 extent;          // box: half sizes in zone space
  int32_t kind = BOX;
  std::vector<CameraPath *> paths; // not owned

  bool contains(const Point3 &p) const;
};

class CameraZoneTracker
{
public:
  std::vector<CameraPath *> candidates;
  CameraPath *current = nullptr;
};

class CameraPaths
{
public:
  std::vector<CameraZone> zones;
  std::vector<CameraPath *> paths; // owned

  CameraPaths() = default;
  CameraPaths(const CameraPaths &) = delete;
  CameraPaths &operator=(const CameraPaths &) = delete;
  ~CameraPaths() { clear(); }

  void clear();
  // Reads one "aCAM" body. False on a wrong version or entry tag, or a count or length that does
  // not fit the bytes left in the chunk; the contents are then undefined (the caller drops them).
  bool load(IGenLoad &cb);
  // The tracker's path for point, evaluated; null when no zone with paths holds it.
  CameraPath *query(CameraZoneTracker &tracker, const Point3 &point);
  // Camera matrix and projection scale of the selected path; false (nothing written) without one.
  bool getCameraTm(float &fov, CameraZoneTracker &tracker, const Point3 &point, TMatrix &out);
  // Every path of that name (any letter case) gets the priority.
  void setPriority(const char *name, int priority);
  void setBlend(float blend);
  void debugDraw();
};
