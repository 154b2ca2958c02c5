#pragma once
#include <math/ost_point3.h>
#include <stdint.h>

// A time-stamped ring of trail samples that keeps timeLength seconds of history, spaced segTime
// apart in trail time and laid on a cubic curve through the key points its owner adds. Used by
// the trail effects and by the characters' bonus ribbons.
//
// A plain record: it may sit in a Tab (moved by copying bytes). The owner calls clear when it
// is done with it; copyFrom makes an independent copy. head is the newest sample; walking from
// head upwards (with wrap) goes from newest to oldest.

struct TrailPoint
{
  Point3 pos;
  Point3 vec1; // interpolated like the position
  Point3 vec2; // interpolated linearly
  float time;
};
static_assert(sizeof(TrailPoint) == 40, "trail point");

struct RibbonTrail
{
  TrailPoint *points;
  int32_t capacity;
  int32_t head;
  int32_t count;
  float time;
  float segTime;
  float timeLength;
  int32_t keys[4]; // slots of the last four key points, oldest first
  int32_t spare;

  // Empty: no ring, clock 0, spacing and length 1.
  void init();
  // A new empty ring of max(segments, 2) + 1 samples covering time_length seconds.
  void resize(int segments, float time_length);
  // A key point at the current trail time.
  void addPoint(const Point3 &pos, const Point3 &vec1, const Point3 &vec2);
  // Advances the clock and drops the samples older than the time length (one stays beyond it).
  void update(float dt);
  // Frees the ring.
  void clear();
  // Replaces this trail's contents with a copy of o's (its own ring).
  void copyFrom(const RibbonTrail &o);

  // The i-th sample from the newest (0 <= i < count).
  TrailPoint &at(int i) { return points[(head + i) % capacity]; }
  const TrailPoint &at(int i) const { return points[(head + i) % capacity]; }

private:
  int takeSlot(float t);
  int newer(int slot) const { return slot > 0 ? slot - 1 : capacity - 1; }
  void placeBetween(int p0, int p1, int p2, int p3);
};
