#pragma once
#include "d3d9_shader.h"

// Shader bytecode as the translator sees it: register and opcode numbers, parsed instructions.

// Register types (5 bits: bits 28..30 low, bits 11..12 high)
enum
{
  REG_TEMP = 0,
  REG_INPUT = 1,
  REG_CONST = 2,
  REG_ADDR = 3, // a0 in vertex shaders, t# in pixel shaders
  REG_RASTOUT = 4,
  REG_ATTROUT = 5,
  REG_TEXCRDOUT = 6,
  REG_CONSTINT = 7,
  REG_COLOROUT = 8,
  REG_DEPTHOUT = 9,
  REG_SAMPLER = 10,
  REG_CONSTBOOL = 14,
  REG_LOOP = 15,
  REG_MISCTYPE = 17, // ps_3_0: vPos 0, vFace 1
  REG_LABEL = 18,
  REG_PREDICATE = 19,
};

enum
{
  OP_NOP = 0,
  OP_MOV,
  OP_ADD,
  OP_SUB,
  OP_MAD,
  OP_MUL,
  OP_RCP,
  OP_RSQ,
  OP_DP3,
  OP_DP4,
  OP_MIN,
  OP_MAX,
  OP_SLT,
  OP_SGE,
  OP_EXP,
  OP_LOG,
  OP_LIT,
  OP_DST,
  OP_LRP,
  OP_FRC,
  OP_M4X4,
  OP_M4X3,
  OP_M3X4,
  OP_M3X3,
  OP_M3X2,
  OP_CALL,
  OP_CALLNZ,
  OP_LOOP,
  OP_RET,
  OP_ENDLOOP,
  OP_LABEL,
  OP_DCL,
  OP_POW,
  OP_CRS,
  OP_SGN,
  OP_ABS,
  OP_NRM,
  OP_SINCOS,
  OP_REP,
  OP_ENDREP,
  OP_IF,
  OP_IFC,
  OP_ELSE,
  OP_ENDIF,
  OP_BREAK,
  OP_BREAKC,
  OP_MOVA,
  OP_DEFB,
  OP_DEFI,
  OP_TEXCOORD = 64,
  OP_TEXKILL = 65,
  OP_TEX = 66,
  OP_TEXBEM = 67,
  OP_TEXBEML = 68,
  OP_TEXREG2AR = 69,
  OP_TEXREG2GB = 70,
  OP_TEXM3X2PAD = 71,
  OP_TEXM3X2TEX = 72,
  OP_TEXM3X3PAD = 73,
  OP_TEXM3X3TEX = 74,
  OP_TEXM3X3SPEC = 76,
  OP_TEXM3X3VSPEC = 77,
  OP_EXPP = 78,
  OP_LOGP = 79,
  OP_CND = 80,
  OP_DEF = 81,
  OP_TEXREG2RGB = 82,
  OP_TEXDP3TEX = 83,
  OP_TEXM3X2DEPTH = 84,
  OP_TEXDP3 = 85,
  OP_TEXM3X3 = 86,
  OP_TEXDEPTH = 87,
  OP_CMP = 88,
  OP_BEM = 89,
  OP_DP2ADD = 90,
  OP_DSX = 91,
  OP_DSY = 92,
  OP_TEXLDD = 93,
  OP_SETP = 94,
  OP_TEXLDL = 95,
  OP_BREAKP = 96,
  OP_PHASE = 0xFFFD,
  OP_COMMENT = 0xFFFE,
  OP_END = 0xFFFF,
};

struct SrcParam
{
  int type = 0;
  unsigned num = 0;
  unsigned swizzle = 0xE4;
  unsigned mod = 0;
  bool relative = false;
  int relType = REG_ADDR;
  unsigned relComp = 0;
};

struct DstParam
{
  int type = 0;
  unsigned num = 0;
  unsigned mask = 0xF;
  unsigned mods = 0;
  int shift = 0;
  bool relative = false; // vs_3_0 o# indexed by aL
};

struct Instr
{
  unsigned op = 0;
  unsigned control = 0;
  bool predicated = false;
  bool coissue = false; // ps 1.x: runs together with the previous instruction
  bool hasDst = false;
  DstParam dst;
  SrcParam pred; // predicated instructions: p0 with its swizzle (and not)
  SrcParam src[4];
  int srcCount = 0;
  DWORD values[4] = {};
  DWORD usage = 0;
};

// What the rules of pixel shaders 1.x need to remember while reading a stream.
struct Ps1xState
{
  bool phaseSeen = false;      // 1.4: the phase marker has been read
  bool arithmeticSeen = false; // in the current phase
  bool colourReadEarly = false, texdepthEarly = false, bemSeen = false;
  unsigned loadedT = 0;   // 1.1-1.3: t# holding a value that may be read
  unsigned texturedT = 0; // 1.1-1.3: t# written by a texture instruction (once at most)
  int padKind = 0;        // 2 or 3 while a texm3x2 / texm3x3 matrix is being read
  int padRows = 0;        // pad rows read so far
  unsigned padNext = 0;   // register the next row must name
  unsigned samplers = 0, projected = 0;
  bool bump = false;
};

struct Translator
{
  bool pixel = false;
  DWORD version = 0;
  unsigned major = 0, minor = 0;
  std::vector<Instr> code;
  std::string error;
  // declarations found
  std::vector<ShaderInput> inputs;
  int samplerTypes[16] = {};
  bool defined[256] = {};
  DWORD defValues[256][4] = {};
  bool definedI[16] = {}, definedB[16] = {};
  int defI[16][4] = {};
  DWORD defB[16] = {};
  unsigned maxConst = 0;
  bool relativeConst = false;
  unsigned maxTemp = 0;
  bool writesDepth = false, writesPointSize = false;
  bool colourOut[4] = {};
  std::vector<unsigned> labels;
  std::vector<int> loopKinds; // while generating: -1 rep, else the number of the loop (its saved aL)
  int loopCount = 0;          // loops generated so far (names of their saved counters)
  // Shader model 3.0: declared outputs (vs, reg = o#) and inputs (ps, reg = v#) by usage and index.
  std::vector<ShaderInput> outputs, semanticInputs;
  bool usesPos = false, usesFace = false;
  // While reading: open blocks (BLOCK_*), the label being read (-1 = main) and the calls seen.
  std::vector<int> blocks;
  int currentLabel = -1;
  bool labelDefined[16] = {};
  std::vector<std::pair<int, unsigned>> calls; // caller label (-1 main), callee
  size_t tokenCount = 0;
  Ps1xState ps1;

  bool fail(const char *what)
  {
    if (error.empty())
      error = what;
    return false;
  }
  // A register number below the model's limit, counted into the highest one used (+ 1).
  static bool counted(unsigned num, unsigned limit, unsigned &used)
  {
    if (num >= limit)
      return false;
    if (num + 1 > used)
      used = num + 1;
    return true;
  }
  bool define(const Instr &in);
  bool parse(const DWORD *tokens, size_t limit);
  bool check(const Instr &in);
  std::string generate();
  std::string src(const SrcParam &s, unsigned extraNum = 0);
  std::string reg(int type, unsigned num, bool isDst);
  std::string instruction(const Instr &in, bool lastInSegment);
  bool isPs1x() const { return pixel && major == 1; }
  bool sm3() const { return major >= 3; }
  bool checkFlow(const Instr &in);
  bool finishFlow();
  std::string store(const Instr &in, const std::string &target, const std::string &value, unsigned mask,
    const std::string &converted = "tmp");
  std::string inputRegister(unsigned num, const SrcParam *rel);
  bool checkPs1x(const Instr &in);
  bool finishPs1x();
  std::string generatePs1x();
  std::string srcPs1x(const SrcParam &s);
  std::string texturePs1x(const Instr &in);
  std::string valuePs1x(const Instr &in);
  std::string storePs1x(const Instr &in, const std::string &value);
  unsigned constLimit() const { return pixel ? (major >= 3 ? 224 : major == 1 ? 8 : 32) : 256; }
  unsigned inputLimit() const { return pixel ? (major >= 3 ? 10 : 2) : 16; }
};

// uintBitsToFloat of four raw DWORDs: def values reach GLSL bit-exact.
std::string glsl_hex_vec4(const DWORD *v);

struct GlslOp;
// The expression of an arithmetic instruction every model writes alike; null for others.
const GlslOp *arithmetic_op(unsigned op);
// Registers an m#x# instruction reads from its second source on; 1 for any other instruction.
unsigned matrix_rows(unsigned op);

