/*
 * Checks Direct3D pixel shaders 1.1 to 1.4 and translates them to GLSL. checkPs1x runs during
 * parsing on each instruction, consulting the ps1x_instructions table and building Ps1xState in
 * ps1: texture matrix row order, the phase and texture-before-arithmetic order, which t# registers
 * hold values, and which stages sample, project or bump. finishPs1x checks what is still open at
 * the end. generatePs1x then reads that state to emit only the helper functions and samplers in
 * use, and walks code with texturePs1x for texture instructions and storePs1x and valuePs1x for
 * arithmetic, pairing co-issued instructions.
 */
#include "d3d9_glsl_common.h"
#include "d3d9_shader_internal.h"

// Pixel shaders 1.1 to 1.4: the rules a stream must follow, and GLSL that keeps the register
// model of those cards (result shifts, clamped registers, co-issued pairs, the two 1.4 phases).

enum
{
  // Bit flags, combined per instruction in the table below.
  PS1X_ARITHMETIC = 1,
  PS1X_TEXTURE = 2,
  PS1X_SAMPLES = 4,   // 1.1-1.3: samples its destination's stage
  PS1X_PROJECTED = 8, // 1.1-1.3: the lookup follows D3DTTFF_PROJECTED
};

// What the 1.x models make of each instruction.
struct Ps1xInstruction
{
  unsigned op;
  // An instruction is valid when first <= minor <= last; e.g. texbem, listed 1 to 3, is rejected
  // in 1.4.
  unsigned char first, last; // minor versions with the instruction
  unsigned char flags;
  // A nonzero value marks an instruction that must close a pad sequence of that kind.
  unsigned char matrix; // 2 or 3: the last row of a texm3x2 / texm3x3 matrix
};

// Searched linearly by find_ps1x; checkPs1x rejects any opcode absent here, and ps1x_flags gives 0
// for it.
static const Ps1xInstruction ps1x_instructions[] = {
  {OP_NOP, 1, 4, 0, 0},
  {OP_MOV, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_ADD, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_SUB, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_MAD, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_MUL, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_DP3, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_DP4, 2, 4, PS1X_ARITHMETIC, 0},
  {OP_LRP, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_CND, 1, 4, PS1X_ARITHMETIC, 0},
  {OP_CMP, 2, 4, PS1X_ARITHMETIC, 0},
  {OP_BEM, 4, 4, PS1X_ARITHMETIC, 0},
  {OP_DEF, 1, 4, 0, 0},
  {OP_PHASE, 4, 4, 0, 0},
  {OP_TEXCOORD, 1, 4, PS1X_TEXTURE, 0},
  {OP_TEXKILL, 1, 4, PS1X_TEXTURE, 0},
  {OP_TEX, 1, 4, PS1X_TEXTURE | PS1X_SAMPLES | PS1X_PROJECTED, 0},
  {OP_TEXDEPTH, 4, 4, PS1X_TEXTURE, 0},
  {OP_TEXBEM, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES | PS1X_PROJECTED, 0},
  {OP_TEXBEML, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES | PS1X_PROJECTED, 0},
  {OP_TEXREG2AR, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES, 0},
  {OP_TEXREG2GB, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES, 0},
  {OP_TEXREG2RGB, 2, 3, PS1X_TEXTURE | PS1X_SAMPLES, 0},
  {OP_TEXDP3TEX, 2, 3, PS1X_TEXTURE | PS1X_SAMPLES, 0},
  {OP_TEXDP3, 2, 3, PS1X_TEXTURE, 0},
  {OP_TEXM3X2PAD, 1, 3, PS1X_TEXTURE, 0},
  {OP_TEXM3X2TEX, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES, 2},
  {OP_TEXM3X2DEPTH, 3, 3, PS1X_TEXTURE, 2},
  {OP_TEXM3X3PAD, 1, 3, PS1X_TEXTURE, 0},
  {OP_TEXM3X3, 2, 3, PS1X_TEXTURE, 3},
  {OP_TEXM3X3TEX, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES, 3},
  {OP_TEXM3X3SPEC, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES, 3},
  {OP_TEXM3X3VSPEC, 1, 3, PS1X_TEXTURE | PS1X_SAMPLES, 3},
};

static const Ps1xInstruction *find_ps1x(unsigned op)
{
  for (const Ps1xInstruction &e : ps1x_instructions)
    if (e.op == op)
      return &e;
  return nullptr;
}

static unsigned ps1x_flags(unsigned op)
{
  const Ps1xInstruction *i = find_ps1x(op);
  return i ? i->flags : 0;
}

// Applies the 1.x rules to one instruction and updates ps1. The matrix sequence and co-issue are
// checked first, a phase marker returns before any register check, def stops after the register
// checks, and the rest splits into arithmetic and texture rules.
bool Translator::checkPs1x(const Instr &in)
{
  Ps1xState &s = ps1;
  const bool v14 = minor >= 4;
  const unsigned op = in.op;
  const Ps1xInstruction *info = find_ps1x(op);
  if (!info || minor < info->first || minor > info->last)
    return fail("instruction not in this pixel shader model");

  // A texm3x2 / texm3x3 matrix is read by consecutive instructions naming consecutive registers.
  if (s.padKind)
  {
    // pad is another pad row of the open kind, allowed while fewer than kind - 1 rows are in; last
    // is the closing instruction with a matching matrix value. E.g. texm3x3pad t1, texm3x3pad t2,
    // texm3x3tex t3: after the first, padRows is 1 and padNext 2; the second pad makes padRows 2;
    // the third closes at t3, since 2 + 1 == 3.
    bool pad = op == (s.padKind == 2 ? OP_TEXM3X2PAD : OP_TEXM3X3PAD) && s.padRows + 1 < s.padKind;
    bool last = s.padRows + 1 == s.padKind && info->matrix == s.padKind;
    if ((!pad && !last) || in.dst.num != s.padNext)
      return fail("texture matrix rows out of sequence");
    s.padRows++;
    s.padNext++;
    if (last)
      s.padKind = 0;
  }
  else if (op == OP_TEXM3X2PAD || op == OP_TEXM3X3PAD)
  {
    // A pad opens a sequence; a matrix instruction with no pad rows before it fails.
    s.padKind = op == OP_TEXM3X2PAD ? 2 : 3;
    s.padRows = 1;
    s.padNext = in.dst.num + 1;
  }
  else if (info->matrix)
    return fail("texture matrix without its rows");

  if (in.coissue)
  {
    const Instr *prev = code.empty() ? nullptr : &code.back();
    // A co-issued instruction must be arithmetic and must follow an arithmetic instruction that is
    // not itself co-issued, so pairs never chain; the two write masks may not overlap.
    if (!(info->flags & PS1X_ARITHMETIC) || !prev || !(ps1x_flags(prev->op) & PS1X_ARITHMETIC) || prev->coissue)
      return fail("co-issue without an arithmetic partner");
    if (in.dst.mask & prev->dst.mask)
      return fail("co-issued instructions write the same components");
  }
  if (op == OP_PHASE)
  {
    // Only one phase marker is allowed, and no v# read or texdepth may come before it. Clearing
    // arithmeticSeen lets phase 2 start with texture instructions again.
    if (s.phaseSeen)
      return fail("second phase marker");
    if (s.colourReadEarly || s.texdepthEarly)
      return fail("colour inputs or texdepth in phase 1");
    s.phaseSeen = true;
    s.arithmeticSeen = false;
    return true;
  }
  // Within a phase, every texture instruction must come before the first arithmetic one.
  if ((info->flags & PS1X_TEXTURE) && s.arithmeticSeen)
    return fail("texture instruction after arithmetic");
  if (info->flags & PS1X_ARITHMETIC)
    s.arithmeticSeen = true;
  if (op == OP_NOP)
    return true;

  // 1.4 has r0-r5 and t0-t5, earlier models r0-r1 and t0-t3; every 1.x model has v0-v1 and c0-c7.
  const unsigned temps = v14 ? 6 : 2, textures = v14 ? 6 : 4;
  auto regOk = [&](int type, unsigned num) {
    switch (type)
    {
    case REG_TEMP:
      return counted(num, temps, maxTemp);
    case REG_INPUT:
      return num < 2;
    case REG_CONST:
      return counted(num, 8, maxConst);
    case REG_ADDR:
      return num < textures;
    default:
      return false;
    }
  };
  if (in.hasDst && !regOk(in.dst.type, in.dst.num))
    return fail("register not in this pixel shader model");
  for (int k = 0; k < in.srcCount; k++)
  {
    const SrcParam &p = in.src[k];
    if (!regOk(p.type, p.num) || p.relative)
      return fail("register not in this pixel shader model");
    // Any v# read before a phase marker is noted, and it only causes a failure if a marker
    // follows.
    if (p.type == REG_INPUT && !s.phaseSeen)
      s.colourReadEarly = true;
  }

  if (op == OP_DEF)
    return define(in);

  if (info->flags & PS1X_ARITHMETIC)
  {
    // Shift range: -3..3 in 1.4 and -1..2 before; in storePs1x, -1 scales by 0.5 and 2 by 4.0.
    int minShift = v14 ? -3 : -1, maxShift = v14 ? 3 : 2;
    // Before 1.4, arithmetic may also write t#; 1.4 arithmetic writes only r#. The mask must be
    // nonzero, and only the two low modifier bits are allowed.
    if (in.dst.type != REG_TEMP && (v14 || in.dst.type != REG_ADDR))
      return fail("arithmetic destination must be a temporary");
    if (!in.dst.mask || (in.dst.mods & ~3u) || in.dst.shift < minShift || in.dst.shift > maxShift)
      return fail("destination modifier not in this pixel shader model");
    for (int k = 0; k < in.srcCount; k++)
    {
      const SrcParam &p = in.src[k];
      if (p.mod > (v14 ? 8u : 6u))
        return fail("source modifier not in this pixel shader model");
      // 1.4 arithmetic never reads t#; earlier models read t# only after a texture instruction or
      // an arithmetic write has set its bit in loadedT.
      if (p.type == REG_ADDR && (v14 || !(s.loadedT & (1u << p.num))))
        return fail("texture register read before a texture instruction loads it");
    }
    // Before 1.4, cnd chooses by r0.a alone.
    if (op == OP_CND && !v14)
    {
      const SrcParam &p = in.src[0];
      // Swizzle 0xFF selects component 3 for all four lanes.
      if (p.type != REG_TEMP || p.num != 0 || p.swizzle != 0xFF || p.mod != 0)
        return fail("cnd selects by r0.a");
    }
    // An arithmetic write to t# makes that register readable afterwards.
    if (in.dst.type == REG_ADDR)
      s.loadedT |= 1u << in.dst.num;
    if (op == OP_BEM)
    {
      // bem must write mask 3 and come before the phase marker; finishPs1x also requires a phase
      // marker if any bem appeared.
      if (in.dst.mask != 3 || s.phaseSeen)
        return fail("bem writes .rg in phase 1");
      s.bemSeen = true;
      s.bump = true;
    }
    return true;
  }

  // Texture instructions.
  if (in.dst.mods || in.dst.shift)
    return fail("texture instruction with a result modifier");
  const unsigned m = in.dst.num;
  if (v14)
  {
    // texdepth must write r5; a texdepth before the phase marker is noted so that a later marker
    // fails.
    if (op == OP_TEXDEPTH)
    {
      if (in.dst.type != REG_TEMP || m != 5)
        return fail("texdepth writes r5");
      if (!s.phaseSeen)
        s.texdepthEarly = true;
      writesDepth = true;
      return true;
    }
    if (op == OP_TEXKILL)
      return in.dst.type == REG_TEMP || in.dst.type == REG_ADDR || fail("texkill of this register");
    // texld / texcrd
    const SrcParam &p = in.src[0];
    if (in.dst.type != REG_TEMP)
      return fail("texture load into a non-temporary");
    if (op == OP_TEXCOORD && (!in.dst.mask || (in.dst.mask & 8)))
      return fail("texcrd writes no alpha");
    if (p.mod != 0 && p.mod != 9 && p.mod != 10)
      return fail("source modifier not in this pixel shader model");
    // Coordinates may come from t# in either phase, or from r# only for texld in phase 2.
    if (p.type == REG_TEMP ? (op != OP_TEX || !s.phaseSeen) : p.type != REG_ADDR)
      return fail("texture coordinates from this register");
    // The destination number picks the sampled stage.
    if (op == OP_TEX)
      s.samplers |= 1u << m;
    return true;
  }
  // Before 1.4, texture instructions write t#, each register at most once, and a source must be a
  // lower-numbered t# that is already loaded.
  if (in.dst.type != REG_ADDR)
    return fail("texture instruction writes a texture register");
  if (op == OP_TEXKILL)
    return true;
  if (s.texturedT & (1u << m))
    return fail("texture register written twice");
  s.texturedT |= 1u << m;
  if (in.srcCount > 0)
  {
    const SrcParam &p = in.src[0];
    if (p.type != REG_ADDR || p.num >= m || !(s.loadedT & (1u << p.num)))
      return fail("texture source must be an earlier loaded texture register");
    if (p.mod != 0 && p.mod != 4)
      return fail("source modifier not in this pixel shader model");
  }
  // texm3x3spec's eye vector must be an unmodified constant.
  if (op == OP_TEXM3X3SPEC && (in.src[1].type != REG_CONST || in.src[1].mod != 0))
    return fail("texm3x3spec reads the eye vector from a constant");
  if (info->flags & PS1X_SAMPLES)
    s.samplers |= 1u << m;
  if (info->flags & PS1X_PROJECTED)
    s.projected |= 1u << m;
  if (op == OP_TEXBEM || op == OP_TEXBEML)
    s.bump = true;
  if (op == OP_TEXM3X2DEPTH)
    writesDepth = true;
  // Pad rows leave no value; the depth row leaves its register unusable.
  if (op != OP_TEXM3X2PAD && op != OP_TEXM3X3PAD && op != OP_TEXM3X2DEPTH)
    s.loadedT |= 1u << m;
  return true;
}

// Runs after the end token: a matrix sequence left open fails, and bem requires a phase marker.
bool Translator::finishPs1x()
{
  if (ps1.padKind)
    return fail("texture matrix rows out of sequence");
  if (ps1.bemSeen && !ps1.phaseSeen)
    return fail("bem writes .rg in phase 1");
  return true;
}

// Registers of the program: r#, v# and k# (colours and constants, clamped), t#.
static std::string reg_ps1x(int type, unsigned num)
{
  // The four register types index the names directly, and any other type prints as t#; constants
  // print as k#, the clamped locals declared in generatePs1x.
  static const char *const names[] = {"r", "v", "k", "t"}; // REG_TEMP, REG_INPUT, REG_CONST, REG_ADDR
  return (type >= REG_TEMP && type <= REG_ADDR ? names[type] : "t") + std::to_string(num);
}

// 1.4 texture instructions and texkill read a temporary or, for t#, the interpolated set itself.
static std::string coord_ps1x(int type, unsigned num)
{
  // Returns r# for a temporary and d3d_T# for anything else.
  return (type == REG_TEMP ? "r" : "d3d_T") + std::to_string(num);
}

std::string Translator::srcPs1x(const SrcParam &s)
{
  return glsl_source_modifier(s.mod, reg_ps1x(s.type, s.num) + glsl_swizzle(s.swizzle));
}

// Result shift, saturate and the register range, written through the destination's mask.
std::string Translator::storePs1x(const Instr &in, const std::string &value)
{
  // Indexed by shift + 3: -3 gives 0.125, 2 gives 4.0, and 3 gives 8.0; a shift of 0 is skipped.
  static const char *const scales[] = {"0.125", "0.25", "0.5", "", "2.0", "4.0", "8.0"};
  std::string v = value;
  if (in.dst.shift)
    v = "(" + v + " * " + scales[in.dst.shift + 3] + ")";
  if (in.dst.mods & 1)
    v = glsl_saturate(v);
  std::string m = glsl_mask(in.dst.mask);
  // Saturate applies when modifier bit 0 is set, then ost_range clamps to plus or minus
  // OST_PS1X_MAX, and the mask is applied on both sides, so components outside it are left
  // untouched.
  return "  " + reg_ps1x(in.dst.type, in.dst.num) + "." + m + " = ost_range(" + v + ")." + m + ";\n";
}

// Arithmetic only 1.x has; $0..$2 are the sources, $3 the destination's number.
static const GlslOp ps1x_ops[] = {
  {OP_CND, "mix($2, $1, greaterThan($0, vec4(0.5)))"},
  {OP_BEM, "vec4($0.xy + ost_bump($3, $1.xy), 0.0, 0.0)"},
};

std::string Translator::valuePs1x(const Instr &in)
{
  // 1.x-only forms are looked up first, then the shared arithmetic table; an unknown opcode yields
  // vec4(0.0). Absent sources expand to empty strings.
  const GlslOp *a = glsl_find_op(ps1x_ops, std::size(ps1x_ops), in.op);
  if (!a)
    a = arithmetic_op(in.op);
  if (!a)
    return "vec4(0.0)";
  return glsl_expand(a->text, {in.srcCount > 0 ? srcPs1x(in.src[0]) : "", in.srcCount > 1 ? srcPs1x(in.src[1]) : "",
                                in.srcCount > 2 ? srcPs1x(in.src[2]) : "", std::to_string(in.dst.num)});
}

// The reflection of the eye vector $3 about the normal a texm3x3 matrix gives.
#define PS1X_REFLECT                                                                                                   \
  "  ost_pad.z = $1;\n  ost_eye = $3;\n"                                                                               \
  "  ost_pad = 2.0 * ost_pad * dot(ost_pad, ost_eye) / dot(ost_pad, ost_pad) - ost_eye;\n"
// A bumped lookup: the stage's projected coordinates moved by its bump matrix times $0.rg.
#define PS1X_BUMPED "ost_sample$2(vec4(ost_project$2(d3d_T$2).xy + ost_bump($2, $0.xy), ost_project$2(d3d_T$2).zw))"

// Texture instructions of 1.1-1.3 on stage $2: statements, then the value stored in t$2 (if any).
// $0 is the source register, $1 its dot product with the stage's coordinates (a matrix row),
// $3 the eye vector of the reflections, $4 the component a texm3x3pad row fills, $5 the
// ost_bumpEnv entry with the stage's luminance scale and offset.
struct Ps1xTextureOp
{
  unsigned op;
  // A null value means nothing is stored, as for the pad rows and texm3x2depth.
  const char *statements, *value;
};
static const Ps1xTextureOp ps1x_texture_ops[] = {
  {OP_TEXCOORD, "", "clamp(vec4(d3d_T$2.xyz, 1.0), 0.0, 1.0)"},
  {OP_TEX, "", "ost_sample$2(ost_project$2(d3d_T$2))"},
  {OP_TEXBEM, "", PS1X_BUMPED},
  {OP_TEXBEML, "", "(" PS1X_BUMPED " * clamp($0.z * ost_bumpEnv[$5].x + ost_bumpEnv[$5].y, 0.0, 1.0))"},
  {OP_TEXREG2AR, "", "ost_sample$2(vec4($0.wx, 0.0, 0.0))"},
  {OP_TEXREG2GB, "", "ost_sample$2(vec4($0.yz, 0.0, 0.0))"},
  {OP_TEXREG2RGB, "", "ost_sample$2(vec4($0.xyz, 0.0))"},
  {OP_TEXDP3TEX, "", "ost_sample$2(vec4($1, 0.0, 0.0, 0.0))"},
  {OP_TEXDP3, "", "vec4($1)"},
  {OP_TEXM3X2PAD, "  ost_pad.x = $1;\n", nullptr},
  {OP_TEXM3X3PAD, "  ost_pad.$4 = $1;\n", nullptr},
  {OP_TEXM3X2TEX, "  ost_pad.y = $1;\n", "ost_sample$2(vec4(ost_pad.xy, 0.0, 0.0))"},
  {OP_TEXM3X2DEPTH, "  ost_pad.y = $1;\n  ost_depth = ost_pad.y == 0.0 ? 1.0 : ost_pad.x / ost_pad.y;\n", nullptr},
  {OP_TEXM3X3, "  ost_pad.z = $1;\n", "vec4(ost_pad, 1.0)"},
  {OP_TEXM3X3TEX, "  ost_pad.z = $1;\n", "ost_sample$2(vec4(ost_pad, 0.0))"},
  {OP_TEXM3X3SPEC, PS1X_REFLECT, "ost_sample$2(vec4(ost_pad, 0.0))"},
  {OP_TEXM3X3VSPEC, PS1X_REFLECT, "ost_sample$2(vec4(ost_pad, 0.0))"},
};
#undef PS1X_REFLECT
#undef PS1X_BUMPED

// Texture instructions; d3d_T# is the interpolated coordinate set #.
std::string Translator::texturePs1x(const Instr &in)
{
  // 1.4 forms store through storePs1x with the source's modifier and swizzle; earlier models use
  // ps1x_texture_ops on stage n.
  const unsigned n = in.dst.num;
  std::string m = std::to_string(n);
  // texkill discards the pixel when any of x, y or z is negative; w is ignored.
  if (in.op == OP_TEXKILL)
    return "  if (any(lessThan(" + coord_ps1x(in.dst.type, n) + ".xyz, vec3(0.0)))) discard;\n";
  if (minor >= 4)
  {
    // r5.x / r5.y gives the depth, or 1.0 when r5.y is zero.
    if (in.op == OP_TEXDEPTH)
      return "  ost_depth = r5.y == 0.0 ? 1.0 : clamp(r5.x / r5.y, 0.0, 1.0);\n";
    // texld / texcrd
    const SrcParam &p = in.src[0];
    std::string c = glsl_source_modifier(p.mod, coord_ps1x(p.type, p.num) + glsl_swizzle(p.swizzle));
    return storePs1x(in, in.op == OP_TEX ? "ost_sample" + m + "(" + c + ")" : c);
  }
  const Ps1xTextureOp *t = nullptr;
  for (const Ps1xTextureOp &e : ps1x_texture_ops)
    if (e.op == in.op)
      t = &e;
  if (!t)
    return "";
  std::string src = in.srcCount > 0 ? srcPs1x(in.src[0]) : "";
  std::string eye;
  // texm3x3spec takes its eye vector from a constant, and texm3x3vspec from the w of the three
  // rows n-2, n-1 and n.
  if (in.op == OP_TEXM3X3SPEC)
    eye = srcPs1x(in.src[1]) + ".xyz";
  else if (in.op == OP_TEXM3X3VSPEC) // from the w of the three rows
    eye = "vec3(d3d_T" + std::to_string(n - 2) + ".w, d3d_T" + std::to_string(n - 1) + ".w, d3d_T" + m + ".w)";
  // $4 comes from ps1.padRows, which generatePs1x counts per texm3x3pad: the first pad fills x,
  // the second y. $5 is n * 2 + 1, e.g. stage 2 gives ost_bumpEnv[5], while ost_bump reads the
  // matrix at stage * 2.
  std::initializer_list<std::string> args = {src, "dot(d3d_T" + m + ".xyz, " + src + ".xyz)", m, eye,
    ps1.padRows == 0 ? "x" : "y", std::to_string(n * 2 + 1)};
  std::string text = glsl_expand(t->statements, args);
  return t->value ? text + storePs1x(in, glsl_expand(t->value, args)) : text;
}

// #if / #elif over the values of a define, one text each, and the text for any other value.
static std::string by_define(const std::string &name, std::initializer_list<std::pair<int, std::string>> cases,
  const std::string &otherwise)
{
  // E.g. OST_PROJ1 with cases 2 and 3 gives #if OST_PROJ1 == 2, #elif OST_PROJ1 == 3, #else,
  // #endif.
  std::string g;
  for (const auto &c : cases)
    g += (g.empty() ? "#if " : "#elif ") + name + " == " + std::to_string(c.first) + "\n" + c.second;
  return g + "#else\n" + otherwise + "#endif\n";
}

std::string Translator::generatePs1x()
{
  std::string g = glsl_pixel_common();
  // OST_PS1X_MAX defaults to 1.0 unless it is defined earlier.
  g += "#ifndef OST_PS1X_MAX\n#define OST_PS1X_MAX 1.0\n#endif\n"
       "vec4 ost_range(vec4 v) { return clamp(v, -OST_PS1X_MAX, OST_PS1X_MAX); }\n";
  // The constant array has at least one element even when no constant is used.
  g += "uniform vec4 ps_c[" + std::to_string(maxConst ? maxConst : 1) + "];\n";
  // The bump uniforms and helper are emitted only when bem, texbem or texbeml appears.
  if (ps1.bump)
    g += "uniform vec4 ost_bumpEnv[16];\n"
         "vec2 ost_bump(int stage, vec2 d) { vec4 m = ost_bumpEnv[stage * 2]; return mat2(m.xy, m.zw) * d; }\n";
  if (minor >= 4)
    g += "vec4 ost_dz(vec4 c) { return vec4(c.xy / c.z, c.zw); }\n"
         "vec4 ost_dw(vec4 c) { return vec4(c.xy / c.w, c.zw); }\n";
  // Sampler types and projection come from the device as OST_TEXn / OST_PROJn.
  for (unsigned n = 0; n < 8; n++)
  {
    std::string i = std::to_string(n);
    auto sampler = [&](int type) {
      return glsl_sampler_uniform(type, "ps_s" + i) + "vec4 ost_sample" + i + "(vec4 c) { return " +
             glsl_texture(type, "ps_s" + i, "c", false) + "; }\n";
    };
    // A sample function exists only for the stages an instruction samples; OST_TEXn picks cube or
    // volume when the GLSL is compiled, and 2D otherwise.
    if (ps1.samplers & (1u << n))
      g += by_define("OST_TEX" + i, {{SAMPLER_CUBE, sampler(SAMPLER_CUBE)}, {SAMPLER_VOLUME, sampler(SAMPLER_VOLUME)}},
        sampler(SAMPLER_2D));
    // OST_PROJn set to 2, 3 or 4 divides by y, z or w; any other value leaves the coordinates
    // unchanged.
    if (ps1.projected & (1u << n))
      g += "vec4 ost_project" + i + "(vec4 c)\n{\n" +
           by_define("OST_PROJ" + i,
             {{2, "  return c / c.y;\n"}, {3, "  return c / c.z;\n"}, {4, "  return c / c.w;\n"}}, "  return c;\n") +
           "}\n";
  }
  // Colour inputs are clamped to [0, 1], and each constant k# is clamped to [-1, 1] from its def
  // value or from ps_c.
  g += "void main()\n{\n"
       "  vec4 v0 = clamp(d3d_D0, 0.0, 1.0), v1 = clamp(d3d_D1, 0.0, 1.0);\n";
  // Constants, defined or set, read within [-1, 1].
  for (unsigned n = 0; n < maxConst; n++)
    g += "  vec4 k" + std::to_string(n) + " = clamp(" +
         (defined[n] ? glsl_hex_vec4(defValues[n]) : "ps_c[" + std::to_string(n) + "]") + ", -1.0, 1.0);\n";
  // Every temporary starts at zero, so reading one before it is written gives 0.
  unsigned temps = minor >= 4 ? 6 : 2;
  for (unsigned n = 0; n < temps; n++)
    g += "  vec4 r" + std::to_string(n) + " = vec4(0.0);\n";
  // t0-t3 exist only before 1.4; in 1.4, texture coordinates are read from d3d_T# directly.
  if (minor < 4)
    g += "  vec4 t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);\n";
  // ost_depth starts at the fragment's own depth, and depth-writing instructions replace it.
  g += "  vec3 ost_pad = vec3(0.0), ost_eye;\n"
       "  float ost_depth = gl_FragCoord.z;\n";

  // padRows is reset here because the checking pass leaves its own count in it.
  ps1.padRows = 0;
  for (size_t i = 0; i < code.size(); i++)
  {
    const Instr &in = code[i];
    const unsigned flags = ps1x_flags(in.op);
    if (in.op == OP_PHASE)
    {
      // Alpha does not survive into phase 2.
      for (unsigned n = 0; n < temps; n++)
        g += "  r" + std::to_string(n) + ".w = 0.0;\n";
    }
    else if (flags & PS1X_TEXTURE)
    {
      g += texturePs1x(in);
      // Counts consecutive texm3x3pad rows for $4, and any other texture instruction resets the
      // count.
      ps1.padRows = in.op == OP_TEXM3X3PAD ? ps1.padRows + 1 : 0;
    }
    else if (flags & PS1X_ARITHMETIC)
    {
      // A co-issued pair reads its sources before either half writes.
      if (i + 1 < code.size() && code[i + 1].coissue)
      {
        // Both values are computed into ost_a and ost_b before either store, and i++ skips the
        // partner since it was emitted here.
        const Instr &next = code[i + 1];
        g += "  {\n    vec4 ost_a = " + valuePs1x(in) + ";\n    vec4 ost_b = " + valuePs1x(next) + ";\n  " +
             storePs1x(in, "ost_a") + "  " + storePs1x(next, "ost_b") + "  }\n";
        i++;
      }
      else
        g += storePs1x(in, valuePs1x(in));
    }
  }
  // The output colour is r0 clamped to [0, 1].
  g += "  d3d_Color0 = ost_finish(clamp(r0, 0.0, 1.0));\n";
  // gl_FragDepth is written only when texdepth or texm3x2depth set writesDepth.
  if (writesDepth)
    g += "  gl_FragDepth = clamp(ost_depth, 0.0, 1.0);\n";
  g += "}\n";
  return g;
}
