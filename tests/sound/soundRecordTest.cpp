// Event paths, info records, the playing list, categories, effect units and SoundEvent.
#include "gameSoundRig.h"
#include <string.h>

namespace
{
const std::string rec_long_a(125, 'a'), rec_long_b(125, 'b'); // "FX/" + a + "/" + b is 254 characters

// Project "a": category FX holds two nested long-named categories; group b holds event top and
// group c, whose events d, second, param and short have indices 0 to 3.
std::string rec_project()
{
  return R"(
name:t="a"
category{ name:t="FX"; category{ name:t=")" + rec_long_a + R"("; category{ name:t=")" + rec_long_b + R"("; } } }
group{
  name:t="b"
  group{
    name:t="c"
    event{ name:t="d"; maxInstances:i=2; sound{ wave:t="dc.wav"; loop:b=yes; } }
    event{ name:t="second"; maxInstances:i=2; sound{ wave:t="dc.wav"; loop:b=yes; } }
    event{ name:t="param"; sound{ wave:t="dc.wav"; loop:b=yes; }
      parameter{ name:t="speed"; min:r=2; max:r=10; }
      parameter{ name:t="load"; min:r=-1; max:r=1; } }
    event{ name:t="short"; sound{ wave:t="short.wav"; } }
  }
  event{ name:t="top"; category:t="FX"; sound{ wave:t="dc.wav"; loop:b=yes; } }
}
)";
}

struct RecordRig : GameSoundRig
{
  // short.wav has only 1000 frames, so it ends within one 2048-frame pull.
  RecordRig()
  {
    wav("dc.wav", game_sound_dc(0.5f));
    wav("short.wav", game_sound_dc(0.5f, 1000));
    project("a.fev", rec_project().c_str());
  }
};

float rec_param_value(FMOD::Event *e, const char *name)
{
  FMOD::EventParameter *p = nullptr;
  // -99 marks a parameter the event does not have.
  float v = -99;
  if (e->getParameter(name, &p) == FMOD_OK)
    p->getValue(&v);
  return v;
}

// Resolves path into rec and plays it at the origin: the instance started (null when none).
FMOD::Event *rec_play(const char *path, SoundEventInfo &rec)
{
  if (!resolve_sound_event_path(path, &rec))
    return nullptr;
  sound_system_play_sound(Point3(0, 0, 0), &rec);
  // The record's handle names the instance the play started, or nothing.
  return sound_event_of_handle(uint32_t(rec.eventHandle));
}

bool rec_playing(FMOD::Event *e)
{
  FMOD_EVENT_STATE st = 0;
  // A null event, a failed state query or a non-playing state all count as not playing.
  return e && e->getState(&st) == FMOD_OK && (st & FMOD_EVENT_STATE_PLAYING);
}
} // namespace

TEST(SoundRecords, PathsResolveProjectGroupAndEvent)
{
  RecordRig r;
  struct Case
  {
    const char *path;
    bool ok;
    int eventId;
  } cases[] = {
    {"a/b/c/d", true, 0},
    {"a/b/c/second", true, 1},
    {"a\\b\\top", true, 0}, // backslashes when the path has no '/'
    {"a/b/top", true, 0},
    {"a/b", false, -1}, // two words: nothing
    {"a", false, -1},
    {"", false, -1},
    {"x/b/c/d", false, -1},
    {"a/b/x/d", false, -1},
    {"a/b/c/none", false, -1},
    {"a//d", false, -1},
  };
  for (const Case &c : cases)
  {
    SoundEventInfo rec;
    // Set beforehand to show that resolving clears both fields, whether it succeeds or fails.
    rec.eventHandle = 77;
    rec.needCallback = true;
    EXPECT_EQ(resolve_sound_event_path(c.path, &rec), c.ok) << c.path;
    // A failed resolve leaves eventId at -1 and the group handle at 0.
    EXPECT_EQ(rec.eventId, c.eventId) << c.path;
    EXPECT_EQ(rec.groupHandle != 0, c.ok) << c.path;
    EXPECT_EQ(rec.eventHandle, 0) << c.path;
    EXPECT_FALSE(rec.needCallback) << c.path;
  }
  SoundEventInfo rec;
  EXPECT_FALSE(resolve_sound_event_path(nullptr, &rec));
  // one group, one handle
  SoundEventInfo d, s;
  ASSERT_TRUE(resolve_sound_event_path("a/b/c/d", &d));
  ASSERT_TRUE(resolve_sound_event_path("a/b/c/second", &s));
  EXPECT_EQ(d.groupHandle, s.groupHandle);
  FMOD::EventGroup *g = nullptr;
  ASSERT_EQ(soundSystemHandles.eventSystem->getGroup("a/b/c", true, &g), FMOD_OK);
  EXPECT_EQ(sound_group_of_handle(uint32_t(d.groupHandle)), g);
}

TEST(SoundRecords, PlayingListKeepsEveryInstanceUntilStopAll)
{
  RecordRig r;
  SoundEventInfo none;
  // An unresolved record starts nothing and keeps a zero handle.
  sound_system_play_sound(Point3(0, 0, 0), &none);
  EXPECT_EQ(none.eventHandle, 0);
  EXPECT_EQ(sound_system_playing_count(), 0);

  SoundEventInfo rec;
  ASSERT_TRUE(resolve_sound_event_path("a/b/c/d", &rec));
  sound_system_play_sound(Point3(1, 2, 3), &rec);
  // The event allows two instances; a second play adds another and the record keeps the newer
  // handle.
  int32_t first = rec.eventHandle;
  sound_system_play_sound(Point3(4, 5, 6), &rec);
  ASSERT_EQ(sound_system_playing_count(), 2);
  FMOD::Event *a = sound_system_playing_event(0), *b = sound_system_playing_event(1);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_NE(rec.eventHandle, first);
  EXPECT_EQ(sound_event_of_handle(uint32_t(rec.eventHandle)), b);
  EXPECT_TRUE(rec_playing(a) && rec_playing(b));
  FMOD_VECTOR pos{};
  b->get3DAttributes(&pos, nullptr, nullptr);
  EXPECT_EQ(pos.x, 4.f);
  EXPECT_EQ(sound_system_get_event_state(&rec) & FMOD_EVENT_STATE_PLAYING, int(FMOD_EVENT_STATE_PLAYING));
  EXPECT_TRUE(sound_system_is_event_playing(&rec));

  sound_system_stop_all();
  EXPECT_EQ(sound_system_playing_count(), 0);
  EXPECT_FALSE(rec_playing(a));
  EXPECT_FALSE(rec_playing(b));
  // After stop-all the mix is silent.
  for (float v : r.pullLeft(1024))
    ASSERT_EQ(v, 0.f);
}

TEST(SoundRecords, PlaySetsEveryParameterToItsMinimum)
{
  RecordRig r;
  SoundEventInfo rec;
  FMOD::Event *e = rec_play("a/b/c/param", rec);
  ASSERT_NE(e, nullptr);
  // Play sets each parameter to its minimum, 2 and -1.
  EXPECT_EQ(rec_param_value(e, "speed"), 2.f);
  EXPECT_EQ(rec_param_value(e, "load"), -1.f);
  sound_system_set_event_parameter(&rec, "speed", 7.f);
  // The range value maps onto the parameter's bounds: -1 + 0.75 × (1 - -1) = 0.5.
  sound_system_set_event_parameter_by_range(&rec, "load", 0.75f);
  // A parameter the event lacks is ignored.
  sound_system_set_event_parameter(&rec, "missing", 1.f);
  EXPECT_EQ(rec_param_value(e, "speed"), 7.f);
  EXPECT_FLOAT_EQ(rec_param_value(e, "load"), 0.5f);
}

TEST(SoundRecords, StopPauseAndPositionActOnTheLastInstance)
{
  RecordRig r;
  SoundEventInfo rec;
  FMOD::Event *e = rec_play("a/b/c/d", rec);
  ASSERT_NE(e, nullptr);
  r.pullLeft(1024); // the instance has a playing channel
  sound_system_event_set_pause(&rec, true);
  bool paused = false;
  e->getPaused(&paused);
  EXPECT_TRUE(paused);
  sound_system_event_set_pause(&rec, false);
  e->getPaused(&paused);
  EXPECT_FALSE(paused);
  sound_system_set_pos_sound(Point3(7, 8, 9), &rec);
  FMOD_VECTOR pos{};
  e->get3DAttributes(&pos, nullptr, nullptr);
  EXPECT_EQ(pos.z, 9.f);
  sound_system_stop_sound(&rec);
  // Stopping clears the record's handle, after which its state reads as 0.
  EXPECT_EQ(rec.eventHandle, 0);
  EXPECT_EQ(sound_system_get_event_state(&rec), 0);
}

// Handles written by scripts name a live object or nothing.
TEST(SoundRecords, ForgedHandlesActAsNone)
{
  RecordRig r;
  SoundEventInfo good;
  ASSERT_TRUE(resolve_sound_event_path("a/b/c/d", &good));
  sound_system_play_sound(Point3(0, 0, 0), &good);
  ASSERT_EQ(sound_system_playing_count(), 1);
  // Arbitrary values, neighbours of the real group handle and the handle with bit 18 flipped must
  // each resolve to nothing.
  const int32_t forged[] = {1, -1, 0x7FFFFFFF, int32_t(0x80000000), good.groupHandle + 1, good.groupHandle ^ (1 << 18),
    good.eventHandle /* an instance is no group */};
  for (int32_t h : forged)
  {
    SoundEventInfo rec;
    rec.groupHandle = h;
    rec.eventId = 0;
    rec.eventHandle = h == good.eventHandle ? good.groupHandle : h; // a group is no instance
    sound_system_play_sound(Point3(0, 0, 0), &rec);
    // No forged handle adds an instance, and every call on it does nothing.
    EXPECT_EQ(sound_system_playing_count(), 1) << h;
    EXPECT_EQ(sound_system_get_event_state(&rec), 0) << h;
    sound_system_set_pos_sound(Point3(1, 1, 1), &rec);
    sound_system_event_set_pause(&rec, true);
    sound_system_event_keyoff(&rec, "speed");
    sound_system_set_event_parameter(&rec, "speed", 1.f);
    sound_system_stop_sound(&rec);
    // Stop clears the handle even when it named nothing.
    EXPECT_EQ(rec.eventHandle, 0);
  }
  // an index outside the group does nothing
  SoundEventInfo out = good;
  // Group c has four events, indices 0 to 3, so 4 is the first index outside it.
  for (int id : {4, 1000, -5, int(0x80000000)})
  {
    out.eventId = id;
    out.eventHandle = 0;
    sound_system_play_sound(Point3(0, 0, 0), &out);
    EXPECT_EQ(out.eventHandle, 0) << id;
  }
  EXPECT_EQ(sound_system_playing_count(), 1);
  // handles of the previous start are gone after a restart
  int32_t old_group = good.groupHandle;
  sound_system_stop_all();
  // The routine is cleared after running, so the rig's destructor skips a second shutdown.
  fmod_shutdown_routine();
  fmod_shutdown_routine = nullptr;
  EXPECT_EQ(sound_group_of_handle(uint32_t(old_group)), nullptr);
}

TEST(SoundRecords, CategoryPathsWalkFromMasterAndCutAt254)
{
  RecordRig r;
  FMOD::EventCategory *master = nullptr, *fx = nullptr, *deep = nullptr;
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  ASSERT_EQ(es->getCategory("master", &master), FMOD_OK);
  ASSERT_EQ(es->getCategory("FX", &fx), FMOD_OK);
  std::string deep_path = "FX/" + rec_long_a + "/" + rec_long_b;
  ASSERT_EQ(deep_path.size(), 254u);
  FMOD::EventCategory *a = nullptr;
  ASSERT_EQ(fx->getCategory(rec_long_a.c_str(), &a), FMOD_OK);
  ASSERT_EQ(a->getCategory(rec_long_b.c_str(), &deep), FMOD_OK);
  bool paused = false;

  // Both an empty name and a null name act on the master category.
  sound_system_pause_all_events(true, "");
  master->getPaused(&paused);
  EXPECT_TRUE(paused);
  sound_system_pause_all_events(false, nullptr);
  master->getPaused(&paused);
  EXPECT_FALSE(paused);

  sound_system_pause_all_events(true, "FX");
  fx->getPaused(&paused);
  EXPECT_TRUE(paused);
  sound_system_pause_all_events(false, "FX");

  // The walk stops at 254 characters, which is exactly the deep category's path, so the trailing
  // "/z..." is never looked up.
  std::string path300 = deep_path + "/" + std::string(45, 'z'); // 300 characters
  ASSERT_EQ(path300.size(), 300u);
  sound_system_pause_all_events(true, path300.c_str());
  deep->getPaused(&paused);
  EXPECT_TRUE(paused);

  // a step that fails ends the walk
  sound_system_pause_all_events(true, "FX/none");
  sound_system_pause_all_events(true, "none");
  // FX stays unpaused after both failed walks, so a walk that fails pauses nothing, not even the
  // categories it had already reached.
  fx->getPaused(&paused);
  EXPECT_FALSE(paused);
}

TEST(SoundRecords, EffectUnitsOnCategoriesAndTheirStaleHandles)
{
  RecordRig r;
  // A nonzero handle names the unit added to the category.
  uint32_t dsp = sound_system_set_dsp_for_category("FX", FMOD_DSP_TYPE_LOWPASS);
  ASSERT_NE(dsp, 0u);
  FMOD::DSP *unit = sound_dsp_of_handle(dsp);
  ASSERT_NE(unit, nullptr);
  sound_system_dsp_set_parameter(dsp, FMOD_DSP_LOWPASS_CUTOFF, 1000.f);
  float v = 0;
  unit->getParameter(FMOD_DSP_LOWPASS_CUTOFF, &v);
  EXPECT_EQ(v, 1000.f);
  sound_system_remove_dsp(dsp);
  EXPECT_EQ(sound_dsp_of_handle(dsp), nullptr);
  sound_system_dsp_set_parameter(dsp, 0, 1.f); // the same value again: nothing
  // Removing through the stale handle a second time has no effect.
  sound_system_remove_dsp(dsp);
  // An unknown category or effect type gives 0, meaning no unit.
  EXPECT_EQ(sound_system_set_dsp_for_category("none", FMOD_DSP_TYPE_LOWPASS), 0u);
  EXPECT_EQ(sound_system_set_dsp_for_category("FX", 999), 0u);
  // a unit made after the removal gets a handle of its own
  uint32_t again = sound_system_set_dsp_for_category("", FMOD_DSP_TYPE_ECHO);
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, dsp);
  sound_system_remove_dsp(again);
}

TEST(SoundRecords, GroupCountsAndVoiceProject)
{
  RecordRig r;
  // Only direct events count: a/b has top but not c's four, and an unknown group gives 0.
  EXPECT_EQ(sound_system_get_num_events_in_group("a/b/c"), 4);
  EXPECT_EQ(sound_system_get_num_events_in_group("a/b"), 1);
  EXPECT_EQ(sound_system_get_num_events_in_group("a/x"), 0);
  // With the default voice language the project name is "English_voice".
  EXPECT_STREQ(sound_system_get_voice_project(), "English_voice");
  const char *old = voice_language;
  std::string lang(300, 'L'); // no fixed-size buffer
  voice_language = lang.c_str();
  EXPECT_EQ(std::string(sound_system_get_voice_project()), lang + "_voice");
  voice_language = old;
  // Both setters write globals, which are switched back off so later tests start from the default.
  sound_system_listener_by_hero(true);
  sound_system_use_sound_occlusion(true);
  EXPECT_TRUE(sound_listener_by_hero && sound_use_occlusion);
  sound_system_listener_by_hero(false);
  sound_system_use_sound_occlusion(false);
}

TEST(SoundEvents, ResolvePlayStopAndForgetAtTheEnd)
{
  RecordRig r;
  // Counted from here, since other objects may already be alive.
  int live = SoundEvent::liveCount;
  {
    // A name of null or "" takes the event from the full path; an unknown name leaves index -1 and
    // no group.
    SoundEvent byName("a/b/c", "second"), byPath("a/b/c/d", nullptr), none("a/b/c", "none"), empty("a/b/c/d", "");
    EXPECT_EQ(SoundEvent::liveCount, live + 4);
    EXPECT_EQ(byName.eventIndex, 1);
    EXPECT_EQ(byPath.eventIndex, 0);
    EXPECT_EQ(empty.eventIndex, 0);
    EXPECT_EQ(byName.group, byPath.group);
    EXPECT_EQ(none.eventIndex, -1);
    EXPECT_EQ(none.group, nullptr);
    none.play();
    EXPECT_EQ(none.event, nullptr);

    // -2 means no instance is held, and setParam ignores that id.
    EXPECT_EQ(byName.getParamId("x"), -2); // idle
    byName.setParam(-2, 1.f);
    Point3 at(3, 0, 4);
    byName.play(&at);
    ASSERT_NE(byName.event, nullptr);
    FMOD::Event *held = byName.event;
    FMOD_VECTOR pos{};
    held->get3DAttributes(&pos, nullptr, nullptr);
    EXPECT_EQ(pos.z, 4.f);
    byName.play(); // already held: nothing
    EXPECT_EQ(byName.event, held);
    EXPECT_EQ(byName.stop(), FMOD_OK);
    EXPECT_EQ(byName.event, nullptr);
    // Stopping with nothing held still returns FMOD_OK.
    EXPECT_EQ(byName.stop(), FMOD_OK);

    SoundEvent param("a/b/c", "param");
    param.play();
    // "load" is the event's second parameter, index 1.
    EXPECT_EQ(param.getParamId("load"), 1);
    EXPECT_EQ(param.getParamId("nothing"), -2);
    param.setParam(1, 0.5f);
    FMOD::EventParameter *p = nullptr;
    float v = 0;
    param.event->getParameterByIndex(1, &p);
    p->getValue(&v);
    EXPECT_EQ(v, 0.5f);
    // Key-off hands the instance back, so the object no longer holds it.
    param.keyOff(0);
    EXPECT_EQ(param.event, nullptr);

    // the library's end of the instance makes it forget it
    SoundEvent shortOne("a/b/c", "short");
    shortOne.play();
    ASSERT_NE(shortOne.event, nullptr);
    // The pull runs past the 1000-frame wave, and the next update delivers the library's end
    // notice.
    r.pullLeft(2048);
    soundSystemHandles.eventSystem->update();
    EXPECT_EQ(shortOne.event, nullptr);
    // Once forgotten, the object can start a fresh instance.
    shortOne.play();
    EXPECT_NE(shortOne.event, nullptr);
  }
  EXPECT_EQ(SoundEvent::liveCount, live);
}

// The library tells the owner of a taken instance during its next update; an owner destroyed
// before that update hears nothing.
TEST(SoundEvents, TakenInstanceOfADestroyedOwner)
{
  RecordRig r;
  SoundEvent *owner = new SoundEvent("a/b/c", "param"); // one instance at most
  owner->play();
  FMOD::Event *held = owner->event;
  ASSERT_NE(held, nullptr);
  SoundEventInfo rec;
  ASSERT_TRUE(resolve_sound_event_path("a/b/c/param", &rec));
  // The event allows one instance, so this play takes the one the owner holds.
  sound_system_play_sound(Point3(0, 0, 0), &rec); // takes the instance from its owner
  EXPECT_EQ(sound_event_of_handle(uint32_t(rec.eventHandle)), held);
  delete owner; // not told yet: it still stops the instance on its way out
  soundSystemHandles.eventSystem->update();
  // The deleted owner stopped the instance on its way out.
  EXPECT_FALSE(rec_playing(held));

  SoundEvent kept("a/b/c", "param");
  kept.play();
  ASSERT_EQ(kept.event, held);
  // Taking the instance from a live owner, then updating, tells that owner, which drops its
  // pointer.
  sound_system_play_sound(Point3(0, 0, 0), &rec);
  soundSystemHandles.eventSystem->update();
  EXPECT_EQ(kept.event, nullptr); // told, and forgotten
}

TEST(SoundEvents, DestroyingStopsTheInstance)
{
  RecordRig r;
  SoundEvent *e = new SoundEvent("a/b/c/d", nullptr);
  e->play();
  FMOD::Event *held = e->event;
  ASSERT_TRUE(rec_playing(held));
  Tab<SoundEvent *> placed;
  placed.push_back(e);
  placed.push_back(new SoundEvent("a/b/c", "none"));
  // Clearing deletes every SoundEvent in the list, including an unresolved one, and empties it.
  clear_level_sounds(placed);
  EXPECT_EQ(placed.size(), 0);
  r.pullLeft(1024);
  // After the pull, the instance of the deleted event is no longer playing.
  EXPECT_FALSE(rec_playing(held));
}
