#include "d3d9_glsl_common.h"
#include "d3d9_shader_internal.h"
#include <string.h>

// Pixel shaders 1.1 to 1.4: the rules a stream must follow, and GLSL that keeps the register
// model of those cards (result shifts, clamped registers, co-issued pairs, the two 1.4 phases).

static const char *const comps = "xyzw";

static bool is_arithmetic(unsigned op)
{
  switch (op)
  {
  case OP_MOV:
  case OP_ADD:
  case OP_SUB:
  case OP_MAD:
  case OP_MUL:
  case OP_DP3:
  case OP_DP4:
  case OP_LRP:
  case OP_CND:
  case OP_CMP:
  case OP_BEM:
    return true;
  default:
    return false;
  }
}

static bool is_texture(unsigned op)
{
  return op == OP_TEXCOORD || op == OP_TEXKILL || op == OP_TEX || (op >= OP_TEXBEM && op <= OP_TEXM3X3VSPEC) ||
         (op >= OP_TEXREG2RGB && op <= OP_TEXDEPTH);
}

// Lowest 1.x minor version with the instruction; 0 = none.
static unsigned first_minor(unsigned op)
{
  switch (op)
  {
  case OP_NOP:
  case OP_MOV:
  case OP_ADD:
  case OP_SUB:
  case OP_MAD:
  case OP_MUL:
  case OP_DP3:
  case OP_LRP:
  case OP_CND:
  case OP_DEF:
  case OP_TEXCOORD:
  case OP_TEXKILL:
  case OP_TEX:
    return 1;
  case OP_DP4:
  case OP_CMP:
    return 2;
  case OP_TEXDEPTH:
  case OP_BEM:
  case OP_PHASE:
    return 4;
  default:
    if (op >= OP_TEXBEM && op <= OP_TEXM3X3VSPEC && op != 75)
      return 1;
    if (op == OP_TEXREG2RGB || op == OP_TEXDP3TEX || op == OP_TEXDP3 || op == OP_TEXM3X3)
      return 2;
    if (op == OP_TEXM3X2DEPTH)
      return 3;
    return 0;
  }
}

// Texture instructions of 1.1-1.3 that sample their destination's stage.
static bool samples(unsigned op)
{
  return op == OP_TEX || op == OP_TEXBEM || op == OP_TEXBEML || op == OP_TEXREG2AR || op == OP_TEXREG2GB ||
         op == OP_TEXREG2RGB || op == OP_TEXM3X2TEX || op == OP_TEXM3X3TEX || op == OP_TEXM3X3SPEC ||
         op == OP_TEXM3X3VSPEC || op == OP_TEXDP3TEX;
}

bool Translator::checkPs1x(const Instr &in)
{
  Ps1xState &s = ps1;
  const bool v14 = minor >= 4;
  const unsigned op = in.op;
  unsigned since = first_minor(op);
  if (!since || minor < since || (v14 && op > OP_TEX && op != OP_TEXDEPTH && is_texture(op)))
    return fail("instruction not in this pixel shader model");

  // A texm3x2 / texm3x3 matrix is read by consecutive instructions naming consecutive registers.
  if (s.padKind)
  {
    bool pad = op == (s.padKind == 2 ? OP_TEXM3X2PAD : OP_TEXM3X3PAD) && s.padRows + 1 < s.padKind;
    bool last = s.padRows + 1 == s.padKind &&
                (s.padKind == 2 ? op == OP_TEXM3X2TEX || op == OP_TEXM3X2DEPTH
                                : op == OP_TEXM3X3TEX || op == OP_TEXM3X3 || op == OP_TEXM3X3SPEC ||
                                    op == OP_TEXM3X3VSPEC);
    if ((!pad && !last) || in.dst.num != s.padNext)
      return fail("texture matrix rows out of sequence");
    s.padRows++;
    s.padNext++;
    if (last)
      s.padKind = 0;
  }
  else if (op == OP_TEXM3X2PAD || op == OP_TEXM3X3PAD)
  {
    s.padKind = op == OP_TEXM3X2PAD ? 2 : 3;
    s.padRows = 1;
    s.padNext = in.dst.num + 1;
  }
  else if (op == OP_TEXM3X2TEX || op == OP_TEXM3X2DEPTH || op == OP_TEXM3X3TEX || op == OP_TEXM3X3 ||
           op == OP_TEXM3X3SPEC || op == OP_TEXM3X3VSPEC)
    return fail("texture matrix without its rows");

  if (in.coissue)
  {
    const Instr *prev = code.empty() ? nullptr : &code.back();
    if (!is_arithmetic(op) || !prev || !is_arithmetic(prev->op) || prev->coissue)
      return fail("co-issue without an arithmetic partner");
    if (in.dst.mask & prev->dst.mask)
      return fail("co-issued instructions write the same components");
  }
  if (op == OP_PHASE)
  {
    if (s.phaseSeen)
      return fail("second phase marker");
    if (s.colourReadEarly || s.texdepthEarly)
      return fail("colour inputs or texdepth in phase 1");
    s.phaseSeen = true;
    s.arithmeticSeen = false;
    return true;
  }
  if (is_texture(op) && s.arithmeticSeen)
    return fail("texture instruction after arithmetic");
  if (is_arithmetic(op))
    s.arithmeticSeen = true;
  if (op == OP_NOP)
    return true;

  const unsigned temps = v14 ? 6 : 2, textures = v14 ? 6 : 4;
  auto regOk = [&](int type, unsigned num) {
    switch (type)
    {
    case REG_TEMP:
      if (num >= temps)
        return false;
      if (num + 1 > maxTemp)
        maxTemp = num + 1;
      return true;
    case REG_INPUT:
      return num < 2;
    case REG_CONST:
      if (num >= 8)
        return false;
      if (num + 1 > maxConst)
        maxConst = num + 1;
      return true;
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
    if (p.type == REG_INPUT && !s.phaseSeen)
      s.colourReadEarly = true;
  }

  if (op == OP_DEF)
  {
    if (in.dst.type != REG_CONST)
      return fail("def of a non-constant register");
    defined[in.dst.num] = true;
    memcpy(defValues[in.dst.num], in.values, 16);
    return true;
  }

  if (is_arithmetic(op))
  {
    int minShift = v14 ? -3 : -1, maxShift = v14 ? 3 : 2;
    if (in.dst.type != REG_TEMP && (v14 || in.dst.type != REG_ADDR))
      return fail("arithmetic destination must be a temporary");
    if (!in.dst.mask || (in.dst.mods & ~3u) || in.dst.shift < minShift || in.dst.shift > maxShift)
      return fail("destination modifier not in this pixel shader model");
    for (int k = 0; k < in.srcCount; k++)
    {
      const SrcParam &p = in.src[k];
      if (p.mod > (v14 ? 8u : 6u))
        return fail("source modifier not in this pixel shader model");
      if (p.type == REG_ADDR && (v14 || !(s.loadedT & (1u << p.num))))
        return fail("texture register read before a texture instruction loads it");
    }
    // Before 1.4, cnd chooses by r0.a alone.
    if (op == OP_CND && !v14)
    {
      const SrcParam &p = in.src[0];
      if (p.type != REG_TEMP || p.num != 0 || p.swizzle != 0xFF || p.mod != 0)
        return fail("cnd selects by r0.a");
    }
    if (in.dst.type == REG_ADDR)
      s.loadedT |= 1u << in.dst.num;
    if (op == OP_BEM)
    {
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
    if (p.type == REG_TEMP ? (op != OP_TEX || !s.phaseSeen) : p.type != REG_ADDR)
      return fail("texture coordinates from this register");
    if (op == OP_TEX)
      s.samplers |= 1u << m;
    return true;
  }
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
  if (op == OP_TEXM3X3SPEC && (in.src[1].type != REG_CONST || in.src[1].mod != 0))
    return fail("texm3x3spec reads the eye vector from a constant");
  if (samples(op))
    s.samplers |= 1u << m;
  if (op == OP_TEX || op == OP_TEXBEM || op == OP_TEXBEML)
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

bool Translator::finishPs1x()
{
  if (ps1.padKind)
    return fail("texture matrix rows out of sequence");
  if (ps1.bemSeen && !ps1.phaseSeen)
    return fail("bem writes .rg in phase 1");
  return true;
}

std::string Translator::srcPs1x(const SrcParam &s)
{
  std::string n = std::to_string(s.num);
  std::string r;
  switch (s.type)
  {
  case REG_TEMP:
    r = "r" + n;
    break;
  case REG_INPUT:
    r = "v" + n;
    break;
  case REG_CONST:
    r = "k" + n;
    break;
  default:
    r = "t" + n;
    break;
  }
  if (s.swizzle != 0xE4)
  {
    r += '.';
    for (int c = 0; c < 4; c++)
      r += comps[(s.swizzle >> (c * 2)) & 3];
  }
  switch (s.mod)
  {
  case 1:
    return "(-" + r + ")";
  case 2:
    return "(" + r + " - 0.5)";
  case 3:
    return "(0.5 - " + r + ")";
  case 4:
    return "(2.0 * " + r + " - 1.0)";
  case 5:
    return "(1.0 - 2.0 * " + r + ")";
  case 6:
    return "(1.0 - " + r + ")";
  case 7:
    return "(2.0 * " + r + ")";
  case 8:
    return "(-2.0 * " + r + ")";
  default:
    return r;
  }
}

// Result shift, saturate and the register range, written through the destination's mask.
std::string Translator::storePs1x(const Instr &in, const std::string &value)
{
  static const char *const scales[] = {"0.125", "0.25", "0.5", "", "2.0", "4.0", "8.0"};
  std::string v = value;
  if (in.dst.shift)
    v = "(" + v + " * " + scales[in.dst.shift + 3] + ")";
  if (in.dst.mods & 1)
    v = "clamp(" + v + ", 0.0, 1.0)";
  std::string d = (in.dst.type == REG_TEMP ? "r" : "t") + std::to_string(in.dst.num);
  std::string m;
  for (int c = 0; c < 4; c++)
    if (in.dst.mask & (1u << c))
      m += comps[c];
  return "  " + d + "." + m + " = ost_range(" + v + ")." + m + ";\n";
}

std::string Translator::valuePs1x(const Instr &in)
{
  std::string s0 = in.srcCount > 0 ? srcPs1x(in.src[0]) : "";
  std::string s1 = in.srcCount > 1 ? srcPs1x(in.src[1]) : "";
  std::string s2 = in.srcCount > 2 ? srcPs1x(in.src[2]) : "";
  switch (in.op)
  {
  case OP_MOV:
    return s0;
  case OP_ADD:
    return "(" + s0 + " + " + s1 + ")";
  case OP_SUB:
    return "(" + s0 + " - " + s1 + ")";
  case OP_MUL:
    return "(" + s0 + " * " + s1 + ")";
  case OP_MAD:
    return "(" + s0 + " * " + s1 + " + " + s2 + ")";
  case OP_DP3:
    return "vec4(dot(" + s0 + ".xyz, " + s1 + ".xyz))";
  case OP_DP4:
    return "vec4(dot(" + s0 + ", " + s1 + "))";
  case OP_LRP:
    return "mix(" + s2 + ", " + s1 + ", " + s0 + ")";
  case OP_CND:
    return "mix(" + s2 + ", " + s1 + ", greaterThan(" + s0 + ", vec4(0.5)))";
  case OP_CMP:
    return "mix(" + s2 + ", " + s1 + ", greaterThanEqual(" + s0 + ", vec4(0.0)))";
  case OP_BEM:
    return "vec4(" + s0 + ".xy + ost_bump(" + std::to_string(in.dst.num) + ", " + s1 + ".xy), 0.0, 0.0)";
  default:
    return "vec4(0.0)";
  }
}

// Texture instructions; TC(n) is the interpolated coordinate set n.
std::string Translator::texturePs1x(const Instr &in)
{
  std::string m = std::to_string(in.dst.num);
  std::string tc = "d3d_T" + m;
  std::string sample = "ost_sample" + m;
  std::string src = in.srcCount > 0 ? srcPs1x(in.src[0]) : "";
  if (minor >= 4)
  {
    switch (in.op)
    {
    case OP_TEXKILL:
    {
      std::string r = (in.dst.type == REG_TEMP ? "r" : "d3d_T") + m;
      return "  if (any(lessThan(" + r + ".xyz, vec3(0.0)))) discard;\n";
    }
    case OP_TEXDEPTH:
      return "  ost_depth = r5.y == 0.0 ? 1.0 : clamp(r5.x / r5.y, 0.0, 1.0);\n";
    default:
    {
      const SrcParam &p = in.src[0];
      std::string c = (p.type == REG_TEMP ? "r" : "d3d_T") + std::to_string(p.num);
      if (p.swizzle != 0xE4)
      {
        c += '.';
        for (int k = 0; k < 4; k++)
          c += comps[(p.swizzle >> (k * 2)) & 3];
      }
      if (p.mod == 9)
        c = "ost_dz(" + c + ")";
      else if (p.mod == 10)
        c = "ost_dw(" + c + ")";
      return storePs1x(in, in.op == OP_TEX ? sample + "(" + c + ")" : c);
    }
    }
  }
  std::string row = "dot(" + tc + ".xyz, " + src + ".xyz)";
  switch (in.op)
  {
  case OP_TEXCOORD:
    return storePs1x(in, "clamp(vec4(" + tc + ".xyz, 1.0), 0.0, 1.0)");
  case OP_TEXKILL:
    return "  if (any(lessThan(" + tc + ".xyz, vec3(0.0)))) discard;\n";
  case OP_TEX:
    return storePs1x(in, sample + "(ost_project" + m + "(" + tc + "))");
  case OP_TEXBEM:
  case OP_TEXBEML:
  {
    std::string c = "ost_project" + m + "(" + tc + ")";
    std::string v = sample + "(vec4(" + c + ".xy + ost_bump(" + m + ", " + src + ".xy), " + c + ".zw))";
    if (in.op == OP_TEXBEML)
    {
      std::string lum = "ost_bumpEnv[" + std::to_string(in.dst.num * 2 + 1) + "]";
      v = "(" + v + " * clamp(" + src + ".z * " + lum + ".x + " + lum + ".y, 0.0, 1.0))";
    }
    return storePs1x(in, v);
  }
  case OP_TEXREG2AR:
    return storePs1x(in, sample + "(vec4(" + src + ".wx, 0.0, 0.0))");
  case OP_TEXREG2GB:
    return storePs1x(in, sample + "(vec4(" + src + ".yz, 0.0, 0.0))");
  case OP_TEXREG2RGB:
    return storePs1x(in, sample + "(vec4(" + src + ".xyz, 0.0))");
  case OP_TEXDP3TEX:
    return storePs1x(in, sample + "(vec4(" + row + ", 0.0, 0.0, 0.0))");
  case OP_TEXDP3:
    return storePs1x(in, "vec4(" + row + ")");
  case OP_TEXM3X2PAD:
    return "  ost_pad.x = " + row + ";\n";
  case OP_TEXM3X3PAD:
    return std::string("  ost_pad.") + (ps1.padRows == 0 ? "x" : "y") + " = " + row + ";\n";
  case OP_TEXM3X2TEX:
    return "  ost_pad.y = " + row + ";\n" + storePs1x(in, sample + "(vec4(ost_pad.xy, 0.0, 0.0))");
  case OP_TEXM3X2DEPTH:
    return "  ost_pad.y = " + row + ";\n  ost_depth = ost_pad.y == 0.0 ? 1.0 : ost_pad.x / ost_pad.y;\n";
  case OP_TEXM3X3:
    return "  ost_pad.z = " + row + ";\n" + storePs1x(in, "vec4(ost_pad, 1.0)");
  case OP_TEXM3X3TEX:
    return "  ost_pad.z = " + row + ";\n" + storePs1x(in, sample + "(vec4(ost_pad, 0.0))");
  case OP_TEXM3X3SPEC:
  case OP_TEXM3X3VSPEC:
  {
    std::string eye;
    if (in.op == OP_TEXM3X3SPEC)
      eye = srcPs1x(in.src[1]) + ".xyz";
    else
      eye = "vec3(d3d_T" + std::to_string(in.dst.num - 2) + ".w, d3d_T" + std::to_string(in.dst.num - 1) + ".w, " +
            tc + ".w)";
    return "  ost_pad.z = " + row + ";\n  ost_eye = " + eye +
           ";\n  ost_pad = 2.0 * ost_pad * dot(ost_pad, ost_eye) / dot(ost_pad, ost_pad) - ost_eye;\n" +
           storePs1x(in, sample + "(vec4(ost_pad, 0.0))");
  }
  default:
    return "";
  }
}

std::string Translator::generatePs1x()
{
  std::string g = glsl_pixel_common();
  g += "#ifndef OST_PS1X_MAX\n#define OST_PS1X_MAX 1.0\n#endif\n"
       "vec4 ost_range(vec4 v) { return clamp(v, -OST_PS1X_MAX, OST_PS1X_MAX); }\n";
  g += "uniform vec4 ps_c[" + std::to_string(maxConst ? maxConst : 1) + "];\n";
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
    if (ps1.samplers & (1u << n))
    {
      std::string sample = "vec4 ost_sample" + i + "(vec4 c) { return texture(ps_s" + i;
      g += "#if OST_TEX" + i + " == 3\nuniform samplerCube ps_s" + i + ";\n" + sample + ", c.xyz); }\n" +
           "#elif OST_TEX" + i + " == 4\nuniform sampler3D ps_s" + i + ";\n" + sample + ", c.xyz); }\n" +
           "#else\nuniform sampler2D ps_s" + i + ";\n" + sample + ", c.xy); }\n#endif\n";
    }
    if (ps1.projected & (1u << n))
      g += "vec4 ost_project" + i + "(vec4 c)\n{\n#if OST_PROJ" + i + " == 2\n  return c / c.y;\n#elif OST_PROJ" + i +
           " == 3\n  return c / c.z;\n#elif OST_PROJ" + i + " == 4\n  return c / c.w;\n#else\n  return c;\n#endif\n}\n";
  }
  g += "void main()\n{\n"
       "  vec4 v0 = clamp(d3d_D0, 0.0, 1.0), v1 = clamp(d3d_D1, 0.0, 1.0);\n";
  // Constants, defined or set, read within [-1, 1].
  for (unsigned n = 0; n < maxConst; n++)
    g += "  vec4 k" + std::to_string(n) + " = clamp(" +
         (defined[n] ? glsl_hex_vec4(defValues[n]) : "ps_c[" + std::to_string(n) + "]") + ", -1.0, 1.0);\n";
  unsigned temps = minor >= 4 ? 6 : 2;
  for (unsigned n = 0; n < temps; n++)
    g += "  vec4 r" + std::to_string(n) + " = vec4(0.0);\n";
  if (minor < 4)
    g += "  vec4 t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);\n";
  g += "  vec3 ost_pad = vec3(0.0), ost_eye;\n"
       "  float ost_depth = gl_FragCoord.z;\n";

  ps1.padRows = 0;
  for (size_t i = 0; i < code.size(); i++)
  {
    const Instr &in = code[i];
    if (in.op == OP_PHASE)
    {
      // Alpha does not survive into phase 2.
      for (unsigned n = 0; n < temps; n++)
        g += "  r" + std::to_string(n) + ".w = 0.0;\n";
    }
    else if (is_texture(in.op))
    {
      g += texturePs1x(in);
      ps1.padRows = in.op == OP_TEXM3X3PAD ? ps1.padRows + 1 : 0;
    }
    else if (is_arithmetic(in.op))
    {
      // A co-issued pair reads its sources before either half writes.
      if (i + 1 < code.size() && code[i + 1].coissue)
      {
        const Instr &next = code[i + 1];
        g += "  {\n    vec4 ost_a = " + valuePs1x(in) + ";\n    vec4 ost_b = " + valuePs1x(next) + ";\n  " +
             storePs1x(in, "ost_a") + "  " + storePs1x(next, "ost_b") + "  }\n";
        i++;
      }
      else
        g += storePs1x(in, valuePs1x(in));
    }
  }
  g += "  d3d_Color0 = ost_finish(clamp(r0, 0.0, 1.0));\n";
  if (writesDepth)
    g += "  gl_FragDepth = clamp(ost_depth, 0.0, 1.0);\n";
  g += "}\n";
  return g;
}
