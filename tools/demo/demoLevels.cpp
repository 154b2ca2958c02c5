// The demo's two levels: a small lit backdrop for the main menu, and rooms and a yard with the
// heroine, two enemies, a door to the exit, crates, bonuses and torches.
#include "demoWriter.h"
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
// trigger lies before the gate, the exit in the gate's door.
static const float HERO_START[3] = {0, 0, 21};
static const float ENEMY_SPAWN_1[3] = {-9, 0, 14}; // the west room
static const float ENEMY_SPAWN_2[3] = {3, 0, 25};  // the yard, by the gate
static const float DOOR_POS[3] = {0, 1.5f, 24.5f}, DOOR_SIZE[3] = {3, 3, 1};
static const float EXIT_POS[3] = {0, 1.5f, 25.9f}, EXIT_SIZE[3] = {3, 3, 1};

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
  s.floorMin[0] = -16, s.floorMin[1] = -4, s.floorMax[0] = 16, s.floorMax[1] = 36;
  s.floorDiffuse = 0xFF90A070u, s.floorLightmap = YARD_LIGHT;
  s.boxes.clear();
  add_room(s.boxes, -14, 8, -4, 20, -4, 14); // west room, door east
  add_room(s.boxes, 4, 8, 14, 20, 4, 14);    // east room, door west
  // the gate wall with the door to the exit, and the yard's walls
  s.boxes.push_back(wall(-16, 26, -1.5f, 26, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(1.5f, 26, 16, 26, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(-16, -4, 16, -4, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(-16, 36, 16, 36, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(-16, -4, -16, 36, STONE, YARD_LIGHT));
  s.boxes.push_back(wall(16, -4, 16, 36, STONE, YARD_LIGHT));
  // a window pane in the east room
  s.quadX[0] = 7, s.quadX[1] = 11, s.quadY[0] = 0.8f, s.quadY[1] = 2.4f, s.quadZ = 19.7f;
  s.settingsScene.clear();
  s.fog = true, s.fogColour = 0xFF8098B0u, s.fogDensity = 0.015f;
  s.withSky = true, s.skySize = 60;
  s.withLensFlare = true;
  s.flowPsPos[0] = -3.5f, s.flowPsPos[1] = 0.6f, s.flowPsPos[2] = 12.5f;
  s.withHumanoid = true, s.withHeroine = true, s.humanoidBurns = false;
  for (int i = 0; i < 3; i++)
    s.humanoidPos[i] = HERO_START[i];
  s.withLizardman = true;
  for (int i = 0; i < 3; i++)
    s.lizardmanPos[i] = ENEMY_SPAWN_1[i], s.aiChaserPos[i] = ENEMY_SPAWN_2[i];
  s.withAiChase = true;
  // the demo's own characters (res/demo.grp): the heroine, a lizard at the first spawn and a ghoul,
  // the second kind, chasing her from the second
  s.heroineBlk = "gameData/Characters/demo_heroine.blk";
  s.lizardmanBlk = "gameData/Characters/demo_lizard.blk";
  s.aiChaserBlk = "gameData/Characters/demo_ghoul.blk";
  s.heroineScript = demo_character_anim_script();
  s.extraScript = demo_characters_script();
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
    marker("box", "exit_trigger", EXIT_POS, EXIT_SIZE, "once");
  // torches at the doors and the gate
  s.extraEntities = effect("testlevel_flowps", 3.5f, 0.6f, 12.5f) + effect("testlevel_flowps", -1.9f, 0.6f, 25.4f) +
    effect("testlevel_flowps", 1.9f, 0.6f, 25.4f);
  return s;
}
