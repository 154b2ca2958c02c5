/*
 * Collects fast-physics actions into two byte streams, init and update, and joins them with the
 * point table into one "fph3" buffer. Every action helper goes through list(), which picks the
 * stream and raises its counter, so each counter equals the number of helper calls made for that
 * stream. build() only reads the members, so it can run at any point and the writer can keep
 * collecting afterwards.
 */
#pragma once
#include "binWriter.h"

// Writer of "fph3" fast-physics data. Each action helper appends its kind and data to the
// init or update list.
class Fph3Writer
{
public:
  struct Point
  {
    float gravity, damping, windK;
  };
  struct Seg
  {
    int a, b, subdiv;
  };
  struct V3
  {
    float x, y, z;
  };

  std::vector<Point> points;
  BinWriter initList, updateList;
  // The count of actions in each stream, written by build() just before that stream's bytes.
  int initCount = 0, updateCount = 0;

  // The counter goes up before the caller writes anything, so a call whose caller then writes
  // nothing still counts as one action.
  BinWriter &list(bool init)
  {
    (init ? initCount : updateCount)++;
    return init ? initList : updateList;
  }

  void integrate(bool init, int first, int end);
  void setPointToNode(bool init, int p, V3 ofs, const std::string &node);
  void movePointWithNode(bool init, int p, V3 ofs, const std::string &node);
  void rigidLink(bool init, int p1, int p2, float damping);
  void lengthLimits(bool init, int p1, int p2, float min_k, float max_k);
  void orientNode(bool init, int p1, int p2, V3 ref_dir, const std::string &node);
  void cone(bool init, const std::string &node, V3 center, V3 axis, float radius, float angle,
    const std::vector<int> &pts, const std::vector<Seg> &segs);
  void wedge(bool init, const std::string &node, V3 center, V3 axis1, V3 axis2, float radius, float angle,
    const std::vector<int> &pts, const std::vector<Seg> &segs);
  void dirSpring(bool init, int p1, int p2, V3 target, const std::string &node, float k);
  void limitedLink(bool init, int p1, int p2, float damping, V3 axis, float cos_limit, const std::string &node);
  // Any kind with raw data, for broken streams.
  void raw(bool init, int kind, const std::vector<int32_t> &words);

  std::vector<uint8_t> build() const;
};
