// The demo's sound: every event the game, the voices and the scripts name is in the projects the
// game loads, in both voice languages; `sound_volume` 0 silences the effects on the capture tap
// while speech plays on; the intro movie's subtitles and speech in both languages; the build's
// packed scripts and configuration.
#include "ostrelPaths.h"
#include "sound/gameSoundRig.h"
#include <demoWriter.h>
#include <gameSounds.h>
#include <ioSys/ost_vromfs.h>
#include <vromfsPack.h>
#include <videoPlayer/ost_movieSubtitles.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <math.h>
#include <regex>
#include <unistd.h>

namespace
{
// The game's media folder ("sounds/") written into the rig's folder.
void write_media(const GameSoundRig &r)
{
  for (const auto &[name, bytes] : build_game_sound_files())
  {
    std::filesystem::path p = std::filesystem::path(r.dir) / name;
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(write_file_bytes(p.c_str(), bytes)) << name;
  }
}

// Loads the main project and a language's voice bank as the game names them.
void load_projects(const char *lang)
{
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  ASSERT_NE(es, nullptr);
  FMOD::EventProject *p = nullptr;
  ASSERT_EQ(es->load("sounds.fev", nullptr, &p), FMOD_OK);
  ASSERT_EQ(es->load((std::string(lang) + "_voice_selka.fev").c_str(), nullptr, &p), FMOD_OK) << lang;
}

std::string text_of(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

// Peak of the first output channel over the frames the tap caught after `frames` were mixed.
float tap_peak(const GameSoundRig &r, int frames)
{
  FMOD::System *sys = soundSystemHandles.system;
  std::vector<float> none(16);
  fmod_test_read_tap(sys, none.data(), 0); // starts the capture
  r.pullLeft(frames);
  int ch = r.channels();
  std::vector<float> tap(size_t(frames) * ch);
  int got = fmod_test_read_tap(sys, tap.data(), frames);
  EXPECT_EQ(got, frames);
  float peak = 0;
  for (int i = 0; i < got; i++)
    peak = std::max(peak, fabsf(tap[size_t(i) * ch]));
  return peak;
}

// Every event of a group and its subgroups, started at (0, 0, 1) in front of the listener.
int start_all_events(FMOD::EventGroup *g)
{
  int started = 0, n = 0;
  g->getNumEvents(&n);
  for (int i = 0; i < n; i++)
  {
    FMOD::Event *e = nullptr;
    if (g->getEventByIndex(i, FMOD_EVENT_DEFAULT, &e) != FMOD_OK || !e)
      continue;
    FMOD_VECTOR at{0, 0, 1};
    e->set3DAttributes(&at, nullptr, nullptr);
    started += e->start() == FMOD_OK;
  }
  g->getNumGroups(&n);
  for (int i = 0; i < n; i++)
  {
    FMOD::EventGroup *c = nullptr;
    if (g->getGroupByIndex(i, true, &c) == FMOD_OK && c)
      started += start_all_events(c);
  }
  return started;
}

int start_project(const char *name)
{
  FMOD::EventProject *p = nullptr;
  if (soundSystemHandles.eventSystem->getProject(name, &p) != FMOD_OK || !p)
    return 0;
  int started = 0, n = 0;
  p->getNumGroups(&n);
  for (int i = 0; i < n; i++)
  {
    FMOD::EventGroup *g = nullptr;
    if (p->getGroupByIndex(i, true, &g) == FMOD_OK && g)
      started += start_all_events(g);
  }
  return started;
}
} // namespace

// What the game looks up: the voices of "gameData/voices.blk" (through SoundEvent, as voice banks
// do), the footsteps of the hero and of others (the walkers' group path), the GUI click and the
// characters' sounds of the committed scripts; each found and heard in both languages.
TEST(DemoSound, EveryNamedEventIsFoundAndHeardInBothLanguages)
{
  std::map<std::string, std::vector<uint8_t>> demo = build_demo_files(OSTREL_DEMO_DATA);
  DataBlock voices;
  std::string vtext = text_of(demo["gameData/voices.blk"]);
  ASSERT_TRUE(voices.loadFromText(vtext.c_str(), int(vtext.size())));
  std::vector<std::string> paths;
  const DataBlock *liz = voices.getBlockByName("lizardman");
  ASSERT_NE(liz, nullptr);
  for (int v = 0; v < liz->blockCount(); v++)
    for (int k = 0; k < liz->getBlock(v)->paramCount(); k++)
      if (liz->getBlock(v)->getParamType(k) == DataBlock::TYPE_STRING)
        paths.push_back(liz->getBlock(v)->getStr(k));
  EXPECT_EQ(paths.size(), size_t(2 * 5));
  for (const char *who : {"player", "npc"})
    for (const char *move : {"walk", "run", "crouch"})
      paths.push_back(std::string("sounds/footsteps/") + who + "/ground/" + move);
  // the scripts' event names, as they are written
  std::string nut = text_of(demo["scripts/common/soundSystem.nut"]);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(nut, m, std::regex("::ui_click_sound <- \"([^\"]+)\""))) << nut;
  paths.push_back(m[1]);
  ASSERT_TRUE(std::regex_search(nut, m, std::regex("::play_sound\\(\"([^\"]+)\" \\+ action"))) << nut;
  for (const char *action : {"attack", "hit", "death"})
    paths.push_back(m[1].str() + action);

  for (const char *lang : game_voice_languages)
  {
    GameSoundRig r;
    write_media(r);
    load_projects(lang);
    for (const std::string &path : paths)
    {
      SoundEvent ev(path.c_str(), nullptr);
      ASSERT_GE(ev.eventIndex, 0) << lang << ": " << path;
      Point3 at(0, 0, 1);
      ev.play(&at);
      ASSERT_NE(ev.event, nullptr) << path;
      EXPECT_GT(tap_peak(r, 2048), 0.02f) << lang << ": " << path << " is not heard";
      ev.stop();
      r.pullLeft(1024);
    }
  }
}

// The two languages' phrases differ (each bank its own waves).
TEST(DemoSound, TheVoiceBanksSpeakEachTheirOwnLanguage)
{
  std::vector<float> heard[2];
  for (int l = 0; l < 2; l++)
  {
    GameSoundRig r;
    write_media(r);
    load_projects(game_voice_languages[l]);
    SoundEvent ev(game_voice_event(1, "died").c_str(), nullptr);
    Point3 at(0, 0, 1);
    ev.play(&at);
    heard[l] = r.pullLeft(4096);
  }
  float diff = 0;
  for (size_t i = 0; i < heard[0].size(); i++)
    diff = std::max(diff, fabsf(heard[0][i] - heard[1][i]));
  EXPECT_GT(diff, 0.05f);
}

// Every effect of the demo's project at once, then a phrase: with `sound_volume` 0 the effects are
// silent and speech is still heard; with 1 the effects are heard.
TEST(DemoSound, SoundVolumeZeroSilencesTheEffects)
{
  struct Case
  {
    const char *volume;
    bool effectsHeard;
  } cases[] = {{"sound_volume:r=0", false}, {"sound_volume:r=1", true}, {"sound_volume:r=0.5", true}};
  for (const Case &c : cases)
  {
    GameSoundRig r(c.volume);
    write_media(r);
    load_projects("english");
    set_sound_volumes();
    EXPECT_GT(start_project("sounds"), 20);
    float effects = tap_peak(r, 2048);
    if (c.effectsHeard)
      EXPECT_GT(effects, 0.05f) << c.volume;
    else
      EXPECT_EQ(effects, 0.f) << c.volume;
    SoundEvent phrase(game_voice_event(2, "attack").c_str(), nullptr);
    Point3 at(0, 0, 1);
    phrase.play(&at);
    EXPECT_GT(tap_peak(r, 2048), 0.05f) << c.volume << ": speech is not heard";
  }
}

// The intro's subtitles: a line by its text key in both languages of "lang/varnok.csv", the
// English times on the line and the German ones in their block, inside the two-second movie
// (both speech tracks are written).
TEST(DemoSound, IntroSubtitlesHaveTextsAndTimesInBothLanguages)
{
  std::map<std::string, std::vector<uint8_t>> demo = build_demo_files("");
  ASSERT_TRUE(demo.count("movies/intro.sub.blk"));
  char tmpl[] = "/tmp/demoSubsXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string file = std::string(tmpl) + "/intro.sub.blk";
  ASSERT_TRUE(write_file_bytes(file.c_str(), demo["movies/intro.sub.blk"]));
  std::string csv = text_of(demo["lang/varnok.csv"]);
  struct Lang
  {
    const char *subLang, *speech;
  } langs[] = {{"english", "movies/intro.english.audio.ogg"}, {"German", "movies/intro.german.audio.ogg"}};
  std::vector<std::pair<int, int>> times[2];
  for (int l = 0; l < 2; l++)
  {
    ASSERT_TRUE(load_movie_subtitles(file.c_str(), langs[l].subLang));
    const MovieSubtitles &s = movie_subtitles();
    ASSERT_EQ(s.lines.size(), 2u);
    for (const MovieSubtitleLine &line : s.lines)
    {
      EXPECT_GE(line.from, 0);
      EXPECT_GT(line.to, line.from);
      EXPECT_LE(line.to, 2000) << "past the end of the two-second movie";
      times[l].push_back({line.from, line.to});
    }
    EXPECT_NE(find_movie_subtitle(s.lines[0].from), nullptr);
    EXPECT_TRUE(demo.count(langs[l].speech) && demo[langs[l].speech].size() > 100) << langs[l].speech;
  }
  EXPECT_NE(times[0], times[1]) << "the German speech has its own times";
  for (int i = 0; i < 2; i++)
  {
    std::smatch m;
    std::string key = "movies/intro/line" + std::to_string(i);
    ASSERT_TRUE(std::regex_search(csv, m, std::regex("(^|\n)" + key + ";([^;\r\n]+);([^;\r\n]+)\r\n"))) << key;
    EXPECT_NE(m[2].str(), m[3].str()) << key;
  }
  free_movie_subtitles();
  std::filesystem::remove_all(tmpl);
}

// The build's "ob.vromfs.bin" holds every file of the game folder's "scripts/" and "config/" with
// the same bytes (a pack older than a script would win over it); packing a folder that is not
// there fails.
TEST(DemoPack, TheGameFoldersPackHoldsItsScriptsAndConfiguration)
{
  namespace fs = std::filesystem;
  VromfsImage *img = load_vromfs_file((fs::path(OSTREL_GAME_DIR) / "ob.vromfs.bin").c_str());
  ASSERT_NE(img, nullptr);
  // the newest file of each name in any case (an older one is a leftover of a renamed folder)
  std::map<std::string, fs::path> newest;
  for (const char *sub : {"scripts", "config"})
    for (const auto &e : fs::recursive_directory_iterator(fs::path(OSTREL_GAME_DIR) / sub))
    {
      if (!e.is_regular_file())
        continue;
      std::string key = fs::relative(e.path(), OSTREL_GAME_DIR).generic_string();
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(tolower(c)); });
      auto it = newest.find(key);
      if (it == newest.end() || fs::last_write_time(e.path()) > fs::last_write_time(it->second))
        newest[key] = e.path();
    }
  int files = 0;
  for (const auto &[key, path] : newest)
    {
      std::string rel = fs::relative(path, OSTREL_GAME_DIR).generic_string();
      std::ifstream in(path, std::ios::binary);
      std::string loose((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      int size = 0;
      const char *data = vromfs_find_file_in(img, rel.c_str(), &size);
      if (loose.empty())
        continue; // empty files are never served from a pack
      ASSERT_NE(data, nullptr) << rel << " is not packed";
      EXPECT_EQ(std::string(data, size_t(size)), loose) << rel << " differs from its packed copy";
      files++;
    }
  EXPECT_GT(files, 10);
  int size = 0;
  EXPECT_NE(vromfs_find_file_in(img, "scripts/levels/demo.nut", &size), nullptr);
  EXPECT_EQ(vromfs_find_file_in(img, "settings.blk", &size), nullptr) << "only scripts and configuration are packed";
  free_vromfs_image(img);

  std::string err;
  EXPECT_FALSE(vromfs_pack_subfolders(OSTREL_GAME_DIR, {"scripts", "no_such_folder"}, "/dev/null", true, &err));
  EXPECT_NE(err.find("no_such_folder"), std::string::npos) << err;
}

// A script folder renamed only in case leaves its old copy behind in a build's game folder: the
// strict pack refuses the two names, the build's packs the newer file.
TEST(DemoPack, OfNamesFallingTogetherTheNewestIsPacked)
{
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/demoPackXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path root(tmpl);
  fs::create_directories(root / "scripts/LuaSys");
  fs::create_directories(root / "scripts/luasys");
  std::ofstream(root / "scripts/LuaSys/gui.lua") << "old";
  std::ofstream(root / "scripts/luasys/gui.lua") << "new";
  fs::last_write_time(root / "scripts/LuaSys/gui.lua", fs::last_write_time(root / "scripts/luasys/gui.lua") - std::chrono::hours(1));
  std::string out = (root / "ob.vromfs.bin").string(), err;
  EXPECT_FALSE(vromfs_pack_subfolders(tmpl, {"scripts"}, out.c_str(), true, &err));
  EXPECT_NE(err.find("duplicate name: scripts/luasys/gui.lua"), std::string::npos) << err;
  ASSERT_TRUE(vromfs_pack_subfolders(tmpl, {"scripts"}, out.c_str(), true, &err, true)) << err;
  VromfsImage *img = load_vromfs_file(out.c_str());
  ASSERT_NE(img, nullptr);
  int size = 0;
  const char *data = vromfs_find_file_in(img, "scripts/LuaSys/gui.lua", &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, size_t(size)), "new");
  EXPECT_EQ(img->count, 1);
  free_vromfs_image(img);
  fs::remove_all(root);
}
