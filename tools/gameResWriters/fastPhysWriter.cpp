// fph3 writer.
#include "fastPhysWriter.h"

namespace
{
// Three floats in x, y, z order: 12 bytes per vector.
void v3(BinWriter &w, Fph3Writer::V3 v)
{
  w.f32(v.x);
  w.f32(v.y);
  w.f32(v.z);
}
// Tail shared by cone and wedge. It writes an int32 point count and the indices, then an int32
// segment count and three int32 per segment (a, b, subdiv). Empty vectors still write their zero
// counts, so the shortest tail is 8 bytes.
void lists(BinWriter &w, const std::vector<int> &pts, const std::vector<Fph3Writer::Seg> &segs)
{
  w.i32(int(pts.size()));
  for (int p : pts)
    w.i32(p);
  w.i32(int(segs.size()));
  for (const Fph3Writer::Seg &s : segs)
  {
    w.i32(s.a);
    w.i32(s.b);
    w.i32(s.subdiv);
  }
}
} // namespace

// Kind 1. first and end are written as given and are not checked against the points array.
void Fph3Writer::integrate(bool init, int first, int end)
{
  BinWriter &w = list(init);
  w.i32(1);
  w.i32(first);
  w.i32(end);
}

void Fph3Writer::setPointToNode(bool init, int p, V3 ofs, const std::string &node)
{
  BinWriter &w = list(init);
  w.i32(2);
  w.i32(p);
  v3(w, ofs);
  w.paddedString(node);
}

void Fph3Writer::movePointWithNode(bool init, int p, V3 ofs, const std::string &node)
{
  BinWriter &w = list(init);
  w.i32(3);
  w.i32(p);
  v3(w, ofs);
  w.paddedString(node);
}

void Fph3Writer::rigidLink(bool init, int p1, int p2, float damping)
{
  BinWriter &w = list(init);
  w.i32(4);
  w.i32(p1);
  w.i32(p2);
  w.f32(damping);
}

void Fph3Writer::lengthLimits(bool init, int p1, int p2, float min_k, float max_k)
{
  BinWriter &w = list(init);
  w.i32(5);
  w.i32(p1);
  w.i32(p2);
  w.f32(min_k);
  w.f32(max_k);
}

void Fph3Writer::orientNode(bool init, int p1, int p2, V3 ref_dir, const std::string &node)
{
  BinWriter &w = list(init);
  w.i32(6);
  w.i32(p1);
  w.i32(p2);
  v3(w, ref_dir);
  // An identity 3x3 matrix always follows ref_dir (nine floats, 36 bytes), and callers have no way
  // to set it.
  const float unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  w.floats(unit, 9);
  w.paddedString(node);
}

void Fph3Writer::cone(bool init, const std::string &node, V3 center, V3 axis, float radius, float angle,
  const std::vector<int> &pts, const std::vector<Seg> &segs)
{
  BinWriter &w = list(init);
  w.i32(7);
  w.paddedString(node);
  v3(w, center);
  v3(w, axis);
  w.f32(radius);
  w.f32(angle);
  lists(w, pts, segs);
}

void Fph3Writer::wedge(bool init, const std::string &node, V3 center, V3 axis1, V3 axis2, float radius, float angle,
  const std::vector<int> &pts, const std::vector<Seg> &segs)
{
  BinWriter &w = list(init);
  w.i32(8);
  w.paddedString(node);
  v3(w, center);
  v3(w, axis1);
  v3(w, axis2);
  w.f32(radius);
  w.f32(angle);
  lists(w, pts, segs);
}

void Fph3Writer::dirSpring(bool init, int p1, int p2, V3 target, const std::string &node, float k)
{
  BinWriter &w = list(init);
  w.i32(9);
  w.i32(p1);
  w.i32(p2);
  // A zero vector is always written before target, so target is the second of the two vectors.
  v3(w, V3{0, 0, 0});
  v3(w, target);
  w.paddedString(node);
  w.f32(k);
}

void Fph3Writer::limitedLink(bool init, int p1, int p2, float damping, V3 axis, float cos_limit, const std::string &node)
{
  BinWriter &w = list(init);
  w.i32(10);
  w.i32(p1);
  w.i32(p2);
  w.f32(damping);
  v3(w, axis);
  w.f32(cos_limit);
  w.paddedString(node);
}

// Writes the kind and then the words exactly as given, with no length prefix. It still counts as
// one action in the chosen stream, like every other helper.
void Fph3Writer::raw(bool init, int kind, const std::vector<int32_t> &words)
{
  BinWriter &w = list(init);
  w.i32(kind);
  for (int32_t v : words)
    w.i32(v);
}

// Layout: the tag, the point count, 12 bytes per point, then the init count and its bytes, then
// the update count and its bytes. The counts come from the list() calls and not from the byte
// sizes, so raw actions with odd sizes still count once each.
std::vector<uint8_t> Fph3Writer::build() const
{
  BinWriter w;
  w.tag("fph3");
  w.i32(int(points.size()));
  for (const Point &p : points)
  {
    w.f32(p.gravity);
    w.f32(p.damping);
    w.f32(p.windK);
  }
  w.i32(initCount);
  w.bytes(initList.buf.data(), initList.buf.size());
  w.i32(updateCount);
  w.bytes(updateList.buf.data(), updateList.buf.size());
  return w.buf;
}
