// Sound events looked up on a loading thread while the main thread plays, stops and updates.
#include "gameSoundRig.h"
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
// Builds eight groups g0 to g7, each with events e0 to e3 on one wave; an event's index in its
// group equals its number, which the loader checks.
std::string lock_project()
{
  std::string text = "name:t=\"p\"\n";
  for (int g = 0; g < 8; g++)
  {
    text += "group{ name:t=\"g" + std::to_string(g) + "\"\n";
    for (int e = 0; e < 4; e++)
      text += "  event{ name:t=\"e" + std::to_string(e) + "\"; maxInstances:i=4; sound{ wave:t=\"w.wav\"; } }\n";
    text += "}\n";
  }
  return text;
}
} // namespace

TEST(SoundEventLock, LookupsOnALoadingThreadBesideMainThreadEventCalls)
{
  GameSoundRig r;
  r.wav("w.wav", game_sound_dc(0.25f, 2000));
  r.project("p.fev", lock_project().c_str());
  SoundEventInfo main_rec;
  ASSERT_TRUE(resolve_sound_event_path("p/g0/e0", &main_rec));

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, lookups{0};
  std::thread loader([&] {
    for (int n = 0; n < 1500; n++)
    {
      // The group changes every lookup and the event every eight, so all 32 paths recur about 47
      // times over 1500 lookups.
      int g = n % 8, e = (n / 8) % 4;
      std::string group = "p/g" + std::to_string(g), name = "e" + std::to_string(e);
      SoundEventInfo rec;
      // A failed lookup or a wrong index counts as bad, both by path and through a SoundEvent.
      if (!resolve_sound_event_path((group + "/" + name).c_str(), &rec) || rec.eventId != e)
        bad++;
      SoundEvent ev(group.c_str(), name.c_str());
      if (ev.eventIndex != e || !ev.group)
        bad++;
      lookups++;
    }
    stop = true;
  });
  int rounds = 0;
  // The main thread keeps playing, stopping and updating until the loader is done, and for at
  // least ten rounds.
  while (!stop || rounds < 10)
  {
    sound_system_play_sound(Point3(float(rounds), 0, 0), &main_rec);
    sound_system_is_event_playing(&main_rec);
    // Every sixteenth round clears the playing list while lookups go on.
    if (rounds % 16 == 15)
      sound_system_stop_all();
    {
      SoundEventLock lock;
      soundSystemHandles.eventSystem->update();
    }
    rounds++;
  }
  loader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(lookups.load(), 1500);
  // Each SoundEvent made in the loader dies at the end of its loop pass, so none remain alive.
  EXPECT_EQ(SoundEvent::liveCount, 0);
}

TEST(SoundEventLock, LookupsWaitWhileTheMainThreadHoldsTheLock)
{
  GameSoundRig r;
  r.wav("w.wav", game_sound_dc(0.25f, 2000));
  r.project("p.fev", lock_project().c_str());
  std::atomic<int> done{0};
  SoundEventInfo rec;
  std::thread loader;
  {
    SoundEventLock lock; // as the main thread's update holds it
    loader = std::thread([&] {
      resolve_sound_event_path("p/g3/e2", &rec);
      done++;
      SoundEvent ev("p/g1", "e1");
      done++;
    });
    // Both steps would finish well within 50 ms if they were not waiting on the held lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 0);
  }
  loader.join();
  // Releasing the lock lets both the path lookup and the SoundEvent construction finish.
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(rec.eventId, 2);
}

TEST(SoundEventLock, IsOneRecursiveLock)
{
  SoundEventLock outer;
  SoundEventLock inner; // the library's callbacks come back inside the locked update
  std::atomic<bool> got{false};
  // A second thread's try_lock fails while this thread holds the mutex twice; it unlocks only if
  // it did get it.
  std::thread other([&] { got = sound_event_mutex().try_lock(); if (got) sound_event_mutex().unlock(); });
  other.join();
  EXPECT_FALSE(got.load());
}
