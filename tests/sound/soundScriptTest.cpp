// The sound script interface on the real Squirrel host.
#include "gameSoundRig.h"
#include <sound/ost_soundScript.h>
#include <bindSquirrel/sqTestUtil.h>
#include <memory>

namespace
{
// Three events sit under the group path a/b/c, so their script paths are "a/b/c/d", "a/b/c/marked"
// and "a/b/c/param". In declaration order they are at index 0, 1 and 2, which is why an eventId of
// 2 plays "param". "d" loops the DC wave in category FX. "marked" has a sync point "late" at
// sample 2000. "param" exposes "speed" over the range 2 to 10.
const char *script_project = R"(
name:t="a"
category{ name:t="FX"; }
group{
  name:t="b"
  group{
    name:t="c"
    event{ name:t="d"; category:t="FX"; maxInstances:i=4; sound{ wave:t="dc.wav"; loop:b=yes; } }
    event{ name:t="marked"; sound{ wave:t="marked.wav"; sync{ name:t="late"; sample:i=2000; } } }
    event{ name:t="param"; sound{ wave:t="dc.wav"; loop:b=yes; } parameter{ name:t="speed"; min:r=2; max:r=10; } }
  }
}
)";

} // namespace

// Each test gets a fresh rig and Squirrel VM. Both waves are registered before the project that
// names them is loaded, and the script API is registered last, once the VM from SqTest exists.
class SoundScriptTest : public SqTest
{
protected:
  std::unique_ptr<GameSoundRig> rig;

  void SetUp() override
  {
    SqTest::SetUp();
    rig = std::make_unique<GameSoundRig>();
    rig->wav("dc.wav", game_sound_dc(0.5f));
    // "marked.wav" is the same 0.5 DC level built with a second argument of 4800. A marker "first"
    // at sample 100 is added to it, and the waveform-callback test expects that marker as its
    // first sync.
    WaveSpec m = game_sound_dc(0.5f, 4800);
    m.markers.push_back({100, "first"});
    rig->wav("marked.wav", m);
    rig->project("a.fev", script_project);
    register_sound_system_script_api();
  }
  // ArgumentsAreChecked changes sound_listener_by_hero from script, so both global flags are
  // cleared before the rig goes away. Otherwise they would carry into the next test.
  void TearDown() override
  {
    sound_listener_by_hero = sound_use_occlusion = false;
    rig.reset();
    SqTest::TearDown();
  }
};

// Every call in `bad` must fail with exactly "Incorrect function argument". The calls in `good`
// show how loose the checks are: any value counts as a bool, and null is accepted where an
// optional object is expected. A parameter value must be a number, so "1" is refused while 1 is
// accepted.
TEST_F(SoundScriptTest, ArgumentsAreChecked)
{
  const char *bad[] = {
    "sound_system_init_sound(null, SoundEventInfo())",
    "sound_system_init_sound(\"a/b/c/d\", null)",
    "sound_system_init_sound(\"a/b/c/d\", {})",
    "sound_system_init_sound(5, SoundEventInfo())",
    "sound_system_play_sound(null, SoundEventInfo())",
    "sound_system_play_sound(Point3(0, 0, 0), 5)",
    "sound_system_play_sound(SoundEventInfo(), Point3(0, 0, 0))",
    "sound_system_init_cb(Point3(0, 0, 0))",
    "sound_system_set_pos_sound(1, SoundEventInfo())",
    "sound_system_set_event_parameter(SoundEventInfo(), \"x\", \"1\")",
    "sound_system_set_event_parameter_by_range(SoundEventInfo(), null, 0.5)",
    "sound_system_event_keyoff(SoundEventInfo(), 5)",
    "sound_system_event_set_pause(null, true)",
    "sound_system_get_event_state(\"x\")",
    "sound_system_is_event_playing(null)",
    "sound_system_stop_sound(1.5)",
    "sound_system_pause_all_events(true, null)",
    "sound_system_set_dsp_for_category(\"\", \"x\")",
    "sound_system_set_dsp_for_category(null, 3)",
    "sound_system_remove_dsp(5)",
    "sound_system_dsp_set_parameter(null, \"a\", 1)",
    "sound_system_dsp_set_parameter(null, 1, null)",
    "sound_system_get_num_events_in_group(1)",
    "SoundEvent(\"a/b/c\", \"d\").keyOff(\"x\")",
    "SoundEvent(\"a/b/c\", \"d\").setParam(0, null)",
    "SoundEvent(\"a/b/c\", \"d\").getParamId(3)",
    "SoundEvent(\"a/b/c\", \"d\").set3DAttributes(1, null)",
  };
  for (const char *code : bad)
    EXPECT_EQ(err(code), "Incorrect function argument") << code;
  const char *good[] = {
    "sound_system_pause_all_events(\"yes\", \"\")", // a bool is any value
    "sound_system_pause_all_events(0.0, \"\")",
    "sound_system_event_set_pause(SoundEventInfo(), [])",
    "sound_system_listener_by_hero({})",
    "sound_system_use_sound_occlusion(null)",
    "sound_system_remove_dsp(null)",
    "sound_system_set_event_parameter(SoundEventInfo(), \"x\", 1)",
    "SoundEvent(\"a/b/c\", \"d\").set3DAttributes(null, Point3(1, 2, 3))",
    "SoundEvent(5, {}).play()",
    "SoundEvent().stop()",
    "play_sound()",
    "play_sound(1, 2, 3)",
  };
  for (const char *code : good)
    EXPECT_EQ(err(code), "") << code;
  // sound_system_listener_by_hero({}) sets the flag from the truthiness of its argument.
  // sound_system_use_sound_occlusion(null) leaves occlusion off.
  EXPECT_TRUE(sound_listener_by_hero); // a table is true
  EXPECT_FALSE(sound_use_occlusion);
}

TEST_F(SoundScriptTest, ConstantsAndRecordDefaults)
{
  struct
  {
    const char *name;
    int value;
  } constants[] = {{"FMOD_DSP_TYPE_OSCILLATOR", 2}, {"FMOD_DSP_TYPE_LOWPASS", 3}, {"FMOD_DSP_TYPE_ITLOWPASS", 4},
    {"FMOD_DSP_TYPE_HIGHPASS", 5}, {"FMOD_DSP_TYPE_ECHO", 6}, {"FMOD_DSP_TYPE_FLANGE", 7},
    {"FMOD_DSP_TYPE_DISTORTION", 8}, {"FMOD_DSP_TYPE_CHORUS", 12}, {"FMOD_DSP_TYPE_REVERB", 13},
    {"FMOD_DSP_TYPE_ITECHO", 16}, {"FMOD_DSP_TYPE_COMPRESSOR", 17}, {"FMOD_DSP_TYPE_SFXREVERB", 18}};
  for (const auto &c : constants)
    EXPECT_EQ(i(c.name), c.value) << c.name;
  // A fresh SoundEventInfo has groupHandle 0, eventId -1, eventHandle 0 and needCallback false.
  // Resolving "a/b/c/d" fills in a group handle and index 0, because "d" is the first event of c.
  // A failed resolution returns false and also clears groupHandle back to 0.
  run("::rec <- SoundEventInfo();");
  EXPECT_EQ(i("rec.groupHandle"), 0);
  EXPECT_EQ(i("rec.eventId"), -1);
  EXPECT_EQ(i("rec.eventHandle"), 0);
  EXPECT_FALSE(b("rec.needCallback"));
  EXPECT_TRUE(b("sound_system_init_sound(\"a/b/c/d\", rec)"));
  EXPECT_NE(i("rec.groupHandle"), 0);
  EXPECT_EQ(i("rec.eventId"), 0);
  run("sound_system_init_cb(rec);");
  EXPECT_TRUE(b("rec.needCallback"));
  EXPECT_FALSE(b("sound_system_init_sound(\"a/b\", rec)"));
  EXPECT_EQ(i("rec.groupHandle"), 0);
  EXPECT_EQ(s("sound_system_get_voice_project()"), "English_voice");
  EXPECT_EQ(i("sound_system_get_num_events_in_group(\"a/b/c\")"), 3);
}

// The event played is chosen by the eventId field at play time, not by the path given to
// init_sound. Overwriting it with 2 therefore starts "param", and the test confirms this through
// the event's own index.
TEST_F(SoundScriptTest, WrittenEventIdPlaysThatIndex)
{
  run("::rec <- SoundEventInfo(); sound_system_init_sound(\"a/b/c/d\", rec); rec.eventId = 2;"
      "sound_system_play_sound(Point3(1, 2, 3), rec);");
  FMOD::Event *e = sound_event_of_handle(uint32_t(i("rec.eventHandle")));
  ASSERT_NE(e, nullptr);
  int index = -1;
  e->getInfo(&index, nullptr, nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(b("sound_system_is_event_playing(rec)"));
  // Bit 8 of the state value is set while the event is playing.
  EXPECT_EQ(i("sound_system_get_event_state(rec) & 8"), 8);
  // The range value is mapped onto the parameter's min..max: 2 + 0.5 * (10 - 2) = 6.
  run("sound_system_set_event_parameter_by_range(rec, \"speed\", 0.5);");
  FMOD::EventParameter *p = nullptr;
  float v = 0;
  e->getParameter("speed", &p);
  p->getValue(&v);
  EXPECT_EQ(v, 6.f);
  run("sound_system_stop_sound(rec);");
  EXPECT_EQ(i("rec.eventHandle"), 0);
  // forged values written by the script do nothing
  run("rec.groupHandle = 12345; rec.eventId = 0; sound_system_play_sound(Point3(0, 0, 0), rec);"
      "rec.eventHandle = -7; sound_system_stop_sound(rec); sound_system_event_set_pause(rec, true);");
  EXPECT_EQ(i("rec.eventHandle"), 0);
  EXPECT_EQ(sound_system_playing_count(), 1);
}

TEST_F(SoundScriptTest, PlaySoundStartsOneShots)
{
  // each instance adds its DC 0.5 to the mix
  run("play_sound(\"a/b/c\", \"d\");"); // group and event, no position
  EXPECT_NEAR(rig->pullLeft(2048)[2000], 0.5f, 1e-5);
  run("play_sound(\"a/b/c/d\");");
  run("play_sound(5, \"a/b/c/d\", Point3(1, 2, 3));");
  EXPECT_NEAR(rig->pullLeft(2048)[2000], 1.5f, 1e-5);
  run("play_sound(\"a/b/c\", \"none\"); play_sound(\"a/x/d\"); play_sound(null, null);");
  EXPECT_NEAR(rig->pullLeft(2048)[2000], 1.5f, 1e-5);
  EXPECT_EQ(sound_system_playing_count(), 0); // nobody keeps them
  // only stopping "master" ends them early
  sound_system_stop_all();
  EXPECT_EQ(rig->pullLeft(2048)[2000], 0.f);
}

// An empty category path addresses the "master" category. Unpausing master and then pausing "FX"
// by name, with 1 used as the truthy flag, leaves master running and FX paused.
TEST_F(SoundScriptTest, PauseAllEventsWithEmptyPathPausesMaster)
{
  FMOD::EventCategory *master = nullptr, *fx = nullptr;
  soundSystemHandles.eventSystem->getCategory("master", &master);
  soundSystemHandles.eventSystem->getCategory("FX", &fx);
  bool paused = false;
  run("sound_system_pause_all_events(true, \"\");");
  master->getPaused(&paused);
  EXPECT_TRUE(paused);
  run("sound_system_pause_all_events(false, \"\"); sound_system_pause_all_events(1, \"FX\");");
  master->getPaused(&paused);
  EXPECT_FALSE(paused);
  fx->getPaused(&paused);
  EXPECT_TRUE(paused);
}

// Script callbacks are looked up as root functions named fmod_on_waveform_start and
// fmod_on_waveform_sync. They are delivered only inside eventSystem->update(), never while mixing,
// which is why the log is empty after pullLeft(1024). After 1024 samples the start and the marker
// at 100 are reported. The sync at 2000 is reported only after the next 4800 samples and update.
// Events played without sound_system_init_cb log nothing.
TEST_F(SoundScriptTest, WaveformCallbacksReachScriptsDuringUpdate)
{
  run("::log <- [];"
      "function fmod_on_waveform_sync(name, n) { log.append(\"sync \" + name + \" \" + n); }"
      "function fmod_on_waveform_start(name, n) { log.append(\"start \" + name + \" \" + n); }"
      "::rec <- SoundEventInfo(); sound_system_init_sound(\"a/b/c/marked\", rec); sound_system_init_cb(rec);"
      "sound_system_play_sound(Point3(0, 0, 0), rec);");
  rig->pullLeft(1024);
  EXPECT_EQ(i("log.len()"), 0);
  soundSystemHandles.eventSystem->update();
  ASSERT_EQ(i("log.len()"), 2);
  EXPECT_EQ(s("log[0]"), "start marked.wav 0");
  EXPECT_EQ(s("log[1]"), "sync first 0");
  rig->pullLeft(4800);
  soundSystemHandles.eventSystem->update(); // no fmod_on_waveform_end: the end is not heard
  ASSERT_EQ(i("log.len()"), 3);
  EXPECT_EQ(s("log[2]"), "sync late 1");
  // without needCallback nothing is heard
  run("::plain <- SoundEventInfo(); sound_system_init_sound(\"a/b/c/marked\", plain);"
      "sound_system_play_sound(Point3(0, 0, 0), plain);");
  rig->pullLeft(1024);
  soundSystemHandles.eventSystem->update();
  EXPECT_EQ(i("log.len()"), 3);
}

TEST_F(SoundScriptTest, FailingWaveformCallbackIsFatal)
{
  // EXPECT_EXIT runs its body in a child process, so the fatal hook is installed there. A throwing
  // callback must end that child with code 1 and a message naming the failed call.
  EXPECT_EXIT(
    {
      fatal_message_hook = sq_report_to_stderr;
      run("function fmod_on_waveform_start(name, n) { throw \"boom\"; }"
          "::rec <- SoundEventInfo(); sound_system_init_sound(\"a/b/c/marked\", rec); sound_system_init_cb(rec);"
          "sound_system_play_sound(Point3(0, 0, 0), rec);");
      rig->pullLeft(1024);
      soundSystemHandles.eventSystem->update();
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("SquirrelFunction<> call failed"));
}

// getParamId answers -2 while the event has not been started and for unknown names. setParam(-2,
// ...) is accepted without effect. After play(), "speed" gets id 0. SoundEvent::liveCount rises by
// one for each script instance and falls again when the script drops its last reference, here by
// assigning null to ::ev2.
TEST_F(SoundScriptTest, SoundEventClass)
{
  run("::ev <- SoundEvent(\"a/b/c\", \"param\");");
  EXPECT_EQ(i("ev.getParamId(\"speed\")"), -2); // idle
  run("ev.setParam(-2, 5); ev.play();");
  EXPECT_EQ(i("ev.getParamId(\"speed\")"), 0);
  EXPECT_EQ(i("ev.getParamId(\"none\")"), -2);
  run("ev.setParam(0, 9.5); ev.set3DAttributes(Point3(1, 2, 3), null);");
  EXPECT_NEAR(rig->pullLeft(2048)[2000], 0.5f, 1e-5);
  run("ev.stop();");
  EXPECT_EQ(rig->pullLeft(2048)[2000], 0.f);
  int live = SoundEvent::liveCount;
  run("::ev2 <- SoundEvent(\"a/b/c/d\"); ev2.play(); ev2.keyOff(0);");
  EXPECT_EQ(SoundEvent::liveCount, live + 1);
  run("::ev2 <- null;");
  EXPECT_EQ(SoundEvent::liveCount, live);
}

// A DSP is returned to script as a user pointer whose value is a handle, not the unit's address.
// sound_dsp_of_handle turns that value back into the unit. After removal the handle resolves to
// nothing, and removing twice or setting a parameter on the removed unit raises no error. An
// unknown category yields null.
TEST_F(SoundScriptTest, EffectUnitsAreUserPointersWithHandles)
{
  run("::dsp <- sound_system_set_dsp_for_category(\"FX\", FMOD_DSP_TYPE_LOWPASS);");
  EXPECT_EQ(eval("dsp").getType(), OT_USERPOINTER);
  run("sound_system_dsp_set_parameter(dsp, 0, 800);");
  SQUserPointer up = nullptr;
  SquirrelRef ref = eval("dsp");
  ref.push();
  sq_getuserpointer(vm(), -1, &up);
  sq_pop(vm(), 1);
  FMOD::DSP *unit = sound_dsp_of_handle(uint32_t(uintptr_t(up)));
  ASSERT_NE(unit, nullptr);
  float v = 0;
  unit->getParameter(0, &v);
  EXPECT_EQ(v, 800.f);
  run("sound_system_remove_dsp(dsp); sound_system_dsp_set_parameter(dsp, 0, 100); sound_system_remove_dsp(dsp);");
  EXPECT_EQ(sound_dsp_of_handle(uint32_t(uintptr_t(up))), nullptr);
  EXPECT_EQ(eval("sound_system_set_dsp_for_category(\"none\", 3)").getType(), OT_NULL);
}
