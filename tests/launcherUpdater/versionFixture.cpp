// Shared libraries standing in for the installed program: one carries the version note, one
// exports getVersion, one has neither.
#include <versionNote.h>

#if defined(FIXTURE_NOTE)
OSTREL_VERSION_NOTE(1, 2, 3, 4);
#elif defined(FIXTURE_GET_VERSION)
extern "C" __attribute__((visibility("default"))) unsigned getVersion()
{
  return unsigned('1') | unsigned('0') << 8 | unsigned('0') << 16 | unsigned('5') << 24;
}
#else
extern "C" __attribute__((visibility("default"))) int fixtureNothing() { return 0; }
#endif
