#pragma once
// The HDR effect's shader variables (looked up when it is made) and its tap setters; shared by
// its two source files.
#include "mirokPostFx.h"

struct MirokShaderVars
{
  int tex = -1, texsz = -1, colorMatrix[3] = {-1, -1, -1};
  int showAlpha = -1, glowTexsz = -1, glowTex = -1, glowScale = -1, volfogTex = -1, volfogScale = -1,
      sceneScale = -1, power = -1, threshold = -1, maskTex = -1, srcTex = -1, z = -1, w = -1;
  int weight[MirokPostFx::TAPS] = {}, texTm[MirokPostFx::TAPS] = {};
  int adaptTex = -1, targetBr = -1, adaptMin = -1, adaptMax = -1, deltaUp = -1, deltaDown = -1;

  // Fatal "Shader variable '%s' not found." for a missing one.
  void find();
  void findFull();
  void findAdaptation();
};
extern MirokShaderVars mirok_vars;

// The eight taps' weight%d and texTm%d of a blur renderer (null: left as they are).
void mirok_set_taps(PostFxRenderer &r, const Color4 *weights, const Color4 *tms);
void mirok_set_uniform_weights(PostFxRenderer &r, float w);
