#pragma once
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_point2.h>
#include <math/ost_tmatrix.h>
#include <scene/ost_portalVisObject.h>
#include <stdint.h>

// Portal visibility of indoor levels. A level's portal mesh is cut into sectors (closed rooms:
// the faces joined by shared vertices and one material id, the low 16 bits of a face's spare
// word) and portals (the contours between two sectors, or between a sector and the outside).
// Each frame the update walks from the camera's sectors through the portals whose screen
// polygons overlap the remaining window; objects attached to sectors count the visible sectors
// that hold them and are drawn while the count is above 0.
//
// Sector faces wind so that (v2 - v0) x (v1 - v0) points out of the room: point location casts
// a ray along +z and counts +1 for a face whose normal has z > 0, -1 below; inside is exactly 1.
// Main thread only; sets are built while a level loads.

class Mesh;
class IGenLoad;
struct PortalSector;

// Point-location triangle of a capped sector mesh (only faces with a normal z other than 0).
struct PortalLocTriangle
{
  int face; // in the capped sector mesh: the sector's faces in order, then the portal caps
  Point3 p[3];
  Point3 n; // unit normal (v2 - v0) x (v1 - v0)
  float d;  // plane: n·p + d = 0
  float a, b, c; // height z = a x + b y + c
  float minX, minY, maxX, maxY;
  uint32_t edge[3]; // edge j runs p[j] -> p[j+1]; bit 31 flips the edge's inner side
  uint8_t down;     // n.z < 0: every edge reference above has bit 31 toggled
};

// Edge of the point-location structure: the 2D line n·(x, y) + d through it, n the unit
// (dy, -dx) of v0 -> v1; a triangle holds (x, y) on the positive side of its unflipped edges.
struct PortalLocEdge
{
  int v[2];
  int tri[2];
  float nx, ny, d;
};

struct PortalSectorLocator
{
  Tab<PortalLocTriangle> tri;
  Tab<PortalLocEdge> edge;
};

struct PortalSector
{
  PortalSectorLocator loc;
  BBox3 box;
  Tab<int> portals; // indices into the global portal table
  Tab<PortalVisObject *> objects;
  uint8_t mark = 0; // 0 not visible, 1 reached by the traversal, 2 start sector of this frame
  uint8_t wasVisible = 0;
  int firstFace = 0, numFaces = 0; // the sector's faces in its set's face list
};

struct Portal
{
  PortalSector *sector[2]; // a real sector first; [1] is null for an outer portal
  int contourSector[2];    // sector numbers in the set, -1 for the outside
  Tab<Point3> points;      // contour, world space
  // working copies of the last projection
  Tab<Point3> viewPoints;
  Tab<Point2> screen;
  Tab<Point2> window; // the clipped window of the last traversal, for the debug view
  Point3 normal; // a non-planar portal takes the camera's forward axis at each projection
  bool nonPlanar = false;
  bool crossesNear = false;
  BBox3 viewBox, box;
};

class PortalVisibility
{
public:
  virtual ~PortalVisibility();
  // The sector holding the point, or -1.
  virtual int findSector(float x, float y, float z);
  virtual void attachToSector(PortalVisObject *obj, int sector);
  // Detaches the object from this set's sectors and from the outside list.
  virtual void removeObject(PortalVisObject *obj);
  // The sectors of this set that hold the object, and whether it is on the outside list.
  virtual void getObjectSectors(PortalVisObject *obj, Tab<int> &out, bool *outside);

  int sectorCount() const { return sectors.num; }
  PortalSector &getSector(int i) { return *sectors[i]; }
  // Sphere against sector: 3 touching one of its portals, 2 centre inside, 0 neither.
  int testSphere(int sector, const Point3 &c, float r) const;
  bool sectorContains(int sector, float x, float y, float z) const;

  Tab<PortalSector *> sectors;
  Tab<Point3> vert;    // the mesh's positions
  Tab<int> faceIndex; // three a face, faces grouped by sector
};

PortalVisibility *create_portal_visibility(const Mesh &mesh);
PortalVisibility *get_portal_visibility();
int portal_visibility_count();
PortalVisibility *get_portal_visibility(int i);
void release_portal_visibility();

// The global portal table and its outer portals (indices into the table).
int get_portal_count();
Portal &get_portal(int i);
const Tab<int> &get_outer_portals();

// The outside-object list.
void add_portvis_scene_object(PortalVisObject *obj);
void remove_portvis_scene_object(PortalVisObject *obj);
bool is_portvis_outside_object(PortalVisObject *obj);

// Dynamic objects; unregistering detaches the object from every sector and the outside list.
void register_portvis_object(PortalVisDynamicObject *obj);
void unregister_portvis_object(PortalVisDynamicObject *obj);

// The per-frame update: view matrix (world to view, row vectors), camera position, projection
// factors and near plane. Nothing happens while portvis_update_enabled is off.
void update_portal_visibility(const TMatrix &view, const Point3 &camera_pos, float wk, float hk, float znear);

// 0 camera inside a sector, 1 inside with the outside visible through an outer portal,
// 2 camera in no sector.
int get_portvis_outside_state();
const Tab<PortalSector *> &get_portvis_visible_sectors();
const Tab<PortalSector *> &get_portvis_start_sectors();

// Reads the "SCNP" chunk contents (the stream inside the chunk) for the last loaded scene's
// objects: handles[i] is object i's handle slot; boxes[i] its box. With a portal set each
// object listed gets a handle (counter 0) attached to its sectors and, when flagged, to the
// outside list; an object in no sector and not flagged loses its handle (always drawn).
// Sector indices outside the set are ignored; the reading stops at the chunk's end.
void load_portvis_scene_chunk(IGenLoad &cb, PortalVisObject **handles, const BBox3 *boxes, int count);

// Set by the game: "Update_portals" (on at start) and the portal debug switch.
extern bool portvis_update_enabled;
extern bool portvis_debug_enabled;

// Draws the sectors, portals and a camera marker while portvis_debug_enabled is on.
void draw_portals_debug();
