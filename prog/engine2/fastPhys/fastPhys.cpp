// Fast-physics system: "fph3" loading, attaching to a node tree, stepping and wind.
#include <ioSys/ost_genIo.h>
#include <math/ost_noise.h>
#include "fastPhysInternal.h"
#include <mutex>

namespace
{
// Compared with the first int of the stream; any other value fails the load.
const uint32_t FPH3_LABEL = 0x33687066; // "fph3"

// Reads a count, then that many actions; every point index inside them is checked against
// point_count.
void read_actions(IGenLoad &cb, Tab<FastPhysAction *> &list, int point_count)
{
  int count = cb.readInt();
  if (count < 0)
    OST_STREAM_RAISE(IGenLoad::LoadException("invalid action",cb.tell()));
  for (int i = 0; i < count; i++)
    list.push_back(load_fast_phys_action(cb, point_count));
}
} // namespace

FastPhysSystem::FastPhysSystem() : points(container_allocator), initActions(container_allocator), updateActions(container_allocator)
{
  // Perlin noise is set up once for all systems, even when several are built on different threads
  // at the same time.
  static std::once_flag noise_ready;
  std::call_once(noise_ready, init_perlin_noise);
}

FastPhysSystem::~FastPhysSystem() { clearActions(); }

void FastPhysSystem::clearActions()
{
  for (FastPhysAction *a : initActions)
    delete a;
  for (FastPhysAction *a : updateActions)
    delete a;
  initActions.clearAndShrink();
  updateActions.clearAndShrink();
}

// Earlier actions and points are dropped first. Stream order: label, point count, three reals per
// point, init actions, update actions. The reals fill the fields after three zeroed vectors.
void FastPhysSystem::load(IGenLoad &cb)
{
  clearActions();
  points.clearAndShrink();
  if (uint32_t(cb.readInt()) != FPH3_LABEL)
    OST_STREAM_RAISE(IGenLoad::LoadException("bad file ID",cb.tell()));
  int n = cb.readInt();
  if (n < 0)
    OST_STREAM_RAISE(IGenLoad::LoadException("invalid action",cb.tell()));
  for (int i = 0; i < n; i++)
  {
    float v[3];
    cb.read(v, sizeof(v));
    FastPhysPoint p = {Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0), v[0], v[1], v[2]};
    points.push_back(p, 64);
  }
  read_actions(cb, initActions, n);
  read_actions(cb, updateActions, n);
}

// Order matters: init actions are initialised and run once, placing points at their nodes. Only
// then do update actions initialise, so rest lengths (RigidLink, LengthLimits, LimitedLink) are
// measured from those placed positions.
void FastPhysSystem::init(GeomNodeTree *t)
{
  tree = t;
  for (FastPhysAction *a : initActions)
    a->init(*this);
  for (FastPhysAction *a : initActions)
    a->perform(*this);
  for (FastPhysAction *a : updateActions)
    a->init(*this);
}

void FastPhysSystem::update(float step)
{
  // Stored for the actions, which all read the step from the system.
  dt = step;
  for (int c = 0; c < 3; c++)
  {
    windOfs[c] += windVel[c] * step;
    // Each offset returns to 0 once beyond ±1000, which keeps the noise coordinates small; the
    // wind pattern jumps at that moment.
    if (windOfs[c] > 1000.f || windOfs[c] < -1000.f)
      windOfs[c] = 0.f;
  }
  for (FastPhysAction *a : updateActions)
    a->perform(*this);
}

void FastPhysSystem::reset()
{
  for (FastPhysAction *a : initActions)
    a->reset(*this);
  for (FastPhysAction *a : updateActions)
    a->reset(*this);
}
