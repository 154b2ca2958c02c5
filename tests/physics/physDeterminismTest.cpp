/*
 * Checks determinism. A pile scene is stepped 600 frames twice in this process and once in a child
 * spawned from the same executable. Each body's tm, velocities, angular momentum, state word and
 * sleep timer are appended as raw bytes, so the three results must match bit for bit. The child is
 * the ChildRun test, picked by a gtest filter; it writes its bytes to a temporary file named in
 * PHYS_DETERMINISM_OUT, which the parent reads back after the child exits.
 */
#include "physTestUtil.h"
#include "physPileScene.h"
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{
// 600 frames of 0.05 s, which is 30 s of simulated time.
const int FRAMES = 600;

// Steps the pile scene in a fresh world; answers every body's tm, velocities and state words.
std::vector<uint8_t> run_pile()
{
  PhysWorld *world = new_obj<PhysWorld>();
  currentPhysWorld = world;
  set_phys_time_step(0.05f);
  PhysPileScene scene;
  scene.build(world, PhysSceneSpec::pile(5, 8, 10, 10));
  for (int f = 0; f < FRAMES; f++)
    updatePhysWorld(0.05f);
  std::vector<uint8_t> out;
  // Appends the raw bytes of a field, so the comparison is bitwise rather than within a tolerance.
  auto put = [&](const void *p, size_t n) { out.insert(out.end(), (const uint8_t *)p, (const uint8_t *)p + n); };
  for (PhysObject *o : scene.objects)
  {
    const PhysBodyDynamics *d = o->body->dynamics;
    put(&o->body->tm, sizeof(TMatrix4));
    put(&d->linearVelocity, sizeof(Point3));
    put(&d->angularVelocity, sizeof(Point3));
    put(&d->angularMomentum, sizeof(Point3));
    put(&d->state, sizeof(d->state));
    put(&d->sleepTimer, sizeof(float));
  }
  scene.releaseJoints();
  currentPhysWorld = nullptr;
  del_obj(world);
  return out;
}
} // namespace

TEST(PhysDeterminism, PileEndsBitIdenticalInFreshWorldsAndAnotherProcess)
{
  // The child (another address layout) runs while this process makes its two runs.
  char path[] = "/tmp/physDeterminismXXXXXX";
  // mkstemp replaces XXXXXX with a unique name and creates the file. The descriptor is closed at
  // once because only the child writes; the parent keeps the path.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string out_env = std::string("PHYS_DETERMINISM_OUT=") + path;
  std::vector<char *> env;
  // The child gets this process's environment plus the output variable, null-terminated as
  // posix_spawn requires.
  for (char **e = environ; *e; e++)
    env.push_back(*e);
  env.push_back(out_env.data());
  env.push_back(nullptr);
  char filter[] = "--gtest_filter=PhysDeterminism.ChildRun";
  char self[] = "/proc/self/exe";
  char *argv[] = {self, filter, nullptr};
  pid_t pid;
  // Spawning before the two local runs lets the child compute at the same time.
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()), 0);

  std::vector<uint8_t> first = run_pile(), second = run_pile();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second) << "second run in this process";

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  FILE *f = fopen(path, "rb");
  ASSERT_TRUE(f);
  // One byte more than expected, so a longer file shows as a size mismatch instead of being cut to
  // an equal length.
  std::vector<uint8_t> child(first.size() + 1);
  size_t n = fread(child.data(), 1, child.size(), f);
  fclose(f);
  unlink(path);
  child.resize(n);
  EXPECT_TRUE(child == first) << "the child process ended elsewhere (" << n << " bytes)";
}

// The child side of the check above; does nothing when run on its own.
TEST(PhysDeterminism, ChildRun)
{
  // Without the variable the test is skipped, so a plain run of the suite does no work here.
  const char *path = getenv("PHYS_DETERMINISM_OUT");
  if (!path)
    GTEST_SKIP();
  std::vector<uint8_t> state = run_pile();
  FILE *f = fopen(path, "wb");
  ASSERT_TRUE(f);
  fwrite(state.data(), 1, state.size(), f);
  fclose(f);
}
