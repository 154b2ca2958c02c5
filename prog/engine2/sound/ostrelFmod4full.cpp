// Sound module start-up and shutdown: memory space, output format, silent mode, category volumes.
#include <sound/ost_sound.h>
#include <sound/ost_soundSystem.h>
#include <fmod/fmod_event.h>
#include <memory/ost_memSpace.h>
#include <ioSys/ost_dataBlock.h>
#include <startup/ost_startup.h>
#include <workCycle/ost_mainWindow.h>
#include <debug/ost_fatal.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

// Starts and stops the sound library. init_fmod routes the library's memory into a sound memory
// space, creates the event system, refuses versions older than the required one and picks the
// speaker mode from settings or the driver. It then initialises the event system, retrying in
// stereo after a buffer-creation error and switching to silent mode after an output-init error.
// shutdown_fmod releases whichever objects exist, clears the script handles and unhooks the memory
// callbacks before destroying the space. init_sound_if_enabled starts sound only when the settings
// enable it and publishes the objects in soundSystemHandles; set_sound_volumes reads three
// category volumes through those handles.
FMOD::EventSystem *fmod_event_system = nullptr;
FMOD::System *fmod_system = nullptr;
bool fmod_silent_mode = false;
void (*fmod_shutdown_routine)() = nullptr;
SoundSystemHandles soundSystemHandles;
unsigned fmod_start_count = 0;

static constexpr unsigned FMOD_REQUIRED_VERSION = 0x41617;
static constexpr unsigned FMOD_MEMORY_FLAGS = 0x100000;

static const DataBlock &sound_settings()
{
  static DataBlock empty;
  const DataBlock *s = settings_block_getter ? settings_block_getter() : nullptr;
  // Uses the "sound" sub-block of the settings, or a static empty block when there is no settings
  // getter or it returns null.
  return s ? *s->getBlockByNameEx("sound") : empty;
}

static void *fmod_mem_alloc(unsigned size, FMOD_MEMORY_TYPE) { return mspace_alloc(size); }
static void *fmod_mem_realloc(void *p, unsigned size, FMOD_MEMORY_TYPE)
{
  // A null pointer is served as a fresh allocation.
  return p ? mspace_realloc(p, size) : mspace_alloc(size);
}
static void fmod_mem_free(void *p, FMOD_MEMORY_TYPE)
{
  if (p)
    mspace_free(p);
}

static void check_fmod(FMOD_RESULT r)
{
  if (r != FMOD_OK)
    OST_FATAL("FMOD error:\n%s", FMOD_ErrorString(r));
}

static FMOD_SPEAKERMODE chosen_speaker_mode(FMOD_SPEAKERMODE panel_mode)
{
  // "stereo" or "speakers5.1", in any case, overrides the mode reported by the driver; anything
  // else keeps it.
  const char *mode = sound_settings().getStr("speakerMode", "");
  if (strcasecmp(mode, "stereo") == 0)
    return FMOD_SPEAKERMODE_STEREO;
  if (strcasecmp(mode, "speakers5.1") == 0)
    return FMOD_SPEAKERMODE_5POINT1;
  return panel_mode;
}

static void forget_event_system()
{
  sound_forget_handles();
  fmod_event_system = nullptr;
  fmod_system = nullptr;
}

void init_fmod()
{
  // Once silent mode is set, later calls do nothing, including the count increment.
  if (fmod_silent_mode)
    return;
  fmod_start_count++;
  sound_mem_space = create_sound_mspace();
  check_fmod(FMOD_Memory_Initialize(nullptr, 0, fmod_mem_alloc, fmod_mem_realloc, fmod_mem_free, FMOD_MEMORY_FLAGS));
  check_fmod(FMOD::EventSystem_Create(&fmod_event_system));
  check_fmod(fmod_event_system->getSystemObject(&fmod_system));

  unsigned version = 0;
  check_fmod(fmod_system->getVersion(&version));
  if (version < FMOD_REQUIRED_VERSION)
    OST_FATAL("FMOD version is %x.%02x.%02x, but required is %x.%02x.%02x", version >> 16, (version >> 8) & 0xFF,
      version & 0xFF, FMOD_REQUIRED_VERSION >> 16, (FMOD_REQUIRED_VERSION >> 8) & 0xFF, FMOD_REQUIRED_VERSION & 0xFF);

  FMOD_CAPS caps = 0;
  FMOD_SPEAKERMODE panel_mode = FMOD_SPEAKERMODE_STEREO;
  check_fmod(fmod_system->getDriverCaps(0, &caps, nullptr, nullptr, &panel_mode));
  check_fmod(fmod_system->setSpeakerMode(chosen_speaker_mode(panel_mode)));
  // Drivers reporting emulated hardware get a larger DSP buffer.
  if (caps & FMOD_CAPS_HARDWARE_EMULATED)
    check_fmod(fmod_system->setDSPBufferSize(1024, 10));

  char driver[256] = {};
  check_fmod(fmod_system->getDriverInfo(0, driver, sizeof(driver), nullptr));
  // Drivers whose name contains this string get 48000 Hz float output with linear resampling.
  if (strstr(driver, "SigmaTel"))
    check_fmod(fmod_system->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 0, FMOD_DSP_RESAMPLER_LINEAR));

  FMOD_RESULT r = fmod_event_system->init(32, 0, nullptr);
  if (r == FMOD_ERR_OUTPUT_CREATEBUFFER)
  {
    check_fmod(fmod_system->setSpeakerMode(FMOD_SPEAKERMODE_STEREO));
    r = fmod_event_system->init(32, 0, nullptr);
  }
  // Output that cannot start leaves sound silent. The event system is released and both pointers
  // are nulled, so shutdown_fmod finds nothing to release.
  if (r == FMOD_ERR_OUTPUT_INIT)
  {
    fmod_silent_mode = true;
    fmod_event_system->release();
    forget_event_system();
  }
  else
    check_fmod(r);

  fmod_shutdown_routine = shutdown_fmod;
  sound_player = simple_sound_player();
}

void shutdown_fmod()
{
  int cur = 0, peak = 0;
  FMOD_Memory_GetStats(&cur, &peak);
  if (fmod_event_system)
  {
    fmod_event_system->release();
    forget_event_system();
  }
  else if (fmod_system)
  {
    fmod_system->close();
    fmod_system->release();
    fmod_system = nullptr;
  }
  soundSystemHandles = SoundSystemHandles();
  // Unhooking before destruction matters: library calls after this point must not allocate from
  // the destroyed space.
  if (!fmod_silent_mode)
  {
    // Later library calls (a new start) must not reach the space being destroyed.
    FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0);
    destroy_sound_mspace(sound_mem_space);
    sound_mem_space = nullptr;
  }
}

void init_sound_if_enabled()
{
  if (!sound_settings().getBool("fmod_sound_enable", false))
    return;
  init_fmod();
  init_startup_modules(2);
  soundSystemHandles.system = fmod_system;
  soundSystemHandles.eventSystem = fmod_event_system;
}

void set_sound_volumes()
{
  const DataBlock &s = sound_settings();
  // Master stays at 1. FX comes from sound_volume (default 1) and Speech from speech_volume
  // (default 0.8).
  float volumes[3] = {1.f, s.getReal("sound_volume", 1.f), s.getReal("speech_volume", 0.8f)};
  static const char *const names[3] = {"master", "FX", "Speech"};
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  if (!es)
    return;
  for (int i = 0; i < 3; i++)
  {
    FMOD::EventCategory *cat = nullptr;
    // Categories that are missing are skipped without error.
    if (es->getCategory(names[i], &cat) == FMOD_OK && cat)
      cat->setVolume(volumes[i]);
  }
}
