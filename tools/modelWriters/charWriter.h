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
