#include "d3d9_glsl_common.h"
#include "d3d9_shader_internal.h"
#include <stdio.h>
#include <string.h>

// GLSL for parsed shaders: registers become variables, instructions statements, labels functions.

static const char *comps = "xyzw";

std::string glsl_hex_vec4(const DWORD *v)
{
  char buf[128];
  snprintf(buf, sizeof(buf), "uintBitsToFloat(uvec4(0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu))", v[0], v[1], v[2], v[3]);
  return buf;
}

std::string Translator::reg(int type, unsigned num, bool isDst)
{
  std::string n = std::to_string(num);
  const char *p = pixel ? "ps" : "vs";
  switch (type)
  {
  case REG_TEMP:
    return "r" + n;
  case REG_INPUT:
    if (pixel)
      return "d3d_D" + n;
    return "v" + n;
  case REG_CONST:
    if (defined[num])
      return "DEF_C" + n;
    return std::string(p) + "_c[" + n + "]";
  case REG_ADDR:
    if (pixel)
      return "d3d_T" + n;
    return isDst ? "a0" : "vec4(a0)";
  case REG_RASTOUT:
    return num == 0 ? "o_pos" : num == 1 ? "o_fog" : "o_pts";
  case REG_ATTROUT:
    return "o_d" + n;
  case REG_TEXCRDOUT:
    return "o_t" + n;
  case REG_CONSTINT:
    return definedI[num] ? "DEF_I" + n : std::string(p) + "_i[" + n + "]";
  case REG_CONSTBOOL:
    return definedB[num] ? "DEF_B" + n : std::string(p) + "_b[" + n + "]";
  case REG_COLOROUT:
    return "o_c" + n;
  case REG_DEPTHOUT:
    return "o_depth";
  case REG_SAMPLER:
    return std::string(p) + "_s" + n;
  case REG_LOOP:
    return loopDepth ? "aL" + std::to_string(loopDepth - 1) : "0";
  default:
    return "vec4(0.0)";
  }
}

std::string Translator::src(const SrcParam &s, unsigned extraNum)
{
  std::string r;
  unsigned num = s.num + extraNum;
  if (s.type == REG_CONST && s.relative)
  {
    std::string index;
    if (s.relType == REG_LOOP)
      index = loopDepth ? "aL" + std::to_string(loopDepth - 1) : "0";
    else
      index = std::string("a0.") + comps[major >= 2 ? s.relComp : 0];
    r = std::string(pixel ? "ps" : "vs") + "_c[clamp(" + index + " + " + std::to_string(num) + ", 0, " +
        std::to_string(constLimit() - 1) + ")]";
  }
  else if (s.type == REG_LOOP)
    r = "vec4(" + reg(s.type, num, false) + ")";
  else if (s.type == REG_CONSTINT)
    r = "vec4(" + reg(s.type, num, false) + ")";
  else if (s.type == REG_CONSTBOOL)
    r = "vec4(float(" + reg(s.type, num, false) + " != 0))";
  else
    r = reg(s.type, num, false);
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
  case 11:
    return "abs(" + r + ")";
  case 12:
    return "(-abs(" + r + "))";
  default:
    return r;
  }
}

static const char *compare_op(unsigned control)
{
  switch (control & 7)
  {
  case 1:
    return ">";
  case 2:
    return "==";
  case 3:
    return ">=";
  case 4:
    return "<";
  case 5:
    return "!=";
  case 6:
    return "<=";
  default:
    return "==";
  }
}

std::string Translator::instruction(const Instr &in, bool last)
{
  std::string s0 = in.srcCount > 0 ? src(in.src[0]) : "";
  std::string s1 = in.srcCount > 1 ? src(in.src[1]) : "";
  std::string s2 = in.srcCount > 2 ? src(in.src[2]) : "";
  std::string e;
  unsigned mask = in.dst.mask;
  auto matrix = [&](int rows, bool three) {
    std::string v = "vec4(";
    for (int r = 0; r < 4; r++)
    {
      if (r)
        v += ", ";
      if (r < rows)
        v += three ? "dot(" + s0 + ".xyz, " + src(in.src[1], r) + ".xyz)" : "dot(" + s0 + ", " + src(in.src[1], r) + ")";
      else
        v += "0.0";
    }
    return v + ")";
  };
  switch (in.op)
  {
  case OP_NOP:
  case OP_DCL:
  case OP_DEF:
  case OP_DEFI:
  case OP_DEFB:
  case OP_LABEL:
    return "";
  case OP_MOV:
    e = s0;
    break;
  case OP_ADD:
    e = s0 + " + " + s1;
    break;
  case OP_SUB:
    e = s0 + " - " + s1;
    break;
  case OP_MUL:
    e = s0 + " * " + s1;
    break;
  case OP_MAD:
    e = s0 + " * " + s1 + " + " + s2;
    break;
  case OP_RCP:
    e = "vec4(1.0 / " + s0 + ".w)";
    break;
  case OP_RSQ:
    e = "vec4(inversesqrt(abs(" + s0 + ".w)))";
    break;
  case OP_DP3:
    e = "vec4(dot(" + s0 + ".xyz, " + s1 + ".xyz))";
    break;
  case OP_DP4:
    e = "vec4(dot(" + s0 + ", " + s1 + "))";
    break;
  case OP_MIN:
    e = "min(" + s0 + ", " + s1 + ")";
    break;
  case OP_MAX:
    e = "max(" + s0 + ", " + s1 + ")";
    break;
  case OP_SLT:
    e = "vec4(lessThan(" + s0 + ", " + s1 + "))";
    break;
  case OP_SGE:
    e = "vec4(greaterThanEqual(" + s0 + ", " + s1 + "))";
    break;
  case OP_EXP:
    e = "vec4(exp2(" + s0 + ".w))";
    break;
  case OP_EXPP:
    e = major < 2 ? "d3d_expp(" + s0 + ".w)" : "vec4(exp2(" + s0 + ".w))";
    break;
  case OP_LOG:
    e = "vec4(log2(abs(" + s0 + ".w)))";
    break;
  case OP_LOGP:
    e = major < 2 ? "d3d_logp(" + s0 + ".w)" : "vec4(log2(abs(" + s0 + ".w)))";
    break;
  case OP_LIT:
    e = "d3d_lit(" + s0 + ")";
    break;
  case OP_DST:
    e = "vec4(1.0, " + s0 + ".y * " + s1 + ".y, " + s0 + ".z, " + s1 + ".w)";
    break;
  case OP_LRP:
    e = "mix(" + s2 + ", " + s1 + ", " + s0 + ")";
    break;
  case OP_FRC:
    e = "fract(" + s0 + ")";
    break;
  case OP_M4X4:
    e = matrix(4, false);
    break;
  case OP_M4X3:
    e = matrix(3, false);
    mask &= 7;
    break;
  case OP_M3X4:
    e = matrix(4, true);
    break;
  case OP_M3X3:
    e = matrix(3, true);
    mask &= 7;
    break;
  case OP_M3X2:
    e = matrix(2, true);
    mask &= 3;
    break;
  case OP_POW:
    e = "vec4(pow(abs(" + s0 + ".w), " + s1 + ".w))";
    break;
  case OP_CRS:
    e = "vec4(cross(" + s0 + ".xyz, " + s1 + ".xyz), 0.0)";
    mask &= 7;
    break;
  case OP_SGN:
    e = "sign(" + s0 + ")";
    break;
  case OP_ABS:
    e = "abs(" + s0 + ")";
    break;
  case OP_NRM:
    e = "(" + s0 + " * inversesqrt(dot(" + s0 + ".xyz, " + s0 + ".xyz)))";
    break;
  case OP_SINCOS:
    e = "vec4(cos(" + s0 + ".w), sin(" + s0 + ".w), 0.0, 0.0)";
    mask &= 3;
    break;
  case OP_MOVA:
    e = s0;
    break;
  case OP_CMP:
    e = "mix(" + s2 + ", " + s1 + ", greaterThanEqual(" + s0 + ", vec4(0.0)))";
    break;
  case OP_DP2ADD:
    e = "vec4(" + s0 + ".x * " + s1 + ".x + " + s0 + ".y * " + s1 + ".y + " + s2 + ".x)";
    break;
  case OP_DSX:
    e = "dFdx(" + s0 + ")";
    break;
  case OP_DSY:
    e = "dFdy(" + s0 + ")";
    break;
  case OP_TEX:
  case OP_TEXLDL:
  case OP_TEXLDD:
  {
    unsigned n = in.src[1].num;
    int type = samplerTypes[n] ? samplerTypes[n] : SAMPLER_2D;
    std::string sampler = reg(REG_SAMPLER, n, false);
    std::string c = type == SAMPLER_2D ? ".xy" : ".xyz";
    if (in.op == OP_TEXLDL)
      e = "textureLod(" + sampler + ", " + s0 + c + ", " + s0 + ".w)";
    else if (in.op == OP_TEXLDD)
      e = "textureGrad(" + sampler + ", " + s0 + c + ", " + s2 + c + ", " + src(in.src[3]) + c + ")";
    else if (in.control == 1)
      e = type == SAMPLER_2D ? "textureProj(" + sampler + ", " + s0 + ".xyww)"
                             : "texture(" + sampler + ", " + s0 + ".xyz / " + s0 + ".w)";
    else if (in.control == 2)
      e = "texture(" + sampler + ", " + s0 + c + ", " + s0 + ".w)";
    else
      e = "texture(" + sampler + ", " + s0 + c + ")";
    break;
  }
  case OP_TEXKILL:
    return "  if (any(lessThan(" + reg(in.dst.type, in.dst.num, false) + ", vec4(0.0)))) discard;\n";
  case OP_IF:
    return "  if (" + s0 + ".x != 0.0) {\n";
  case OP_IFC:
    return "  if (" + s0 + ".x " + compare_op(in.control) + " " + s1 + ".x) {\n";
  case OP_ELSE:
    return "  } else {\n";
  case OP_ENDIF:
    return "  }\n";
  case OP_REP:
  {
    std::string d = std::to_string(loopKinds.size());
    loopKinds.push_back(0);
    return "  for (int rep" + d + " = 0; rep" + d + " < clamp(int(" + s0 + ".x), 0, 255); rep" + d + "++) {\n";
  }
  case OP_LOOP:
  {
    std::string d = std::to_string(loopDepth);
    std::string i = src(in.src[1]);
    loopKinds.push_back(1);
    loopDepth++;
    return "  { int aL" + d + " = int(" + i + ".y);\n  for (int lc" + d + " = 0; lc" + d + " < clamp(int(" + i +
           ".x), 0, 255); lc" + d + "++, aL" + d + " += int(" + i + ".z)) {\n";
  }
  case OP_ENDREP:
  case OP_ENDLOOP:
  {
    if (loopKinds.empty())
      return "";
    int kind = loopKinds.back();
    loopKinds.pop_back();
    if (kind == 1)
    {
      loopDepth--;
      return "  }}\n";
    }
    return "  }\n";
  }
  case OP_BREAK:
    return "  break;\n";
  case OP_BREAKC:
    return "  if (" + s0 + ".x " + compare_op(in.control) + " " + s1 + ".x) break;\n";
  case OP_CALL:
    return "  d3d_label" + std::to_string(in.src[0].num) + "();\n";
  case OP_CALLNZ:
    return "  if (" + s1 + ".x != 0.0) d3d_label" + std::to_string(in.src[0].num) + "();\n";
  case OP_RET:
    return last ? "" : "  return;\n";
  default:
    return "";
  }
  // Write the result through the destination's mask and modifiers.
  std::string m;
  for (int c = 0; c < 4; c++)
    if (mask & (1u << c))
      m += comps[c];
  if (m.empty())
    return "";
  bool sat = (in.dst.mods & 1) != 0;
  std::string value = sat ? "clamp(" + e + ", 0.0, 1.0)" : "(" + e + ")";
  std::string d = reg(in.dst.type, in.dst.num, true);
  if (!pixel && in.dst.type == REG_ADDR)
  {
    // vs_1_1 loads a0 with floor, later models round half away from zero.
    std::string conv = in.op == OP_MOVA ? "ivec4(sign(tmp) * floor(abs(tmp) + 0.5))" : "ivec4(floor(tmp))";
    return "  tmp = " + value + ";\n  a0." + m + " = " + conv + "." + m + ";\n";
  }
  if (in.op == OP_TEXKILL)
    return "";
  return "  tmp = " + value + ";\n  " + d + "." + m + " = tmp." + m + ";\n";
}

std::string Translator::generate()
{
  if (isPs1x())
    return generatePs1x();
  std::string g;
  const char *p = pixel ? "ps" : "vs";
  g += pixel ? glsl_pixel_common() : glsl_vertex_common();
  unsigned constCount = relativeConst ? constLimit() : maxConst;
  g += "uniform vec4 " + std::string(p) + "_c[" + std::to_string(constCount ? constCount : 1) + "];\n";
  if (major >= 2)
    g += "uniform ivec4 " + std::string(p) + "_i[16];\nuniform int " + std::string(p) + "_b[16];\n";
  for (unsigned i = 0; i < 256; i++)
    if (defined[i])
      g += "#define DEF_C" + std::to_string(i) + " " + glsl_hex_vec4(defValues[i]) + "\n";
  for (unsigned i = 0; i < 16; i++)
  {
    if (definedI[i])
      g += "#define DEF_I" + std::to_string(i) + " ivec4(" + std::to_string(defI[i][0]) + ", " +
           std::to_string(defI[i][1]) + ", " + std::to_string(defI[i][2]) + ", " + std::to_string(defI[i][3]) + ")\n";
    if (definedB[i])
      g += "#define DEF_B" + std::to_string(i) + " " + std::to_string(defB[i] ? 1 : 0) + "\n";
  }
  if (pixel)
  {
    for (int i = 0; i < 16; i++)
      if (samplerTypes[i])
        g += std::string("uniform ") +
             (samplerTypes[i] == SAMPLER_CUBE ? "samplerCube" : samplerTypes[i] == SAMPLER_VOLUME ? "sampler3D" : "sampler2D") +
             " ps_s" + std::to_string(i) + ";\n";
    for (const Instr &in : code)
      if ((in.op == OP_TEX || in.op == OP_TEXLDD || in.op == OP_TEXLDL) && !samplerTypes[in.src[1].num])
      {
        samplerTypes[in.src[1].num] = SAMPLER_2D;
        g += "uniform sampler2D ps_s" + std::to_string(in.src[1].num) + ";\n";
      }
    g += "vec4 o_c0 = vec4(0.0), o_c1 = vec4(0.0), o_c2 = vec4(0.0), o_c3 = vec4(0.0), o_depth = vec4(0.0);\n";
  }
  else
  {
    for (const ShaderInput &in : inputs)
      g += "layout(location = " + std::to_string(in.reg) + ") in vec4 v" + std::to_string(in.reg) + ";\n";
    // Inputs read without a declaration (vs_1_1 style) still need a name.
    bool declared[16] = {};
    for (const ShaderInput &in : inputs)
      declared[in.reg] = true;
    for (const Instr &in : code)
      for (int k = 0; k < in.srcCount; k++)
        if (in.src[k].type == REG_INPUT && !declared[in.src[k].num])
        {
          declared[in.src[k].num] = true;
          g += "vec4 v" + std::to_string(in.src[k].num) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        }
    g += "ivec4 a0 = ivec4(0);\n"
         "vec4 o_pos = vec4(0.0), o_fog = vec4(1.0), o_pts = vec4(1.0), o_d0 = vec4(1.0), o_d1 = vec4(0.0);\n"
         "vec4 o_t0 = vec4(0.0, 0.0, 0.0, 1.0), o_t1 = o_t0, o_t2 = o_t0, o_t3 = o_t0, o_t4 = o_t0, o_t5 = o_t0,"
         " o_t6 = o_t0, o_t7 = o_t0;\n"
         "vec4 d3d_lit(vec4 s)\n"
         "{\n"
         "  float power = clamp(s.w, -127.9961, 127.9961);\n"
         "  return vec4(1.0, max(s.x, 0.0), (s.x > 0.0 && s.y > 0.0) ? pow(s.y, power) : 0.0, 1.0);\n"
         "}\n"
         "vec4 d3d_expp(float w)\n"
         "{\n"
         "  return vec4(exp2(floor(w)), w - floor(w), exp2(w), 1.0);\n"
         "}\n"
         "vec4 d3d_logp(float w)\n"
         "{\n"
         "  float v = abs(w);\n"
         "  if (v == 0.0)\n"
         "    return vec4(-1.0 / 0.0, -1.0 / 0.0, -1.0 / 0.0, 1.0);\n"
         "  float e = floor(log2(v));\n"
         "  return vec4(e, v / exp2(e), log2(v), 1.0);\n"
         "}\n";
  }
  for (unsigned i = 0; i < (maxTemp ? maxTemp : 1); i++)
    g += "vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
  for (unsigned l : labels)
    g += "void d3d_label" + std::to_string(l) + "();\n";

  // Main program up to the first label, then one function per label.
  size_t i = 0;
  size_t end = code.size();
  auto segment = [&](size_t from, size_t &to) {
    to = from;
    while (to < end && code[to].op != OP_LABEL)
      to++;
    std::string text = "{\n  vec4 tmp;\n";
    loopKinds.clear();
    loopDepth = 0;
    for (size_t k = from; k < to; k++)
      text += instruction(code[k], k + 1 == to);
    while (!loopKinds.empty())
    {
      text += loopKinds.back() == 1 ? "  }}\n" : "  }\n";
      loopKinds.pop_back();
    }
    return text + "}\n";
  };
  size_t next;
  std::string mainBody = segment(0, next);
  i = next;
  while (i < end)
  {
    unsigned label = code[i].src[0].num;
    size_t to;
    std::string fn = segment(i + 1, to);
    g += "void d3d_label" + std::to_string(label) + "()\n" + fn;
    i = to;
  }
  g += "void d3d_main()\n" + mainBody;
  g += "void main()\n{\n  d3d_main();\n";
  if (pixel)
  {
    g += "  d3d_Color0 = ost_finish(o_c0);\n";
    for (int c = 1; c < 4; c++)
      if (colourOut[c])
        g += "  d3d_Color" + std::to_string(c) + " = o_c" + std::to_string(c) + ";\n";
    if (writesDepth)
      g += "  gl_FragDepth = clamp(o_depth.x, 0.0, 1.0);\n";
  }
  else
  {
    g += "  d3d_D0 = clamp(o_d0, 0.0, 1.0);\n"
         "  d3d_D1 = clamp(o_d1, 0.0, 1.0);\n"
         "  d3d_T0 = o_t0; d3d_T1 = o_t1; d3d_T2 = o_t2; d3d_T3 = o_t3;\n"
         "  d3d_T4 = o_t4; d3d_T5 = o_t5; d3d_T6 = o_t6; d3d_T7 = o_t7;\n"
         "  d3d_Fog = clamp(o_fog.x, 0.0, 1.0);\n"
         "  gl_PointSize = o_pts.x;\n"
         "  ost_emit_position(o_pos);\n";
  }
  g += "}\n";
  return g;
}

std::unique_ptr<ShaderProgramText> translate_shader(const DWORD *tokens, size_t maxTokens, std::string *error)
{
  Translator t;
  if (!t.parse(tokens, maxTokens))
  {
    if (error)
      *error = t.error;
    return nullptr;
  }
  std::unique_ptr<ShaderProgramText> out(new ShaderProgramText);
  out->pixel = t.pixel;
  out->version = t.version;
  out->inputs = t.inputs;
  memcpy(out->samplerTypes, t.samplerTypes, sizeof(t.samplerTypes));
  out->floatConstCount = t.relativeConst ? t.constLimit() : t.maxConst;
  out->tokenCount = t.tokenCount;
  out->glsl = t.generate();
  memcpy(out->samplerTypes, t.samplerTypes, sizeof(t.samplerTypes));
  out->ps1x = t.isPs1x();
  out->ps1xSamplers = t.ps1.samplers;
  out->ps1xProjected = t.ps1.projected;
  out->ps1xBump = t.ps1.bump;
  return out;
}
