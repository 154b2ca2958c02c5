#pragma once
#include <d3d9/ost_d3d9.h>
#include <memory>
#include <string>
#include <vector>

// Direct3D 9 shader bytecode, parsed and translated to one GLSL 3.30 stage.

struct ShaderInput
{
  BYTE usage;
  BYTE usageIndex;
  int reg; // v# register = GL attribute location
};

enum ShaderSamplerType
{
  SAMPLER_NONE = 0,
  SAMPLER_2D = 2,
  SAMPLER_CUBE = 3,
  SAMPLER_VOLUME = 4
};

struct ShaderProgramText
{
  bool pixel = false;
  DWORD version = 0;
  std::string glsl;                // stage source without the #version line
  std::vector<ShaderInput> inputs; // vertex shaders
  // Shader model 3.0 stages link by (usage, index): what the vertex side writes (reg = o#) and what the
  // pixel side reads (reg = v#). The pixel side reads a semantic as OST_IN_<usage>_<index> defines it.
  std::vector<ShaderInput> outputs, semanticInputs;
  int samplerTypes[16] = {};       // type per sampler (vs_3_0: s0-s3)
  unsigned colourOutputs = 1;      // pixel shaders: bit per oC# written (render target 0 always)
  unsigned floatConstCount = 0;    // constants to upload (highest read + 1)
  size_t tokenCount = 0;           // tokens up to and including the end token
  // Pixel shaders 1.x declare no samplers: the program is specialised per bound texture type
  // (OST_TEXn = 2, 3, 4) and per projected stage (OST_PROJn = divisor component 2 y, 3 z, 4 w).
  bool ps1x = false;
  unsigned ps1xSamplers = 0;  // stages sampled
  unsigned ps1xProjected = 0; // stages whose lookups follow D3DTTFF_PROJECTED
  bool ps1xBump = false;      // reads ost_bumpEnv (the stages' bump matrices and luminance)
};

// Names shared by the generated stages and the device (varyings and uniforms).
// Vertex side writes d3d_D0, d3d_D1, d3d_T0..7 and d3d_Fog; the pixel side writes d3d_Color.

// Answers null and an error text for streams it cannot read or models it does not translate.
// No token at or past maxTokens is read.
std::unique_ptr<ShaderProgramText> translate_shader(const DWORD *tokens, size_t maxTokens, std::string *error);

// Longest stream CreateVertexShader/CreatePixelShader read; the API gives no length, so callers
// holding shader data of a known size check it with ost_d3d9_shader_size first.
const size_t MAX_SHADER_TOKENS = 1 << 16;
