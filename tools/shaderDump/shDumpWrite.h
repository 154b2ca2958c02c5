#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writer of compiled shader dumps ("VSPS"/"dump") from an in-memory description: the fixture
// maker of the shader tests and the back end of the shader-dump assembler. The same
// description always gives the same bytes.
struct ShdDesc
{
  struct Global
  {
    std::string name;
    int type = 0; // 0 int, 1 real, 2 color4, 3 texture
    float v[4] = {0, 0, 0, 0};
    int i = 0; // int value; texture id for textures
  };
  struct Interval
  {
    int id = 0; // condition number, or a variable name's id when varName is set
    std::string varName;
    int kind = 0;
    std::vector<float> bounds;
  };
  struct ClassVar
  {
    std::string name;
    int type = 0;
    float v[4] = {0, 0, 0, 0};
    int i = 0;
    bool notScripted = false;
  };
  struct Pass
  {
    int vs = -1, ps = -1;
    int dynCode = 0xFFFF, stCode = 0xFFFF;
  };
  struct DynVariant
  {
    std::vector<Pass> passes; // up to four
    std::vector<uint32_t> code;
    std::vector<uint32_t> overrides; // pairs {global index, byte offset}
  };
  struct Channel
  {
    int u = 0, ui = 0, t = 0, vbu = 0, vbui = 0, mod = 0;
  };
  struct Code
  {
    int dynMapMode = 0;
    std::vector<uint16_t> dynMap;
    std::vector<uint32_t> dynKey;
    int dynFirst = 0, dynCount = 0; // range of the class pool
    std::vector<uint32_t> matVars;
    std::vector<Channel> channels;
    std::vector<uint32_t> localInit;
    int localSize = 0, lightmapOfs = -1, flags = 0, value = 0;
  };
  struct Class
  {
    std::string name;
    int classValue = 0;
    int staticMapMode = 0;
    std::vector<uint16_t> staticMap;
    std::vector<uint32_t> staticKey;
    std::vector<ClassVar> vars;
    std::vector<DynVariant> pool;
    std::vector<Code> codes;
    std::vector<uint32_t> texAssign;
  };
  struct Block
  {
    std::string name;
    int layerMask = 0, bits = 0, codeIndex = -1;
  };

  std::vector<std::vector<uint32_t>> code, vs, ps;
  std::vector<Global> globals;
  std::vector<Interval> intervals;
  std::vector<std::string> varNames; // variables that are neither global nor class variables
  std::vector<Class> classes;
  std::vector<Block> blocks;
  int regCount = 0;
};

// Version '5' or '4'. Names are sorted byte-wise; variable ids follow from the sorted names.
std::vector<uint8_t> write_shader_dump(const ShdDesc &desc, char version = '5');
// The sorted variable names the dump will hold (a variable id is the index).
std::vector<std::string> shader_dump_var_names(const ShdDesc &desc);
