#pragma once
#include "d3d9_shader.h"
#include <d3d9/ost_d3d9.h>
#include <string>

// Fixed-function pipeline keys and the GLSL generated for them.

enum FixedInput
{
  FF_POSITION = 0,
  FF_DIFFUSE = 1,
  FF_SPECULAR = 2,
  FF_TEXCOORD0 = 3, // .. 10
  FF_NORMAL = 11,
  FF_PSIZE = 12,
  FF_INPUT_COUNT = 13
};

struct FixedVertexKey
{
  bool positionT = false;
  unsigned inputs = 0;          // bit per FixedInput present in the declaration
  unsigned char texSize[8] = {}; // components per coordinate set
  bool lighting = false;
  bool colorVertex = false;
  unsigned char diffuseSource = 0, ambientSource = 0, emissiveSource = 0, specularSource = 0;
  unsigned char fogMode = 0; // vertex fog curve, 0 = none
  bool rangeFog = false;
  bool pointScale = false; // D3DRS_POINTSCALEENABLE with untransformed vertices
  DWORD texCoordIndex[8] = {};
  DWORD texTransform[8] = {};
  std::string text() const;
};

struct FixedPixelKey
{
  struct Stage
  {
    DWORD colorOp, colorArg[3], alphaOp, alphaArg[3], resultArg;
    int textureType; // 0 none, 2 2D, 3 cube, 4 volume
    bool projected;
  } stages[8];
  int stageCount = 0;
  bool specular = false;
  std::string text() const;
};

std::string glsl_fixed_vertex(const FixedVertexKey &key);
// Pre-transformed vertices drawn with a ps_3_0 shader: each element reaches the pixel input of its
// usage and index untouched. Attribute locations: 0 the position, 1 + v# each fed input, then the size.
const int PRETRANSFORMED_PSIZE = 11;
std::string glsl_pretransformed_vertex(const std::vector<ShaderInput> &fed, bool pointSize);
std::string glsl_fixed_pixel(const FixedPixelKey &key);
