// RibbonTrail: the sample ring, key points laid on cubic curves, ageing.
#include <fx/ost_ribbonTrail.h>
#include <memory/ost_mem.h>
#include <math.h>
#include <string.h>

void RibbonTrail::init()
{
  points = nullptr;
  capacity = head = count = 0;
  time = 0;
  segTime = 1;
  timeLength = 1;
  keys[0] = keys[1] = keys[2] = keys[3] = 0;
  spare = 0;
}

void RibbonTrail::clear()
{
  if (points)
    container_allocator->free(points);
  points = nullptr;
  capacity = 0;
}

void RibbonTrail::resize(int segments, float time_length)
{
  if (segments < 2)
    segments = 2;
  clear();
  capacity = segments + 1;
  points = (TrailPoint *)container_allocator->alloc(mem_array_size(capacity, sizeof(TrailPoint)));
  memset(points, 0, sizeof(TrailPoint) * capacity);
  head = count = 0;
  time = 0;
  timeLength = time_length;
  segTime = time_length / float(segments - 1);
  keys[0] = keys[1] = keys[2] = keys[3] = 0;
}

void RibbonTrail::copyFrom(const RibbonTrail &o)
{
  if (this == &o)
    return;
  clear();
  TrailPoint *p = nullptr;
  if (o.points && o.capacity > 0)
  {
    p = (TrailPoint *)container_allocator->alloc(mem_array_size(o.capacity, sizeof(TrailPoint)));
    memcpy(p, o.points, sizeof(TrailPoint) * o.capacity);
  }
  *this = o;
  points = p;
}

int RibbonTrail::takeSlot(float t)
{
  head = head - 1 < 0 ? capacity - 1 : head - 1;
  points[head].time = t;
  if (count < capacity)
  {
    count++;
    return head;
  }
  // the slot held the oldest sample: keys pointing at it move to the next newer key
  if (head == keys[2])
    keys[0] = keys[1] = keys[2] = keys[3];
  else if (head == keys[1])
    keys[0] = keys[1] = keys[2];
  else if (head == keys[0])
    keys[0] = keys[1];
  return head;
}

static inline Point3 bezier_at(const Point3 &p0, const Point3 &p1, const Point3 &p2, const Point3 &p3, float u)
{
  Point3 r;
  for (int k = 0; k < 3; k++)
  {
    float a = p1[k], d = p2[k];
    float c1 = a + (d - p0[k]) * 0.333f;
    float c2 = d + (a - p3[k]) * 0.333f;
    float b1 = 3 * (c1 - a), b2 = 3 * (a - 2 * c1 + c2), b3 = d - a + 3 * (c1 - c2);
    r[k] = a + b1 * u + b2 * u * u + b3 * u * u * u;
  }
  return r;
}

// Samples strictly between keys p1 (older) and p2, on the curve with neighbours p0 and p3.
void RibbonTrail::placeBetween(int p0, int p1, int p2, int p3)
{
  if (p1 == p2)
    return;
  const TrailPoint &k0 = points[p0], &k1 = points[p1], &k2 = points[p2], &k3 = points[p3];
  float d = k2.time - k1.time;
  float s = fabsf(d) >= 0x1p-64f ? 1 / d : d;
  int n = 0;
  for (int i = newer(p1); i != p2 && n < capacity; i = newer(i), n++)
  {
    TrailPoint &q = points[i];
    float u = (q.time - k1.time) * s;
    q.pos = bezier_at(k0.pos, k1.pos, k2.pos, k3.pos, u);
    q.vec1 = bezier_at(k0.vec1, k1.vec1, k2.vec1, k3.vec1, u);
    for (int k = 0; k < 3; k++)
      q.vec2[k] = k1.vec2[k] + (k2.vec2[k] - k1.vec2[k]) * u;
  }
}

void RibbonTrail::addPoint(const Point3 &pos, const Point3 &vec1, const Point3 &vec2)
{
  if (!points || capacity <= 0)
    return;
  float T = time;
  if (count < 1)
  {
    points[head] = TrailPoint{pos, vec1, vec2, T};
    keys[0] = keys[1] = keys[2] = keys[3] = head;
    count = 1;
    return;
  }
  if (count >= 2 && T - points[keys[2]].time <= segTime)
  {
    points[head] = TrailPoint{pos, vec1, vec2, T};
    return;
  }
  keys[0] = keys[1];
  keys[1] = keys[2];
  keys[2] = keys[3];
  // Evenly spaced samples up to T. Only the last capacity of them can stay, so the earlier ones
  // are skipped; the count is reckoned in double so that a spacing too small for the clock's
  // float, zero or NaN cannot loop for ever.
  double c0 = double(points[keys[2]].time) + double(segTime);
  double gap = double(T) - c0;
  if (segTime > 0 && gap > 0)
  {
    double steps = ceil(gap / double(segTime));
    double first = steps > double(capacity) ? steps - double(capacity) : 0;
    for (double i = first; i < steps; i += 1)
    {
      double c = c0 + i * double(segTime);
      if (!(c < double(T)))
        break;
      takeSlot(float(c));
    }
  }
  int k3 = takeSlot(T);
  points[k3] = TrailPoint{pos, vec1, vec2, T};
  keys[3] = k3;
  placeBetween(keys[0], keys[1], keys[2], keys[3]);
  placeBetween(keys[1], keys[2], keys[3], keys[3]);
}

void RibbonTrail::update(float dt)
{
  if (count <= 0 || !points)
    return;
  time += dt;
  float cut = time - timeLength;
  if (points[head].time <= cut)
  {
    count = head = 0;
    time = 0;
    return;
  }
  if (count > 2)
  {
    int n = count - 2;
    int e = (head + count - 2) % capacity;
    while (n > 0 && points[e].time <= cut)
    {
      e = newer(e);
      n--;
    }
    count = n + 2;
  }
  if (time > 1000)
  {
    time -= 1000;
    for (int i = 0; i < count; i++)
      at(i).time -= 1000;
  }
}
