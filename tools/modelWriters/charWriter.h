#pragma once
#include <grp1Writer.h>
#include <dynSceneWriter.h>
#include <string>
#include <vector>

// Generated characters: a one-colour model on the root node (two upright quads crossing at the
// root, or a box), drawn with "isl_simple" in vertex colour over the texture of reference 0, and
// the "Character" resource of that model with a skeleton of the root and named nodes.

enum class SolidCharShape
{
  CROSS, // two quads crossing at the root, each drawn from both sides
  BOX,   // a box, each face drawn from both sides
};

// w wide (and deep) and h high from y0, in the colour argb.
std::vector<uint8_t> write_solid_char_model(SolidCharShape shape, uint32_t argb, float w, float h, float y0);

struct CharNodeSpec
{
  std::string name;
  float y;        // height above its parent
  int parent = 0; // index in the skeleton, the root being 0
  float x = 0;    // sideways from its parent
  float z = 0;    // ahead of its parent
};

// "Character" name with the model (name + "_model", referencing the texture resource) and the
// skeleton (name + "_skel": the root, then the nodes in order); animated by the "AnimChar"
// resource when one is named.
void add_generated_character(Grp1PackBuilder &pack, const std::string &name, std::vector<uint8_t> model,
  const std::string &texture, const std::vector<CharNodeSpec> &nodes = {}, const std::string &anim_char = "");

// A humanoid skeleton of count nodes after the root (at least the four below): "Bip01 Spine" at
// 1.0, "Bip01 Head" at 1.6, "Bip01 L Finger00" and "Bip01 R Finger00" at 1.1 and 0.4 to either
// side, then a chain of "Bip01 Extra%02d" nodes 0.05 apart.
std::vector<CharNodeSpec> humanoid_char_nodes(int count);

// Bodies on a "Bip01" skeleton: one box per bone, in the bone's own space, so that each part
// follows its bone (every vertex bound to one bone with full weight) and draws with "isl_simple".
struct BipBodySpec
{
  float thigh = 0.42f, calf = 0.42f, foot = 0.08f;      // leg lengths, down from the hip
  float spine = 0.5f, neck = 0.1f, head = 0.22f;         // up from the hip
  float upperArm = 0.3f, forearm = 0.26f, hand = 0.08f; // down from the shoulder
  float hipW = 0.1f, shoulderW = 0.2f;                   // half widths
  float bodyD = 0.18f, limb = 0.1f;                      // body depth, limb thickness
  float hunch = 0;                                       // the chest leaning forward, radians
  uint32_t skin = 0xFFE0B090u, body = 0xFF6040A0u, legs = 0xFF404060u;
};

struct BipBone
{
  std::string name;
  int parent;      // index in the bone list, -1: the character's root
  float ofs[3];    // from the parent
  float box[6];    // the part: min and max corners in the bone's space; empty when min == max
  uint32_t argb;
};

// "Bip01", "Bip01 Pelvis", spine, neck, head, legs and arms ("Bip01 L Thigh" .. "Bip01 R Hand",
// then "Bip01 L Finger0" and its tip "Bip01 L Finger00"), each parent's children next to each other.
std::vector<BipBone> bip01_bones(const BipBodySpec &b);
// The model: the root and the bones as nodes, one rigid box per bone with a part.
std::vector<uint8_t> write_bip01_model(const std::vector<BipBone> &bones);
// The bones as skeleton nodes for add_generated_character.
std::vector<CharNodeSpec> bip01_char_nodes(const std::vector<BipBone> &bones);
