// Sound event project image: loaded into a running event system (device held), every event
// looked up by path, an instance of each started (its waves are absent) and stopped, released.
#include "fuzzCommon.h"
#include <fmod/fmod_event.h>
#include <fmod/fmod_test.h>
#include <stdlib.h>
#include <string.h>
#include <string>

static FMOD::EventSystem *snd_fuzz_es;
static FMOD::System *snd_fuzz_sys;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  // The last argument 0 keeps an SDL_AUDIODRIVER that is already set in the environment; otherwise
  // the dummy driver is used.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  fmod_test_hold_device(true);
  // No input can run without an event system, so a failure here stops the whole fuzzer.
  if (FMOD::EventSystem_Create(&snd_fuzz_es) != FMOD_OK || snd_fuzz_es->init(32, 0, nullptr) != FMOD_OK)
    abort();
  // The media folder does not exist, so started instances find no wave data.
  snd_fuzz_es->setMediaPath("/nonexistent/");
  snd_fuzz_es->getSystemObject(&snd_fuzz_sys);
  return 0;
}

// Events past the 64th in a group are not visited, and sub-groups are entered only while depth is
// below 32, which bounds the recursion.
static void walk(FMOD::EventGroup *g, const std::string &path, int depth)
{
  int n = 0;
  g->getNumEvents(&n);
  for (int i = 0; i < n && i < 64; i++)
  {
    FMOD::Event *info = nullptr, *inst = nullptr;
    // i is below the group's own event count, so a failed info lookup traps as a fault.
    if (g->getEventByIndex(i, FMOD_EVENT_INFOONLY, &info) != FMOD_OK)
      __builtin_trap();
    char *name = nullptr;
    int index = -1;
    info->getInfo(&index, &name, nullptr);
    if (index != i || !name)
      __builtin_trap();
    FMOD::Event *again = nullptr;
    // When the full path resolves, it must give the same info event. Names that hold '/' are
    // exempt, since they would split the path differently.
    if (snd_fuzz_es->getEvent((path + "/" + name).c_str(), FMOD_EVENT_INFOONLY, &again) == FMOD_OK && again != info &&
        !strchr(name, '/'))
      __builtin_trap();
    if (g->getEventByIndex(i, FMOD_EVENT_DEFAULT, &inst) == FMOD_OK)
    {
      int np = 0;
      inst->getNumParameters(&np);
      for (int k = 0; k < np; k++)
      {
        FMOD::EventParameter *p;
        if (inst->getParameterByIndex(k, &p) == FMOD_OK)
        {
          // Each parameter is set to 0.5 and keyed off before the instance is started and then
          // stopped.
          p->setValue(0.5f);
          p->keyOff();
        }
      }
      inst->start();
      inst->stop(true);
    }
  }
  int ng = 0;
  g->getNumGroups(&ng);
  for (int i = 0; i < ng && depth < 32; i++)
  {
    FMOD::EventGroup *sub;
    char *name;
    if (g->getGroupByIndex(i, true, &sub) == FMOD_OK && sub->getInfo(nullptr, &name) == FMOD_OK)
      walk(sub, path + "/" + name, depth + 1);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    FMOD::EventProject *p = nullptr;
    if (fmod_test_load_project_memory(snd_fuzz_es, data, (int)size, "fuzz.fev", &p) != FMOD_OK)
      return;
    FMOD_EVENT_PROJECTINFO info;
    p->getInfo(&info);
    int n = 0;
    p->getNumGroups(&n);
    for (int i = 0; i < n; i++)
    {
      FMOD::EventGroup *g;
      char *name;
      if (p->getGroupByIndex(i, true, &g) == FMOD_OK && g->getInfo(nullptr, &name) == FMOD_OK)
        walk(g, std::string(info.name) + "/" + name, 0);
    }
    FMOD_REVERB_PROPERTIES props;
    snd_fuzz_es->getReverbPreset("base", &props, nullptr);
    float out[256 * 2];
    // Mixes 256 stereo frames, so the buffer holds 256 * 2 = 512 floats.
    fmod_test_mix(snd_fuzz_sys, out, 256);
    snd_fuzz_es->update();
    p->release();
  });
  return 0;
}
