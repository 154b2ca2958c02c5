/*
 * Declares the event layer of the sound interface: a system object that loads binary project files
 * and hands out projects, groups, events, categories, parameters and reverbs, each reached by
 * slash-separated path or by index. Every class has only a protected default constructor, so
 * callers never create these objects themselves and only receive pointers from EventSystem_Create
 * and the getters. Event callbacks are queued and delivered from EventSystem::update, so a
 * registered callback runs on whichever thread calls update.
 */
#pragma once
// Event system: the subset of FMOD Event the engine calls. Event projects are binary settings
// files (the schema is documented with their writer, tools/soundWriters/projectWrite.h).
#include <fmod/fmod.h>

// Chooses what getEvent and getEventByIndex hand back.
typedef unsigned int FMOD_EVENT_MODE;
enum : unsigned int
{
  FMOD_EVENT_DEFAULT = 0x0,  // a playable instance
  FMOD_EVENT_INFOONLY = 0x4, // a handle that answers index, name and parent group only
};

// The state values are distinct bits, so getState can report several at once; for example, 0x19
// means ready, playing and channels active.
typedef unsigned int FMOD_EVENT_STATE;
enum : unsigned int
{
  FMOD_EVENT_STATE_READY = 0x1,
  FMOD_EVENT_STATE_LOADING = 0x2,
  FMOD_EVENT_STATE_ERROR = 0x4,
  FMOD_EVENT_STATE_PLAYING = 0x8,
  FMOD_EVENT_STATE_CHANNELSACTIVE = 0x10,
  FMOD_EVENT_STATE_INFOONLY = 0x20,
};

// Tells a callback how to read param1 and param2, because the two pointers carry different data
// for each type.
enum FMOD_EVENT_CALLBACKTYPE
{
  FMOD_EVENT_CALLBACKTYPE_SYNCPOINT = 0,     // param1 marker name, param2 marker number
  FMOD_EVENT_CALLBACKTYPE_SOUNDDEF_START = 1, // param1 wave name, param2 sound index in the event
  FMOD_EVENT_CALLBACKTYPE_SOUNDDEF_END = 2,   // as SOUNDDEF_START
  FMOD_EVENT_CALLBACKTYPE_STOLEN = 3,         // the instance was taken for a new request
  FMOD_EVENT_CALLBACKTYPE_EVENTFINISHED = 4,  // the instance ended (played out or stopped)
};

// Chooses which waves loadEventData brings in, and the default of 0 loads both streams and
// samples.
typedef unsigned int FMOD_EVENT_RESOURCE;
enum : unsigned int
{
  FMOD_EVENT_RESOURCE_STREAMS_AND_SAMPLES = 0,
  FMOD_EVENT_RESOURCE_STREAMS = 1,
  FMOD_EVENT_RESOURCE_SAMPLES = 2,
};

// Filled by Event::getInfo, with positions and lengths in milliseconds.
struct FMOD_EVENT_INFO
{
  int memoryused;
  int positionms;
  int lengthms; // -1 when the event loops
  int channelsplaying;
  int instancesactive;
  int maxwavesplaying;
};

// Filled by EventProject::getInfo, and name is a fixed 256-byte field.
struct FMOD_EVENT_PROJECTINFO
{
  int index;
  char name[256];
  int numevents;
  int numinstances;
  int numgroups;
};

namespace FMOD
{
// These forward declarations let the callback type below name FMOD::Event before the classes are
// defined.
class Event;
class EventGroup;
class EventCategory;
class EventProject;
class EventParameter;
class EventReverb;
class EventSystem;
} // namespace FMOD

// Receives the event, the kind of notice, its two payload pointers and the userdata given to
// Event::setCallback, and answers an FMOD_RESULT.
typedef FMOD_RESULT (*FMOD_EVENT_CALLBACK)(FMOD::Event *event, FMOD_EVENT_CALLBACKTYPE type, void *param1, void *param2,
  void *userdata);

namespace FMOD
{
// Hands back a new event system through eventsystem, and every other object in this header is
// reached from it.
FMOD_RESULT EventSystem_Create(EventSystem **eventsystem);

// The entry object opens the output, loads projects and resolves path lookups across all of them.
class EventSystem
{
public:
  // Opens the output (SDL2, 48 kHz float); 61 when no output opens, 57 when the speaker layout is
  // refused (the caller may retry in stereo).
  FMOD_RESULT init(int maxchannels, unsigned int flags, void *extradriverdata, unsigned int eventflags = 0);
  FMOD_RESULT release();
  FMOD_RESULT update(); // delivers the queued event callbacks
  // Gives the low-level System this event system owns, for channel and DSP work.
  FMOD_RESULT getSystemObject(System **system);
  FMOD_RESULT setMediaPath(const char *path);
  FMOD_RESULT load(const char *name, void *exinfo, EventProject **project);
  FMOD_RESULT unload(); // releases every project
  FMOD_RESULT getProject(const char *name, EventProject **project);
  FMOD_RESULT getProjectByIndex(int index, EventProject **project);
  FMOD_RESULT getNumProjects(int *num);
  FMOD_RESULT getGroup(const char *name, bool cacheevents, EventGroup **group);       // "project/group/..."
  FMOD_RESULT getEvent(const char *name, FMOD_EVENT_MODE mode, Event **event);        // "project/group/.../event"
  FMOD_RESULT getCategory(const char *name, EventCategory **category);                // "master" or a path under it
  FMOD_RESULT getCategoryByIndex(int index, EventCategory **category);                // -1: "master"
  FMOD_RESULT getReverbPreset(const char *name, FMOD_REVERB_PROPERTIES *prop, int *index);
  FMOD_RESULT createEventReverb(EventReverb **reverb);
  FMOD_RESULT set3DListenerAttributes(int listener, const FMOD_VECTOR *pos, const FMOD_VECTOR *vel,
    const FMOD_VECTOR *forward, const FMOD_VECTOR *up);

protected:
  EventSystem() = default;
};

// A loaded project file whose groups and events are addressed by names relative to it.
class EventProject
{
public:
  FMOD_RESULT release();
  FMOD_RESULT getInfo(FMOD_EVENT_PROJECTINFO *info);
  FMOD_RESULT getGroup(const char *name, bool cacheevents, EventGroup **group);
  FMOD_RESULT getGroupByIndex(int index, bool cacheevents, EventGroup **group);
  FMOD_RESULT getNumGroups(int *numgroups);
  FMOD_RESULT getEvent(const char *name, FMOD_EVENT_MODE mode, Event **event);
  FMOD_RESULT stopAllEvents(bool immediate = false);

protected:
  EventProject() = default;
};

// A group of events that may hold further groups, and loadEventData and freeEventData manage its
// wave data.
class EventGroup
{
public:
  FMOD_RESULT getInfo(int *index, char **name);
  FMOD_RESULT loadEventData(FMOD_EVENT_RESOURCE resource = FMOD_EVENT_RESOURCE_STREAMS_AND_SAMPLES,
    FMOD_EVENT_MODE mode = FMOD_EVENT_DEFAULT);
  FMOD_RESULT freeEventData(Event *event = nullptr, bool waituntilready = true);
  FMOD_RESULT getGroup(const char *name, bool cacheevents, EventGroup **group);
  FMOD_RESULT getGroupByIndex(int index, bool cacheevents, EventGroup **group);
  FMOD_RESULT getNumGroups(int *numgroups);
  FMOD_RESULT getParentGroup(EventGroup **group);
  FMOD_RESULT getParentProject(EventProject **project);
  FMOD_RESULT getEvent(const char *name, FMOD_EVENT_MODE mode, Event **event);
  FMOD_RESULT getEventByIndex(int index, FMOD_EVENT_MODE mode, Event **event);
  FMOD_RESULT getNumEvents(int *numevents);

protected:
  EventGroup() = default;
};

// Categories form a tree under "master", and getChannelGroup exposes the low-level channel group
// behind a category.
class EventCategory
{
public:
  FMOD_RESULT getInfo(int *index, char **name);
  FMOD_RESULT getCategory(const char *name, EventCategory **category);
  FMOD_RESULT getCategoryByIndex(int index, EventCategory **category);
  FMOD_RESULT getNumCategories(int *numcategories);
  FMOD_RESULT getParentCategory(EventCategory **category);
  FMOD_RESULT stopAllEvents();
  FMOD_RESULT setVolume(float volume);
  FMOD_RESULT getVolume(float *volume);
  FMOD_RESULT setPaused(bool paused);
  FMOD_RESULT getPaused(bool *paused);
  FMOD_RESULT setMute(bool mute);
  FMOD_RESULT getMute(bool *mute);
  FMOD_RESULT getChannelGroup(ChannelGroup **channelgroup);

protected:
  EventCategory() = default;
};

// One playable instance, or an info-only handle when it was fetched with FMOD_EVENT_INFOONLY.
class Event
{
public:
  FMOD_RESULT start();
  FMOD_RESULT stop(bool immediate = false);
  FMOD_RESULT getInfo(int *index, char **name, FMOD_EVENT_INFO *info);
  FMOD_RESULT getState(FMOD_EVENT_STATE *state);
  FMOD_RESULT getParentGroup(EventGroup **group);
  FMOD_RESULT getCategory(EventCategory **category);
  FMOD_RESULT setCallback(FMOD_EVENT_CALLBACK callback, void *userdata);
  FMOD_RESULT getParameter(const char *name, EventParameter **parameter);
  FMOD_RESULT getParameterByIndex(int index, EventParameter **parameter);
  FMOD_RESULT getNumParameters(int *numparameters);
  FMOD_RESULT set3DAttributes(const FMOD_VECTOR *position, const FMOD_VECTOR *velocity,
    const FMOD_VECTOR *orientation = nullptr);
  FMOD_RESULT get3DAttributes(FMOD_VECTOR *position, FMOD_VECTOR *velocity, FMOD_VECTOR *orientation);
  FMOD_RESULT setPaused(bool paused);
  FMOD_RESULT getPaused(bool *paused);
  FMOD_RESULT setVolume(float volume);
  FMOD_RESULT getVolume(float *volume);

protected:
  Event() = default;
};

// A named control of one event, reached by name or index through Event.
class EventParameter
{
public:
  FMOD_RESULT getInfo(int *index, char **name);
  FMOD_RESULT getRange(float *rangemin, float *rangemax);
  FMOD_RESULT setValue(float value);
  FMOD_RESULT getValue(float *value);
  FMOD_RESULT keyOff(); // a sustain parameter lets its looping sounds play out

protected:
  EventParameter() = default;
};

// A reverb made by EventSystem::createEventReverb, which setActive switches on and off and
// setProperties configures with the levels and times of FMOD_REVERB_PROPERTIES.
class EventReverb
{
public:
  FMOD_RESULT release();
  FMOD_RESULT setProperties(const FMOD_REVERB_PROPERTIES *props);
  FMOD_RESULT getProperties(FMOD_REVERB_PROPERTIES *props);
  FMOD_RESULT setActive(bool active);
  FMOD_RESULT getActive(bool *active);

protected:
  EventReverb() = default;
};
} // namespace FMOD
