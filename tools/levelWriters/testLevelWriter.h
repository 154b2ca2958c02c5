#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

// The generated test level: a lightmapped floor and two boxes, a blended quad, and the files a
// game folder needs to run it. Every surface has a constant-colour diffuse texture and a
// constant-colour lightmap, so a drawn pixel is diffuse x lightmap (x the level tint), and the
// quad blends its colour by its alpha over what lies behind it.
struct TestLevelBox
{
  float center[3];
  float size[3];
  uint32_t diffuse;  // A8R8G8B8
  uint32_t lightmap; // A8R8G8B8
};

struct TestLevelSpec
{
  std::string name = "testlevel"; // the dump is "levels/<name>.bin"
  // The floor: y = 0 over x and z in [floorMin, floorMax].
  float floorMin[2] = {-8, 0}, floorMax[2] = {8, 16};
  uint32_t floorDiffuse = 0xFFC8B48C, floorLightmap = 0xFFA0C8F0;
  std::vector<TestLevelBox> boxes = {
    {{-3, 1, 8}, {2, 2, 2}, 0xFFDC3C32, 0xFFE6E6C8},
    {{3, 1.5f, 10}, {3, 3, 3}, 0xFF3C78DC, 0xFFB4DCB4},
  };
  // The blended quad: the plane z = quadZ over x in quadX and y in quadY; colour with its alpha.
  float quadX[2] = {-1, 5}, quadY[2] = {0.5f, 3.5f}, quadZ = 5;
  uint32_t quadColour = 0x8028DC50;
  // "ENVP": fog off, the planes; "ShGV": the level tint (config/shdef.blk gives shdefTint first).
  float zNear = 0.5f, zFar = 200;
  float tint[4] = {1, 1, 1, 1}, shdefTint[4] = {0.5f, 0.5f, 0.5f, 1};
  // False: a level without scenes (textures, "ShGV", "ENVP" and "REpr" only).
  bool withScenes = true;
  // Game objects: an "aCAM" zone with a path, markers, an animated object and a sound emitter.
  bool withGameObjects = true;
  // The "scene" of "settings.blk"'s game_start block; empty writes none.
  std::string settingsScene = "testlevel";
  std::string resolution = "1280x720";
};

// The files by path relative to the game folder: "levels/<name>.bin", "settings.blk",
// "config/GameParams.blk", "config/shdef.blk", "res/level.grp".
std::map<std::string, std::vector<uint8_t>> build_test_level_files(const TestLevelSpec &spec);
// Only the level dump.
std::vector<uint8_t> build_test_level_dump(const TestLevelSpec &spec);
// Writes the files under dir, making folders; false when one cannot be written.
bool write_test_level(const std::string &dir, const TestLevelSpec &spec);

// The colour a lightmapped surface is drawn in: diffuse x lightmap x tint per channel (0-255).
void test_level_lit_colour(uint32_t diffuse, uint32_t lightmap, const float tint[4], float out_rgb[3]);
