// The demo's data: settings, configuration blocks, AI teams, voices, texts in two languages, the
// loading pictures, music, the intro movie, the level scripts and the committed script sources.
#include "ostrelPaths.h"
#include "demoWriter.h"
#include <clipWrite.h>
#include <grp1Writer.h>
#include <gameSounds.h>
#include <texWriters.h>
#include <waveWrite.h>
#include <ioSys/ost_dataBlock.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string.h>

const char *const demo_languages[2] = {"English", "German"};

namespace
{
std::vector<uint8_t> text(const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); }

// The user's settings with the values the game takes without them; the game folder starts on the
// main menu (varnok's "-scene:" switch chooses another) and shows the HDR effect in its full
// ("fake") mode.
std::string settings_blk()
{
  return "video{\n  resolution:t=\"1280x720\"\n}\n"
         "graphics{\n  sceneRtSizeScale:r=1\n  parallax:b=yes\n  bump:b=yes\n  safeArea:b=no\n  useAdaptation:b=yes\n"
         "  shadows:b=no\n  blood:b=yes\n  useLtGrid:b=yes\n  useDynamicLighting:b=no\n  gamma:r=1\n  useHdr:t=\"fake\"\n}\n"
         "sound{\n  fmod_sound_enable:b=yes\n  sound_volume:r=1\n  speech_volume:r=0.8\n  music_volume:r=1\n}\n"
         "subtitles:b=yes\n"
         "game_start{\n  scene:t=\"mainmenu\"\n}\n";
}

} // namespace

std::string demo_quick_save_blk(const float pos[3], float life)
{
  char b[192];
  snprintf(b, sizeof(b), "quicksave{\n  level:t=\"demo\"\n  pos:p3=%g, %g, %g\n  life:r=%g\n}\n", pos[0], pos[1], pos[2],
    life);
  return b;
}

namespace
{
std::string game_params_blk()
{
  return "debug{\n  floatExceptions:b=no\n}\n"
         "water{\n  refractEnvi:b=yes\n}\n"
         "leavesWind{}\n"
         "postfx_rt{\n  use_w:i=0\n  use_h:i=0\n}\n" +
    test_level_default_postfx();
}

// The hero's cameras: the third-person camera follows her from behind and a little above,
// looking down past her shoulders at her head. Its collision clip against the level's walls and
// bodies keeps 0.2 m clear of them along its way (clip_radius), so a wall beside her does not pull
// it in; when a wall behind her does, it tilts down over her head to no steeper than 35 degrees
// (clip_vangle), which still shows her head and the way ahead, and it rises out of her body along
// the wall rather than stand in it. The linked camera's offset is the point the level's camera
// zones look at (her waist).
std::string cameras_blk()
{
  return "use_tps_camera:b=yes\n"
         "TpsCamera{\n  fov:r=1.3\n  min_dist:r=0.3\n  max_dist:r=3\n  vangle:r=-20\n  max_vangle:r=60\n"
         "  min_vangle:r=-70\n  offset:p3=0,1.7,0\n  move_inertia:r=0.75\n  stop_inertia:r=0.2\n  target_inertia:r=20\n"
         "  sens:r=1\n  move_back_speed:r=1.5\n  clip:b=yes\n  clip_radius:r=0.2\n  clip_vangle:r=-35\n}\n"
         "link_camera{\n  ofs:p3=0,1,0\n  fov:r=1.3\n  move_inertia:r=0.75\n  stop_inertia:r=0\n}\n";
}

// Preload lists: nothing permanent; the test level's pack, whose effects and characters both
// levels use, loaded at start; the demo keeps its characters while it runs.
std::string preload_res_blk()
{
  return "__permanent{}\n__onStart{\n  grp:t=\"level.grp\"\n}\n"
         "mainmenu{\n  preload:b=yes\n  async:b=no\n}\n"
         "demo{\n  preload:b=yes\n  async:b=no\n  res:t=\"demo_heroine\"\n  res:t=\"demo_lizard\"\n  res:t=\"demo_ghoul\"\n}\n";
}

// A render target for the GUI's view ports, made ahead with the scene's.
std::string prealloc_rt_blk() { return "rt{\n  size:ip2=512, 512\n  count:i=1\n}\n"; }

std::string physmat_blk()
{
  return "PhysMats{\n"
         "  __DefaultParams{\n    iak:r=1\n    iwk:r=1\n    rbk:r=0.2\n  }\n"
         "  default{}\n  stone{\n    rbk:r=0.1\n  }\n  wood{\n    rbk:r=0.3\n  }\n}\n"
         "InteractPropsList{}\n";
}

// The level reverb: the sound system's own defaults, written out to be tuned.
std::string reverb_blk()
{
  return "debug:b=no\nforceMixFactor:r=-1\nroom:p2=-1000, -8000\nroomHF:p2=-300, -800\nhfReference:p2=200, 5000\n"
         "reverb:p2=83, -1500\ndiffusion:p2=100, 25\nreflections:p2=-700, -2500\ndecayTime:p2=2.3, 8\n"
         "reflectDelay:p2=0.012, 0.1\nreverbDelay:p2=0.017, 3\n";
}

// The heroine's side and the monsters', enemies of each other.
std::string teams_blk()
{
  return "teams{\n  team:t=\"heroes\"\n  team:t=\"monsters\"\n}\n"
         "enemies{\n  pair{\n    a:t=\"heroes\"\n    b:t=\"monsters\"\n  }\n}\n";
}

// Voice banks: two variants of the lizardman's phrases, events of the language voice banks.
std::string voices_blk()
{
  std::string out = "lizardman{\n";
  for (int v = 1; v <= GAME_VOICE_VARIANTS; v++)
  {
    out += "  variant" + std::to_string(v) + "{\n    weight:i=1\n";
    for (const char *kind : game_voice_kinds)
      out += std::string("    ") + kind + ":t=\"" + game_voice_event(v, kind) + "\"\n";
    out += "  }\n";
  }
  return out + "}\n";
}

struct LocRow
{
  std::string key, english, german;
};

// The intro movie's speech, line by line: its text in both languages and when it is spoken
// (milliseconds of the movie) in each language's speech track.
struct MovieLine
{
  const char *english, *german;
  int enFrom, enTo, deFrom, deTo;
};
const MovieLine intro_lines[] = {
  {"The yard has been quiet for too long.", "Der Hof war zu lange still.", 0, 900, 0, 1000},
  {"Find the gate before they find you.", "Finde das Tor, bevor sie dich finden.", 1000, 1900, 1050, 2000},
};

// "movies/intro.sub.blk": every line by its text key, the English times on the line and the
// German ones in its block "German" (the player takes the voice language's block when present).
std::string intro_subtitles_blk()
{
  std::string out = "font:t=\"default\"\ncolor:c=255, 255, 255, 255\n";
  for (size_t i = 0; i < std::size(intro_lines); i++)
  {
    const MovieLine &l = intro_lines[i];
    out += "line{\n  loc:t=\"movies/intro/line" + std::to_string(i) + "\"\n  from:i=" + std::to_string(l.enFrom) +
      "\n  to:i=" + std::to_string(l.enTo) + "\n  " + demo_languages[1] + "{\n    from:i=" + std::to_string(l.deFrom) +
      "\n    to:i=" + std::to_string(l.deTo) + "\n  }\n}\n";
  }
  return out;
}

std::vector<LocRow> loc_rows()
{
  std::vector<LocRow> rows = {
    {"window_title", "Varnok", "Varnok"},
    {"demo/title", "Varnok: the Yard", "Varnok: Der Hof"},
    {"demo/new_game", "New game", "Neues Spiel"},
    {"demo/quit", "Quit", "Beenden"},
    {"demo/saved", "Game saved", "Spiel gespeichert"},
    {"demo/game_not_saved", "Game not saved", "Spiel nicht gespeichert"},
    {"demo/not_saved", "not saved", "nicht gespeichert"},
    {"demo/loaded", "Game loaded", "Spiel geladen"},
    {"demo/game_not_loaded", "Game not loaded", "Spiel nicht geladen"},
    {"keyb/Esc", "Esc", "Esc"},
    {"keyb/Space", "Space", "Leertaste"},
    {"keyb/Shift", "Shift", "Umschalt"},
    {"keyb/Enter", "Enter", "Eingabe"},
    {"keyb/LMB", "Left mouse button", "Linke Maustaste"},
    {"keyb/RMB", "Right mouse button", "Rechte Maustaste"},
    {"keyb/MMB", "Middle mouse button", "Mittlere Maustaste"},
    {"keyb/MWUp", "Wheel up", "Mausrad hoch"},
    {"keyb/MWDown", "Wheel down", "Mausrad runter"},
    {"keyb/^x:A^", "Pad A", "Pad A"},
    {"keyb/^x:B^", "Pad B", "Pad B"},
    {"keyb/^x:X^", "Pad X", "Pad X"},
    {"keyb/^x:Y^", "Pad Y", "Pad Y"},
    {"keyb/^x:LB^", "Left bumper", "Linke Schultertaste"},
    {"keyb/^x:RB^", "Right bumper", "Rechte Schultertaste"},
  };
  static const char *const tips[DEMO_TIP_COUNT][2] = {
    {"Move with W, A, S and D, or with the left stick.", "Bewege dich mit W, A, S und D oder dem linken Stick."},
    {"The yard's ghoul follows you wherever you go.", "Der Ghul des Hofes folgt dir, wohin du auch gehst."},
    {"Space jumps; C crouches.", "Leertaste springt, C duckt."},
    {"F or the left mouse button strikes.", "F oder die linke Maustaste schlägt zu."},
    {"F5 saves quickly, F9 loads the quick save.", "F5 speichert schnell, F9 lädt den Schnellspeicherstand."},
    {"Escape opens the game menu.", "Escape öffnet das Spielmenü."},
    {"The guards wait in their rooms until they hear you.", "Die Wächter warten in ihren Räumen, bis sie dich hören."},
    {"The gate to the north leads out of the yard.", "Das Tor im Norden führt aus dem Hof."},
    {"The exit lies beyond the courtyard, at the end of the route.", "Der Ausgang liegt hinter dem Innenhof, am Ende des Weges."},
    {"Strike again in time and the next swing follows.", "Schlag rechtzeitig erneut zu, und der nächste Hieb folgt."},
    {"The music changes when a fight starts.", "Die Musik ändert sich, wenn ein Kampf beginnt."},
    {"Torches light the doors of the rooms.", "Fackeln beleuchten die Türen der Räume."},
    {"The pad's A button jumps.", "Die A-Taste des Pads springt."},
    {"The pad's X button strikes.", "Die X-Taste des Pads schlägt zu."},
    {"G shows the gate from above; Escape ends the view.", "G zeigt das Tor von oben; Escape beendet die Ansicht."},
    {"The mouse turns the camera round you.", "Die Maus dreht die Kamera um dich herum."},
    {"Enemies find their way round walls to you.", "Feinde finden ihren Weg um Mauern herum zu dir."},
    {"The settings keep your keys and your pad.", "Die Einstellungen behalten deine Tasten und dein Pad."},
    {"When you fall, Retry starts the level again.", "Wenn du fällst, beginnt Nochmal die Ebene von vorn."},
    {"Five guards wait along the route beyond the gate.", "Fünf Wächter warten am Weg hinter dem Tor."},
  };
  for (int i = 0; i < DEMO_TIP_COUNT; i++)
    rows.push_back({"tips/tip" + std::to_string(i), tips[i][0], tips[i][1]});
  for (size_t i = 0; i < std::size(intro_lines); i++)
    rows.push_back({"movies/intro/line" + std::to_string(i), intro_lines[i].english, intro_lines[i].german});
  return rows;
}

// A CSV field: quoted when it holds the separator or a quote.
std::string csv_field(const std::string &s)
{
  if (s.find_first_of(";\"") == std::string::npos)
    return s;
  std::string out = "\"";
  for (char c : s)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string loc_csv()
{
  std::string out = std::string("key;<") + demo_languages[0] + ">;<" + demo_languages[1] + ">\r\n";
  for (const LocRow &r : loc_rows())
    out += csv_field(r.key) + ";" + csv_field(r.english) + ";" + csv_field(r.german) + "\r\n";
  return out;
}

std::string localization_blk()
{
  return std::string("default_lang:t=\"") + demo_languages[0] + "\"\n" + "full_translation{\n  lang:t=\"" +
    demo_languages[0] + "\"\n  lang:t=\"" + demo_languages[1] + "\"\n}\n" + "locTable{\n  file:t=\"lang/varnok.csv\"\n}\n";
}

// A tone of freq Hz for seconds, fading in and out with its decay, as Ogg Vorbis.
std::vector<uint8_t> tone_ogg(float freq, float seconds, float amplitude)
{
  WaveSpec w;
  w.kind = WaveSpec::SINE;
  w.rate = 22050;
  w.frames = uint32_t(seconds * float(w.rate));
  w.frequency = freq;
  w.amplitude = amplitude;
  w.format = WaveSpec::PCM16;
  return build_ogg(w, 0.2f);
}

// A movie's speech track: two seconds, a tone of freq Hz while each subtitle line is spoken in
// that language and silence between the lines.
std::vector<uint8_t> speech_ogg(float freq, bool english)
{
  WaveSpec w;
  w.kind = WaveSpec::SINE;
  w.rate = 22050;
  w.frames = 2 * 22050;
  w.frequency = freq;
  w.amplitude = 0.3f;
  w.format = WaveSpec::PCM16;
  std::vector<float> pcm(w.frames, 0.f);
  for (const MovieLine &l : intro_lines)
  {
    int from = english ? l.enFrom : l.deFrom, to = english ? l.enTo : l.deTo;
    for (uint32_t i = uint32_t(from) * 22050 / 1000; i < uint32_t(to) * 22050 / 1000 && i < w.frames; i++)
      pcm[i] = wave_sample(w, i);
  }
  return build_ogg_samples(w, pcm, 0.2f);
}

// A loading picture for a screen of w x h: 256 texels wide, the screen's shape, a night sky from
// deep blue at the top to black with a pale band of horizon.
std::vector<uint8_t> loading_picture(int w, int h)
{
  DdsxDesc d;
  d.format = 21; // A8R8G8B8
  d.width = 256, d.height = 256 * h / w;
  std::vector<uint8_t> body(ddsx_body_size(d));
  for (int y = 0; y < d.height; y++)
  {
    float t = float(y) / float(d.height - 1), band = 1.f - std::min(1.f, std::abs(t - 0.7f) * 12.f);
    uint32_t r = uint32_t(20 * (1 - t) + 90 * band), g = uint32_t(30 * (1 - t) + 80 * band),
             b = uint32_t(90 * (1 - t) + 70 * band);
    uint32_t c = 0xFF000000u | r << 16 | g << 8 | b;
    for (int x = 0; x < d.width; x++)
      memcpy(&body[(size_t(y) * d.width + x) * 4], &c, 4);
  }
  return write_ddsx(d, body);
}

bool read_file(const std::filesystem::path &p, std::string &out)
{
  std::ifstream f(p, std::ios::binary);
  if (!f)
    return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}
} // namespace

std::map<std::string, std::vector<uint8_t>> build_demo_files(const std::string &script_dir)
{
  std::map<std::string, std::vector<uint8_t>> files;
  namespace fs = std::filesystem;
  // Committed sources: "levels/<name>.nut" goes after the level's generated lines, everything
  // else is copied as it is.
  std::map<std::string, std::string> level_parts;
  if (!script_dir.empty())
    for (const auto &e : fs::recursive_directory_iterator(script_dir))
    {
      if (!e.is_regular_file())
        continue;
      std::string rel = fs::relative(e.path(), script_dir).generic_string(), body;
      if (!read_file(e.path(), body))
        continue;
      if (rel.rfind("levels/", 0) == 0)
        level_parts[rel.substr(7)] = body;
      else
        files[rel] = text(body);
    }
  for (TestLevelSpec spec : {demo_mainmenu_spec(), demo_level_spec()})
  {
    spec.extraScript += level_parts[spec.name + ".nut"];
    if (spec.name == "demo")
      spec.extraScript += demo_route_script();
    std::map<std::string, std::vector<uint8_t>> level = build_test_level_files(spec);
    // the dump and the script; the pack and the configuration are the game folder's own
    for (const std::string &name : {"levels/" + spec.name + ".bin", "scripts/levels/" + spec.name + ".nut"})
      files[name] = level[name];
  }
  // the characters and their effects, in a pack of their own that the pack list loads
  Grp1PackBuilder chars;
  if (add_demo_characters(chars, OSTREL_SD_TEST_GRAPHS))
    files["res/demo.grp"] = chars.build();
  files["res/resPacks.blk"] = text("gameResPacks{\n  pack:t=\"demo.grp\"\n  pack:t=\"level.grp\"\n}\n");
  for (const std::string &name : demo_character_names())
    files["gameData/Characters/" + name + ".blk"] = text(demo_character_blk(name));
  files["settings.blk"] = text(settings_blk());
  files["config/GameParams.blk"] = text(game_params_blk());
  files["config/cameras.blk"] = text(cameras_blk());
  files["config/hotkey.default.blk"] = text(test_level_hotkeys());
  files["config/preload_res.blk"] = text(preload_res_blk());
  files["config/prealloc_rt.blk"] = text(prealloc_rt_blk());
  files["config/physmat.blk"] = text(physmat_blk());
  files["config/reverb.blk"] = text(reverb_blk());
  files["gameData/voices.blk"] = text(voices_blk());
  files["gameData/ai/teams.blk"] = text(teams_blk());
  files["lang/localization.blk"] = text(localization_blk());
  files["lang/varnok.csv"] = text(loc_csv());
  // the loading pictures of the eight screen sizes
  for (auto [w, h] : {std::pair{1024, 768}, {1280, 720}, {1280, 1024}, {1600, 1200}, {1680, 1050}, {1920, 1080},
         {1920, 1200}, {2560, 1600}})
    files["ui/loading-" + std::to_string(w) + "x" + std::to_string(h) + ".ddsx"] = loading_picture(w, h);
  // the music (two ambient tracks, one fight track) and the intro movie's speech
  // (long enough that a fight or a walk through a room hears one track, not its end and a reopening)
  files["music/demo_ambient1.ogg"] = tone_ogg(220, 40, 0.2f);
  files["music/demo_ambient2.ogg"] = tone_ogg(330, 40, 0.2f);
  files["music/demo_fight.ogg"] = tone_ogg(440, 30, 0.3f);
  files["movies/intro.english.audio.ogg"] = speech_ogg(550, true);
  files["movies/intro.german.audio.ogg"] = speech_ogg(660, false);
  files["movies/intro.sub.blk"] = text(intro_subtitles_blk());
  return files;
}

bool write_demo(const std::string &dir, const std::string &script_dir)
{
  namespace fs = std::filesystem;
  std::map<std::string, std::vector<uint8_t>> files = build_demo_files(script_dir);
  if (!files.count("res/demo.grp"))
    return false;
  for (const auto &f : files)
  {
    fs::path path = fs::path(dir) / f.first;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write((const char *)f.second.data(), std::streamsize(f.second.size())) || (out.close(), !out))
    {
      fprintf(stderr, "demo_write: cannot write %s\n", path.string().c_str());
      return false;
    }
  }
  // the intro movie: two seconds of a moving pattern
  ClipSpec clip;
  clip.picW = 160, clip.picH = 96;
  clip.frames = 50;
  clip.pattern = clip.moving = true;
  clip.quality = 32;
  std::string err, movie = (fs::path(dir) / "movies/intro.ogg").string();
  if (!write_clip(movie.c_str(), clip, &err))
  {
    fprintf(stderr, "demo_write: cannot write %s: %s\n", movie.c_str(), err.c_str());
    return false;
  }
  return true;
}
