// The demo's two levels: a small lit backdrop for the main menu, and the route out of the yard:
// rooms and a yard with the heroine, two enemies, crates, bonuses and torches, the gate whose door
// plays the movie; beyond it a forecourt, a hall of pillars with a guard room, a gallery, a
// courtyard and the exit hall, with guards of both kinds along the way.
#include "demoWriter.h"
#include <math.h>
#include <stdio.h>

namespace
{
constexpr uint32_t STONE = 0xFF9C8C78u, DARK_STONE = 0xFF7C6C5Cu;
constexpr uint32_t ROOM_LIGHT = 0xFF8C7C6Cu, YARD_LIGHT = 0xFFE6DCC8u;
constexpr float WALL_H = 3.f, WALL_T = 0.4f;

TestLevelBox wall(float x0, float z0, float x1, float z1, uint32_t diffuse, uint32_t lightmap)
{
  // a wall along one axis, WALL_T thick across the other
  float sx = x1 - x0, sz = z1 - z0;
  return TestLevelBox{{(x0 + x1) / 2, WALL_H / 2, (z0 + z1) / 2}, {sx > 0 ? sx : WALL_T, WALL_H, sz > 0 ? sz : WALL_T},
    diffuse, lightmap};
}

// A room over [x0, x1] x [z0, z1] whose wall at x = door_x has a 2 m door round door_z.
void add_room(std::vector<TestLevelBox> &out, float x0, float z0, float x1, float z1, float door_x, float door_z)
{
  float other_x = door_x == x0 ? x1 : x0;
  out.push_back(wall(x0, z0, x1, z0, STONE, ROOM_LIGHT));
  out.push_back(wall(x0, z1, x1, z1, STONE, ROOM_LIGHT));
  out.push_back(wall(other_x, z0, other_x, z1, STONE, ROOM_LIGHT));
  out.push_back(wall(door_x, z0, door_x, door_z - 1, DARK_STONE, ROOM_LIGHT));
  out.push_back(wall(door_x, door_z + 1, door_x, z1, DARK_STONE, ROOM_LIGHT));
}

// A wall along x at z from x0 to x1 with a door of the given width round door_x.
void add_wall_with_door(std::vector<TestLevelBox> &out, float x0, float x1, float z, float door_x, float door_w)
{
  out.push_back(wall(x0, z, door_x - door_w / 2, z, STONE, YARD_LIGHT));
  out.push_back(wall(door_x + door_w / 2, z, x1, z, STONE, YARD_LIGHT));
}

AcamEntry camera_zone(const char *name, float x, float y, float z, float sx, float sy, float sz)
{
  AcamEntry e;
  e.kind = 0;
  e.name = name;
  e.tm[9] = x, e.tm[10] = y, e.tm[11] = z;
  e.extra[0] = sx, e.extra[1] = sy, e.extra[2] = sz;
  return e;
}

// look_weight: how far the camera turns from its authored +z towards her (0 to 1).
AcamEntry camera_path(const char *name, float x, float y, float z, int zone, int priority, float look_weight = 0)
{
  AcamEntry e;
  e.kind = 1;
  e.name = name;
  e.tm[9] = x, e.tm[10] = y, e.tm[11] = z;
  e.zoneRefs = {zone};
  e.priority = priority;
  e.lookType = look_weight > 0 ? 2 : 0;
  e.lookWeight = look_weight;
  return e;
}

std::string marker(const char *kind, const char *name, const float pos[3], const float size[3], const char *property = nullptr)
{
  char b[256];
  snprintf(b, sizeof(b), "%s{ name:t=\"%s\"; %s%s%smatrix:m=[[%g,0,0] [0,%g,0] [0,0,%g] [%g,%g,%g]]; }\n", kind, name,
    property ? "property:t=\"" : "", property ? property : "", property ? "\"; " : "", size[0], size[1], size[2], pos[0],
    pos[1], pos[2]);
  return b;
}

std::string effect(const char *res, float x, float y, float z)
{
  char b[192];
  snprintf(b, sizeof(b), "effect{ name:t=\"%s\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [%g,%g,%g]]; }\n", res, x, y, z);
  return b;
}
} // namespace

// The demo's places (the level script finds the markers by these names).
// She starts a few steps before the gate; the chaser waits in the yard beside her path; the door
// trigger lies in the gate, the exit at the far end of the route.
static const float HERO_START[3] = {0, 0, 21};
static const float ENEMY_SPAWN_1[3] = {-9, 0, 14}; // the west room
static const float ENEMY_SPAWN_2[3] = {3, 0, 25};  // the yard, by the gate
// The door that plays the movie is the gate's; the exit lies in the hall at the route's end.
static const float DOOR_POS[3] = {0, 1.5f, 24.5f}, DOOR_SIZE[3] = {3, 3, 1};
const float DEMO_EXIT_POS[3] = {0, 1.5f, 142};
static const float EXIT_SIZE[3] = {6, 3, 2};

// Beyond the gate, northwards: the forecourt (to z 36), the hall of pillars with the guard room in
// its west side (to 64), the gallery (to 96), the courtyard (to 130) and the exit hall.
void add_route(std::vector<TestLevelBox> &b)
{
  add_wall_with_door(b, -16, 16, 36, 0, 3); // the forecourt's north wall
  // the hall of pillars
  b.push_back(wall(-12, 36, -12, 64, STONE, ROOM_LIGHT));
  b.push_back(wall(12, 36, 12, 64, STONE, ROOM_LIGHT));
  for (float z : {42.f, 50.f, 58.f})
    for (float x : {-3.5f, 3.5f})
      b.push_back({{x, WALL_H / 2, z}, {1.2f, WALL_H, 1.2f}, DARK_STONE, ROOM_LIGHT});
  // the guard room: shut towards the hall, its door in the north wall
  b.push_back(wall(-6, 43, -6, 53, DARK_STONE, ROOM_LIGHT));
  b.push_back(wall(-12, 43, -6, 43, DARK_STONE, ROOM_LIGHT));
  add_wall_with_door(b, -12, -6, 53, -9, 2);
  add_wall_with_door(b, -12, 12, 64, 0, 3); // the hall's north wall
  // the gallery, with alcoves on both sides
  b.push_back(wall(-4, 64, -4, 96, STONE, ROOM_LIGHT));
  b.push_back(wall(4, 64, 4, 96, STONE, ROOM_LIGHT));
  for (float z : {72.f, 84.f})
    for (float x : {-2.9f, 2.9f})
      b.push_back({{x, WALL_H / 2, z}, {1.8f, WALL_H, 0.6f}, DARK_STONE, ROOM_LIGHT});
  // the courtyard with a well and two statues
  add_wall_with_door(b, -16, 16, 96, 0, 3);
  b.push_back(wall(-16, 96, -16, 130, STONE, YARD_LIGHT));
  b.push_back(wall(16, 96, 16, 130, STONE, YARD_LIGHT));
  b.push_back({{6, 0.5f, 110}, {3, 1, 3}, DARK_STONE, YARD_LIGHT});
  b.push_back({{-7, 1.25f, 118}, {1, 2.5f, 1}, STONE, YARD_LIGHT});
  b.push_back({{7, 1.25f, 124}, {1, 2.5f, 1}, STONE, YARD_LIGHT});
  add_wall_with_door(b, -16, 16, 130, 0, 3);
  // the exit hall
  b.push_back(wall(-6, 130, -6, DEMO_ROUTE_END, STONE, ROOM_LIGHT));
  b.push_back(wall(6, 130, 6, DEMO_ROUTE_END, STONE, ROOM_LIGHT));
  b.push_back(wall(-6, DEMO_ROUTE_END, 6, DEMO_ROUTE_END, STONE, ROOM_LIGHT));
}

TestLevelSpec demo_mainmenu_spec()
{
  TestLevelSpec s;
  s.name = "mainmenu";
  s.floorMin[0] = -6, s.floorMin[1] = 0, s.floorMax[0] = 6, s.floorMax[1] = 12;
  s.floorDiffuse = 0xFF8C8070u, s.floorLightmap = 0xFFB4C0D8u;
  s.boxes = {{{-3, 2, 8}, {1, 4, 1}, STONE, 0xFFD0C8B0u}, {{3, 2, 8}, {1, 4, 1}, STONE, 0xFFD0C8B0u},
    {{0, 0.5f, 9}, {2, 1, 1}, DARK_STONE, 0xFFF0D0A0u}};
  s.quadX[0] = -2, s.quadX[1] = 2, s.quadY[0] = 1.5f, s.quadY[1] = 3.5f, s.quadZ = 10.5f;
  s.quadColour = 0x6050A0F0u;
  s.settingsScene.clear();
  s.flowPsPos[0] = 0, s.flowPsPos[1] = 1.3f, s.flowPsPos[2] = 9;
  s.withLensFlare = true;
  s.withBlood = false;
  s.fog = true, s.fogColour = 0xFF506080u, s.fogDensity = 0.03f;
  s.withSky = true, s.skyColour = 0xFF283C64u, s.skySize = 40;
  s.cameras = {camera_zone("mainmenu_zone", 0, 1, 6, 6, 3, 6), camera_path("mainmenu_cam", 0, 2.5f, 1, 0, 1)};
  const float view[3] = {0, 1.7f, 1}, one[3] = {1, 1, 1};
  s.scriptObjects = marker("point", "menu_view", view, one);
  s.extraEntities = effect("testlevel_flowps", -3, 4.3f, 8) + effect("testlevel_flowps", 3, 4.3f, 8);
  return s;
}

TestLevelSpec demo_level_spec()
{
  TestLevelSpec s;
  s.name = "demo";
  s.floorMin[0] = -16, s.floorMin[1] = -4, s.floorMax[0] = 16, s.floorMax[1] = DEMO_ROUTE_END;
  s.floorDiffuse = 0xFF90A070u, s.floorLightmap = YARD_LIGHT;
  s.boxes.clear();
  add_room(s.boxes, -14, 8, -4, 20, -4, 14); // west room, door east
  add_room(s.boxes, 4, 8, 14, 20, 4, 14);    // east room, door west
  // the gate wall with the door to the exit, and the yard's walls
  s.boxes.push_back(wall(-16, 26, -1.5f, 26, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(1.5f, 26, 16, 26, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(-16, -4, 16, -4, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(-16, -4, -16, 36, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(16, -4, 16, 36, STONE, YARD_LIGHT));
  add_route(s.boxes);
  // a window pane in the east room
  s.quadX[0] = 7, s.quadX[1] = 11, s.quadY[0] = 0.8f, s.quadY[1] = 2.4f, s.quadZ = 19.7f;
  s.settingsScene.clear();
  s.fog = true, s.fogColour = 0xFF8098B0u, s.fogDensity = 0.015f;
  s.zNear = 0.1f; // the camera comes within half a metre of her when a wall pulls it in
  s.withSky = true, s.skySize = 60;
  s.withLensFlare = true;
  s.flowPsPos[0] = -3.5f, s.flowPsPos[1] = 0.6f, s.flowPsPos[2] = 12.5f;
  s.withHumanoid = true, s.withHeroine = true, s.humanoidBurns = false;
  for (int i = 0; i < 3; i++)
    s.humanoidPos[i] = HERO_START[i];
  // the lizard at the first spawn is a guard of the demo's own (below), not the test level's
  // standing one
  s.withLizardman = false;
  for (int i = 0; i < 3; i++)
    s.lizardmanPos[i] = ENEMY_SPAWN_1[i], s.aiChaserPos[i] = ENEMY_SPAWN_2[i];
  s.withAiChase = true;
  // the demo's own characters (res/demo.grp): the heroine, a lizard at the first spawn and a ghoul,
  // the second kind, chasing her from the second
  s.heroineBlk = "gameData/Characters/demo_heroine.blk";
  s.lizardmanBlk = "gameData/Characters/demo_lizard.blk";
  s.aiChaserBlk = "gameData/Characters/demo_ghoul.blk";
  s.heroineScript = demo_character_anim_script();
  s.extraScript = demo_guard_behaviour_script() + demo_west_lizard_script(s) + demo_characters_script();
  s.withCrates = true;
  s.cratePos = {{-2, 0, 18}, {0, 0, 18}, {2, 0, 18}};
  s.withProps = true;
  s.bonusPos[0] = 0, s.bonusPos[1] = 0.3f, s.bonusPos[2] = 18;
  // each room's camera takes over inside the room and turns to her; the yard is the
  // third-person camera's
  s.cameras = {camera_zone("demo_west_zone", -9, 1.5f, 14, 5, 1.5f, 6), camera_path("demo_west_cam", -5, 2.8f, 9, 0, 1, 1),
    camera_zone("demo_east_zone", 9, 1.5f, 14, 5, 1.5f, 6), camera_path("demo_east_cam", 5, 2.8f, 9, 2, 1, 1)};
  const float point[3] = {1, 1, 1};
  s.scriptObjects = marker("point", "hero_start", HERO_START, point) + marker("point", "enemy_spawn_1", ENEMY_SPAWN_1, point) +
    marker("point", "enemy_spawn_2", ENEMY_SPAWN_2, point) + marker("box", "door_trigger", DOOR_POS, DOOR_SIZE, "once") +
    marker("box", "exit_trigger", DEMO_EXIT_POS, EXIT_SIZE, "once");
  // two lamps on the east room's north wall: a glow (a point flare) and a light whose lens flare
  // shows when the view turns to it; the room's camera stands 12.8 m from it, in its bright range
  FlarPointFlare glow;
  glow.pos[0] = 5.5f, glow.pos[1] = 2.7f, glow.pos[2] = 19.4f;
  glow.sizeNear = glow.sizeFar = 0.35f;
  glow.maxDist = 25, glow.refDist = 15;
  glow.color = 0xFFD890;
  s.flares.pointFlares[0] = {glow};
  FlarLensFlare lamp;
  lamp.sun = false;
  lamp.position[0] = 12.5f, lamp.position[1] = 2.7f, lamp.position[2] = 19.4f;
  lamp.visibleRange = 22, lamp.maxBrightRange = 14, lamp.minBrightRange = 22;
  lamp.nearRad = 0.6f, lamp.farRad = 0.9f, lamp.lightRadius = 0.3f;
  lamp.own.rad = 1, lamp.own.color = 0xFFFFE8C0;
  lamp.elements = {{0.5f, 0.4f, 0x80A0C0FF}, {1.2f, 0.6f, 0x60FFC080}};
  s.flares.lensFlares = {lamp};
  s.flareColour = 0xFFFFF0D0;
  // torches at the doors and the gate
  s.extraEntities = effect("testlevel_flowps", 3.5f, 0.6f, 12.5f) + effect("testlevel_flowps", -1.9f, 0.6f, 25.4f) +
    effect("testlevel_flowps", 1.9f, 0.6f, 25.4f);
  return s;
}

const std::vector<DemoGuard> &demo_route_guards()
{
  static const std::vector<DemoGuard> guards = {
    {"guard_room_ghoul", "demo_ghoul", {-9, 0, 48}},
    {"hall_lizard", DEMO_LIZARD_GUARD, {8, 0, 59}},
    {"gallery_lizard", DEMO_LIZARD_GUARD, {3, 0, 90}},
    {"courtyard_ghoul", "demo_ghoul", {-11, 0, 106}},
    {"courtyard_lizard", DEMO_LIZARD_GUARD, {11, 0, 121}},
  };
  return guards;
}

const std::vector<DemoYardPlace> &demo_yard_ghoul_places()
{
  static const std::vector<DemoYardPlace> places = {
    {"west_door", {-3.4f, 0, 14}},
    {"behind_the_crates", {1, 0, 16.3f}},
    {"in_the_west_room", {-5, 0, 18.5f}},
  };
  return places;
}

float demo_yard_ghoul_straight_walk(const float pos[3])
{
  // the row's ends (x +-2.5) are 1.3 m from the rooms' walls (x +-3.8); the west door is at
  // x -4, z 13..15, its wall 0.4 m thick: a body (0.5 m) goes through it square, 1.4 m along z 14
  auto leg = [](float ax, float az, float bx, float bz) { return hypotf(bx - ax, bz - az); };
  const float *g = ENEMY_SPAWN_2;
  float best = 1e9f;
  for (float x : {-3.15f, 3.15f})
  {
    float l = leg(g[0], g[2], x, 18.5f) + 1.f;
    if (pos[0] < -4)
      l += leg(x, 17.5f, -3.3f, 14) + 1.4f + leg(-4.7f, 14, pos[0], pos[2]);
    else
      l += leg(x, 17.5f, pos[0], pos[2]);
    best = fminf(best, l);
  }
  return best;
}

const std::vector<DemoRouteLeg> &demo_route_legs()
{
  // through the gate (its movie) and the forecourt into the hall of pillars; past the guard room
  // into the gallery; through the gallery into the courtyard; across the courtyard and the exit
  // hall into the exit. Each is some 30 m: eight seconds at her pace.
  static const std::vector<DemoRouteLeg> legs = {
    {"gate_to_hall", {0, 0, 21}, 42},
    {"hall_to_gallery", {0, 0, 40}, 70},
    {"gallery_to_courtyard", {0, 0, 70}, 100},
    {"courtyard_to_exit", {0, 0, 108}, DEMO_EXIT_POS[2]},
  };
  return legs;
}

std::string demo_guard_behaviour_script()
{
  return
    "// --- the route's guards: each waits where it stands until it hears the heroine within its\n"
    "// hearing, then runs after her along the navigation graph, round walls, and strikes; it loses\n"
    "// her when she has been out of its hearing for the perception's lose time, and waits again\n"
    "class DemoGuardBhv extends ::TestLevelChaseBhv {\n"
    "  name = \"\"\n"
    "  walker = null\n"
    "  hearing = 14.0\n"
    "  lose_time = 10.0 // the perception's losePersonTime\n"
    "  unheard = 0.0\n"
    "  awake = false\n"
    "  move = ::CMT_RUN\n"
    "  replan = 1.0 // a metre of her run before it plans again\n"
    "  lunge_stop = 1.2 // how near a lunge takes it: short of shoving her\n"
    "  function getName() { return \"guard\" }\n"
    "  function hears() {\n"
    "    local p = walker.getAnimCharState().origin, q = target.getAnimCharState().origin\n"
    "    return (q.x - p.x) * (q.x - p.x) + (q.z - p.z) * (q.z - p.z) <= hearing * hearing\n"
    "  }\n"
    "  function updateActive(dt) {\n"
    "    local c = getAIController()\n"
    "    if (awake && target != null && walker.state.life > 0 && target.state.life > 0) {\n"
    "      unheard = hears() ? 0.0 : unheard + dt\n"
    "      if (unheard >= lose_time) {\n"
    "        awake = false\n"
    "        c.getPathWalker().reset(false)\n"
    "        ::demo_route_event(\"lost\", name)\n"
    "      }\n"
    "    }\n"
    "    if (!awake) {\n"
    "      // idle: neither steps nor strikes\n"
    "      c.curWeaponFire = ::FIRE_NONE\n"
    "      c.setWalkerMove(::CMT_IDLE, ::Point3(0, 0, 0))\n"
    "      if (target == null || walker.state.life <= 0 || target.state.life <= 0 || !hears())\n"
    "        return\n"
    "      awake = true\n"
    "      unheard = 0.0\n"
    "      ::demo_route_event(\"woke\", name)\n"
    "    }\n"
    "    if (walker.state.life <= 0)\n"
    "      target = null // the dead stop hunting\n"
    "    ::TestLevelChaseBhv.updateActive(dt)\n"
    "    // within reach of a living target it lunges: it strikes while running on into her\n"
    "    if (target == null || target.state.life <= 0)\n"
    "      return\n"
    "    local p = walker.getAnimCharState().origin, q = target.getAnimCharState().origin\n"
    "    local dx = q.x - p.x, dz = q.z - p.z, d2 = dx * dx + dz * dz\n"
    "    if (d2 <= reach * reach && d2 > lunge_stop * lunge_stop)\n"
    "      c.setWalkerMove(::CMT_RUN, ::Point3(dx, 0, dz))\n"
    "  }\n"
    "}\n";
}

std::string demo_west_lizard_script(const TestLevelSpec &s)
{
  char b[1024];
  snprintf(b, sizeof(b),
    "// the west room's lizard: a guard that hears her from its room's door, fights her and, once she\n"
    "// is gone for a few seconds, waits again where it stands\n"
    "::lizardman <- ::ParagraphWalker()\n"
    "::lizardman_tm <- ::TMatrix()\n"
    "::lizardman_tm[3] = ::Point3(%g, %g, %g)\n"
    "::lizardman.setOrigin(::lizardman_tm)\n"
    "::GameScene.placeSapiensActor(::lizardman, ::lizardman_tm, \"%s\")\n"
    "::demo_west_lizard <- DemoGuardBhv(::lizardman.getAIController())\n"
    "::demo_west_lizard.name = \"west_lizard\"\n"
    "::demo_west_lizard.walker = ::lizardman\n"
    "::demo_west_lizard.target = ::burning_humanoid\n"
    "::demo_west_lizard.hearing = %g\n"
    "::demo_west_lizard.lose_time = %g\n"
    "::lizardman.getAIController().initScriptBehaviors(::demo_west_lizard, \"\")\n",
    s.lizardmanPos[0], s.lizardmanPos[1], s.lizardmanPos[2], s.lizardmanBlk.c_str(), DEMO_WEST_LIZARD_HEARING,
    DEMO_WEST_LIZARD_LOSE_TIME);
  return b;
}

std::string demo_route_script()
{
  std::string out =
    "// what the guards did, for the replay's exit report: the last event, \"<what> <guard>\"\n"
    "::replay_route <- \"\"\n"
    "::demo_route_event <- function(what, name) { ::replay_route = what + \" \" + name }\n"
    "::demo_guards <- []\n"
    "::demo_add_guard <- function(name, blk, x, y, z) {\n"
    "  local w = ::ParagraphWalker()\n"
    "  local tm = ::TMatrix()\n"
    "  tm[3] = ::Point3(x, y, z)\n"
    "  w.setOrigin(tm)\n"
    "  ::GameScene.placeSapiensActor(w, tm, blk)\n"
    "  w.setTeam(\"monsters\")\n"
    "  local b = DemoGuardBhv(w.getAIController())\n"
    "  b.name = name\n"
    "  b.walker = w\n"
    "  b.target = ::burning_humanoid\n"
    "  w.getAIController().initScriptBehaviors(b, \"\")\n"
    "  w.setCorpseDelay(60000.0, 0.0, 7)\n"
    "  ::demo_guards.append(b)\n"
    "  ::demo_enemies.append(w)\n"
    "}\n";
  for (const DemoGuard &g : demo_route_guards())
  {
    char b[256];
    snprintf(b, sizeof(b), "::demo_add_guard(\"%s\", \"%s\", %g, %g, %g)\n", g.name,
      demo_character_blk_path(g.kind).c_str(), g.pos[0], g.pos[1], g.pos[2]);
    out += b;
  }
  out +=
    "// a blow on the heroine is laid on the guard nearest to her within reach, the first time\n"
    "::demo_route_life <- -1.0\n"
    "::demo_route_hurt <- {}\n"
    "::demo_route_prev_update <- (\"onUpdate\" in ::getroottable()) ? ::onUpdate : null\n"
    "::onUpdate <- function(dt) {\n"
    "  if (::demo_route_prev_update)\n"
    "    ::demo_route_prev_update(dt)\n"
    "  local h = ::demo_hero()\n"
    "  if (h == null)\n"
    "    return\n"
    "  local life = h.state.life\n"
    "  if (::demo_route_life >= 0 && life < ::demo_route_life) {\n"
    "    local p = h.getOrigin()[3], best = null, bestD = 2.5 * 2.5\n"
    "    foreach (g in ::demo_guards) {\n"
    "      local q = g.walker.getAnimCharState().origin\n"
    "      local d = (q.x - p.x) * (q.x - p.x) + (q.z - p.z) * (q.z - p.z)\n"
    "      if (g.awake && d <= bestD) {\n"
    "        best = g\n"
    "        bestD = d\n"
    "      }\n"
    "    }\n"
    "    if (best != null && !(best.name in ::demo_route_hurt)) {\n"
    "      ::demo_route_hurt[best.name] <- true\n"
    "      ::demo_route_event(\"hurt\", best.name)\n"
    "    }\n"
    "  }\n"
    "  ::demo_route_life = life\n"
    "}\n";
  return out;
}
