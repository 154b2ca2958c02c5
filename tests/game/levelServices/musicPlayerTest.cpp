// The music player over a recording sound library, driven by the test's own time steps.
#include <gameHooks.h>
#include <musicPlayer.h>
#include <bindSquirrel/sqTestUtil.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <stdint.h>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace
{
// Streams and channels as numbered records; new streams are ready at once unless autoReady is off.
class RecMusicLib final : public MusicSoundLib
{
public:
  // One record per stream the player opened, indexed by its fake handle; releases counts calls, so
  // a test can tell a stream that was never released from one released twice.
  struct Snd
  {
    std::string name;
    FMOD_MODE mode;
    FMOD_OPENSTATE state;
    int releases = 0;
  };
  // One record per playSound call; playing stays true until the test's endTrack or the player's
  // stop clears it, and gone marks a channel the sound system took away.
  struct Chan
  {
    int sound;
    bool playing = true, paused = false, gone = false;
    int priority = -1, stops = 0;
    // Every setVolume value in call order, so tests read front() for the starting volume and
    // back() for the latest.
    std::vector<float> volumes;
  };
  std::vector<Snd> sounds;
  std::vector<Chan> chans;
  // Count of createStream calls made with a null name.
  int refused = 0;
  bool soundSystem = true, autoReady = true;

  // Handles are plain numbers built from record indices, and si, ch and ci turn them back: sound 2
  // is 0x1000 + 32 = 0x1020, and si(0x1020) gives 2. Sounds and channels use different bases so
  // the two kinds of handle stay apart.
  static FMOD::Sound *sh(int i) { return (FMOD::Sound *)(uintptr_t)(0x1000 + i * 16); }
  static int si(FMOD::Sound *s) { return int(((uintptr_t)s - 0x1000) / 16); }
  static FMOD::Channel *ch(int i) { return (FMOD::Channel *)(uintptr_t)(0x100000 + i * 16); }
  static int ci(FMOD::Channel *c) { return int(((uintptr_t)c - 0x100000) / 16); }

  bool present() override { return soundSystem; }
  FMOD_RESULT createStream(const char *name, FMOD_MODE mode, FMOD::Sound **sound) override
  {
    *sound = nullptr;
    // FailedOpensAreDroppedAndDrawnAgain counts on this path: the track that is on no search path
    // reaches here as a null name and is counted in refused, with no record made.
    if (!name)
    {
      refused++;
      return FMOD_ERR_INVALID_PARAM;
    }
    // With autoReady off a new stream stays LOADING until a test sets its state by hand, which is
    // how the tests keep the player in its opening state.
    sounds.push_back(Snd{name, mode, autoReady ? FMOD_OPENSTATE_READY : FMOD_OPENSTATE_LOADING});
    *sound = sh(int(sounds.size()) - 1);
    return FMOD_OK;
  }
  FMOD_RESULT getOpenState(FMOD::Sound *s, FMOD_OPENSTATE *state) override
  {
    Snd &r = sounds.at(si(s));
    // Asking for the state of a released sound fails the test, so a deferred release must be
    // dropped from the player's queue once it has been done.
    EXPECT_EQ(r.releases, 0) << "state of a released sound";
    *state = r.state;
    return FMOD_OK;
  }
  FMOD_RESULT release(FMOD::Sound *s) override
  {
    sounds.at(si(s)).releases++;
    return FMOD_OK;
  }
  FMOD_RESULT playSound(FMOD::Sound *s, bool paused, FMOD::Channel **channel) override
  {
    Chan c;
    c.sound = si(s);
    c.paused = paused;
    chans.push_back(c);
    *channel = ch(int(chans.size()) - 1);
    return FMOD_OK;
  }
  // A gone channel answers nullptr, so every setter and isPlaying returns FMOD_ERR_INVALID_HANDLE
  // for it; AChannelTakenAwayCountsAsEnded needs the player to treat that as an ended track.
  Chan *live(FMOD::Channel *c)
  {
    Chan &r = chans.at(ci(c));
    return r.gone ? nullptr : &r;
  }
  FMOD_RESULT setPriority(FMOD::Channel *c, int p) override
  {
    Chan *r = live(c);
    return r ? (r->priority = p, FMOD_OK) : FMOD_ERR_INVALID_HANDLE;
  }
  FMOD_RESULT setVolume(FMOD::Channel *c, float v) override
  {
    Chan *r = live(c);
    return r ? (r->volumes.push_back(v), FMOD_OK) : FMOD_ERR_INVALID_HANDLE;
  }
  FMOD_RESULT setPaused(FMOD::Channel *c, bool p) override
  {
    Chan *r = live(c);
    return r ? (r->paused = p, FMOD_OK) : FMOD_ERR_INVALID_HANDLE;
  }
  FMOD_RESULT isPlaying(FMOD::Channel *c, bool *playing) override
  {
    Chan *r = live(c);
    if (!r)
      return FMOD_ERR_INVALID_HANDLE;
    *playing = r->playing;
    return FMOD_OK;
  }
  FMOD_RESULT stop(FMOD::Channel *c) override
  {
    // Unlike the setters this skips live(), so stopping a gone channel still counts in stops.
    Chan &r = chans.at(ci(c));
    r.stops++;
    r.playing = false;
    return FMOD_OK;
  }

  // The file name part of a stream's name.
  std::string track(int i) const
  {
    // For "music/a.ogg" the last slash is at index 5 and the answer is "a.ogg"; a name without a
    // slash is returned whole.
    const std::string &n = sounds.at(i).name;
    size_t slash = n.rfind('/');
    return n.substr(slash == std::string::npos ? 0 : slash + 1);
  }
};

// Installed as settings_block_getter by TheMusicVolumeComesFromTheSettings; TearDown deletes it
// and resets the getter.
DataBlock *music_test_settings = nullptr;
const DataBlock *music_test_settings_getter() { return music_test_settings; }

class MusicTest : public SqTest
{
protected:
  RecMusicLib rec;
  // The player is a global shared by every test, so restart runs in both SetUp and TearDown and
  // TearDown also clears lib, so no test sees another test's lists, channels or generator state.
  MusicPlayer &mp = music_player;

  void SetUp() override
  {
    SqTest::SetUp();
    restart();
    bind_music();
  }
  void TearDown() override
  {
    restart();
    mp.lib = nullptr;
    game_hook_services = GameHookServices{};
    settings_block_getter = nullptr;
    delete music_test_settings;
    music_test_settings = nullptr;
    SqTest::TearDown();
  }
  // The player as the process starts it, over the recording library.
  void restart()
  {
    mp.lib = &rec;
    // After reset the fields below are written by hand. The fixed seed makes the draws
    // predictable: 27771, 10696, 29430 in turn, which the tests' "% 2" notes rely on.
    mp.reset();
    mp.deferredReleases.clear();
    mp.rnd = 12348765;
    // With musicVolume 0.8 the channel volume the tests expect is curVolume * 0.8, for example 0.1
    // * 0.8 for the first setVolume of a new track.
    mp.focus = mp.curVolume = mp.volume = mp.fadeOutSpeed = 1.f;
    mp.fadeInSpeed = 0.5f;
    mp.musicVolume = 0.8f;
    mp.fadingOut = false;
    // No enable-count callback, so the player falls back on ownEnableCount, and its value 1 lets
    // music play.
    mp.enableCount = nullptr;
    mp.ownEnableCount = 1;
  }
  void tracks(std::initializer_list<const char *> names)
  {
    for (const char *n : names)
      writeFile(std::string("music/") + n + ".ogg", "ogg");
  }
  // The channel playing now (-1 none).
  int channelNow() const { return mp.channel ? RecMusicLib::ci(mp.channel) : -1; }
  // Updates until a new channel plays (at most 5 steps of dt); answers its track's name.
  std::string nextTrack(float dt = 0.01f)
  {
    int before = int(rec.chans.size());
    for (int k = 0; k < 5 && int(rec.chans.size()) == before; k++)
      mp.update(dt);
    if (int(rec.chans.size()) == before)
      return "<none>";
    return rec.track(rec.chans.back().sound);
  }
  // Needs a channel to be playing: with none, channelNow gives -1 and chans.at throws
  // std::out_of_range.
  void endTrack() { rec.chans.at(channelNow()).playing = false; }
};
} // namespace

TEST_F(MusicTest, RandomDrawsFollowTheSeededGenerator)
{
  EXPECT_EQ(mp.drawRandom(), 27771);
  EXPECT_EQ(mp.drawRandom(), 10696);
  EXPECT_EQ(mp.drawRandom(), 29430);
}

TEST_F(MusicTest, OneTrackRepeats)
{
  tracks({"a"});
  run("music.addAmbient(\"a\")");
  ASSERT_EQ(nextTrack(), "a.ogg");
  // A loop-off, non-blocking 2D stream, so the player itself must reopen the track when it ends
  // and must poll the stream's open state.
  EXPECT_EQ(rec.sounds[0].mode, FMOD_LOOP_OFF | FMOD_2D | FMOD_HARDWARE | FMOD_CREATESTREAM | FMOD_NONBLOCKING);
  EXPECT_NE(rec.sounds[0].name.find("music/a.ogg"), std::string::npos) << rec.sounds[0].name;
  const RecMusicLib::Chan &c = rec.chans[0];
  EXPECT_EQ(c.priority, 0);
  EXPECT_FALSE(c.paused);
  mp.update(0.01f);
  // While isPlaying reports true, an update opens no new stream.
  EXPECT_EQ(rec.sounds.size(), 1u) << "a playing track plays on";
  endTrack();
  mp.update(0.01f);
  EXPECT_STREQ(mp.streamName.str(), "a") << "the ended track's next stream opens under its name";
  EXPECT_EQ(nextTrack(), "a.ogg");
  EXPECT_EQ(rec.sounds[0].releases, 1);
  EXPECT_EQ(rec.chans[0].stops, 1);
  // With one name there is nothing to choose, so the generator is not advanced.
  EXPECT_EQ(mp.rnd, 12348765u) << "one name draws nothing";
}

TEST_F(MusicTest, TwoTracksAlternate)
{
  tracks({"a", "b"});
  run("music.addAmbient(\"a\"); music.addAmbient(\"b\")");
  std::vector<std::string> played;
  for (int k = 0; k < 12; k++)
  {
    played.push_back(nextTrack());
    endTrack();
  }
  // The first draw is 27771, and 27771 % 2 = 1 picks the second name, "b".
  EXPECT_EQ(played[0], "b.ogg"); // 27771 % 2
  for (size_t k = 1; k < played.size(); k++)
    EXPECT_NE(played[k], played[k - 1]) << k;
}

TEST_F(MusicTest, NamesDifferingInCaseMakeOneEntry)
{
  // Names are matched without regard to case, and the first spelling is kept; the repeated
  // fighting name also makes one entry.
  run("music.addAmbient(\"Forest\"); music.addAmbient(\"FOREST\"); music.addFighting(\"x\"); music.addFighting(\"x\")");
  EXPECT_EQ(mp.ambientList.nameCount(), 1);
  EXPECT_STREQ(mp.ambientList.getName(0), "Forest");
  EXPECT_EQ(mp.fightList.nameCount(), 1);
}

TEST_F(MusicTest, WithoutASoundSystemTheListsStayEmpty)
{
  rec.soundSystem = false;
  run("music.addAmbient(\"a\"); music.addFighting(\"b\")");
  EXPECT_EQ(mp.ambientList.nameCount(), 0);
  EXPECT_EQ(mp.fightList.nameCount(), 0);
  mp.update(0.1f);
  EXPECT_TRUE(rec.sounds.empty());
}

TEST_F(MusicTest, SetMusicListKeepingThePlayingTrackKeepsItWithoutAFade)
{
  tracks({"a", "b", "x"});
  run("music.setMusicList([], [\"a\", \"b\"])");
  ASSERT_EQ(nextTrack(), "b.ogg");
  // "B" matches the playing "b" without regard to case, so it stays at index 1 of the new list
  // ("x" is 0); the number 5 is skipped.
  run("music.curVolume = 1.0; music.setMusicList([\"f\"], [\"x\", 5, \"B\"])");
  EXPECT_EQ(mp.track, 1);
  EXPECT_EQ(mp.ambientList.nameCount(), 2) << "only the strings";
  EXPECT_FALSE(mp.fadingOut);
  EXPECT_FLOAT_EQ(mp.curVolume, 1.f);
  mp.update(0.5f);
  EXPECT_EQ(rec.chans[0].stops, 0);
  EXPECT_EQ(rec.sounds.size(), 1u);
}

TEST_F(MusicTest, SetMusicListWithoutThePlayingTrackFadesOutAtFadeOutSpeed)
{
  tracks({"a", "b", "x"});
  run("music.setMusicList([], [\"a\", \"b\"])");
  ASSERT_EQ(nextTrack(), "b.ogg");
  // Fading out at 2 per second: after 0.25 s curVolume is 1 - 0.5 = 0.5, so the channel gets 0.5 *
  // 0.8 = 0.4, and after another 0.25 s it reaches 0 and the track stops.
  run("music.curVolume = 1.0; music.fadeOutSpeed = 2.0; music.setMusicList([], [\"x\"])");
  EXPECT_TRUE(mp.fadingOut);
  EXPECT_EQ(mp.track, -1);
  mp.update(0.25f);
  EXPECT_NEAR(rec.chans[0].volumes.back(), 0.5f * 0.8f, 1e-6f);
  EXPECT_EQ(rec.chans[0].stops, 0);
  EXPECT_STREQ(mp.streamName.str(), "b") << "heard while it fades";
  mp.update(0.25f); // faded out: stopped, and a new track is picked
  EXPECT_EQ(rec.chans[0].stops, 1);
  EXPECT_EQ(rec.sounds[0].releases, 1);
  EXPECT_STREQ(mp.streamName.str(), "x");
  EXPECT_EQ(nextTrack(), "x.ogg");
}

TEST_F(MusicTest, SetMusicListDropsAStreamStillOpening)
{
  tracks({"a", "x"});
  rec.autoReady = false;
  run("music.addAmbient(\"a\")");
  mp.update(0.01f);
  ASSERT_TRUE(mp.opening);
  // The stream still opening goes into deferredReleases instead of being released; there is
  // nothing audible to fade.
  run("music.setMusicList([], [\"x\"])");
  EXPECT_FALSE(mp.opening);
  EXPECT_EQ(mp.sound, nullptr);
  EXPECT_EQ(mp.deferredReleases.size(), 1);
  EXPECT_FALSE(mp.fadingOut);
}

TEST_F(MusicTest, CombatModeWithAnEmptyFightListKeepsTheAmbientMusic)
{
  tracks({"a", "f"});
  run("music.addAmbient(\"a\")");
  ASSERT_EQ(nextTrack(), "a.ogg");
  run("::combat_mode <- true");
  for (int k = 0; k < 5; k++)
    mp.update(0.1f);
  EXPECT_EQ(mp.mode, MusicPlayer::AMBIENT);
  EXPECT_EQ(rec.chans[0].stops, 0);
  EXPECT_EQ(rec.sounds.size(), 1u);
  // curVolume is set to 1 so the fade-out starts from full; it must fall to 0 before the fighting
  // track "f" can start.
  run("music.addFighting(\"f\"); music.curVolume = 1.0");
  mp.update(0.1f);
  EXPECT_EQ(mp.mode, MusicPlayer::FIGHT);
  EXPECT_TRUE(mp.fadingOut);
  EXPECT_EQ(nextTrack(0.5f), "f.ogg");
  EXPECT_EQ(rec.chans[0].stops, 1);
  run("::combat_mode = false");
  mp.update(0.1f);
  EXPECT_EQ(mp.mode, MusicPlayer::AMBIENT);
}

TEST_F(MusicTest, AnInactiveWindowPausesTheChannelAndActivationResumesIt)
{
  // Routes the window's WM_ACTIVATE through the music player: deactivation pauses the channel and
  // sets its volume to 0, and updates while inactive do not resume it.
  install_music_hooks();
  tracks({"a"});
  run("music.addAmbient(\"a\")");
  ASSERT_EQ(nextTrack(), "a.ogg");
  LRESULT r = 0;
  game_window_handler.handleMessage(nullptr, WM_ACTIVATE, WA_INACTIVE, 0, &r);
  EXPECT_TRUE(rec.chans[0].paused);
  EXPECT_EQ(rec.chans[0].volumes.back(), 0.f);
  for (int k = 0; k < 3; k++)
    mp.update(0.1f);
  EXPECT_TRUE(rec.chans[0].paused);
  game_window_handler.handleMessage(nullptr, WM_ACTIVATE, 1, 0, &r);
  EXPECT_FALSE(rec.chans[0].paused);
  EXPECT_GT(rec.chans[0].volumes.back(), 0.001f);
  EXPECT_EQ(rec.chans[0].stops, 0);
}

TEST_F(MusicTest, ANewTrackRisesFromATenthToFullIn1point8Seconds)
{
  tracks({"a"});
  run("music.addAmbient(\"a\")");
  ASSERT_EQ(nextTrack(), "a.ogg");
  EXPECT_FLOAT_EQ(mp.curVolume, 0.1f);
  EXPECT_FLOAT_EQ(mp.volume, 1.f);
  EXPECT_NEAR(rec.chans[0].volumes.front(), 0.1f * 0.8f, 1e-6f);
  // Fading in at 0.5 per second from 0.1, 17 steps of 0.1 s give 0.1 + 17 * 0.05 = 0.95, and the
  // 18th gives 1.0, which is 1.8 seconds; after that the volume stays at exactly 1.
  for (int k = 0; k < 17; k++)
    mp.update(0.1f);
  EXPECT_NEAR(mp.curVolume, 0.95f, 1e-4f);
  mp.update(0.1f);
  EXPECT_NEAR(mp.curVolume, 1.f, 1e-4f);
  mp.update(0.1f);
  EXPECT_EQ(mp.curVolume, 1.f);
  EXPECT_NEAR(rec.chans[0].volumes.back(), 0.8f, 1e-6f);
  EXPECT_NEAR(f("music.curVolume"), 1.f, 1e-6f);
}

TEST_F(MusicTest, NothingPlaysUnderTheLoadingScreen)
{
  tracks({"a"});
  run("music.addAmbient(\"a\")");
  ASSERT_EQ(nextTrack(), "a.ogg");
  // the loading screen lowers the count and the track stops at once
  static int count;
  count = 0;
  mp.enableCount = [] { return count; };
  // A count of 0 makes stop take effect at once, and the updates that follow open nothing until
  // the count is 1 again.
  mp.stop();
  EXPECT_EQ(rec.chans[0].stops, 1);
  for (int k = 0; k < 5; k++)
    mp.update(0.1f);
  EXPECT_EQ(rec.sounds.size(), 1u);
  EXPECT_EQ(rec.chans.size(), 1u);
  count = 1;
  EXPECT_EQ(nextTrack(), "a.ogg");
}

TEST_F(MusicTest, AStreamStoppedWhileOpeningIsReleasedOnceReady)
{
  tracks({"a"});
  rec.autoReady = false;
  run("music.addAmbient(\"a\")");
  mp.update(0.01f);
  ASSERT_TRUE(mp.opening);
  mp.stop();
  ASSERT_EQ(mp.deferredReleases.size(), 1);
  // The stopped stream stays in the queue until getOpenState reports it ready, so it is not
  // released here, while the player already opens a new stream as record 1.
  mp.update(0.01f); // still opening: kept; the player opens the next one
  EXPECT_EQ(rec.sounds[0].releases, 0);
  ASSERT_EQ(rec.sounds.size(), 2u);
  rec.sounds[0].state = FMOD_OPENSTATE_READY;
  mp.update(0.01f);
  EXPECT_EQ(rec.sounds[0].releases, 1);
  EXPECT_EQ(mp.deferredReleases.size(), 0);
  mp.update(0.01f);
  EXPECT_EQ(rec.sounds[0].releases, 1);
}

TEST_F(MusicTest, FailedOpensAreDroppedAndDrawnAgain)
{
  tracks({"a"});
  rec.autoReady = false;
  run("music.addAmbient(\"a\"); music.addAmbient(\"missing\")");
  // Two names: draw 27771 % 2 = 1 picks "missing", which the library refuses; the next draw, 10696
  // % 2 = 0, picks "a".
  mp.update(0.01f); // 27771 % 2: "missing", not on any search path
  EXPECT_EQ(rec.refused, 1);
  EXPECT_EQ(mp.track, -1);
  mp.update(0.01f); // 10696 % 2: "a"
  ASSERT_EQ(rec.sounds.size(), 1u);
  // A stream whose opening fails is released, the track is cleared, and nothing is named as heard,
  // so the next update draws again.
  rec.sounds[0].state = FMOD_OPENSTATE_ERROR;
  mp.update(0.01f);
  EXPECT_EQ(rec.sounds[0].releases, 1);
  EXPECT_EQ(mp.track, -1);
  EXPECT_FALSE(mp.opening);
  EXPECT_TRUE(mp.streamName.empty()) << "nothing heard";
  mp.update(0.01f);
  EXPECT_EQ(int(rec.sounds.size()) + rec.refused, 3) << "drawn again";
}

TEST_F(MusicTest, AChannelTakenAwayCountsAsEnded)
{
  tracks({"a"});
  run("music.addAmbient(\"a\")");
  ASSERT_EQ(nextTrack(), "a.ogg");
  rec.chans[0].gone = true;
  EXPECT_EQ(nextTrack(), "a.ogg");
}

TEST_F(MusicTest, TheMusicVolumeComesFromTheSettings)
{
  music_test_settings = new DataBlock;
  // A music_volume of 0.5 replaces the default 0.8, so the first channel volume is 0.1 * 0.5 =
  // 0.05.
  music_test_settings->addNewBlock("sound")->setReal("music_volume", 0.5f);
  settings_block_getter = music_test_settings_getter;
  tracks({"a"});
  run("music.addAmbient(\"a\")");
  EXPECT_FLOAT_EQ(mp.musicVolume, 0.5f);
  ASSERT_EQ(nextTrack(), "a.ogg");
  EXPECT_NEAR(rec.chans[0].volumes.front(), 0.05f, 1e-6f);
}

TEST_F(MusicTest, ResetAtLevelEndStopsAndEmptiesTheLists)
{
  install_music_hooks();
  tracks({"a", "f"});
  run("music.addAmbient(\"a\"); music.addFighting(\"f\"); ::combat_mode <- true");
  ASSERT_EQ(nextTrack(), "f.ogg");
  // The level-end hook stops the playing channel, returns to ambient mode and empties both lists.
  game_hook_services.resetMusic();
  EXPECT_EQ(rec.chans[0].stops, 1);
  EXPECT_EQ(mp.mode, MusicPlayer::AMBIENT);
  EXPECT_EQ(mp.track, -1);
  EXPECT_EQ(mp.ambientList.nameCount() + mp.fightList.nameCount(), 0);
}

TEST_F(MusicTest, TheScriptTable)
{
  tracks({"a", "b"});
  run("music.volume = 0.5; music.fadeInSpeed = 0.25; music.fadeOutSpeed = 3");
  EXPECT_FLOAT_EQ(mp.volume, 0.5f);
  EXPECT_FLOAT_EQ(mp.fadeInSpeed, 0.25f);
  EXPECT_FLOAT_EQ(f("music.fadeOutSpeed"), 3.f);
  run("music.addAmbient(\"a\"); music.update(0.01); music.update(0.01)");
  EXPECT_EQ(rec.chans.size(), 1u);
  // advance stops the current channel and opens the next track, so "b" becomes stream record 1.
  run("music.addAmbient(\"b\"); music.advance()");
  EXPECT_EQ(rec.chans[0].stops, 1);
  EXPECT_EQ(rec.track(1), "b.ogg");
  run("music.clearAmbient(); music.clearFighting()");
  EXPECT_EQ(mp.ambientList.nameCount(), 0);
  // Each call passes an argument of the wrong type, and the binding must reject it with a script
  // error rather than run it.
  const char *bad[] = {"music.setMusicList(1, [])", "music.setMusicList([], null)", "music.addAmbient(3)",
    "music.update(\"x\")"};
  for (const char *call : bad)
    EXPECT_THAT(err(call), HasSubstr("Incorrect function argument")) << call;
}
