// Game sound: SoundEvent, event info records, the playing list, categories and their effects.
#include <sound/ost_soundSystem.h>
#include <sound/ost_sound.h>
#include <fmod/fmod_event.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <string.h>
#include <string>
#include <unordered_set>

// Counts SoundEvent objects constructed and not yet destroyed. The constructor raises it and the
// destructor lowers it.
int SoundEvent::liveCount = 0;
bool sound_listener_by_hero = false;
bool sound_use_occlusion = false;
// sound_system_get_voice_project appends "_voice" to this value, giving "English_voice" by
// default.
const char *voice_language = "English";

// Each sound_system_play_sound appends one handle, and only sound_system_stop_all empties the
// list.
static Tab<uint32_t> playing_list; // handles of the instances started through records
// A taken instance's callback can still be queued when its owner goes: it must not reach a dead owner.
static std::unordered_set<const SoundEvent *> live_sound_events;

std::recursive_mutex &sound_event_mutex()
{
  static std::recursive_mutex m;
  return m;
}

static FMOD::EventSystem *game_es() { return soundSystemHandles.eventSystem; }
static FMOD_VECTOR fmod_vec(const Point3 &p) { return FMOD_VECTOR{p.x, p.y, p.z}; }

// ---- SoundEvent

SoundEvent::SoundEvent(const char *path, const char *name)
{
  // The object joins live_sound_events before any early return, so the destructor's erase always
  // has a matching insert. startCount records which start of the event system the object was built
  // under.
  SoundEventLock lock;
  liveCount++;
  live_sound_events.insert(this);
  startCount = fmod_start_count;
  FMOD::EventSystem *es = fmod_event_system;
  if (!es)
    return;
  FMOD::Event *info = nullptr;
  FMOD::EventGroup *g = nullptr;
  // With a name, path is the group path and name is the event inside it. Without a name, path is a
  // full event path and the group is the event's parent.
  if (name && *name)
  {
    if (es->getGroup(path ? path : "", true, &g) != FMOD_OK || !g)
      return;
    // FMOD_EVENT_INFOONLY gives a handle that is used only to read the event's index. play later
    // takes a real instance from the group by that index.
    if (g->getEvent(name, FMOD_EVENT_INFOONLY, &info) != FMOD_OK || !info)
      return;
  }
  else
  {
    if (es->getEvent(path ? path : "", FMOD_EVENT_INFOONLY, &info) != FMOD_OK || !info)
      return;
    if (info->getParentGroup(&g) != FMOD_OK || !g)
      return;
  }
  int index = -1;
  if (info->getInfo(&index, nullptr, nullptr) != FMOD_OK)
    return;
  // Both fields are assigned together, and only after every lookup has succeeded.
  group = g;
  eventIndex = index;
}

// An instance is forgotten once the library ends or takes it.
static FMOD_RESULT sound_event_owner_callback(FMOD::Event *e, FMOD_EVENT_CALLBACKTYPE type, void *, void *, void *user)
{
  SoundEventLock lock;
  SoundEvent *owner = (SoundEvent *)user;
  // The owner must still be alive and must still hold this exact instance. After a stop and a
  // replay it may hold a different one, which this callback must not clear.
  if ((type == FMOD_EVENT_CALLBACKTYPE_STOLEN || type == FMOD_EVENT_CALLBACKTYPE_EVENTFINISHED) &&
      live_sound_events.count(owner) && owner->event == e)
  {
    // Removing the callback ends further calls for this instance, and clearing event lets play
    // start a new one.
    e->setCallback(nullptr, nullptr);
    owner->event = nullptr;
  }
  return FMOD_OK;
}

// The objects it holds belong to the running event system (not to an earlier start).
static bool sound_event_alive(const SoundEvent *s) { return game_es() && s->startCount == fmod_start_count; }

SoundEvent::~SoundEvent()
{
  SoundEventLock lock;
  liveCount--;
  live_sound_events.erase(this);
  // The callback is removed before the stop, so the stop cannot reach an object that is being
  // destroyed. An instance from an earlier start of the system is not touched.
  if (event && sound_event_alive(this))
  {
    event->setCallback(nullptr, nullptr);
    event->stop(false);
  }
  event = nullptr;
}

void SoundEvent::play(const Point3 *pos)
{
  SoundEventLock lock;
  // While the object holds an instance, play does nothing. The end or stolen callback clears
  // event, after which play works again.
  if (event || eventIndex < 0 || !group || !sound_event_alive(this))
    return;
  FMOD::Event *e = nullptr;
  if (group->getEventByIndex(eventIndex, FMOD_EVENT_DEFAULT, &e) != FMOD_OK || !e)
    return;
  if (pos)
  {
    FMOD_VECTOR p = fmod_vec(*pos);
    e->set3DAttributes(&p, nullptr, nullptr);
  }
  // The callback is set before the start so that an end reported during or right after the start
  // is not missed.
  e->setCallback(sound_event_owner_callback, this);
  if (e->start() != FMOD_OK)
  {
    // no end callback comes for an instance that never started
    e->setCallback(nullptr, nullptr);
    return;
  }
  event = e;
}

int SoundEvent::stop()
{
  SoundEventLock lock;
  // Returns FMOD_OK when there is nothing to stop; otherwise it returns the library's result for
  // the stop.
  if (!event || !sound_event_alive(this))
    return FMOD_OK;
  event->setCallback(nullptr, nullptr);
  FMOD_RESULT r = event->stop(false);
  event = nullptr;
  return r;
}

void SoundEvent::keyOff(int param_index)
{
  SoundEventLock lock;
  if (!event || !sound_event_alive(this))
    return;
  FMOD::EventParameter *p = nullptr;
  if (event->getParameterByIndex(param_index, &p) == FMOD_OK && p)
    p->keyOff();
  // Key-off lets the instance run on to its end. The object lets go of it here, so stop no longer
  // reaches it and play may start another.
  event->setCallback(nullptr, nullptr);
  event = nullptr;
}

void SoundEvent::set3DAttributes(const Point3 *pos, const Point3 *vel)
{
  SoundEventLock lock;
  if (!event || !sound_event_alive(this))
    return;
  FMOD_VECTOR p = pos ? fmod_vec(*pos) : FMOD_VECTOR{}, v = vel ? fmod_vec(*vel) : FMOD_VECTOR{};
  // A null pos or vel is passed to the library as null, so only the vectors that are given change.
  event->set3DAttributes(pos ? &p : nullptr, vel ? &v : nullptr, nullptr);
}

int SoundEvent::getParamId(const char *name)
{
  SoundEventLock lock;
  if (!event || !sound_event_alive(this))
    return -2;
  FMOD::EventParameter *p = nullptr;
  int index = -2;
  if (event->getParameter(name, &p) != FMOD_OK || !p || p->getInfo(&index, nullptr) != FMOD_OK)
    return -2;
  return index;
}

void SoundEvent::setParam(int index, float value)
{
  SoundEventLock lock;
  if (index == -2 || !event || !sound_event_alive(this))
    return;
  FMOD::EventParameter *p = nullptr;
  if (event->getParameterByIndex(index, &p) == FMOD_OK && p)
    p->setValue(value);
}

// ---- event info records

bool resolve_sound_event_path(const char *path, SoundEventInfo *rec)
{
  SoundEventLock lock;
  *rec = SoundEventInfo();
  FMOD::EventSystem *es = game_es();
  if (!es || !path || !*path)
    return false;
  const char *first = strchr(path, '/');
  // A backslash is searched for only when the path contains no slash at all.
  if (!first)
    first = strchr(path, '\\');
  const char *last = strrchr(path, '/');
  if (!last)
    last = strrchr(path, '\\');
  // The path needs at least two separators. For "proj/amb/wind/gust", first ends "proj" and last
  // comes before "gust", so the group path is "amb/wind". "proj/gust" fails because first and last
  // are the same separator.
  if (!first || !last || last <= first)
    return false;
  std::string project(path, first - path), group_path(first + 1, last - first - 1);
  FMOD::EventProject *proj = nullptr;
  if (es->getProject(project.c_str(), &proj) != FMOD_OK || !proj)
    return false;
  FMOD::EventGroup *g = nullptr;
  if (proj->getGroup(group_path.c_str(), true, &g) != FMOD_OK || !g)
    return false;
  FMOD::Event *info = nullptr;
  int index = -1;
  if (g->getEvent(last + 1, FMOD_EVENT_INFOONLY, &info) != FMOD_OK || !info ||
      info->getInfo(&index, nullptr, nullptr) != FMOD_OK)
    return false;
  uint32_t h = sound_handle_of_group(g);
  if (!h)
    return false;
  rec->eventId = index;
  rec->groupHandle = int32_t(h);
  return true;
}

static FMOD_RESULT waveform_callback(FMOD::Event *, FMOD_EVENT_CALLBACKTYPE type, void *p1, void *p2, void *)
{
  static const char *const names[3] = {"fmod_on_waveform_sync", "fmod_on_waveform_start", "fmod_on_waveform_end"};
  // Callback types 0 to 2 pick a root-table function from names by position. Any other type, or a
  // call made without a VM, is ignored.
  if (unsigned(type) > 2 || !SquirrelVM::getVMPtr())
    return FMOD_OK;
  SquirrelFunction<void> fn(SquirrelVM::getRootTable(), names[type]);
  if (fn.isBound())
    fn(p1 ? (const char *)p1 : "", int(intptr_t(p2)));
  return FMOD_OK;
}

void sound_system_play_sound(const Point3 &pos, SoundEventInfo *rec)
{
  SoundEventLock lock;
  FMOD::EventGroup *g = game_es() ? sound_group_of_handle(uint32_t(rec->groupHandle)) : nullptr;
  if (!g || rec->eventId < 0)
    return;
  FMOD::Event *e = nullptr;
  if (g->getEventByIndex(rec->eventId, FMOD_EVENT_DEFAULT, &e) != FMOD_OK || !e)
    return;
  uint32_t h = sound_handle_of_event(e);
  // A handle is appended on every play and stays in the list until sound_system_stop_all, even
  // after the instance ends.
  playing_list.push_back(h, 1024);
  int n = 0;
  e->getNumParameters(&n);
  // Each parameter whose range can be read is set to its minimum before the start.
  for (int i = 0; i < n; i++)
  {
    FMOD::EventParameter *p = nullptr;
    float lo = 0, hi = 0;
    if (e->getParameterByIndex(i, &p) == FMOD_OK && p && p->getRange(&lo, &hi) == FMOD_OK)
      p->setValue(lo);
  }
  if (rec->needCallback)
    e->setCallback(waveform_callback, nullptr);
  FMOD_VECTOR p = fmod_vec(pos);
  e->set3DAttributes(&p, nullptr, nullptr);
  e->start();
  rec->eventHandle = int32_t(h);
}

static FMOD::Event *record_event(SoundEventInfo *rec)
{
  // Handle 0, or no event system, gives null, and every caller then treats the call as having
  // nothing to do.
  return rec->eventHandle && game_es() ? sound_event_of_handle(uint32_t(rec->eventHandle)) : nullptr;
}

void sound_system_stop_sound(SoundEventInfo *rec)
{
  SoundEventLock lock;
  if (!rec->eventHandle)
    return;
  if (FMOD::Event *e = record_event(rec))
    e->stop(false);
  // The handle is cleared even when the instance is already gone, so a later stop returns at once.
  rec->eventHandle = 0;
}

void sound_system_init_cb(SoundEventInfo *rec) { rec->needCallback = true; }

void sound_system_set_pos_sound(const Point3 &pos, SoundEventInfo *rec)
{
  SoundEventLock lock;
  if (FMOD::Event *e = record_event(rec))
  {
    FMOD_VECTOR p = fmod_vec(pos);
    e->set3DAttributes(&p, nullptr, nullptr);
  }
}

static FMOD::EventParameter *record_parameter(SoundEventInfo *rec, const char *name)
{
  FMOD::Event *e = record_event(rec);
  FMOD::EventParameter *p = nullptr;
  if (!e || e->getParameter(name, &p) != FMOD_OK)
    return nullptr;
  return p;
}

void sound_system_set_event_parameter(SoundEventInfo *rec, const char *name, float value)
{
  SoundEventLock lock;
  if (FMOD::EventParameter *p = record_parameter(rec, name))
    p->setValue(value);
}

void sound_system_set_event_parameter_by_range(SoundEventInfo *rec, const char *name, float t)
{
  SoundEventLock lock;
  float lo = 0, hi = 0;
  if (FMOD::EventParameter *p = record_parameter(rec, name))
    if (p->getRange(&lo, &hi) == FMOD_OK)
      p->setValue(lo + (hi - lo) * t);
}

void sound_system_event_keyoff(SoundEventInfo *rec, const char *name)
{
  SoundEventLock lock;
  if (FMOD::EventParameter *p = record_parameter(rec, name))
    p->keyOff();
}

void sound_system_event_set_pause(SoundEventInfo *rec, bool pause)
{
  SoundEventLock lock;
  FMOD::Event *e = record_event(rec);
  FMOD_EVENT_INFO info{};
  bool paused = false;
  // Nothing happens unless the instance has at least one channel playing. setPaused is called only
  // when the paused state differs from the request.
  if (!e || e->getInfo(nullptr, nullptr, &info) != FMOD_OK || info.channelsplaying < 1)
    return;
  if (e->getPaused(&paused) == FMOD_OK && paused != pause)
    e->setPaused(pause);
}

int sound_system_get_event_state(SoundEventInfo *rec)
{
  SoundEventLock lock;
  FMOD::Event *e = record_event(rec);
  FMOD_EVENT_STATE st = 0;
  if (!e || e->getState(&st) != FMOD_OK)
    return 0;
  return int(st);
}

bool sound_system_is_event_playing(SoundEventInfo *rec)
{
  return (sound_system_get_event_state(rec) & FMOD_EVENT_STATE_PLAYING) != 0;
}

// ---- whole system

int sound_system_playing_count()
{
  SoundEventLock lock;
  return playing_list.size();
}
FMOD::Event *sound_system_playing_event(int i)
{
  SoundEventLock lock;
  // i must lie between 0 and sound_system_playing_count() - 1.
  return sound_event_of_handle(playing_list[i]);
}

static FMOD::EventCategory *walk_category(const char *path)
{
  FMOD::EventSystem *es = game_es();
  if (!es)
    return nullptr;
  // A null or empty path means the master category.
  if (!path || !*path)
    path = "master";
  char buf[256];
  size_t n = strnlen(path, 254);
  memcpy(buf, path, n);
  // At most 254 characters are copied, then a slash and a terminator are added, so every segment
  // ends in a slash. "master/music" becomes "master/music/" and is walked as master, then music
  // inside master.
  buf[n] = '/';
  buf[n + 1] = 0;
  FMOD::EventCategory *cat = nullptr;
  for (char *s = buf; *s;)
  {
    char *slash = strchr(s, '/');
    *slash = 0;
    FMOD::EventCategory *next = nullptr;
    FMOD_RESULT r = cat ? cat->getCategory(s, &next) : es->getCategory(s, &next);
    if (r != FMOD_OK || !next)
      return nullptr;
    cat = next;
    s = slash + 1;
  }
  return cat;
}

void sound_system_stop_all()
{
  SoundEventLock lock;
  // Listed instances are stopped immediately in reverse order. The list is then emptied, and the
  // master category stops any events still running.
  if (game_es())
    for (int i = playing_list.size() - 1; i >= 0; i--)
      if (FMOD::Event *e = sound_event_of_handle(playing_list[i]))
        e->stop(true);
  playing_list.clearAndShrink();
  if (FMOD::EventCategory *master = walk_category("master"))
    master->stopAllEvents();
}

void clear_level_sounds(Tab<SoundEvent *> &placed_level_sounds)
{
  // Deleting runs each SoundEvent's destructor, which stops that object's instance. The list is
  // emptied afterwards.
  for (SoundEvent *s : placed_level_sounds)
    delete s;
  placed_level_sounds.clear();
}

void sound_system_pause_all_events(bool pause, const char *category_path)
{
  SoundEventLock lock;
  if (FMOD::EventCategory *cat = walk_category(category_path))
    cat->setPaused(pause);
}

uint32_t sound_system_set_dsp_for_category(const char *category_path, int dsp_type)
{
  SoundEventLock lock;
  FMOD::EventCategory *cat = walk_category(category_path);
  FMOD::ChannelGroup *cg = nullptr;
  FMOD::DSP *dsp = nullptr;
  if (!cat || !soundSystemHandles.system || cat->getChannelGroup(&cg) != FMOD_OK || !cg)
    return 0;
  if (soundSystemHandles.system->createDSPByType(FMOD_DSP_TYPE(dsp_type), &dsp) != FMOD_OK || !dsp)
    return 0;
  // The handle is made before the unit is attached. If the attach fails, the handle must be
  // forgotten and the unit released.
  uint32_t h = sound_handle_of_dsp(dsp);
  if (!h || cg->addDSP(dsp, nullptr) != FMOD_OK)
  {
    sound_forget_dsp_handle(h);
    dsp->release();
    return 0;
  }
  return h;
}

void sound_system_remove_dsp(uint32_t h)
{
  SoundEventLock lock;
  FMOD::DSP *dsp = game_es() ? sound_dsp_of_handle(h) : nullptr;
  if (!dsp)
    return;
  // The handle is forgotten before the unit is detached and released, so no later lookup can find
  // a freed unit.
  sound_forget_dsp_handle(h);
  dsp->remove();
  dsp->release();
}

void sound_system_dsp_set_parameter(uint32_t h, int index, float value)
{
  SoundEventLock lock;
  if (FMOD::DSP *dsp = game_es() ? sound_dsp_of_handle(h) : nullptr)
    dsp->setParameter(index, value);
}

int sound_system_get_num_events_in_group(const char *group_path)
{
  SoundEventLock lock;
  FMOD::EventSystem *es = game_es();
  FMOD::EventGroup *g = nullptr;
  int n = 0;
  if (!es || !group_path || es->getGroup(group_path, false, &g) != FMOD_OK || !g || g->getNumEvents(&n) != FMOD_OK)
    return 0;
  return n;
}

const char *sound_system_get_voice_project()
{
  static std::string name;
  // The string is static and rebuilt on each call, so the returned pointer stays valid only until
  // the next call. A null language gives "_voice".
  name = std::string(voice_language ? voice_language : "") + "_voice";
  return name.c_str();
}

void sound_system_listener_by_hero(bool on) { sound_listener_by_hero = on; }
void sound_system_use_sound_occlusion(bool on) { sound_use_occlusion = on; }
