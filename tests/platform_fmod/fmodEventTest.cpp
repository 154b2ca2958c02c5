// Event instances, handles and the callback table.
#include "fmodRig.h"

// In group g, two_fail is index 0, two_steal 1 and marked 2, and sub holds deep, giving 7 events
// in 2 groups. two_fail refuses a third instance while two_steal steals one. marked has a wave
// marker at 100 and a sync at 2000 within its 4800 samples. bad_sync sets its sync at 5000, past
// the end of the 1000-sample short.wav. missing names a wave that is never written.
static const char *event_project = R"(
name:t="ev"
category{ name:t="FX"; category{ name:t="guns"; } }
group{
  name:t="g"
  group{ name:t="sub"; event{ name:t="deep"; sound{ wave:t="short.wav"; } } }
  event{ name:t="two_fail"; maxInstances:i=2; maxPlayback:t="fail"; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="two_steal"; maxInstances:i=2; category:t="FX/guns"; sound{ wave:t="dc.wav"; loop:b=yes; } }
  event{ name:t="marked"; sound{ wave:t="marked.wav"; sync{ name:t="late"; sample:i=2000; } } }
  event{ name:t="sustained"; sound{ wave:t="short.wav"; loop:b=yes; }
    parameter{ name:t="hold"; sustain:b=yes; }
    parameter{ name:t="other"; } }
  event{ name:t="missing"; sound{ wave:t="nothere.wav"; } }
  event{ name:t="bad_sync"; sound{ wave:t="short.wav"; sync{ name:t="far"; sample:i=5000; } } }
}
)";

struct EventRig : SndRig
{
  EventRig()
  {
    // dc.wav and short.wav play at a steady 0.5. short.wav is 1000 samples long, and marked.wav is
    // 4800 samples with a marker named "first" at sample 100.
    wav("dc.wav", snd_dc(0.5f));
    wav("short.wav", snd_dc(0.5f, 1000));
    WaveSpec m = snd_dc(0.5f, 4800);
    m.markers.push_back({100, "first"});
    wav("marked.wav", m);
    EXPECT_EQ(project("ev.fev", event_project), FMOD_OK);
  }
};

TEST(SoundEvents, MaxInstancesWithFailAnswers10)
{
  EventRig r;
  FMOD::Event *a = r.instance("ev/g/two_fail"), *b = r.instance("ev/g/two_fail");
  ASSERT_TRUE(a && b);
  a->start();
  b->start();
  FMOD::Event *c = nullptr;
  // With maxPlayback "fail", a third request is refused with FMOD_ERR_CHANNEL_ALLOC and leaves the
  // out pointer null.
  EXPECT_EQ(r.es->getEvent("ev/g/two_fail", FMOD_EVENT_DEFAULT, &c), FMOD_ERR_CHANNEL_ALLOC);
  EXPECT_EQ(c, nullptr);
  FMOD::EventGroup *g;
  ASSERT_EQ(r.es->getGroup("ev/g", true, &g), FMOD_OK);
  // two_fail is index 0 in g, so the request by index hits the same limit.
  EXPECT_EQ(g->getEventByIndex(0, FMOD_EVENT_DEFAULT, &c), FMOD_ERR_CHANNEL_ALLOC);
  // Once one ends (and its end is reported), a request succeeds again.
  a->stop(true);
  // stop(true) ends a at once, and this update reports the end, which frees its slot. The next
  // request therefore hands back a itself.
  r.es->update();
  EXPECT_EQ(g->getEventByIndex(0, FMOD_EVENT_DEFAULT, &c), FMOD_OK);
  EXPECT_EQ(c, a);
}

TEST(SoundEvents, StealTakesTheOldestAndTellsItsOwner)
{
  EventRig r;
  SndCallbackLog first, second, third;
  FMOD::Event *a = r.instance("ev/g/two_steal");
  a->setCallback(SndCallbackLog::record, &first);
  a->start();
  FMOD::Event *b = r.instance("ev/g/two_steal");
  b->setCallback(SndCallbackLog::record, &second);
  b->start();
  r.es->update();
  // This update delivered both start callbacks, and clearing the logs leaves room only for what
  // the steal causes.
  first.entries.clear();
  second.entries.clear();
  FMOD::Event *c = r.instance("ev/g/two_steal");
  // The third request steals the oldest instance, a, and returns the same handle.
  EXPECT_EQ(c, a);
  EXPECT_TRUE(first.entries.empty()); // only inside update
  c->setCallback(SndCallbackLog::record, &third);
  c->start();
  r.es->update();
  // The stolen notice goes to a's original callback and user data, not to the callback c has now,
  // while b hears nothing.
  ASSERT_EQ(first.types(), std::vector<int>({FMOD_EVENT_CALLBACKTYPE_STOLEN}));
  EXPECT_EQ(first.entries[0].event, a);
  EXPECT_TRUE(second.entries.empty());
  EXPECT_EQ(third.types(), std::vector<int>({FMOD_EVENT_CALLBACKTYPE_SOUNDDEF_START}));
  // Two instances play: FX/guns at volume 1 gives 2 x 0.5.
  std::vector<float> buf = r.pull(64);
  EXPECT_NEAR(r.at(buf, 10, 0), 1.0f, 1e-6);
}

TEST(SoundEvents, InfoOnlyHandlesGiveIndexAndParentGroupOnly)
{
  EventRig r;
  FMOD::Event *info;
  // An info-only handle is shared: a second lookup returns the same pointer. It answers only
  // index, name, parent and state, and every playback, callback, parameter, 3D or pause call
  // returns FMOD_ERR_EVENT_INFOONLY.
  ASSERT_EQ(r.es->getEvent("ev/g/marked", FMOD_EVENT_INFOONLY, &info), FMOD_OK);
  int index = -1;
  char *name = nullptr;
  ASSERT_EQ(info->getInfo(&index, &name, nullptr), FMOD_OK);
  EXPECT_EQ(index, 2);
  EXPECT_STREQ(name, "marked");
  FMOD::EventGroup *parent, *g;
  ASSERT_EQ(info->getParentGroup(&parent), FMOD_OK);
  ASSERT_EQ(r.es->getGroup("ev/g", false, &g), FMOD_OK);
  EXPECT_EQ(parent, g);
  FMOD::Event *again;
  g->getEvent("marked", FMOD_EVENT_INFOONLY, &again);
  EXPECT_EQ(again, info);
  FMOD_EVENT_STATE st;
  ASSERT_EQ(info->getState(&st), FMOD_OK);
  EXPECT_EQ(st, FMOD_EVENT_STATE_INFOONLY);
  int n;
  FMOD::EventParameter *p;
  FMOD_VECTOR v{};
  EXPECT_EQ(info->start(), FMOD_ERR_EVENT_INFOONLY);
  EXPECT_EQ(info->stop(), FMOD_ERR_EVENT_INFOONLY);
  EXPECT_EQ(info->setCallback(nullptr, nullptr), FMOD_ERR_EVENT_INFOONLY);
  EXPECT_EQ(info->getNumParameters(&n), FMOD_ERR_EVENT_INFOONLY);
  EXPECT_EQ(info->getParameterByIndex(0, &p), FMOD_ERR_EVENT_INFOONLY);
  EXPECT_EQ(info->set3DAttributes(&v, nullptr), FMOD_ERR_EVENT_INFOONLY);
  EXPECT_EQ(info->setPaused(true), FMOD_ERR_EVENT_INFOONLY);
  // The nested group and the index mode.
  FMOD::Event *deep;
  ASSERT_EQ(r.es->getEvent("ev/g/sub/deep", FMOD_EVENT_INFOONLY, &deep), FMOD_OK);
  deep->getInfo(&index, nullptr, nullptr);
  // Indices count within the event's own group, so deep is 0 inside sub.
  EXPECT_EQ(index, 0);
  // A group path, an unknown event, an unknown project and an index past g's six events are each
  // refused.
  EXPECT_EQ(r.es->getEvent("ev/g", FMOD_EVENT_INFOONLY, &deep), FMOD_ERR_EVENT_NOTFOUND);
  EXPECT_EQ(r.es->getEvent("ev/g/none", FMOD_EVENT_INFOONLY, &deep), FMOD_ERR_EVENT_NOTFOUND);
  EXPECT_EQ(r.es->getEvent("nope/g/marked", FMOD_EVENT_INFOONLY, &deep), FMOD_ERR_EVENT_NOTFOUND);
  EXPECT_EQ(g->getEventByIndex(7, FMOD_EVENT_INFOONLY, &deep), FMOD_ERR_INVALID_PARAM);
}

TEST(SoundEvents, CallbacksComeInUpdateInPlayOrder)
{
  EventRig r;
  SndCallbackLog log;
  FMOD::Event *e = r.instance("ev/g/marked");
  e->setCallback(SndCallbackLog::record, &log);
  ASSERT_EQ(e->start(), FMOD_OK);
  // Mixing 1024 samples passes the marker at 100, but callbacks are queued until update.
  r.pull(1024);
  EXPECT_TRUE(log.entries.empty());
  r.es->update();
  ASSERT_EQ(log.types(), std::vector<int>({1, 0}));
  // The first entry is named after the wave and the second after the marker "first". Both have
  // number 0.
  EXPECT_EQ(log.entries[0].name, "marked.wav");
  EXPECT_EQ(log.entries[0].number, 0);
  EXPECT_EQ(log.entries[1].name, "first");
  EXPECT_EQ(log.entries[1].number, 0);
  FMOD_EVENT_STATE st;
  e->getState(&st);
  EXPECT_TRUE(st & FMOD_EVENT_STATE_PLAYING);
  // 1024 + 4800 samples reach past the sync at 2000 and the wave's end at 4800. The sync "late"
  // takes number 1, after the marker, and then come the end entries.
  r.pull(4800);
  r.es->update();
  ASSERT_EQ(log.types(), std::vector<int>({1, 0, 0, 2, 4}));
  EXPECT_EQ(log.entries[2].name, "late");
  EXPECT_EQ(log.entries[2].number, 1);
  EXPECT_EQ(log.entries[3].name, "marked.wav");
  for (auto &en : log.entries)
    EXPECT_EQ(en.event, e);
  e->getState(&st);
  EXPECT_FALSE(st & FMOD_EVENT_STATE_PLAYING);
  // A cleared callback hears nothing more.
  FMOD::Event *e2 = r.instance("ev/g/marked");
  // The callback is cleared right after start, before any update, so nothing e2 queues reaches the
  // log and it stays at five entries.
  e2->setCallback(SndCallbackLog::record, &log);
  e2->start();
  e2->setCallback(nullptr, nullptr);
  r.pull(6000);
  r.es->update();
  EXPECT_EQ(log.entries.size(), 5u);
}

TEST(SoundEvents, KeyOffOnASustainParameterEndsTheLoop)
{
  EventRig r;
  SndCallbackLog log;
  FMOD::Event *e = r.instance("ev/g/sustained");
  e->setCallback(SndCallbackLog::record, &log);
  e->start();
  FMOD::EventParameter *other, *hold;
  ASSERT_EQ(e->getParameterByIndex(1, &other), FMOD_OK);
  ASSERT_EQ(e->getParameter("hold", &hold), FMOD_OK);
  // 5000 samples are five passes of the 1000-sample looping wave, and only the start entry appears
  // because other is not a sustain parameter.
  other->keyOff(); // not a sustain parameter: the loop goes on
  r.pull(5000);
  r.es->update();
  EXPECT_EQ(log.types(), std::vector<int>({1}));
  hold->keyOff();
  // After keyOff on hold, 1100 samples cover more than one pass of the wave, so the loop ends and
  // the end entries arrive.
  r.pull(1100);
  r.es->update();
  EXPECT_EQ(log.types(), std::vector<int>({1, 2, 4}));
  FMOD_EVENT_STATE st;
  e->getState(&st);
  EXPECT_FALSE(st & FMOD_EVENT_STATE_PLAYING);
  int index;
  char *name;
  hold->getInfo(&index, &name);
  // hold is declared first, so its index is 0 even though it was looked up by name.
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(name, "hold");
}

TEST(SoundEvents, AMissingOrBrokenWaveFailsOnlyTheStart)
{
  EventRig r;
  FMOD::Event *e = r.instance("ev/g/missing");
  // A missing wave fails only start. bad_sync fails with FMOD_ERR_FILE_BAD, and marked still
  // starts.
  EXPECT_EQ(e->start(), FMOD_ERR_FILE_NOTFOUND);
  FMOD::Event *bad = r.instance("ev/g/bad_sync");
  EXPECT_EQ(bad->start(), FMOD_ERR_FILE_BAD); // sync point past the wave's end
  FMOD::Event *ok = r.instance("ev/g/marked");
  EXPECT_EQ(ok->start(), FMOD_OK);
  FMOD::EventGroup *g;
  r.es->getGroup("ev/g", true, &g);
  // Loading the whole group's data includes the broken events, so it does not succeed.
  EXPECT_NE(g->loadEventData(), FMOD_OK);
  // The failed instance is free again.
  FMOD::Event *again = r.instance("ev/g/missing");
  EXPECT_EQ(again, e);
}

TEST(SoundEvents, CategoryPathsStopAndChannelGroups)
{
  EventRig r;
  FMOD::EventCategory *fx, *guns, *viaPath, *master;
  // A category is found by walking from FX or by the path "FX/guns", giving the same object. A
  // bare "guns" is not found, and index -1 returns master.
  ASSERT_EQ(r.es->getCategory("FX", &fx), FMOD_OK);
  ASSERT_EQ(fx->getCategory("guns", &guns), FMOD_OK);
  ASSERT_EQ(r.es->getCategory("FX/guns", &viaPath), FMOD_OK);
  EXPECT_EQ(guns, viaPath);
  ASSERT_EQ(r.es->getCategory("master", &master), FMOD_OK);
  EXPECT_EQ(r.es->getCategory("guns", &viaPath), FMOD_ERR_EVENT_NOTFOUND);
  FMOD::EventCategory *byIndex;
  ASSERT_EQ(r.es->getCategoryByIndex(-1, &byIndex), FMOD_OK);
  EXPECT_EQ(byIndex, master);
  FMOD::Event *a = r.instance("ev/g/two_steal"), *b = r.instance("ev/g/two_fail");
  a->start();
  b->start();
  // Stopping FX stops a, which is in FX/guns, but not b, which names no category. Stopping master
  // then stops b too, and the mix falls silent.
  ASSERT_EQ(fx->stopAllEvents(), FMOD_OK);
  FMOD_EVENT_STATE sa, sb;
  a->getState(&sa);
  b->getState(&sb);
  EXPECT_FALSE(sa & FMOD_EVENT_STATE_PLAYING);
  EXPECT_TRUE(sb & FMOD_EVENT_STATE_PLAYING);
  master->stopAllEvents();
  b->getState(&sb);
  EXPECT_FALSE(sb & FMOD_EVENT_STATE_PLAYING);
  std::vector<float> buf = r.pull(64);
  EXPECT_EQ(r.at(buf, 5, 0), 0.f);
  FMOD::ChannelGroup *cg;
  ASSERT_EQ(guns->getChannelGroup(&cg), FMOD_OK);
  EXPECT_NE(cg, nullptr);
}

TEST(SoundEvents, ProjectsGroupsAndUnload)
{
  EventRig r;
  FMOD::EventProject *p;
  ASSERT_EQ(r.es->getProject("ev", &p), FMOD_OK);
  FMOD_EVENT_PROJECTINFO info;
  p->getInfo(&info);
  EXPECT_STREQ(info.name, "ev");
  // The project counts g and sub and all 7 events. getNumGroups sees only the top-level g, and g's
  // event count leaves out deep in sub.
  EXPECT_EQ(info.numgroups, 2);
  EXPECT_EQ(info.numevents, 7);
  int n;
  p->getNumGroups(&n);
  EXPECT_EQ(n, 1);
  FMOD::EventGroup *g, *sub;
  ASSERT_EQ(p->getGroupByIndex(0, true, &g), FMOD_OK);
  ASSERT_EQ(g->getGroup("sub", true, &sub), FMOD_OK);
  g->getNumEvents(&n);
  EXPECT_EQ(n, 6);
  FMOD::EventProject *again;
  ASSERT_EQ(r.project("ev2.fev", event_project, &again), FMOD_OK); // same name: the loaded project
  EXPECT_EQ(again, p);
  SndCallbackLog log;
  FMOD::Event *e = r.instance("ev/g/marked");
  e->setCallback(SndCallbackLog::record, &log);
  e->start();
  r.pull(256);
  // Audio was mixed, but update has not run, so the callbacks still queued are discarded with the
  // project and the mix is silent afterwards.
  ASSERT_EQ(r.es->unload(), FMOD_OK);
  r.es->update(); // queued callbacks of the released project are dropped
  EXPECT_TRUE(log.entries.empty());
  r.es->getNumProjects(&n);
  EXPECT_EQ(n, 0);
  std::vector<float> buf = r.pull(64);
  EXPECT_EQ(r.at(buf, 5, 0), 0.f);
}

TEST(SoundEvents, ReleasingAProjectTakesTheCategoriesNoOtherProjectUses)
{
  EventRig r; // "ev": FX and FX/guns
  // Project a declares FX/guns again and music at volume 0.5. Project b declares voices/hero, and
  // its event uses FX/guns.
  ASSERT_EQ(r.project("a.fev", R"(name:t="a"
    category{ name:t="FX"; category{ name:t="guns"; } }
    category{ name:t="music"; volume:r=0.5; }
    group{ name:t="g"; event{ name:t="e"; category:t="music"; sound{ wave:t="dc.wav"; } } })"), FMOD_OK);
  ASSERT_EQ(r.project("b.fev", R"(name:t="b"
    category{ name:t="voices"; category{ name:t="hero"; } }
    group{ name:t="g"; event{ name:t="e"; category:t="FX/guns"; sound{ wave:t="dc.wav"; } } })"), FMOD_OK);
  FMOD::EventCategory *music, *voices, *c;
  ASSERT_EQ(r.es->getCategory("music", &music), FMOD_OK);
  ASSERT_EQ(r.es->getCategory("voices", &voices), FMOD_OK);
  int index = -1;
  voices->getInfo(&index, nullptr);
  // Top-level categories in order are FX, music, voices, so voices is 2. Releasing a removes music
  // and moves voices to 1.
  EXPECT_EQ(index, 2);
  // A plain channel and an effect on the bus that goes.
  FMOD::ChannelGroup *bus;
  // A plain channel on music's bus with a lowpass DSP checks that releasing the project leaves the
  // channel and the DSP working.
  ASSERT_EQ(music->getChannelGroup(&bus), FMOD_OK);
  FMOD::Sound *snd = r.sound("dc.wav", FMOD_LOOP_NORMAL);
  FMOD::Channel *ch = nullptr;
  ASSERT_EQ(r.sys->playSound(FMOD_CHANNEL_FREE, snd, false, &ch), FMOD_OK);
  ch->setChannelGroup(bus);
  FMOD::DSP *dsp;
  ASSERT_EQ(r.sys->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &dsp), FMOD_OK);
  ASSERT_EQ(bus->addDSP(dsp, nullptr), FMOD_OK);
  FMOD::EventProject *p;
  ASSERT_EQ(r.es->getProject("a", &p), FMOD_OK);
  ASSERT_EQ(p->release(), FMOD_OK);
  EXPECT_EQ(r.es->getCategory("music", &c), FMOD_ERR_EVENT_NOTFOUND);
  EXPECT_EQ(r.es->getCategory("FX/guns", &c), FMOD_OK) << "named by both other projects";
  voices->getInfo(&index, nullptr);
  EXPECT_EQ(index, 1);
  std::vector<float> buf = r.pull(64);
  // The channel falls back to master, so music's 0.5 volume no longer scales the 0.5 wave.
  EXPECT_NEAR(r.at(buf, 5, 0), 0.5f, 1e-4f) << "the channel goes on in the master bus, at full volume";
  EXPECT_EQ(dsp->release(), FMOD_OK);
  ch->stop();
  snd->release();
  ASSERT_EQ(r.es->getProject("ev", &p), FMOD_OK);
  p->release();
  EXPECT_EQ(r.es->getCategory("FX/guns", &c), FMOD_OK) << "b's event names it";
  ASSERT_EQ(r.es->getProject("b", &p), FMOD_OK);
  p->release();
  FMOD::EventCategory *master;
  ASSERT_EQ(r.es->getCategory("master", &master), FMOD_OK);
  int n = -1;
  master->getNumCategories(&n);
  // Once every project is released, master has no child categories left.
  EXPECT_EQ(n, 0);
}

TEST(SoundEvents, TwoThousandProjectLoadsKeepTheAllocationsFlat)
{
  SndRig r;
  r.wav("dc.wav", snd_dc(0.5f));
  int live = -1;
  // Each load uses a new category name, c0, c1, and so on, so anything kept per category or per
  // bus would grow with i.
  for (int i = 0; i < 2000; i++)
  {
    std::string text = "name:t=\"level\"\ncategory{ name:t=\"c" + std::to_string(i) +
                       "\"; category{ name:t=\"sub\"; } }\ngroup{ name:t=\"g\"; event{ name:t=\"e\"; category:t=\"c" +
                       std::to_string(i) + "/sub\"; sound{ wave:t=\"dc.wav\"; } } }";
    std::vector<uint8_t> image;
    ASSERT_TRUE(build_sound_project(text.c_str(), image));
    FMOD::EventProject *p;
    ASSERT_EQ(fmod_test_load_project_memory(r.es, image.data(), int(image.size()), "level.fev", &p), FMOD_OK);
    if (i % 100 == 0) // now and then a sound in the category's bus
    {
      FMOD::Event *e = r.instance("level/g/e");
      ASSERT_NE(e, nullptr);
      e->start();
      r.pull(64);
    }
    p->release();
    if (i == 0)
      live = fmod_test_live_allocations();
  }
  // The baseline is taken after the first release, so one-time allocations are counted in it and
  // the count must not change over the other 1999 loads.
  EXPECT_EQ(fmod_test_live_allocations(), live);
}

TEST(SoundEvents, AFullCallbackQueueLeavesInstancesUsable)
{
  EventRig r;
  FMOD::Event *e = r.instance("ev/g/two_fail");
  SndCallbackLog log;
  e->setCallback(SndCallbackLog::record, &log);
  // 600 cycles of three callbacks each queue 1800 entries without an update in between.
  for (int i = 0; i < 600; i++) // three callbacks each: more than the queue holds
  {
    ASSERT_EQ(e->start(), FMOD_OK);
    e->stop(true);
  }
  FMOD::Event *a = r.instance("ev/g/two_fail"), *b = nullptr;
  EXPECT_NE(a, nullptr);
  r.es->update();
  // The overflow drops entries, but it does not keep instances taken. A fresh request still
  // succeeds despite maxInstances 2 and "fail".
  EXPECT_LE(log.entries.size(), 3u); // only the last playback's, if they fitted
  EXPECT_EQ(r.es->getEvent("ev/g/two_fail", FMOD_EVENT_DEFAULT, &b), FMOD_OK);
}
