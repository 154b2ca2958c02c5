// getWalkDir of 50 sensors over a full ring of 5000 remembered hits against a plain loop doing the
// same sector arithmetic over the same points, alternated rounds. No sensor holds the probing
// turn, so no rays are cast.
#include "../common/alternated.h"
#include <AI/obstacleSensor.h>
#include <math.h>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int SENSORS = 50;
std::vector<std::unique_ptr<ObstacleSensor>> sensors;
std::vector<Point3> walkers, goals, points;
int sink = 0;

void subject()
{
  for (int i = 0; i < SENSORS; i++)
  {
    Point3 dir(1, 0, 0);
    sink += sensors[size_t(i)]->getWalkDir(dir, walkers[size_t(i)], goals[size_t(i)]);
  }
}

// The free distances and the goal sector's test of a walker, straight over the points.
int plain_walk_dir(const Point3 &pos, const Point3 &goal)
{
  const float range = 12, height = 2.3f, radius = 1.6f, jumpHeight = 1.5f, stepHeight = 0.5f;
  float walk[16], jump[16];
  for (int s = 0; s < 16; s++)
    walk[s] = jump[s] = range;
  for (const Point3 &e : points)
  {
    float dy = e.y - pos.y;
    if (dy < 0 || dy > height + jumpHeight)
      continue;
    float dx = e.x - pos.x, dz = e.z - pos.z, d2 = dx * dx + dz * dz;
    if (d2 >= range * range)
      continue;
    float dist = sqrtf(d2);
    int s = int(nearbyintf(atan2f(dz, dx) * (8.f / float(M_PI))));
    if (s < 0)
      s += 16;
    if (dy <= height)
      walk[s] = fminf(walk[s], dist + (range - radius) * fmaxf(0.f, 1.f - dy / stepHeight));
    else if (dist > radius)
      jump[s] = fminf(jump[s], dist);
    else
      for (float &j : jump)
        j = 0;
  }
  float dx = goal.x - pos.x, dz = goal.z - pos.z;
  int g = int(nearbyintf(atan2f(dz, dx) * (8.f / float(M_PI))));
  if (g < 0)
    g += 16;
  return walk[g] * walk[g] >= dx * dx + dz * dz ? 1 : jump[g] * jump[g] >= dx * dx + dz * dz ? 2 : 0;
}

void reference()
{
  for (int i = 0; i < SENSORS; i++)
    sink += plain_walk_dir(walkers[size_t(i)], goals[size_t(i)]);
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> xz(0, 60), y(-1, 5);
  for (int i = 0; i < SENSORS; i++)
  {
    sensors.push_back(std::make_unique<ObstacleSensor>());
    walkers.push_back({xz(rng), 0, xz(rng)});
    goals.push_back({xz(rng), 0, xz(rng)});
  }
  obstacle_sensors_reset_shared(); // nobody's turn: no rays
  for (int i = 0; i < OBSTACLE_RING_SIZE; i++)
  {
    points.push_back({xz(rng), y(rng), xz(rng)});
    obstacle_ring_record(points.back());
  }
  bool ok = report_alternated("getWalkDir 50 sensors over 5000 hits / plain loop", 5, 15, 1.3, subject, reference);
  printf("(%d)\n", sink & 1);
  sensors.clear();
  return ok ? 0 : 1;
}
