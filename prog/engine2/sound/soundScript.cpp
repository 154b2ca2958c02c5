// Script interface of the game sound: root functions, DSP type constants, SoundEventInfo, SoundEvent.
#include <sound/ost_soundScript.h>
#include <sound/ost_soundSystem.h>
#include <sound/ost_sound.h>
#include <fmod/fmod_event.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqVar.h>
#include <stddef.h>
#include <stdint.h>

namespace
{
// A "bool" argument: any value, read by its truth.
struct SndTruth
{
  // Filled by get_script_bool. Arg<SndTruth>::test accepts every type, so no argument is rejected
  // because of its kind.
  bool on;
};
// An effect unit as scripts see it: a user pointer that carries the unit's handle.
struct SndDspRef
{
  // Held in the bits of the user pointer. 0 means no unit, which is what a failed
  // sound_system_set_dsp_for_category returns.
  uint32_t handle;
};
} // namespace

namespace sqdirect
{
template <>
struct Arg<SndTruth>
{
  static bool test(HSQUIRRELVM, int) { return true; }
  static SndTruth get(HSQUIRRELVM v, int idx) { return SndTruth{get_script_bool(v, idx)}; }
};
template <>
struct Arg<SndDspRef>
{
  // null stands for the failed creation's result
  static bool test(HSQUIRRELVM v, int idx) { return sq_arg_type(v, idx) == OT_USERPOINTER || sq_arg_type(v, idx) == OT_NULL; }
  static SndDspRef get(HSQUIRRELVM v, int idx)
  {
    SQUserPointer p = nullptr;
    if (sq_arg_type(v, idx) == OT_USERPOINTER)
      sq_getuserpointer(v, idx, &p);
    // A null argument leaves p null and gives handle 0. A user pointer gives back the 32-bit
    // handle that Result pushed.
    return SndDspRef{uint32_t(uintptr_t(p))};
  }
};
template <>
struct Result<SndDspRef>
{
  static SQInteger push(HSQUIRRELVM v, SndDspRef r)
  {
    // Handle 0 reaches scripts as null, and Arg accepts null back, so a failed creation's result
    // can be passed on unchanged.
    if (r.handle)
      sq_pushuserpointer(v, (SQUserPointer)(uintptr_t)r.handle);
    else
      sq_pushnull(v);
    return 1;
  }
};
} // namespace sqdirect

namespace
{
// These wrappers only unwrap SndTruth and SndDspRef into the bool or handle that the sound-system
// functions take.
void snd_event_set_pause(SoundEventInfo *rec, SndTruth pause) { sound_system_event_set_pause(rec, pause.on); }
void snd_pause_all_events(SndTruth pause, const char *path) { sound_system_pause_all_events(pause.on, path); }
void snd_listener_by_hero(SndTruth on) { sound_system_listener_by_hero(on.on); }
void snd_use_sound_occlusion(SndTruth on) { sound_system_use_sound_occlusion(on.on); }
SndDspRef snd_set_dsp_for_category(const char *path, int type) { return SndDspRef{sound_system_set_dsp_for_category(path, type)}; }
void snd_remove_dsp(SndDspRef dsp) { sound_system_remove_dsp(dsp.handle); }
void snd_dsp_set_parameter(SndDspRef dsp, int index, float value) { sound_system_dsp_set_parameter(dsp.handle, index, value); }

// play_sound(group path or event path, event name, position): a one-shot instance nobody keeps.
SQInteger play_sound_native(HSQUIRRELVM v)
{
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  // Non-string arguments become nullptr instead of raising an error. At least one of the two names
  // must be a string for anything to play.
  const char *a = match_script_string(v, 2) ? get_script_string(v, 2) : nullptr;
  const char *b = match_script_string(v, 3) ? get_script_string(v, 3) : nullptr;
  const Point3 *pos = sq_get_instance_point3(v, 4);
  // The only error is a position that is given but fails the sanity check. A missing position
  // plays the event without 3D placement.
  if (pos && !sq_value_sane(*pos))
    return sq_throwerror(v, "Incorrect function argument");
  if (!es || (!a && !b))
    return 0;
  SoundEventLock lock;
  FMOD::Event *e = nullptr;
  // With both names, a is a group path and b is an event in that group. With only one name, that
  // name is a full event path.
  if (a && b)
  {
    FMOD::EventGroup *g = nullptr;
    if (es->getGroup(a, true, &g) != FMOD_OK || !g || g->getEvent(b, FMOD_EVENT_DEFAULT, &e) != FMOD_OK || !e)
      return 0;
  }
  else if (es->getEvent(a ? a : b, FMOD_EVENT_DEFAULT, &e) != FMOD_OK || !e)
    return 0;
  // The position is set only after a successful start, and a failed start is not reported.
  if (e->start() == FMOD_OK && pos)
  {
    FMOD_VECTOR p{pos->x, pos->y, pos->z};
    e->set3DAttributes(&p, nullptr, nullptr);
  }
  // Every path returns 0, so the script receives no value and cannot reach the instance.
  return 0;
}

SQInteger sound_event_ctor(HSQUIRRELVM v)
{
  const char *path = match_script_string(v, 2) ? get_script_string(v, 2) : nullptr;
  const char *name = match_script_string(v, 3) ? get_script_string(v, 3) : nullptr;
  // The object is built in place in memory from object_allocator. path or name is nullptr when it
  // is not a string, and the SoundEvent constructor then uses an empty path or no name.
  return sq_set_instance(v, new (object_allocator->alloc(sizeof(SoundEvent))) SoundEvent(path, name));
}

void sound_event_play(SoundEvent *s) { s->play(nullptr); }
void sound_event_stop(SoundEvent *s) { s->stop(); }
void sound_event_key_off(SoundEvent *s, int index) { s->keyOff(index); }
void sound_event_set_3d(SoundEvent *s, SqOrNull<Point3> pos, SqOrNull<Point3> vel) { s->set3DAttributes(pos, vel); }
// Returns -2 when the object holds no instance or the parameter is not found. setParam ignores
// index -2.
int sound_event_get_param_id(SoundEvent *s, const char *name) { return s->getParamId(name); }
void sound_event_set_param(SoundEvent *s, int index, float value) { s->setParam(index, value); }
} // namespace

void register_sound_system_script_api()
{
  // The script name sound_system_init_sound runs resolve_sound_event_path, which fills a
  // SoundEventInfo from a project/group/event path.
  bind_root_native(resolve_sound_event_path, "sound_system_init_sound");
  bind_root_native(sound_system_play_sound, "sound_system_play_sound");
  bind_root_native(sound_system_init_cb, "sound_system_init_cb");
  bind_root_native(sound_system_get_voice_project, "sound_system_get_voice_project");
  bind_root_native(sound_system_set_pos_sound, "sound_system_set_pos_sound");
  bind_root_native(sound_system_set_event_parameter, "sound_system_set_event_parameter");
  bind_root_native(sound_system_set_event_parameter_by_range, "sound_system_set_event_parameter_by_range");
  bind_root_native(sound_system_event_keyoff, "sound_system_event_keyoff");
  bind_root_native(snd_event_set_pause, "sound_system_event_set_pause");
  bind_root_native(sound_system_get_event_state, "sound_system_get_event_state");
  bind_root_native(sound_system_is_event_playing, "sound_system_is_event_playing");
  bind_root_native(sound_system_stop_sound, "sound_system_stop_sound");
  bind_root_native(snd_pause_all_events, "sound_system_pause_all_events");
  bind_root_native(snd_listener_by_hero, "sound_system_listener_by_hero");
  bind_root_native(snd_use_sound_occlusion, "sound_system_use_sound_occlusion");
  bind_root_native(snd_set_dsp_for_category, "sound_system_set_dsp_for_category");
  bind_root_native(snd_remove_dsp, "sound_system_remove_dsp");
  bind_root_native(snd_dsp_set_parameter, "sound_system_dsp_set_parameter");
  bind_root_native(sound_system_get_num_events_in_group, "sound_system_get_num_events_in_group");
  // The "*" mask lets any arguments through, and play_sound_native checks them itself.
  register_global_function(SQ_NATIVE(play_sound_native), "play_sound", "*");

  // Each name is bound as an integer constant. Scripts pass that value as the type to
  // sound_system_set_dsp_for_category, which casts it to FMOD_DSP_TYPE.
  static const struct
  {
    const char *name;
    int value;
  } dsp_types[] = {{"FMOD_DSP_TYPE_OSCILLATOR", 2}, {"FMOD_DSP_TYPE_LOWPASS", 3}, {"FMOD_DSP_TYPE_ITLOWPASS", 4},
    {"FMOD_DSP_TYPE_HIGHPASS", 5}, {"FMOD_DSP_TYPE_ECHO", 6}, {"FMOD_DSP_TYPE_FLANGE", 7},
    {"FMOD_DSP_TYPE_DISTORTION", 8}, {"FMOD_DSP_TYPE_CHORUS", 12}, {"FMOD_DSP_TYPE_REVERB", 13},
    {"FMOD_DSP_TYPE_ITECHO", 16}, {"FMOD_DSP_TYPE_COMPRESSOR", 17}, {"FMOD_DSP_TYPE_SFXREVERB", 18}};
  for (const auto &c : dsp_types)
    bind_int_constant(c.value, c.name);

  {
    // Fields are registered by offset, so scripts read and write the record directly. needCallback
    // is the one field exposed as a bool.
    ScriptClassDef<SoundEventInfo> def("SoundEventInfo");
    SQUserPointer tag = SqClassTag<SoundEventInfo>::tag();
    sq_register_member_int(def.cls, tag, offsetof(SoundEventInfo, groupHandle), "groupHandle");
    sq_register_member_int(def.cls, tag, offsetof(SoundEventInfo, eventId), "eventId");
    sq_register_member_int(def.cls, tag, offsetof(SoundEventInfo, eventHandle), "eventHandle");
    sq_register_member_bool(def.cls, tag, offsetof(SoundEventInfo, needCallback), "needCallback");
  }
  {
    // The constructor runs sound_event_ctor, which places a native SoundEvent in the script
    // instance.
    ScriptClassDefBase def("SoundEvent", nullptr, SqClassTag<SoundEvent>::tag(), SQ_NATIVE(sound_event_ctor));
    // both arguments are optional and of any kind
    register_table_function(def.cls, SQ_NATIVE(sound_event_ctor), "constructor", "*");
    bind_table_method(def.cls, "play", sound_event_play);
    bind_table_method(def.cls, "stop", sound_event_stop);
    bind_table_method(def.cls, "keyOff", sound_event_key_off);
    // Position and velocity are SqOrNull. Passing null for one of them passes null for that vector
    // to the library.
    bind_table_method(def.cls, "set3DAttributes", sound_event_set_3d);
    bind_table_method(def.cls, "getParamId", sound_event_get_param_id);
    bind_table_method(def.cls, "setParam", sound_event_set_param);
  }
}
