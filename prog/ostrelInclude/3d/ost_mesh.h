#pragma once
#include <generic/ost_tab.h>
#include <math/ost_colorF.h>
#include <math/ost_point2.h>
#include <math/ost_point3.h>
#include <stdint.h>

class IGenLoad;

// Editable triangle mesh: positions and faces, plus per-corner channels (texture coordinates,
// colours, normals, typed extra channels). A channel is a vertex array and a face array of three
// indices per face; a channel whose face array is empty is absent.
class Mesh
{
public:
  static constexpr int NUMMESHTCH = 10;
  static constexpr uint8_t NEW_FACE_FLAGS = 7;

  struct Face
  {
    int v[3];
    uint32_t smgr; // smoothing-group bits
    uint32_t reserved;
  };
  struct TFace
  {
    int t[3];
  };
  // Extra vertex channel: type 1-4 is that many floats a vertex, 5 a packed colour (b, g, r, a).
  struct ExtraChannel
  {
    Tab<TFace> fc;
    Tab<uint8_t> data;
    uint8_t type, vsize, u, ui; // type, bytes a vertex, usage, usage index
  };
  enum
  {
    EXTRA_FLOAT1 = 1,
    EXTRA_FLOAT2,
    EXTRA_FLOAT3,
    EXTRA_FLOAT4,
    EXTRA_COLOR,
  };

  Tab<Point3> vert;
  Tab<Face> face;
  Tab<Point2> tvert[NUMMESHTCH];
  Tab<TFace> tface[NUMMESHTCH];
  Tab<Color4> cvert;
  Tab<TFace> cface;
  Tab<int> ntab;  // per normal: its face count, then the face numbers
  Tab<int> nlist; // per normal: where its list starts in ntab
  Tab<TFace> nface;
  Tab<Point3> faceNorm;
  Tab<Point3> vertNorm; // one per nlist entry
  Tab<uint8_t> faceFlags;
  Tab<ExtraChannel> extra;

  Mesh() = default;
  ~Mesh();
  Mesh(const Mesh &) = delete;
  Mesh &operator=(const Mesh &) = delete;

  // Replaces the contents with a mesh stream (version 1 or 2). A bad stream is a fatal load report.
  void load(IGenLoad &cb);
  void clear();

  // Face count n: new faces are zeros, present face-indexed channels grow with index triples 0,
  // new face flags 7.
  void setNumFaces(int n);
  // face[i] = old face[order[i]], with every per-face channel and the normals' face lists following.
  void reorderFaces(const int *order);
  // One list per position vertex of the faces using it, in face order (a face once per vertex).
  // The lists are the caller's: release them with freeVertFaceLists. False when memory runs out.
  bool buildVertFaceLists(Tab<Tab<int>> &out) const;
  static void freeVertFaceLists(Tab<Tab<int>> &lists);
  // Corner numbers (3 * face + corner) grouped by position vertex, in face order; cornerStart[v]
  // is where vertex v's corners begin (vert.num + 1 entries, the last one the corner count).
  void buildVertexCorners(Tab<int> &cornerList, Tab<int> &cornerStart) const;

  // Normal lists from the smoothing groups; nothing when nface already has one entry a face.
  void buildNormalFaceLists();
  void calcFaceNormals();
  void calcVertNormals();

  // Extra channel with the given usage and usage index, or -1.
  int findExtraChannel(uint8_t u, uint8_t ui) const;

  // Calls fn(Tab<TFace> &) for every channel face array: colours, normals, texture sets, extras.
  template <class F>
  void forEachFaceChannel(F fn)
  {
    fn(cface);
    fn(nface);
    for (Tab<TFace> &t : tface)
      fn(t);
    for (ExtraChannel &e : extra)
      fn(e.fc);
  }
};
