#pragma once
// Test seam of the sound library: what the platform would report, and the mixer pulled by hand.
#include <fmod/fmod.h>

// Values the next created systems report (version 0 keeps the library's own, 0x00041617).
void fmod_test_set_driver(unsigned int version, const char *driver_name, FMOD_CAPS caps,
  FMOD_SPEAKERMODE control_panel_mode);
// Results the next init calls answer instead of opening the output, in order (0 opens it
// normally); at most 8. An empty list clears it.
void fmod_test_set_init_results(const FMOD_RESULT *results, int count);
// While held, init opens the device but leaves it paused, so that only fmod_test_mix runs the mixer.
void fmod_test_hold_device(bool hold);
// Runs the device callback for frames frames into out (output channels interleaved).
void fmod_test_mix(FMOD::System *system, float *out, int frames);
// Output channel count of the open device (0 when closed).
int fmod_test_output_channels(FMOD::System *system);
// Capture tap: the last frames the device callback wrote, interleaved; answers how many frames
// were copied (at most max_frames; the tap holds one second). The first call starts the capture
// and answers 0.
int fmod_test_read_tap(FMOD::System *system, float *out, int max_frames);
// Runs the stream thread's work once on the calling thread (tests that need determinism).
void fmod_test_pump_streams(FMOD::System *system);
// Called on the starting thread at every start of an event instance, with the event's path
// ("project/group/.../event"); null (the default): nothing is called.
extern void (*fmod_test_event_started)(const char *path);
// Live allocations made through the memory callbacks (or the C heap without them).
int fmod_test_live_allocations();

namespace FMOD
{
class EventSystem;
class EventProject;
} // namespace FMOD
// Loads an event project from a memory image (the reader behind EventSystem::load).
FMOD_RESULT fmod_test_load_project_memory(FMOD::EventSystem *system, const void *data, int size, const char *name,
  FMOD::EventProject **project);
// Checks and decodes a WAV image: frames, channels, rate and sync points of the result.
FMOD_RESULT fmod_test_parse_wav(const void *data, size_t size, unsigned *frames, int *channels, int *rate, int *syncs);
