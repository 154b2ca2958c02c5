// Event system: projects (binary settings files), groups, categories, events with instances,
// parameters and callbacks, reverb presets and the event reverb.
#include "sndInternal.h"
#include <fmod/fmod_test.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <math.h>
#include <string>

// Builds an event layer over the low-level system. A project is a DataBlock image whose category,
// group, event, sound and reverb-preset blocks are checked and turned into shared CategoryImpl
// trees (each with its own channel group), per-project GroupImpl trees of EventDefs, and presets.
// An EventDef keeps a pool of up to maxInstances EventImpl objects plus one info-only instance.
// Getting an event reserves a free instance or steals the oldest, and start() loads or opens each
// sound definition, then starts one voice per sound, tagged with the instance and its generation.
// The mixer queues callbacks into the system's ring under the device lock, and EventSystem::update
// delivers them, dropping any whose generation is stale. Categories are counted by the projects
// using them, so releasing a project removes only categories nothing else uses.
FMOD_RESULT snd_load_sample(SystemImpl *s, const char *name, FMOD_MODE mode, SoundImpl **out);

struct EventSystemImpl;
struct ProjectImpl;
struct GroupImpl;
struct EventDef;

// A node of the category tree shared by all projects. Its channel group is parented to the parent
// category's group, so category volume, pause and mute reach every voice routed below it. index is
// the node's position in its parent's children.
struct CategoryImpl : FMOD::EventCategory
{
  EventSystemImpl *es = nullptr;
  CategoryImpl *parent = nullptr;
  char *name = nullptr;
  int index = 0;
  SndVec<CategoryImpl *> children;
  ChannelGroupImpl *group = nullptr;
  int users = 0; // loaded projects that name it or a category below it; none: it goes
};

// volMin and volMax are the gains at min and max; event_gain interpolates between them linearly.
// sustain decides whether keyOff does anything.
struct ParamDef
{
  char *name;
  float min, max, volMin, volMax;
  bool sustain;
};

// A sync marker as a frame position, checked against the wave length when the sample loads.
struct SyncDef
{
  uint32_t sample;
  char *name;
};

// Either a wave loaded once and shared by every instance of the event, or a stream that each
// instance opens for itself.
struct SoundDef
{
  char *file = nullptr;
  bool stream = false, loop = false;
  float volume = 1.f;
  SndVec<SyncDef> syncs;
  SoundImpl *sample = nullptr; // loaded wave (samples only)
};

struct EventImpl;
// One event as loaded from a project. instances grows up to maxInstances (1..256), and steal
// chooses between taking the oldest instance and failing once the pool is full.
struct EventDef
{
  char *name = nullptr;
  GroupImpl *group = nullptr;
  int index = 0;
  CategoryImpl *cat = nullptr;
  float volume = 1.f;
  bool is3d = false;
  float minD = 1.f, maxD = 10000.f, reverbSend = 1.f, fadeOut = 0.f;
  int maxInstances = 1;
  bool steal = true;
  SndVec<ParamDef> params;
  SndVec<SoundDef *> sounds;
  // The info-only instance, which has no parameters or streams and is never played.
  EventImpl *info = nullptr;
  SndVec<EventImpl *> instances;
};

// index is the group's position in its parent's list, or in the project's list for a top-level
// group.
struct GroupImpl : FMOD::EventGroup
{
  ProjectImpl *proj = nullptr;
  GroupImpl *parent = nullptr;
  char *name = nullptr;
  int index = 0;
  SndVec<GroupImpl *> groups;
  SndVec<EventDef *> events;
};

struct ReverbPreset
{
  char *name;
  FMOD_REVERB_PROPERTIES props;
};

struct ProjectImpl : FMOD::EventProject
{
  EventSystemImpl *es = nullptr;
  char *name = nullptr;
  SndVec<GroupImpl *> groups;
  SndVec<ReverbPreset> presets;
  SndVec<CategoryImpl *> categories; // counted among their users while loaded
};

// Lives inside its instance's params array. value is kept within the definition's min..max by
// setValue.
struct ParamImpl : FMOD::EventParameter
{
  EventImpl *inst = nullptr;
  int index = 0;
  float value = 0.f;
};

struct EventImpl : FMOD::Event
{
  EventDef *def = nullptr;
  bool infoOnly = false;
  // Bumped on every start and steal. Voices and queued callbacks carry the gen they were made
  // under, so anything left from an earlier play is ignored.
  uint32_t gen = 1;
  // reserved marks an instance handed out but not yet started or stopped. pendingFinish marks a
  // finished callback that is queued but not yet delivered. acquire_instance reuses an instance
  // only when all three of reserved, playing and pendingFinish are false.
  bool reserved = false, playing = false, paused = false, pendingFinish = false;
  // The acquisition order; the smallest value is the oldest instance, and that is the one stolen.
  uint64_t serial = 0;
  float volume = 1.f;
  FMOD_EVENT_CALLBACK cb = nullptr;
  void *user = nullptr;
  FMOD_VECTOR pos{}, vel{};
  int activeVoices = 0; // changed by the mixer under the lock
  ParamImpl *params = nullptr;
  SoundImpl **streams = nullptr; // one per sound definition that streams
};

struct EventReverbImpl : FMOD::EventReverb
{
  EventSystemImpl *es = nullptr;
  FMOD_REVERB_PROPERTIES props{};
  bool active = false;
};

// mediaPath is prepended verbatim to relative file names. master wraps the low-level master group.
// serial is the counter that hands out instance serials.
struct EventSystemImpl : FMOD::EventSystem
{
  SystemImpl *sys = nullptr;
  char mediaPath[260] = {};
  SndVec<ProjectImpl *> projects;
  CategoryImpl *master = nullptr;
  SndVec<EventReverbImpl *> reverbs;
  uint64_t serial = 0;
};

static EventImpl *ev_impl(FMOD::Event *e) { return static_cast<EventImpl *>(e); }

// ---- mixer side (device lock held)

static bool queue_cb(SystemImpl *s, EventImpl *inst, int type, const char *name, int number)
{
  // Records the instance's current gen. Returns false when the ring refuses the entry.
  return s->pushCallback(QueuedCallback{inst, inst->gen, type, name, number, nullptr, nullptr});
}

// Runs on the mixer side with the device lock held. A voice from an older play of the instance
// (gen mismatch) is ignored. An out-of-range sound index gives an empty file name in the end
// callback.
void snd_event_voice_ended(EventImpl *inst, uint32_t gen, Voice &v)
{
  if (inst->gen != gen)
    return;
  SystemImpl *s = inst->def->group->proj->es->sys;
  SoundDef *sd = v.soundIndex >= 0 && v.soundIndex < inst->def->sounds.num ? inst->def->sounds[v.soundIndex] : nullptr;
  queue_cb(s, inst, FMOD_EVENT_CALLBACKTYPE_SOUNDDEF_END, sd ? sd->file : "", v.soundIndex);
  // When the last voice ends, the count is held at 0 and, if the event was still marked playing,
  // the finished callback is queued.
  if (--inst->activeVoices <= 0)
  {
    inst->activeVoices = 0;
    if (inst->playing)
    {
      inst->playing = false;
      // Held back from reuse until update has told the owner (unless the queue was full).
      inst->pendingFinish = queue_cb(s, inst, FMOD_EVENT_CALLBACKTYPE_EVENTFINISHED, inst->def->name, 0);
    }
  }
}

void snd_event_sync(EventImpl *inst, uint32_t gen, Voice &v, int marker)
{
  if (inst->gen != gen)
    return;
  // The marker indexes the wave's sync list, which load_sound_def filled from the sound
  // definition.
  const SndSyncPoint &sp = v.sound->wave.syncs[marker];
  queue_cb(inst->def->group->proj->es->sys, inst, FMOD_EVENT_CALLBACKTYPE_SYNCPOINT, sp.name, marker);
}

// ---- instances

static float event_gain(EventImpl *e)
{
  float g = e->def->volume * e->volume;
  for (int i = 0; i < e->def->params.num; i++)
  {
    const ParamDef &p = e->def->params[i];
    float t = p.max > p.min ? (e->params[i].value - p.min) / (p.max - p.min) : 0.f;
    g *= p.volMin + (p.volMax - p.volMin) * t;
  }
  return g;
}

// Visits only the first maxVoices voices that belong to this instance and its current gen, so a
// voice from a stolen or restarted play is never touched. Every caller holds the device lock.
template <class F>
static void for_voices(EventImpl *e, F f)
{
  SystemImpl *s = e->def->group->proj->es->sys;
  for (int i = 0; i < s->maxVoices; i++)
    if (s->voice[i].active && s->voice[i].inst == e && s->voice[i].instGen == e->gen)
      f(s->voice[i]);
}

static void push_gain(EventImpl *e)
{
  SystemImpl *s = e->def->group->proj->es->sys;
  AudioLock l(s);
  float g = event_gain(e);
  // Gives each live voice the same gain start() would: the event gain times its sound definition's
  // volume.
  for_voices(e, [&](Voice &v) {
    SoundDef *sd = e->def->sounds[v.soundIndex];
    v.eventGain = g * sd->volume;
  });
}

// Ends every current voice at once, without a fade, and marks the event as not playing.
static void stop_now(EventImpl *e)
{
  SystemImpl *s = e->def->group->proj->es->sys;
  AudioLock l(s);
  for_voices(e, [&](Voice &v) { s->endVoice(v); });
  e->playing = false;
}

// Accepts null. Releases the streams the instance opened, then frees its arrays. An info-only
// instance has neither.
static void free_instance(EventImpl *e)
{
  if (!e)
    return;
  if (e->streams)
  {
    for (int i = 0; i < e->def->sounds.num; i++)
      if (e->streams[i])
        e->streams[i]->release();
    snd_free(e->streams);
  }
  snd_free(e->params);
  snd_delete(e);
}

static EventImpl *new_instance(EventDef *d, bool info)
{
  EventImpl *e = snd_new<EventImpl>();
  if (!e)
    return nullptr;
  e->def = d;
  e->infoOnly = info;
  if (info)
    return e;
  // Both arrays get at least one slot, so an event without parameters or sounds still gets a
  // non-null allocation and the null check below means out of memory.
  e->params = (ParamImpl *)snd_calloc(sizeof(ParamImpl) * (d->params.num ? d->params.num : 1));
  e->streams = (SoundImpl **)snd_calloc(sizeof(SoundImpl *) * (d->sounds.num ? d->sounds.num : 1));
  if (!e->params || !e->streams)
  {
    free_instance(e);
    return nullptr;
  }
  for (int i = 0; i < d->params.num; i++)
  {
    new (&e->params[i]) ParamImpl();
    e->params[i].inst = e;
    e->params[i].index = i;
    // Each parameter starts at its minimum, which is also what acquire_instance resets it to.
    e->params[i].value = d->params[i].min;
  }
  return e;
}

static FMOD_RESULT acquire_instance(EventDef *d, FMOD::Event **out)
{
  EventSystemImpl *es = d->group->proj->es;
  SystemImpl *s = es->sys;
  EventImpl *pick = nullptr;
  {
    AudioLock l(s);
    // The scan runs under the lock because the mixer clears playing, and only then can an instance
    // be reused.
    for (int i = 0; i < d->instances.num && !pick; i++)
    {
      EventImpl *e = d->instances[i];
      if (!e->reserved && !e->playing && !e->pendingFinish)
        pick = e;
    }
  }
  // Below the limit, a new instance is made outside the lock and added to the pool.
  if (!pick && d->instances.num < d->maxInstances)
  {
    pick = new_instance(d, false);
    if (!pick || !d->instances.push(pick))
    {
      free_instance(pick);
      return FMOD_ERR_MEMORY;
    }
  }
  if (!pick)
  {
    if (!d->steal)
      return FMOD_ERR_CHANNEL_ALLOC;
    // With a full pool and stealing allowed, the instance with the smallest serial (the one
    // acquired longest ago) is taken.
    for (int i = 0; i < d->instances.num; i++)
      if (!pick || d->instances[i]->serial < pick->serial)
        pick = d->instances[i];
    AudioLock l(s);
    for_voices(pick, [&](Voice &v) {
      // Voices are detached from the instance before they end, so no end or finished callback is
      // queued for the old play.
      v.inst = nullptr; // taken without end callbacks
      s->endVoice(v);
    });
    // The old callback and user pointer are captured in the entry, because both are reset below
    // before update delivers it.
    s->pushCallback(QueuedCallback{pick, pick->gen, FMOD_EVENT_CALLBACKTYPE_STOLEN, nullptr, 0, pick->cb, pick->user});
    // The gen bump makes every callback already queued for the old play stale.
    pick->gen++;
    pick->playing = false;
    pick->pendingFinish = false;
    pick->activeVoices = 0;
  }
  // The instance is reserved so that no other request takes it before start or stop. The per-play
  // state returns to defaults.
  pick->reserved = true;
  pick->serial = ++es->serial;
  pick->cb = nullptr;
  pick->user = nullptr;
  pick->volume = 1.f;
  pick->paused = false;
  pick->pos = pick->vel = FMOD_VECTOR{0, 0, 0};
  for (int i = 0; i < d->params.num; i++)
    pick->params[i].value = d->params[i].min;
  *out = pick;
  return FMOD_OK;
}

// Absolute paths (leading '/') and an empty media path use the file as given. Otherwise the two
// are joined with nothing in between, so "snd/" and "a.wav" give "snd/a.wav". Long results are
// truncated to n.
static void media_name(EventSystemImpl *es, const char *file, char *out, size_t n)
{
  if (file[0] == '/' || !es->mediaPath[0])
    snprintf(out, n, "%s", file);
  else
    snprintf(out, n, "%s%s", es->mediaPath, file);
}

// Streams and already-loaded samples return OK without work; a sample is loaded once and shared. A
// sync beyond the wave's frame count fails with FILE_BAD, though one exactly at the end is
// accepted. On failure sd->sample stays null, so a later call tries again.
static FMOD_RESULT load_sound_def(EventSystemImpl *es, SoundDef *sd)
{
  if (sd->stream || sd->sample)
    return FMOD_OK;
  char path[520];
  media_name(es, sd->file, path, sizeof(path));
  SoundImpl *snd;
  FMOD_RESULT r = snd_load_sample(es->sys, path, 0, &snd);
  if (r != FMOD_OK)
    return r;
  for (int i = 0; i < sd->syncs.num && r == FMOD_OK; i++)
  {
    if (sd->syncs[i].sample > snd->wave.frames)
      r = FMOD_ERR_FILE_BAD;
    else
    {
      SndSyncPoint sp{sd->syncs[i].sample, snd_strdup(sd->syncs[i].name)};
      if (!sp.name || !snd->wave.syncs.push(sp))
      {
        snd_free(sp.name);
        r = FMOD_ERR_MEMORY;
      }
    }
  }
  if (r != FMOD_OK)
  {
    snd->release();
    return r;
  }
  sd->sample = snd;
  return FMOD_OK;
}

void (*fmod_test_event_started)(const char *path) = nullptr;

// "project/group/.../event".
static std::string event_path(const EventDef *d)
{
  std::string path = d->name ? d->name : "";
  for (const GroupImpl *g = d->group; g; g = g->parent)
    path = std::string(g->name ? g->name : "") + "/" + path;
  if (d->group && d->group->proj && d->group->proj->name)
    path = std::string(d->group->proj->name) + "/" + path;
  return path;
}

FMOD_RESULT FMOD::Event::start()
{
  EventImpl *e = ev_impl(this);
  if (e->infoOnly)
    return FMOD_ERR_EVENT_INFOONLY;
  EventDef *d = e->def;
  EventSystemImpl *es = d->group->proj->es;
  SystemImpl *s = es->sys;
  bool was_playing;
  {
    AudioLock l(s);
    // activeVoices counts too, so an instance whose fade-out is still running is stopped before it
    // restarts.
    was_playing = e->playing || e->activeVoices;
  }
  if (was_playing)
    stop_now(e);
  e->reserved = false;
  // Every sample is loaded, and every missing stream opened, before any voice starts. A failure
  // returns with nothing playing; streams already opened stay on the instance for the next start.
  for (int i = 0; i < d->sounds.num; i++)
  {
    SoundDef *sd = d->sounds[i];
    FMOD_RESULT r = FMOD_OK;
    if (!sd->stream)
      r = load_sound_def(es, sd);
    else if (!e->streams[i])
    {
      char path[520];
      media_name(es, sd->file, path, sizeof(path));
      FMOD::Sound *snd;
      r = s->createStream(path, FMOD_2D | FMOD_LOOP_OFF, nullptr, &snd);
      if (r == FMOD_OK)
        e->streams[i] = sound_impl(snd);
    }
    if (r != FMOD_OK)
      return r;
  }
  // The new gen is taken before voices start, so the voices tagged below and the callbacks they
  // cause belong to this play.
  e->gen++;
  e->pendingFinish = false;
  int idx[64];
  int n = 0;
  // Sound definitions are capped at 64 when the project loads, so n never exceeds the idx array.
  for (int i = 0; i < d->sounds.num && n < 64; i++)
  {
    SoundImpl *snd = d->sounds[i]->stream ? e->streams[i] : d->sounds[i]->sample;
    int vi;
    // Voices start paused and untagged. They are tagged under the lock below and unpaused
    // together, so every voice of the event begins in the same mix. A looping definition passes -1
    // as the loop count.
    if (s->startVoice(snd, true, d->cat->group, &vi, d->sounds[i]->loop ? -1 : 0) == FMOD_OK)
      idx[n++] = vi;
    else
      idx[n++] = -1;
  }
  AudioLock l(s);
  float g = event_gain(e);
  int started = 0;
  for (int i = 0; i < n; i++)
  {
    if (idx[i] < 0)
      continue;
    Voice &v = s->voice[idx[i]];
    SoundDef *sd = d->sounds[i];
    v.inst = e;
    v.instGen = e->gen;
    v.soundIndex = i;
    v.is3d = d->is3d;
    v.minDist = d->minD;
    v.maxDist = d->maxD;
    v.reverbSend = d->reverbSend;
    v.eventGain = g * sd->volume;
    v.pos3d = e->pos;
    v.vel3d = e->vel;
    v.hasPos = d->is3d;
    queue_cb(s, e, FMOD_EVENT_CALLBACKTYPE_SOUNDDEF_START, sd->file, i);
    started++;
  }
  // Fails only if the event has sounds and none got a voice. An event with no sounds counts as
  // started and finishes at once.
  if (!started && d->sounds.num)
    return FMOD_ERR_CHANNEL_ALLOC;
  e->activeVoices = started;
  e->playing = true;
  // Voices take the instance's paused flag only now, after all of them are tagged.
  for (int i = 0; i < n; i++)
    if (idx[i] >= 0)
      s->voice[idx[i]].paused = e->paused;
  if (!started)
  {
    e->playing = false;
    e->pendingFinish = queue_cb(s, e, FMOD_EVENT_CALLBACKTYPE_EVENTFINISHED, d->name, 0);
  }
  // The test hook runs while the device lock is still held.
  if (fmod_test_event_started)
    fmod_test_event_started(event_path(d).c_str());
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::stop(bool immediate)
{
  EventImpl *e = ev_impl(this);
  if (e->infoOnly)
    return FMOD_ERR_EVENT_INFOONLY;
  // Stopping ends the reservation even when a fade keeps the voices running.
  e->reserved = false;
  float fade = e->def->fadeOut;
  if (immediate || fade <= 0.f)
  {
    stop_now(e);
    return FMOD_OK;
  }
  SystemImpl *s = e->def->group->proj->es->sys;
  AudioLock l(s);
  // Each voice fades by 1/(fade * SND_RATE) per frame, which adds up to 1 over fade seconds; a
  // fadeOut of 0.5 gives 1/24000. A voice already fading keeps its step, and the instance stays
  // playing until the voices end.
  for_voices(e, [&](Voice &v) {
    if (v.fadeStep == 0.f)
      v.fadeStep = 1.f / (fade * SND_RATE);
  });
  return FMOD_OK;
}

// For an info-only event only the index and name are filled, and info stays zeroed. lengthms is
// the longest loaded non-looping sample in milliseconds, or -1 once any definition loops; for
// example 96000 frames at 48000 Hz gives 2000. Streams and unloaded samples add nothing.
FMOD_RESULT FMOD::Event::getInfo(int *index, char **name, FMOD_EVENT_INFO *info)
{
  EventImpl *e = ev_impl(this);
  if (index)
    *index = e->def->index;
  if (name)
    *name = e->def->name;
  if (info)
  {
    memset(info, 0, sizeof(*info));
    if (e->infoOnly)
      return FMOD_OK;
    SystemImpl *s = e->def->group->proj->es->sys;
    AudioLock l(s);
    info->channelsplaying = e->activeVoices;
    for (int i = 0; i < e->def->instances.num; i++)
      info->instancesactive += e->def->instances[i]->playing;
    info->maxwavesplaying = e->def->sounds.num;
    int len = 0;
    for (int i = 0; i < e->def->sounds.num; i++)
    {
      SoundDef *sd = e->def->sounds[i];
      if (sd->loop)
        len = -1;
      else if (len >= 0 && sd->sample && sd->sample->wave.rate)
      {
        int ms = int(uint64_t(sd->sample->wave.frames) * 1000 / sd->sample->wave.rate);
        len = ms > len ? ms : len;
      }
    }
    info->lengthms = len;
  }
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::getState(FMOD_EVENT_STATE *state)
{
  EventImpl *e = ev_impl(this);
  if (!state)
    return FMOD_ERR_INVALID_PARAM;
  if (e->infoOnly)
  {
    *state = FMOD_EVENT_STATE_INFOONLY;
    return FMOD_OK;
  }
  AudioLock l(e->def->group->proj->es->sys);
  *state = FMOD_EVENT_STATE_READY;
  // PLAYING clears when the last voice ends, but CHANNELSACTIVE can outlive it during a fade after
  // stop.
  if (e->playing)
    *state |= FMOD_EVENT_STATE_PLAYING;
  if (e->activeVoices > 0)
    *state |= FMOD_EVENT_STATE_CHANNELSACTIVE;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::getParentGroup(EventGroup **group)
{
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = ev_impl(this)->def->group;
  return FMOD_OK;
}

// Guards the methods that need a real instance, refusing the info-only one with EVENT_INFOONLY.
#define INSTANCE_ONLY                \
  EventImpl *e = ev_impl(this);      \
  if (e->infoOnly)                   \
    return FMOD_ERR_EVENT_INFOONLY;

FMOD_RESULT FMOD::Event::getCategory(EventCategory **category)
{
  INSTANCE_ONLY
  if (!category)
    return FMOD_ERR_INVALID_PARAM;
  *category = e->def->cat;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::setCallback(FMOD_EVENT_CALLBACK callback, void *userdata)
{
  INSTANCE_ONLY
  e->cb = callback;
  // The user pointer is dropped when the callback is cleared.
  e->user = callback ? userdata : nullptr;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::getParameter(const char *name, EventParameter **param)
{
  INSTANCE_ONLY
  if (!param || !name)
    return FMOD_ERR_INVALID_PARAM;
  *param = nullptr;
  // Names are matched exactly. The returned pointer lives as long as the instance and its pool.
  for (int i = 0; i < e->def->params.num; i++)
    if (!strcmp(e->def->params[i].name, name))
    {
      *param = &e->params[i];
      return FMOD_OK;
    }
  return FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::Event::getParameterByIndex(int index, EventParameter **param)
{
  INSTANCE_ONLY
  if (!param)
    return FMOD_ERR_INVALID_PARAM;
  *param = nullptr;
  if (index < 0 || index >= e->def->params.num)
    return FMOD_ERR_INVALID_PARAM;
  *param = &e->params[index];
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::getNumParameters(int *num)
{
  INSTANCE_ONLY
  if (!num)
    return FMOD_ERR_INVALID_PARAM;
  *num = e->def->params.num;
  return FMOD_OK;
}

// A null vector counts as finite, because null means leave the value unchanged.
static bool finite_vec(const FMOD_VECTOR *v) { return !v || (isfinite(v->x) && isfinite(v->y) && isfinite(v->z)); }

FMOD_RESULT FMOD::Event::set3DAttributes(const FMOD_VECTOR *position, const FMOD_VECTOR *velocity,
  const FMOD_VECTOR *orientation)
{
  INSTANCE_ONLY
  if (!finite_vec(position) || !finite_vec(velocity))
    return FMOD_ERR_INVALID_PARAM;
  AudioLock l(e->def->group->proj->es->sys);
  if (position)
    e->pos = *position;
  if (velocity)
    e->vel = *velocity;
  // Position and velocity go straight to live voices; the orientation argument is not used.
  for_voices(e, [&](Voice &v) {
    v.pos3d = e->pos;
    v.vel3d = e->vel;
  });
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::get3DAttributes(FMOD_VECTOR *position, FMOD_VECTOR *velocity, FMOD_VECTOR *orientation)
{
  INSTANCE_ONLY
  if (position)
    *position = e->pos;
  if (velocity)
    *velocity = e->vel;
  if (orientation)
    *orientation = FMOD_VECTOR{0, 0, 1};
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::setPaused(bool paused)
{
  INSTANCE_ONLY
  AudioLock l(e->def->group->proj->es->sys);
  // Kept on the instance as well, so start() applies it to voices started later.
  e->paused = paused;
  for_voices(e, [&](Voice &v) { v.paused = paused; });
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::getPaused(bool *paused)
{
  INSTANCE_ONLY
  if (!paused)
    return FMOD_ERR_INVALID_PARAM;
  *paused = e->paused;
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::setVolume(float volume)
{
  INSTANCE_ONLY
  if (!(volume >= 0.f))
    return FMOD_ERR_INVALID_PARAM;
  e->volume = volume > 1.f ? 1.f : volume;
  push_gain(e);
  return FMOD_OK;
}

FMOD_RESULT FMOD::Event::getVolume(float *volume)
{
  INSTANCE_ONLY
  if (!volume)
    return FMOD_ERR_INVALID_PARAM;
  *volume = e->volume;
  return FMOD_OK;
}

// ---- parameters

FMOD_RESULT FMOD::EventParameter::getInfo(int *index, char **name)
{
  ParamImpl *p = static_cast<ParamImpl *>(this);
  if (index)
    *index = p->index;
  if (name)
    *name = p->inst->def->params[p->index].name;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventParameter::getRange(float *rmin, float *rmax)
{
  ParamImpl *p = static_cast<ParamImpl *>(this);
  const ParamDef &d = p->inst->def->params[p->index];
  if (rmin)
    *rmin = d.min;
  if (rmax)
    *rmax = d.max;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventParameter::setValue(float value)
{
  ParamImpl *p = static_cast<ParamImpl *>(this);
  if (value != value)
    return FMOD_ERR_INVALID_PARAM;
  const ParamDef &d = p->inst->def->params[p->index];
  // Out-of-range values are clamped. For example, 15 on a 0..10 parameter stores 10. The new gain
  // then reaches live voices at once.
  p->value = value < d.min ? d.min : (value > d.max ? d.max : value);
  push_gain(p->inst);
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventParameter::getValue(float *value)
{
  if (!value)
    return FMOD_ERR_INVALID_PARAM;
  *value = static_cast<ParamImpl *>(this)->value;
  return FMOD_OK;
}

// Does nothing for a parameter without sustain. Otherwise it sets the loop count of every live
// voice, and of any stream feeding one, to 0, so a looping sound ends after its current pass.
FMOD_RESULT FMOD::EventParameter::keyOff()
{
  ParamImpl *p = static_cast<ParamImpl *>(this);
  EventImpl *e = p->inst;
  if (!e->def->params[p->index].sustain)
    return FMOD_OK;
  AudioLock l(e->def->group->proj->es->sys);
  for_voices(e, [&](Voice &v) {
    v.loopCount = 0;
    if (v.sound->isStream)
      snd_stream_set_loops(v.sound, 0);
  });
  return FMOD_OK;
}

// ---- groups

static GroupImpl *grp_impl(FMOD::EventGroup *g) { return static_cast<GroupImpl *>(g); }

// Walks "a/b/c" through sub-groups.
static GroupImpl *find_group(SndVec<GroupImpl *> &list, const char *path)
{
  if (!path || !*path)
    return nullptr;
  const char *slash = strchr(path, '/');
  size_t n = slash ? size_t(slash - path) : strlen(path);
  for (int i = 0; i < list.num; i++)
    if (strlen(list[i]->name) == n && !memcmp(list[i]->name, path, n))
      return slash ? find_group(list[i]->groups, slash + 1) : list[i];
  return nullptr;
}

// Everything before the last slash is a sub-group path relative to g, and a prefix of 512
// characters or more is reported as not found. INFOONLY returns the shared info instance.
// Otherwise an instance is acquired from the pool.
static FMOD_RESULT event_in_group(GroupImpl *g, const char *name, FMOD_EVENT_MODE mode, FMOD::Event **event)
{
  if (!name || !event)
    return FMOD_ERR_INVALID_PARAM;
  *event = nullptr;
  const char *slash = strrchr(name, '/');
  if (slash)
  {
    char sub[512];
    size_t n = size_t(slash - name);
    if (n >= sizeof(sub))
      return FMOD_ERR_EVENT_NOTFOUND;
    memcpy(sub, name, n);
    sub[n] = 0;
    g = find_group(g->groups, sub);
    if (!g)
      return FMOD_ERR_EVENT_NOTFOUND;
    name = slash + 1;
  }
  for (int i = 0; i < g->events.num; i++)
    if (!strcmp(g->events[i]->name, name))
    {
      if (mode & FMOD_EVENT_INFOONLY)
      {
        *event = g->events[i]->info;
        return FMOD_OK;
      }
      return acquire_instance(g->events[i], event);
    }
  return FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventGroup::getInfo(int *index, char **name)
{
  GroupImpl *g = grp_impl(this);
  if (index)
    *index = g->index;
  if (name)
    *name = g->name;
  return FMOD_OK;
}

// Streams need no preloading. For other resources every sample of every event in this group is
// loaded; loading continues past failures and the first failure is returned.
FMOD_RESULT FMOD::EventGroup::loadEventData(FMOD_EVENT_RESOURCE resource, FMOD_EVENT_MODE mode)
{
  GroupImpl *g = grp_impl(this);
  if (resource == FMOD_EVENT_RESOURCE_STREAMS)
    return FMOD_OK;
  FMOD_RESULT first = FMOD_OK;
  for (int i = 0; i < g->events.num; i++)
    for (int k = 0; k < g->events[i]->sounds.num; k++)
    {
      FMOD_RESULT r = load_sound_def(g->proj->es, g->events[i]->sounds[k]);
      if (first == FMOD_OK)
        first = r;
    }
  return first;
}

// Samples stay loaded until their project is freed.
FMOD_RESULT FMOD::EventGroup::freeEventData(Event *event, bool wait) { return FMOD_OK; }

FMOD_RESULT FMOD::EventGroup::getGroup(const char *name, bool cache, EventGroup **group)
{
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = find_group(grp_impl(this)->groups, name);
  return *group ? FMOD_OK : FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventGroup::getGroupByIndex(int index, bool cache, EventGroup **group)
{
  GroupImpl *g = grp_impl(this);
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = index >= 0 && index < g->groups.num ? g->groups[index] : nullptr;
  return *group ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT FMOD::EventGroup::getNumGroups(int *num)
{
  if (!num)
    return FMOD_ERR_INVALID_PARAM;
  *num = grp_impl(this)->groups.num;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventGroup::getParentGroup(EventGroup **group)
{
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = grp_impl(this)->parent;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventGroup::getParentProject(EventProject **project)
{
  if (!project)
    return FMOD_ERR_INVALID_PARAM;
  *project = grp_impl(this)->proj;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventGroup::getEvent(const char *name, FMOD_EVENT_MODE mode, Event **event)
{
  return event_in_group(grp_impl(this), name, mode, event);
}

FMOD_RESULT FMOD::EventGroup::getEventByIndex(int index, FMOD_EVENT_MODE mode, Event **event)
{
  GroupImpl *g = grp_impl(this);
  if (!event)
    return FMOD_ERR_INVALID_PARAM;
  *event = nullptr;
  if (index < 0 || index >= g->events.num)
    return FMOD_ERR_INVALID_PARAM;
  if (mode & FMOD_EVENT_INFOONLY)
  {
    *event = g->events[index]->info;
    return FMOD_OK;
  }
  return acquire_instance(g->events[index], event);
}

FMOD_RESULT FMOD::EventGroup::getNumEvents(int *num)
{
  if (!num)
    return FMOD_ERR_INVALID_PARAM;
  *num = grp_impl(this)->events.num;
  return FMOD_OK;
}

// ---- categories

static CategoryImpl *cat_impl(FMOD::EventCategory *c) { return static_cast<CategoryImpl *>(c); }

// Matches path components the same way find_group does, starting under the node from.
static CategoryImpl *find_category(CategoryImpl *from, const char *path)
{
  if (!from || !path || !*path)
    return nullptr;
  const char *slash = strchr(path, '/');
  size_t n = slash ? size_t(slash - path) : strlen(path);
  for (int i = 0; i < from->children.num; i++)
    if (strlen(from->children[i]->name) == n && !memcmp(from->children[i]->name, path, n))
      return slash ? find_category(from->children[i], slash + 1) : from->children[i];
  return nullptr;
}

// "master", "master/FX/..." or a path under "master".
static CategoryImpl *category_by_path(EventSystemImpl *es, const char *path)
{
  if (!es->master || !path)
    return nullptr;
  if (!strcmp(path, "master"))
    return es->master;
  if (!strncmp(path, "master/", 7))
    path += 7;
  return find_category(es->master, path);
}

// The category's bus is a new channel group under the parent's bus. index is its position in the
// parent's children, or -1 without a parent.
static CategoryImpl *new_category(EventSystemImpl *es, CategoryImpl *parent, const char *name)
{
  CategoryImpl *c = snd_new<CategoryImpl>();
  if (!c)
    return nullptr;
  c->es = es;
  c->parent = parent;
  c->name = snd_strdup(name);
  c->group = es->sys->newGroup(parent ? parent->group : nullptr);
  if (!c->name || !c->group || (parent && !parent->children.push(c)))
  {
    snd_free(c->name);
    snd_delete(c);
    return nullptr;
  }
  c->index = parent ? parent->children.num - 1 : -1;
  return c;
}

// Frees only the nodes and names; the buses are freed with the system.
static void free_category(CategoryImpl *c)
{
  for (int i = 0; i < c->children.num; i++)
    free_category(c->children[i]);
  snd_free(c->name);
  snd_delete(c);
}

FMOD_RESULT FMOD::EventCategory::getInfo(int *index, char **name)
{
  CategoryImpl *c = cat_impl(this);
  if (index)
    *index = c->index;
  if (name)
    *name = c->name;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventCategory::getCategory(const char *name, EventCategory **category)
{
  if (!category)
    return FMOD_ERR_INVALID_PARAM;
  *category = find_category(cat_impl(this), name);
  return *category ? FMOD_OK : FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventCategory::getCategoryByIndex(int index, EventCategory **category)
{
  CategoryImpl *c = cat_impl(this);
  if (!category)
    return FMOD_ERR_INVALID_PARAM;
  *category = index >= 0 && index < c->children.num ? c->children[index] : nullptr;
  return *category ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT FMOD::EventCategory::getNumCategories(int *num)
{
  if (!num)
    return FMOD_ERR_INVALID_PARAM;
  *num = cat_impl(this)->children.num;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventCategory::getParentCategory(EventCategory **category)
{
  if (!category)
    return FMOD_ERR_INVALID_PARAM;
  *category = cat_impl(this)->parent;
  return FMOD_OK;
}

// True when c is root or lies anywhere below it.
static bool in_category(const CategoryImpl *c, const CategoryImpl *root)
{
  for (; c; c = c->parent)
    if (c == root)
      return true;
  return false;
}

// Walks each project's group tree with an explicit stack. Every instance whose event sits in this
// category or below is stopped at once, without a fade. Then plain channels, which have no
// instance, are ended if any group on their chain is this category's bus.
FMOD_RESULT FMOD::EventCategory::stopAllEvents()
{
  CategoryImpl *c = cat_impl(this);
  EventSystemImpl *es = c->es;
  for (int p = 0; p < es->projects.num; p++)
  {
    SndVec<GroupImpl *> stack;
    for (int i = 0; i < es->projects[p]->groups.num; i++)
      stack.push(es->projects[p]->groups[i]);
    while (stack.num)
    {
      GroupImpl *g = stack[stack.num - 1];
      stack.erase(stack.num - 1);
      for (int i = 0; i < g->groups.num; i++)
        stack.push(g->groups[i]);
      for (int i = 0; i < g->events.num; i++)
        if (in_category(g->events[i]->cat, c))
          for (int k = 0; k < g->events[i]->instances.num; k++)
          {
            EventImpl *e = g->events[i]->instances[k];
            e->reserved = false;
            stop_now(e);
          }
    }
  }
  // plain channels played into the category's buses
  SystemImpl *s = es->sys;
  AudioLock l(s);
  for (int i = 0; i < s->maxVoices; i++)
  {
    Voice &v = s->voice[i];
    if (v.active && !v.inst)
      for (const ChannelGroupImpl *g = v.group; g; g = g->parent)
        if (g == c->group)
        {
          s->endVoice(v);
          break;
        }
  }
  return FMOD_OK;
}

// Forwards to the category's channel group, so the same clamping and locking apply.
FMOD_RESULT FMOD::EventCategory::setVolume(float volume) { return cat_impl(this)->group->setVolume(volume); }
FMOD_RESULT FMOD::EventCategory::getVolume(float *volume) { return cat_impl(this)->group->getVolume(volume); }
FMOD_RESULT FMOD::EventCategory::setPaused(bool paused) { return cat_impl(this)->group->setPaused(paused); }
FMOD_RESULT FMOD::EventCategory::getPaused(bool *paused) { return cat_impl(this)->group->getPaused(paused); }
FMOD_RESULT FMOD::EventCategory::setMute(bool mute) { return cat_impl(this)->group->setMute(mute); }

FMOD_RESULT FMOD::EventCategory::getMute(bool *mute)
{
  if (!mute)
    return FMOD_ERR_INVALID_PARAM;
  ChannelGroupImpl *g = cat_impl(this)->group;
  AudioLock l(g->sys);
  *mute = g->mute;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventCategory::getChannelGroup(ChannelGroup **group)
{
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = cat_impl(this)->group;
  return FMOD_OK;
}

// ---- reverb

static EventReverbImpl *rev_impl(FMOD::EventReverb *r) { return static_cast<EventReverbImpl *>(r); }

// The last active reverb in creation order wins. The reverb state is reset only when it switches
// from off to on; changing properties while active only re-derives them.
static void apply_reverb(EventSystemImpl *es)
{
  SystemImpl *s = es->sys;
  EventReverbImpl *act = nullptr;
  for (int i = 0; i < es->reverbs.num; i++)
    if (es->reverbs[i]->active)
      act = es->reverbs[i];
  AudioLock l(s);
  if (!act)
  {
    s->reverb.active = false;
    return;
  }
  if (!s->reverb.active)
    s->reverb.reset();
  s->reverb.props = act->props;
  s->reverb.derive();
  s->reverb.active = true;
}

// Only the float fields are checked here, and only for being finite; the integer fields pass
// unchecked.
static bool props_ok(const FMOD_REVERB_PROPERTIES &p)
{
  return isfinite(p.ReflectionsDelay) && isfinite(p.ReverbDelay) && isfinite(p.DecayTime) && isfinite(p.HFReference) &&
         isfinite(p.Diffusion) && isfinite(p.Density);
}

FMOD_RESULT FMOD::EventReverb::release()
{
  EventReverbImpl *r = rev_impl(this);
  EventSystemImpl *es = r->es;
  for (int i = 0; i < es->reverbs.num; i++)
    if (es->reverbs[i] == r)
    {
      es->reverbs.erase(i);
      break;
    }
  // Reapplied after removal, so another active reverb takes over, or the reverb turns off.
  apply_reverb(es);
  snd_delete(r);
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventReverb::setProperties(const FMOD_REVERB_PROPERTIES *props)
{
  EventReverbImpl *r = rev_impl(this);
  if (!props || !props_ok(*props))
    return FMOD_ERR_INVALID_PARAM;
  r->props = *props;
  // An inactive reverb only stores its properties until setActive.
  if (r->active)
    apply_reverb(r->es);
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventReverb::getProperties(FMOD_REVERB_PROPERTIES *props)
{
  if (!props)
    return FMOD_ERR_INVALID_PARAM;
  *props = rev_impl(this)->props;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventReverb::setActive(bool active)
{
  EventReverbImpl *r = rev_impl(this);
  r->active = active;
  apply_reverb(r->es);
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventReverb::getActive(bool *active)
{
  if (!active)
    return FMOD_ERR_INVALID_PARAM;
  *active = rev_impl(this)->active;
  return FMOD_OK;
}

// ---- projects

namespace
{
// Thrown to unwind out of the DataBlock parser when the image ends early.
struct SndLoadShort
{
};
// A memory stream whose short read ends the load (the engine's streams would end the program).
class SndBlkStream : public InPlaceMemLoadCB
{
public:
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  // A read of zero or fewer bytes does nothing. A shorter read than asked throws, and
  // load_project_image catches it as a bad file.
  void read(void *ptr, int size) override
  {
    if (size > 0 && tryRead(ptr, size) != size)
      throw SndLoadShort();
  }
};
} // namespace

static ProjectImpl *proj_impl(FMOD::EventProject *p) { return static_cast<ProjectImpl *>(p); }

// Frees depth first: sub-groups, then each event's instances, info instance, parameter names and
// sound definitions, together with any shared sample they loaded.
static void free_group(GroupImpl *g)
{
  for (int i = 0; i < g->groups.num; i++)
    free_group(g->groups[i]);
  for (int i = 0; i < g->events.num; i++)
  {
    EventDef *d = g->events[i];
    for (int k = 0; k < d->instances.num; k++)
      free_instance(d->instances[k]);
    free_instance(d->info);
    for (int k = 0; k < d->params.num; k++)
      snd_free(d->params[k].name);
    for (int k = 0; k < d->sounds.num; k++)
    {
      SoundDef *sd = d->sounds[k];
      if (sd->sample)
        sd->sample->release();
      for (int s = 0; s < sd->syncs.num; s++)
        snd_free(sd->syncs[s].name);
      snd_free(sd->file);
      snd_delete(sd);
    }
    snd_free(d->name);
    snd_delete(d);
  }
  snd_free(g->name);
  snd_delete(g);
}

static void free_project(ProjectImpl *p)
{
  for (int i = 0; i < p->groups.num; i++)
    free_group(p->groups[i]);
  for (int i = 0; i < p->presets.num; i++)
    snd_free(p->presets[i].name);
  snd_free(p->name);
  snd_delete(p);
}

static bool named(const DataBlock *b, const char *n)
{
  const char *s = b->getBlockName();
  return s && !strcmp(s, n);
}

// Non-empty, shorter than 256 characters and free of '/', because '/' separates the parts of
// lookup paths.
static bool good_name(const char *s) { return s && *s && !strchr(s, '/') && strlen(s) < 256; }
// The first comparison rejects NaN, and both bounds are inclusive.
static bool good_real(float v, float lo, float hi) { return v == v && v >= lo && v <= hi; }

// created lists the categories this load added, so a failed load can remove them again.
struct ProjectLoad
{
  EventSystemImpl *es;
  ProjectImpl *p;
  SndVec<CategoryImpl *> created;
};

// Lists c and the categories above it (not the master, which lives with the system) among what
// the project uses, each once.
static bool use_category(ProjectImpl *p, CategoryImpl *c)
{
  // Stops at the node without a parent, which is the master. The linear search keeps each category
  // listed once.
  for (; c && c->parent; c = c->parent)
  {
    bool listed = false;
    for (int i = 0; i < p->categories.num && !listed; i++)
      listed = p->categories[i] == c;
    if (!listed && !p->categories.push(c))
      return false;
  }
  return true;
}

// A childless category and its bus. Plain channels still routed into the bus go on in the
// parent's; effects on it are detached (their owners release them).
static void remove_category(EventSystemImpl *es, CategoryImpl *c)
{
  SystemImpl *s = es->sys;
  {
    // Under the lock the bus leaves the system's group list, voices routed to it move to the
    // parent bus, and attached effects are detached. Only after that is the memory freed outside
    // the lock.
    AudioLock l(s);
    for (int i = 0; i < s->groups.num; i++)
      if (s->groups[i] == c->group)
      {
        s->groups.erase(i);
        break;
      }
    for (int i = 0; i < s->maxVoices; i++)
      if (s->voice[i].group == c->group)
        s->voice[i].group = c->group->parent;
    for (int i = 0; i < c->group->numDsp; i++)
      c->group->dsp[i]->group = nullptr;
  }
  snd_free(c->group->bus);
  snd_delete(c->group);
  if (c->parent)
    for (int i = 0; i < c->parent->children.num; i++)
      if (c->parent->children[i] == c)
      {
        c->parent->children.erase(i);
        // Later siblings move down one place, so their index values are renumbered to match.
        for (int k = i; k < c->parent->children.num; k++)
          c->parent->children[k]->index = k;
        break;
      }
  snd_free(c->name);
  snd_delete(c);
}

// Counts the node and its ancestors, so the master has depth 1.
static int category_depth(const CategoryImpl *c)
{
  int d = 0;
  for (; c; c = c->parent)
    d++;
  return d;
}

// The project stops using its categories; those no loaded project uses go with their buses.
static void release_categories(EventSystemImpl *es, ProjectImpl *p)
{
  SndVec<CategoryImpl *> &cats = p->categories;
  for (int i = 0; i < cats.num; i++)
    cats[i]->users--;
  // Deepest first: every category above a used one is used too, so an unused one is childless
  // once its children have gone.
  for (int i = 1; i < cats.num; i++)
    for (int j = i; j > 0 && category_depth(cats[j]) > category_depth(cats[j - 1]); j--)
      std::swap(cats[j], cats[j - 1]);
  for (int i = 0; i < cats.num; i++)
    if (cats[i]->users == 0 && !cats[i]->children.num)
      remove_category(es, cats[i]);
  cats.clear();
}

// A "category" block named "master" directly under the master means the master itself, so its
// children nest there. Existing categories are reused by name, and a file volume is applied only
// when the category is new.
static FMOD_RESULT load_categories(ProjectLoad &pl, const DataBlock *blk, CategoryImpl *parent)
{
  for (int i = 0; i < blk->blockCount(); i++)
  {
    const DataBlock *b = blk->getBlock(i);
    if (!named(b, "category"))
      continue;
    const char *name = b->getStr("name", nullptr);
    float vol = b->getReal("volume", 1.f);
    if (!good_name(name) || !good_real(vol, 0.f, 1.f))
      return FMOD_ERR_FILE_BAD;
    CategoryImpl *c = parent == pl.es->master && !strcmp(name, "master") ? parent : find_category(parent, name);
    if (!c)
    {
      c = new_category(pl.es, parent, name);
      if (!c || !pl.created.push(c))
      {
        if (c)
          remove_category(pl.es, c);
        return FMOD_ERR_MEMORY;
      }
      // the mixer already walks the new group: set its volume under the device lock
      c->group->setVolume(vol);
    }
    if (!use_category(pl.p, c))
      return FMOD_ERR_MEMORY;
    FMOD_RESULT r = load_categories(pl, b, c);
    if (r != FMOD_OK)
      return r;
  }
  return FMOD_OK;
}

// The category defaults to "master". A path that matches no category fails with EVENT_NOTFOUND,
// which is why categories are loaded before groups. Sound files are not read here.
static FMOD_RESULT load_event(ProjectLoad &pl, const DataBlock *b, GroupImpl *g, EventDef *d)
{
  const char *cat = b->getStr("category", "master");
  d->cat = category_by_path(pl.es, cat);
  if (!d->cat)
    return FMOD_ERR_EVENT_NOTFOUND;
  if (!use_category(pl.p, d->cat))
    return FMOD_ERR_MEMORY;
  d->volume = b->getReal("volume", 1.f);
  d->is3d = b->getBool("mode3d", false);
  d->minD = b->getReal("minDistance", 1.f);
  d->maxD = b->getReal("maxDistance", 10000.f);
  d->reverbSend = b->getReal("reverbSend", 1.f);
  d->maxInstances = b->getInt("maxInstances", 1);
  d->fadeOut = b->getReal("fadeOut", 0.f);
  // Only "steal_oldest" (the default) and "fail" are accepted; anything else makes the file bad.
  const char *mp = b->getStr("maxPlayback", "steal_oldest");
  if (!strcmp(mp, "fail"))
    d->steal = false;
  else if (strcmp(mp, "steal_oldest") != 0)
    return FMOD_ERR_FILE_BAD;
  // The ranges are minDistance at least 1e-3, maxDistance at least minDistance, maxInstances
  // 1..256 and fadeOut 0..60 s. Volumes and the reverb send are 0..1.
  if (!good_real(d->volume, 0.f, 1.f) || !good_real(d->minD, 1e-3f, 1e9f) || !good_real(d->maxD, d->minD, 1e9f) ||
      !good_real(d->reverbSend, 0.f, 1.f) || d->maxInstances < 1 || d->maxInstances > 256 ||
      !good_real(d->fadeOut, 0.f, 60.f))
    return FMOD_ERR_FILE_BAD;
  for (int i = 0; i < b->blockCount(); i++)
  {
    const DataBlock *c = b->getBlock(i);
    if (named(c, "parameter"))
    {
      ParamDef pd{nullptr, c->getReal("min", 0.f), c->getReal("max", 1.f), c->getReal("volumeAtMin", 1.f),
        c->getReal("volumeAtMax", 1.f), c->getBool("sustain", false)};
      const char *name = c->getStr("name", nullptr);
      // max must be at least min, both gains must be within 0..1, and names must be unique within
      // the event. An event may have at most 64 parameters.
      if (!good_name(name) || !good_real(pd.min, -1e9f, 1e9f) || !good_real(pd.max, pd.min, 1e9f) ||
          !good_real(pd.volMin, 0.f, 1.f) || !good_real(pd.volMax, 0.f, 1.f))
        return FMOD_ERR_FILE_BAD;
      for (int k = 0; k < d->params.num; k++)
        if (!strcmp(d->params[k].name, name))
          return FMOD_ERR_FILE_BAD;
      if (d->params.num >= 64)
        return FMOD_ERR_FILE_BAD;
      pd.name = snd_strdup(name);
      if (!pd.name || !d->params.push(pd))
      {
        snd_free(pd.name);
        return FMOD_ERR_MEMORY;
      }
    }
    else if (named(c, "sound"))
    {
      const char *wave = c->getStr("wave", nullptr), *stream = c->getStr("stream", nullptr);
      // Exactly one of "wave" and "stream" must be given, and it must be non-empty. An event may
      // have at most 64 sounds.
      if ((wave != nullptr) == (stream != nullptr) || !*(wave ? wave : stream) || d->sounds.num >= 64)
        return FMOD_ERR_FILE_BAD;
      SoundDef *sd = snd_new<SoundDef>();
      // The definition is listed before its fields are filled, so a later failure leaves it where
      // free_group will find it.
      if (!sd || !d->sounds.push(sd))
      {
        snd_delete(sd);
        return FMOD_ERR_MEMORY;
      }
      sd->stream = stream != nullptr;
      sd->loop = c->getBool("loop", false);
      sd->volume = c->getReal("volume", 1.f);
      if (!(sd->file = snd_strdup(wave ? wave : stream)))
        return FMOD_ERR_MEMORY;
      if (!good_real(sd->volume, 0.f, 1.f) || strlen(sd->file) > 255)
        return FMOD_ERR_FILE_BAD;
      for (int k = 0; k < c->blockCount(); k++)
      {
        const DataBlock *y = c->getBlock(k);
        if (!named(y, "sync"))
          continue;
        const char *name = y->getStr("name", nullptr);
        int sample = y->getInt("sample", -1);
        // Sync points are allowed only on waves, need a name and a sample of 0 or more, and are
        // capped at 256 per sound.
        if (!name || !*name || sample < 0 || sd->stream || sd->syncs.num >= 256)
          return FMOD_ERR_FILE_BAD;
        SyncDef sy{uint32_t(sample), snd_strdup(name)};
        if (!sy.name || !sd->syncs.push(sy))
        {
          snd_free(sy.name);
          return FMOD_ERR_MEMORY;
        }
      }
    }
  }
  if (!(d->info = new_instance(d, true)))
    return FMOD_ERR_MEMORY;
  return FMOD_OK;
}

// Group names must be unique within a list, and event names unique within their group; events
// outside any group make the file bad. Every object is listed in its parent before it is filled,
// so a failure leaves it reachable for free_project.
static FMOD_RESULT load_groups(ProjectLoad &pl, const DataBlock *blk, GroupImpl *parent, SndVec<GroupImpl *> &out)
{
  for (int i = 0; i < blk->blockCount(); i++)
  {
    const DataBlock *b = blk->getBlock(i);
    if (named(b, "group"))
    {
      const char *name = b->getStr("name", nullptr);
      if (!good_name(name))
        return FMOD_ERR_FILE_BAD;
      for (int k = 0; k < out.num; k++)
        if (!strcmp(out[k]->name, name))
          return FMOD_ERR_FILE_BAD;
      GroupImpl *g = snd_new<GroupImpl>();
      if (!g || !out.push(g))
      {
        snd_delete(g);
        return FMOD_ERR_MEMORY;
      }
      g->proj = pl.p;
      g->parent = parent;
      g->index = out.num - 1;
      if (!(g->name = snd_strdup(name)))
        return FMOD_ERR_MEMORY;
      FMOD_RESULT r = load_groups(pl, b, g, g->groups);
      if (r != FMOD_OK)
        return r;
    }
    else if (named(b, "event"))
    {
      if (!parent) // events live in groups
        return FMOD_ERR_FILE_BAD;
      const char *name = b->getStr("name", nullptr);
      if (!good_name(name))
        return FMOD_ERR_FILE_BAD;
      for (int k = 0; k < parent->events.num; k++)
        if (!strcmp(parent->events[k]->name, name))
          return FMOD_ERR_FILE_BAD;
      EventDef *d = snd_new<EventDef>();
      if (!d || !parent->events.push(d))
      {
        snd_delete(d);
        return FMOD_ERR_MEMORY;
      }
      d->group = parent;
      d->index = parent->events.num - 1;
      if (!(d->name = snd_strdup(name)))
        return FMOD_ERR_MEMORY;
      FMOD_RESULT r = load_event(pl, b, parent, d);
      if (r != FMOD_OK)
        return r;
    }
  }
  return FMOD_OK;
}

static FMOD_RESULT load_presets(ProjectLoad &pl, const DataBlock *blk)
{
  for (int i = 0; i < blk->blockCount(); i++)
  {
    const DataBlock *b = blk->getBlock(i);
    if (!named(b, "reverb"))
      continue;
    const char *name = b->getStr("name", nullptr);
    if (!good_name(name))
      return FMOD_ERR_FILE_BAD;
    // Fields missing from the block fall back to the defaults below. The later range check covers
    // only the fields read here, and duplicate preset names are not refused.
    FMOD_REVERB_PROPERTIES r{};
    r.Instance = 0;
    r.Environment = b->getInt("Environment", -1);
    r.Room = b->getInt("Room", -1000);
    r.RoomHF = b->getInt("RoomHF", -100);
    r.Reflections = b->getInt("Reflections", -2602);
    r.ReflectionsDelay = b->getReal("ReflectionsDelay", 0.007f);
    r.Reverb = b->getInt("Reverb", 200);
    r.ReverbDelay = b->getReal("ReverbDelay", 0.011f);
    r.DecayTime = b->getReal("DecayTime", 1.49f);
    r.HFReference = b->getReal("HFReference", 5000.f);
    r.Diffusion = b->getReal("Diffusion", 100.f);
    r.Density = b->getReal("Density", 100.f);
    if (r.Room < -10000 || r.Room > 0 || r.RoomHF < -10000 || r.RoomHF > 0 || r.Reflections < -10000 ||
        r.Reflections > 1000 || r.Reverb < -10000 || r.Reverb > 2000 || !good_real(r.ReflectionsDelay, 0.f, 0.3f) ||
        !good_real(r.ReverbDelay, 0.f, 0.1f) || !good_real(r.DecayTime, 0.1f, 20.f) ||
        !good_real(r.HFReference, 20.f, 20000.f) || !good_real(r.Diffusion, 0.f, 100.f) ||
        !good_real(r.Density, 0.f, 100.f))
      return FMOD_ERR_FILE_BAD;
    ReverbPreset rp{snd_strdup(name), r};
    if (!rp.name || !pl.p->presets.push(rp))
    {
      snd_free(rp.name);
      return FMOD_ERR_MEMORY;
    }
  }
  return FMOD_OK;
}

static FMOD_RESULT load_project_image(EventSystemImpl *es, const void *data, int size, const char *file,
  FMOD::EventProject **project)
{
  static const unsigned char sig[8] = {'b', 'l', 'k', ' ', 0, '1', '.', '1'};
  // The image must start with the 8-byte signature, followed by a 32-bit total size in host byte
  // order that must equal size.
  if (size < 12 || memcmp(data, sig, 8) != 0)
    return FMOD_ERR_FORMAT;
  int32_t stored;
  memcpy(&stored, (const char *)data + 8, 4);
  if (stored != size)
    return FMOD_ERR_FILE_BAD;
  DataBlock blk;
  bool ok = false;
  try
  {
    // Parser reports are silenced while the image loads, and an early end arrives here as
    // SndLoadShort.
    BlkReportsOff quiet(BlkReportsOff::BAD | BlkReportsOff::TYPE_CONFLICT);
    SndBlkStream cb(data, size);
    ok = blk.loadFromStream(cb, file);
  }
  catch (SndLoadShort &)
  {
    ok = false;
  }
  if (!ok)
    return FMOD_ERR_FILE_BAD;

  char pname[256];
  // Without a "name" key the project is named after the file without its directory and extension.
  // For example, "sfx/ui.bin" gives "ui".
  const char *base = strrchr(file, '/');
  base = base ? base + 1 : file;
  snprintf(pname, sizeof(pname), "%s", base);
  if (char *dot = strrchr(pname, '.'))
    *dot = 0;
  const char *name = blk.getStr("name", pname);
  if (!good_name(name))
    return FMOD_ERR_FILE_BAD;
  // A project already loaded under the same name is returned with OK and is not parsed again.
  for (int i = 0; i < es->projects.num; i++)
    if (!strcmp(es->projects[i]->name, name))
    {
      *project = es->projects[i];
      return FMOD_OK;
    }
  ProjectImpl *p = snd_new<ProjectImpl>();
  if (!p)
    return FMOD_ERR_MEMORY;
  p->es = es;
  ProjectLoad pl{es, p, {}};
  FMOD_RESULT r = (p->name = snd_strdup(name)) ? FMOD_OK : FMOD_ERR_MEMORY;
  if (r == FMOD_OK)
    r = load_categories(pl, &blk, es->master);
  if (r == FMOD_OK)
    r = load_groups(pl, &blk, nullptr, p->groups);
  if (r == FMOD_OK)
    r = load_presets(pl, &blk);
  if (r == FMOD_OK && !es->projects.push(p))
    r = FMOD_ERR_MEMORY;
  if (r != FMOD_OK)
  {
    free_project(p);
    // The project is freed first, then the categories this load made are removed newest first, so
    // children go before their parents.
    for (int i = pl.created.num - 1; i >= 0; i--)
      remove_category(es, pl.created[i]);
    return r;
  }
  // Usage counts rise only once the whole load has succeeded.
  for (int i = 0; i < p->categories.num; i++)
    p->categories[i]->users++;
  *project = p;
  return FMOD_OK;
}

// Clears the instance of every queued callback that belongs to this project, so update skips them
// after the project is freed. The ring index wraps at the queue's length.
static void purge_queue(EventSystemImpl *es, ProjectImpl *p)
{
  SystemImpl *s = es->sys;
  AudioLock l(s);
  for (int i = s->qHead; i != s->qTail; i = (i + 1) % int(sizeof(s->queue) / sizeof(s->queue[0])))
    if (s->queue[i].inst && s->queue[i].inst->def->group->proj == p)
      s->queue[i].inst = nullptr;
}

static void stop_group(GroupImpl *g)
{
  for (int i = 0; i < g->groups.num; i++)
    stop_group(g->groups[i]);
  for (int i = 0; i < g->events.num; i++)
    for (int k = 0; k < g->events[i]->instances.num; k++)
    {
      // Instances lose their reservation and stop at once, without a fade.
      g->events[i]->instances[k]->reserved = false;
      stop_now(g->events[i]->instances[k]);
    }
}

// Voices stop first, then queued callbacks are cleared, because update dereferences their
// instance. Only then is the project unlisted, its categories released and its memory freed.
FMOD_RESULT FMOD::EventProject::release()
{
  ProjectImpl *p = proj_impl(this);
  EventSystemImpl *es = p->es;
  for (int i = 0; i < p->groups.num; i++)
    stop_group(p->groups[i]);
  purge_queue(es, p);
  for (int i = 0; i < es->projects.num; i++)
    if (es->projects[i] == p)
    {
      es->projects.erase(i);
      break;
    }
  release_categories(es, p);
  free_project(p);
  return FMOD_OK;
}

// index is the project's position in the loaded list. The counts walk every group; instances
// counts pooled instances, not only playing ones.
FMOD_RESULT FMOD::EventProject::getInfo(FMOD_EVENT_PROJECTINFO *info)
{
  ProjectImpl *p = proj_impl(this);
  if (!info)
    return FMOD_ERR_INVALID_PARAM;
  memset(info, 0, sizeof(*info));
  for (int i = 0; i < p->es->projects.num; i++)
    if (p->es->projects[i] == p)
      info->index = i;
  snprintf(info->name, sizeof(info->name), "%s", p->name);
  SndVec<GroupImpl *> stack;
  for (int i = 0; i < p->groups.num; i++)
    stack.push(p->groups[i]);
  while (stack.num)
  {
    GroupImpl *g = stack[stack.num - 1];
    stack.erase(stack.num - 1);
    info->numgroups++;
    info->numevents += g->events.num;
    for (int i = 0; i < g->events.num; i++)
      info->numinstances += g->events[i]->instances.num;
    for (int i = 0; i < g->groups.num; i++)
      stack.push(g->groups[i]);
  }
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventProject::getGroup(const char *name, bool cache, EventGroup **group)
{
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = find_group(proj_impl(this)->groups, name);
  return *group ? FMOD_OK : FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventProject::getGroupByIndex(int index, bool cache, EventGroup **group)
{
  ProjectImpl *p = proj_impl(this);
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = index >= 0 && index < p->groups.num ? p->groups[index] : nullptr;
  return *group ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT FMOD::EventProject::getNumGroups(int *num)
{
  if (!num)
    return FMOD_ERR_INVALID_PARAM;
  *num = proj_impl(this)->groups.num;
  return FMOD_OK;
}

// "group/.../event" inside the project.
static FMOD_RESULT event_by_path(ProjectImpl *p, const char *path, FMOD_EVENT_MODE mode, FMOD::Event **event)
{
  if (!event || !path)
    return FMOD_ERR_INVALID_PARAM;
  *event = nullptr;
  const char *slash = strchr(path, '/');
  if (!slash)
    return FMOD_ERR_EVENT_NOTFOUND;
  size_t n = size_t(slash - path);
  for (int i = 0; i < p->groups.num; i++)
    if (strlen(p->groups[i]->name) == n && !memcmp(p->groups[i]->name, path, n))
      return event_in_group(p->groups[i], slash + 1, mode, event);
  return FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventProject::getEvent(const char *name, FMOD_EVENT_MODE mode, Event **event)
{
  return event_by_path(proj_impl(this), name, mode, event);
}

// immediate is not used; every instance stops at once.
FMOD_RESULT FMOD::EventProject::stopAllEvents(bool immediate)
{
  ProjectImpl *p = proj_impl(this);
  for (int i = 0; i < p->groups.num; i++)
    stop_group(p->groups[i]);
  return FMOD_OK;
}

// ---- event system

static EventSystemImpl *es_impl(FMOD::EventSystem *e) { return static_cast<EventSystemImpl *>(e); }

// The event system owns a new low-level system, which also becomes the target of Channel calls.
FMOD_RESULT FMOD::EventSystem_Create(EventSystem **eventsystem)
{
  if (!eventsystem)
    return FMOD_ERR_INVALID_PARAM;
  *eventsystem = nullptr;
  EventSystemImpl *es = snd_new<EventSystemImpl>();
  if (!es)
    return FMOD_ERR_MEMORY;
  FMOD::System *sys;
  FMOD_RESULT r = FMOD::System_Create(&sys);
  if (r != FMOD_OK)
  {
    snd_delete(es);
    return r;
  }
  es->sys = sys_impl(sys);
  es->sys->owner = es;
  *eventsystem = es;
  return FMOD_OK;
}

// The master category is created only after the low-level init succeeds, and it shares the
// system's master bus. If it cannot be allocated, the system is closed again.
FMOD_RESULT FMOD::EventSystem::init(int maxchannels, unsigned flags, void *extra, unsigned eventflags)
{
  EventSystemImpl *es = es_impl(this);
  FMOD_RESULT r = es->sys->init(maxchannels, flags, extra);
  if (r != FMOD_OK)
    return r;
  CategoryImpl *m = snd_new<CategoryImpl>();
  if (!m || !(m->name = snd_strdup("master")))
  {
    snd_delete(m);
    es->sys->close();
    return FMOD_ERR_MEMORY;
  }
  m->es = es;
  m->index = -1;
  m->group = es->sys->master;
  es->master = m;
  return FMOD_OK;
}

// Projects unload first, removing the categories they added. Then reverbs and the master node go,
// and the low-level release frees the remaining buses.
FMOD_RESULT FMOD::EventSystem::release()
{
  EventSystemImpl *es = es_impl(this);
  unload();
  while (es->reverbs.num)
    es->reverbs[0]->release();
  es->reverbs.clear();
  es->projects.clear();
  if (es->master)
    free_category(es->master); // the buses go with the system
  es->master = nullptr;
  es->sys->release();
  snd_delete(es);
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventSystem::update()
{
  EventSystemImpl *es = es_impl(this);
  SystemImpl *s = es->sys;
  if (!s->inited)
    return FMOD_ERR_UNINITIALIZED;
  // Entries are moved out in batches of up to 64 under the lock, and callbacks run with the lock
  // released. The loop repeats until the ring is empty, so entries queued during delivery arrive
  // in the same update.
  QueuedCallback local[64];
  for (;;)
  {
    int n = 0;
    {
      AudioLock l(s);
      while (s->qHead != s->qTail && n < 64)
      {
        local[n++] = s->queue[s->qHead];
        s->qHead = (s->qHead + 1) % int(sizeof(s->queue) / sizeof(s->queue[0]));
      }
    }
    if (!n)
      break;
    for (int i = 0; i < n; i++)
    {
      QueuedCallback &c = local[i];
      EventImpl *e = c.inst;
      if (!e)
        continue;
      // A stolen entry uses the callback captured when it was queued, and skips the gen check
      // because the gen was bumped right after queueing.
      if (c.type == FMOD_EVENT_CALLBACKTYPE_STOLEN)
      {
        if (c.cb)
          c.cb(e, FMOD_EVENT_CALLBACKTYPE_STOLEN, nullptr, nullptr, c.user);
        continue;
      }
      if (c.gen != e->gen)
        continue;
      // The reservation against reuse is lifted under the lock before the owner's callback runs.
      if (c.type == FMOD_EVENT_CALLBACKTYPE_EVENTFINISHED)
      {
        AudioLock l(s);
        e->pendingFinish = false;
      }
      if (e->cb)
        e->cb(e, FMOD_EVENT_CALLBACKTYPE(c.type), (void *)c.name, (void *)(intptr_t)c.number, e->user);
    }
  }
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventSystem::getSystemObject(System **system)
{
  if (!system)
    return FMOD_ERR_INVALID_PARAM;
  *system = es_impl(this)->sys;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventSystem::setMediaPath(const char *path)
{
  EventSystemImpl *es = es_impl(this);
  // The path must fit with its terminator. It is used verbatim as a prefix, so it needs its own
  // trailing slash.
  if (!path || strlen(path) >= sizeof(es->mediaPath))
    return FMOD_ERR_INVALID_PARAM;
  snprintf(es->mediaPath, sizeof(es->mediaPath), "%s", path);
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventSystem::load(const char *name, void *exinfo, EventProject **project)
{
  // Requires init, which creates the master. The file is looked up through the media path, while
  // the fallback project name comes from name as given.
  EventSystemImpl *es = es_impl(this);
  if (project)
    *project = nullptr;
  if (!es->master)
    return FMOD_ERR_UNINITIALIZED;
  if (!name || !*name)
    return FMOD_ERR_INVALID_PARAM;
  char path[520];
  media_name(es, name, path, sizeof(path));
  int size;
  void *data = snd_read_file(path, &size);
  if (!data)
    return FMOD_ERR_FILE_NOTFOUND;
  EventProject *p = nullptr;
  FMOD_RESULT r = load_project_image(es, data, size, name, &p);
  snd_free(data);
  if (project)
    *project = p;
  return r;
}

// Works like load on an image already in memory; project must not be null. The data is only read,
// and the caller keeps it.
FMOD_RESULT fmod_test_load_project_memory(FMOD::EventSystem *system, const void *data, int size, const char *name,
  FMOD::EventProject **project)
{
  EventSystemImpl *es = es_impl(system);
  *project = nullptr;
  if (!es->master)
    return FMOD_ERR_UNINITIALIZED;
  return load_project_image(es, data, size, name, project);
}

FMOD_RESULT FMOD::EventSystem::unload()
{
  EventSystemImpl *es = es_impl(this);
  // Releases from the end; each release erases its project from the list, so the loop ends.
  while (es->projects.num)
    es->projects[es->projects.num - 1]->release();
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventSystem::getProject(const char *name, EventProject **project)
{
  EventSystemImpl *es = es_impl(this);
  if (!project || !name)
    return FMOD_ERR_INVALID_PARAM;
  *project = nullptr;
  for (int i = 0; i < es->projects.num; i++)
    if (!strcmp(es->projects[i]->name, name))
    {
      *project = es->projects[i];
      return FMOD_OK;
    }
  return FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventSystem::getProjectByIndex(int index, EventProject **project)
{
  EventSystemImpl *es = es_impl(this);
  if (!project)
    return FMOD_ERR_INVALID_PARAM;
  *project = index >= 0 && index < es->projects.num ? es->projects[index] : nullptr;
  return *project ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT FMOD::EventSystem::getNumProjects(int *num)
{
  if (!num)
    return FMOD_ERR_INVALID_PARAM;
  *num = es_impl(this)->projects.num;
  return FMOD_OK;
}

// Splits off the first path component and matches it exactly against loaded project names. rest is
// set only on a match.
static ProjectImpl *project_prefix(EventSystemImpl *es, const char *path, const char **rest)
{
  const char *slash = path ? strchr(path, '/') : nullptr;
  if (!slash)
    return nullptr;
  size_t n = size_t(slash - path);
  for (int i = 0; i < es->projects.num; i++)
    if (strlen(es->projects[i]->name) == n && !memcmp(es->projects[i]->name, path, n))
    {
      *rest = slash + 1;
      return es->projects[i];
    }
  return nullptr;
}

// Takes "project/group/..." paths.
FMOD_RESULT FMOD::EventSystem::getGroup(const char *name, bool cache, EventGroup **group)
{
  if (!group)
    return FMOD_ERR_INVALID_PARAM;
  *group = nullptr;
  const char *rest;
  ProjectImpl *p = project_prefix(es_impl(this), name, &rest);
  *group = p ? find_group(p->groups, rest) : nullptr;
  return *group ? FMOD_OK : FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventSystem::getEvent(const char *name, FMOD_EVENT_MODE mode, Event **event)
{
  if (!event)
    return FMOD_ERR_INVALID_PARAM;
  *event = nullptr;
  const char *rest;
  ProjectImpl *p = project_prefix(es_impl(this), name, &rest);
  return p ? event_by_path(p, rest, mode, event) : FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventSystem::getCategory(const char *name, EventCategory **category)
{
  if (!category)
    return FMOD_ERR_INVALID_PARAM;
  *category = category_by_path(es_impl(this), name);
  return *category ? FMOD_OK : FMOD_ERR_EVENT_NOTFOUND;
}

// Index -1 stands for the master. Other indexes reach only the master's direct children.
FMOD_RESULT FMOD::EventSystem::getCategoryByIndex(int index, EventCategory **category)
{
  EventSystemImpl *es = es_impl(this);
  if (!category)
    return FMOD_ERR_INVALID_PARAM;
  *category = nullptr;
  if (!es->master)
    return FMOD_ERR_UNINITIALIZED;
  if (index == -1)
    *category = es->master;
  else if (index >= 0 && index < es->master->children.num)
    *category = es->master->children[index];
  return *category ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT FMOD::EventSystem::getReverbPreset(const char *name, FMOD_REVERB_PROPERTIES *prop, int *index)
{
  EventSystemImpl *es = es_impl(this);
  if (!name)
    return FMOD_ERR_INVALID_PARAM;
  // The index counts presets across all projects in load order. For example, if the first project
  // has two presets, the second project's first preset is index 2.
  int n = 0;
  for (int i = 0; i < es->projects.num; i++)
    for (int k = 0; k < es->projects[i]->presets.num; k++, n++)
      if (!strcmp(es->projects[i]->presets[k].name, name))
      {
        if (prop)
          *prop = es->projects[i]->presets[k].props;
        if (index)
          *index = n;
        return FMOD_OK;
      }
  return FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT FMOD::EventSystem::createEventReverb(EventReverb **reverb)
{
  EventSystemImpl *es = es_impl(this);
  if (!reverb)
    return FMOD_ERR_INVALID_PARAM;
  *reverb = nullptr;
  if (!es->master)
    return FMOD_ERR_UNINITIALIZED;
  // A new reverb starts inactive, with default properties, and has no effect until setActive.
  EventReverbImpl *r = snd_new<EventReverbImpl>();
  if (!r || !es->reverbs.push(r))
  {
    snd_delete(r);
    return FMOD_ERR_MEMORY;
  }
  r->es = es;
  r->props.Room = -10000;
  r->props.DecayTime = 1.f;
  r->props.HFReference = 5000.f;
  r->props.Diffusion = 100.f;
  r->props.Density = 100.f;
  *reverb = r;
  return FMOD_OK;
}

FMOD_RESULT FMOD::EventSystem::set3DListenerAttributes(int listener, const FMOD_VECTOR *pos, const FMOD_VECTOR *vel,
  const FMOD_VECTOR *forward, const FMOD_VECTOR *up)
{
  // All four vectors are checked for finiteness here, which the low-level call does not do.
  if (!finite_vec(pos) || !finite_vec(vel) || !finite_vec(forward) || !finite_vec(up))
    return FMOD_ERR_INVALID_PARAM;
  return es_impl(this)->sys->set3DListenerAttributes(listener, pos, vel, forward, up);
}
