/*
 * Turns a parsed Translator into the source of one GLSL stage, and exposes this as
 * translate_shader. translate_shader runs parse, copies the parse results into a
 * ShaderProgramText, then calls generate. For pixel shaders 1.x, generate hands the work to
 * generatePs1x. Otherwise it emits the common preamble, uniforms and #defines for constants,
 * sampler uniforms and register variables. It then cuts the instruction list at each label into
 * GLSL functions, calling instruction once per instruction. src and reg map registers to names,
 * store writes results through masks and predicates, and the glsl_* helpers build the expression
 * text. generate also fills in missing samplerTypes, so anything read from the Translator after it
 * runs must be copied afterwards.
 */
#include "d3d9_glsl_common.h"
#include "d3d9_shader_internal.h"
#include <stdio.h>
#include <string.h>

// GLSL for parsed shaders: registers become variables, instructions statements, labels functions.

static const char *comps = "xyzw";

std::string glsl_hex_vec4(const DWORD *v)
{
  // Fixed text plus four 8-digit hex words comes to 74 characters, so 128 cannot truncate.
  char buf[128];
  snprintf(buf, sizeof(buf), "uintBitsToFloat(uvec4(0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu))", v[0], v[1], v[2], v[3]);
  return buf;
}

// Replaces "$k" with args[k] when k is a single digit below args.size(), and copies every other
// character as it is. For example, "($0 + $1)" with {"r0", "c1"} gives "(r0 + c1)". With three
// args, "$5" stays "$5".
std::string glsl_expand(const char *pattern, std::initializer_list<std::string> args)
{
  std::string r;
  for (const char *p = pattern; *p; p++)
  {
    // args.size() is the "not a placeholder" marker; a '$' at the end of the pattern meets '\0',
    // which is not a digit.
    size_t k = p[0] == '$' && p[1] >= '0' && p[1] <= '9' ? (size_t)(p[1] - '0') : args.size();
    if (k < args.size())
    {
      r += args.begin()[k];
      // Skips the digit that was just replaced.
      p++;
    }
    else
      r += *p;
  }
  return r;
}

// Linear search that answers the first entry with a matching op, or null.
const GlslOp *glsl_find_op(const GlslOp *table, size_t count, unsigned op)
{
  for (size_t k = 0; k < count; k++)
    if (table[k].op == op)
      return &table[k];
  return nullptr;
}

std::string glsl_swizzle(unsigned swizzle)
{
  // 0xE4 is x,y,z,w in order, so the plain register needs no suffix.
  if (swizzle == 0xE4)
    return "";
  std::string r = ".";
  // Two bits per component, component 0 lowest. For example, 0x1B gives ".wzyx" and 0x00 gives
  // ".xxxx".
  for (int c = 0; c < 4; c++)
    r += comps[(swizzle >> (c * 2)) & 3];
  return r;
}

std::string glsl_mask(unsigned mask)
{
  std::string m;
  // Bit c selects component c; mask 0x9 gives "xw", and mask 0 gives an empty string.
  for (int c = 0; c < 4; c++)
    if (mask & (1u << c))
      m += comps[c];
  return m;
}

std::string glsl_source_modifier(unsigned mod, const std::string &value)
{
  // negate, bias, bias and negate, bx2, bx2 and negate, complement, x2, x2 and negate, _dz, _dw, abs,
  // abs and negate; 13 (not) is for predicates only.
  static const char *const around[14][2] = {{"", ""}, {"(-", ")"}, {"(", " - 0.5)"}, {"(0.5 - ", ")"},
    {"(2.0 * ", " - 1.0)"}, {"(1.0 - 2.0 * ", ")"}, {"(1.0 - ", ")"}, {"(2.0 * ", ")"}, {"(-2.0 * ", ")"},
    {"ost_dz(", ")"}, {"ost_dw(", ")"}, {"abs(", ")"}, {"(-abs(", "))"}, {"", ""}};
  // Values past the table leave the expression unchanged. The value arrives already swizzled, so
  // for example mod 4 on "r0.x" gives "(2.0 * r0.x - 1.0)".
  if (mod >= 14)
    return value;
  return around[mod][0] + value + around[mod][1];
}

// Implements the destination's saturate flag (bit 0 of DstParam::mods).
std::string glsl_saturate(const std::string &value) { return "clamp(" + value + ", 0.0, 1.0)"; }

const char *glsl_sampler_type(int type)
{
  // SAMPLER_NONE and any unknown type fall back to sampler2D.
  return type == SAMPLER_CUBE ? "samplerCube" : type == SAMPLER_VOLUME ? "sampler3D" : "sampler2D";
}

std::string glsl_sampler_uniform(int type, const std::string &name)
{
  return std::string("uniform ") + glsl_sampler_type(type) + " " + name + ";\n";
}

std::string glsl_texture(int type, const std::string &sampler, const std::string &coord, bool projected)
{
  // For a projected lookup the divisor is w. textureProj on a 2D vec4 divides by the fourth
  // component, so .xyww yields xy / w. Cube and volume coordinates are divided by hand.
  if (projected)
    return type == SAMPLER_2D ? "textureProj(" + sampler + ", " + coord + ".xyww)"
                              : "texture(" + sampler + ", " + coord + ".xyz / " + coord + ".w)";
  return "texture(" + sampler + ", " + coord + (type == SAMPLER_2D ? ".xy)" : ".xyz)");
}

// Expressions of the arithmetic instructions, $0..$2 their sources; the same in every model.
static const GlslOp arithmetic_ops[] = {
  {OP_MOV, "$0"},
  {OP_ADD, "($0 + $1)"},
  {OP_SUB, "($0 - $1)"},
  {OP_MUL, "($0 * $1)"},
  {OP_MAD, "($0 * $1 + $2)"},
  {OP_RCP, "vec4(1.0 / $0.w)"},
  {OP_RSQ, "vec4(inversesqrt(abs($0.w)))"},
  {OP_DP3, "vec4(dot($0.xyz, $1.xyz))"},
  {OP_DP4, "vec4(dot($0, $1))"},
  {OP_MIN, "min($0, $1)"},
  {OP_MAX, "max($0, $1)"},
  {OP_SLT, "vec4(lessThan($0, $1))"},
  {OP_SGE, "vec4(greaterThanEqual($0, $1))"},
  {OP_EXP, "vec4(exp2($0.w))"},
  {OP_LOG, "vec4(log2(abs($0.w)))"},
  {OP_EXPP, "d3d_expp($0.w)"},
  {OP_LOGP, "d3d_logp($0.w)"},
  {OP_LIT, "d3d_lit($0)"},
  {OP_DST, "vec4(1.0, $0.y * $1.y, $0.z, $1.w)"},
  {OP_LRP, "mix($2, $1, $0)"},
  {OP_FRC, "fract($0)"},
  {OP_POW, "vec4(pow(abs($0.w), $1.w))"},
  {OP_CRS, "vec4(cross($0.xyz, $1.xyz), 0.0)", 7},
  {OP_SGN, "sign($0)"},
  {OP_ABS, "abs($0)"},
  {OP_NRM, "($0 * inversesqrt(dot($0.xyz, $0.xyz)))"},
  {OP_SINCOS, "vec4(cos($0.w), sin($0.w), 0.0, 0.0)", 3},
  {OP_MOVA, "$0"},
  {OP_CMP, "mix($2, $1, greaterThanEqual($0, vec4(0.0)))"},
  {OP_DP2ADD, "vec4($0.x * $1.x + $0.y * $1.y + $2.x)"},
  {OP_DSX, "dFdx($0)"},
  {OP_DSY, "dFdy($0)"},
};

// The table's third field narrows the components written: cross writes 7 (xyz) and sincos writes 3
// (xy). Entries without that field are taken by instruction as writing all four through the
// destination mask. lrp maps to mix($2, $1, $0), which is $0 * $1 + (1 - $0) * $2.
const GlslOp *arithmetic_op(unsigned op) { return glsl_find_op(arithmetic_ops, std::size(arithmetic_ops), op); }

// The result is the number of dot products, and so the number of destination components written. A
// result of 1 tells instruction that the op is not a matrix op.
unsigned matrix_rows(unsigned op)
{
  switch (op)
  {
  case OP_M4X4:
  case OP_M3X4:
    return 4;
  case OP_M4X3:
  case OP_M3X3:
    return 3;
  case OP_M3X2:
    return 2;
  default:
    return 1;
  }
}

static std::string semantic_name(const ShaderInput &s) { return glsl_semantic_name(s.usage, s.usageIndex); }

// v# of shader model 3.0 (an array, as aL may index it); others by name.
std::string Translator::inputRegister(unsigned num, const SrcParam *rel)
{
  // Before 3.0, pixel inputs are the colour varyings d3d_D# written by the vertex side, and vertex
  // inputs are v# variables at layout location #.
  if (!sm3())
    return pixel ? "d3d_D" + std::to_string(num) : "v" + std::to_string(num);
  std::string n = std::to_string(num);
  if (rel && rel->relative)
    return "d3d_v[clamp(d3d_aL + " + n + ", 0, " + std::to_string(inputLimit() - 1) + ")]";
  return "d3d_v[" + n + "]";
}

std::string Translator::reg(int type, unsigned num, bool isDst)
{
  // Maps a register type and number to a GLSL name. Numbers are not range-checked here, and
  // unknown types read as vec4(0.0).
  std::string n = std::to_string(num);
  const char *p = pixel ? "ps" : "vs";
  switch (type)
  {
  case REG_TEMP:
    return "r" + n;
  case REG_INPUT:
    return inputRegister(num, nullptr);
  case REG_CONST:
    // Registers given a def instruction use the DEF_C# macro emitted by generate; all others read
    // the uniform array.
    if (defined[num])
      return "DEF_C" + n;
    return std::string(p) + "_c[" + n + "]";
  case REG_ADDR:
    if (pixel)
      return "d3d_T" + n;
    // a0 is an ivec4, so reads wrap it as vec4 while writes name it directly.
    return isDst ? "a0" : "vec4(a0)";
  case REG_RASTOUT:
    return num == 0 ? "o_pos" : num == 1 ? "o_fog" : "o_pts";
  case REG_ATTROUT:
    return "o_d" + n;
  case REG_TEXCRDOUT:
    return sm3() ? "o[" + n + "]" : "o_t" + n;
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
    return "d3d_aL";
  case REG_MISCTYPE:
    return num == 0 ? "d3d_vPos" : "d3d_vFace";
  case REG_PREDICATE:
    return "p0";
  default:
    return "vec4(0.0)";
  }
}

// Builds one source as register, then swizzle, then modifier. extraNum shifts the register number,
// which is how matrix instructions reach consecutive rows.
std::string Translator::src(const SrcParam &s, unsigned extraNum)
{
  std::string r;
  unsigned num = s.num + extraNum;
  // Example: c[a0.y + 5] in vs_2_0 becomes d3d_c_rel(a0.y + 5). Models before 2.0 always index
  // with a0.x, whatever relComp holds.
  if (s.type == REG_CONST && s.relative)
  {
    std::string index;
    if (s.relType == REG_LOOP)
      index = "d3d_aL";
    else
      index = std::string("a0.") + comps[major >= 2 ? s.relComp : 0];
    // through d3d_c_rel, which also sees the shader's own definitions
    r = "d3d_c_rel(" + index + " + " + std::to_string(num) + ")";
  }
  else if (s.type == REG_INPUT)
    r = inputRegister(num, &s);
  else if (s.type == REG_PREDICATE)
  {
    // true = 1.0 per component; "not" inverts
    std::string swz = ".";
    // The predicate keeps all four swizzle letters even for the identity swizzle. It returns
    // before glsl_source_modifier because mod 13 (not) is handled here.
    for (int c = 0; c < 4; c++)
      swz += comps[(s.swizzle >> (c * 2)) & 3];
    return s.mod == 13 ? "vec4(not(p0" + swz + "))" : "vec4(p0" + swz + ")";
  }
  else if (s.type == REG_LOOP || s.type == REG_CONSTINT)
    r = "vec4(" + reg(s.type, num, false) + ")";
  else if (s.type == REG_CONSTBOOL)
    r = "vec4(float(" + reg(s.type, num, false) + " != 0))";
  else
    r = reg(s.type, num, false);
  // Integer, loop and boolean registers have already been converted to float vec4s above, so the
  // modifier always applies to a vec4.
  return glsl_source_modifier(s.mod, r + glsl_swizzle(s.swizzle));
}

static const char *compare_op(unsigned control)
{
  // The low three bits of control pick the comparison; indexes 0 and 7 also give "==".
  static const char *const ops[8] = {"==", ">", "==", ">=", "<", "!=", "<=", "=="};
  return ops[control & 7];
}

// setp's per-component comparisons.
static const char *compare_function(unsigned control)
{
  // Same order as compare_op, but as component-wise functions returning bvec4.
  static const char *const fns[8] = {"equal", "greaterThan", "equal", "greaterThanEqual", "lessThan", "notEqual",
    "lessThanEqual", "equal"};
  return fns[control & 7];
}

// Writes value (a vec4 expression) through the mask; predicated instructions only the components
// whose predicate component holds.
std::string Translator::store(const Instr &in, const std::string &target, const std::string &value, unsigned mask,
  const std::string &converted)
{
  // An empty mask emits nothing, so the value is never evaluated.
  std::string m = glsl_mask(mask);
  if (m.empty())
    return "";
  // Computing into tmp first lets a source that names the target still read its old value. It also
  // lets the converted expression (such as ivec4(floor(tmp))) refer to the result.
  std::string text = "  tmp = " + value + ";\n";
  // Example: target r0 with mask 0x3 gives "r0.xy = tmp.xy;".
  if (!in.predicated)
    return text + "  " + target + "." + m + " = " + converted + "." + m + ";\n";
  bool invert = in.pred.mod == 13;
  // One guarded write per masked component, picking the predicate component through the
  // predicate's swizzle. For example, mask 0x5 with the identity swizzle gives "if (p0.x) r0.x =
  // tmp.x;" and then the same for z.
  for (int c = 0; c < 4; c++)
    if (mask & (1u << c))
    {
      char pc = comps[(in.pred.swizzle >> (c * 2)) & 3];
      text += std::string("  if (") + (invert ? "!" : "") + "p0." + pc + ") " + target + "." + comps[c] + " = " +
              converted + "." + comps[c] + ";\n";
    }
  return text;
}

std::string Translator::instruction(const Instr &in, bool last)
{
  // Absent sources expand to "", so table patterns never meet an undefined $n.
  std::string s0 = in.srcCount > 0 ? src(in.src[0]) : "";
  std::string s1 = in.srcCount > 1 ? src(in.src[1]) : "";
  std::string s2 = in.srcCount > 2 ? src(in.src[2]) : "";
  std::string e;
  unsigned mask = in.dst.mask;
  // 2.0 and later compute expp and logp at full precision.
  unsigned op = in.op;
  // expp and logp become exp and log from 2.0 on; before that they go to d3d_expp and d3d_logp.
  if (major >= 2 && (op == OP_EXPP || op == OP_LOGP))
    op = op == OP_EXPP ? (unsigned)OP_EXP : (unsigned)OP_LOG;
  const unsigned rows = matrix_rows(op);
  if (const GlslOp *a = arithmetic_op(op))
  {
    e = glsl_expand(a->text, {s0, s1, s2});
    // Clips the destination mask to the components the op defines.
    mask &= a->mask;
  }
  else if (rows > 1)
  {
    // One row per dot product with the consecutive registers from the second source on.
    const bool three = op == OP_M3X4 || op == OP_M3X3 || op == OP_M3X2;
    // Example: m3x2 with c4 as the second source gives vec4(dot(s0.xyz, c4.xyz), dot(s0.xyz,
    // c5.xyz), 0.0, 0.0). The second source's swizzle and modifier repeat on each row.
    e = "vec4(";
    for (unsigned r = 0; r < 4; r++)
    {
      if (r)
        e += ", ";
      if (r < rows)
        e += glsl_expand(three ? "dot($0.xyz, $1.xyz)" : "dot($0, $1)", {s0, src(in.src[1], r)});
      else
        e += "0.0";
    }
    e += ")";
    // Example: 3 rows give mask 0x7, so a m4x3 never writes w.
    mask &= (1u << rows) - 1;
  }
  else
  {
    switch (op)
    {
    case OP_TEX:
    case OP_TEXLDL:
    case OP_TEXLDD:
    {
      unsigned n = in.src[1].num;
      // An undeclared sampler (type 0) is sampled as 2D, matching the sampler uniform that
      // generate declares for it.
      int type = samplerTypes[n] ? samplerTypes[n] : SAMPLER_2D;
      std::string sampler = reg(REG_SAMPLER, n, false);
      std::string c = type == SAMPLER_2D ? ".xy" : ".xyz";
      // texldl takes its LOD from the coordinate's w, and texldd takes its gradients from the
      // third and fourth sources. Control 2 passes w as texture's bias argument, and control 1
      // asks for a projected lookup.
      if (op == OP_TEXLDL)
        e = "textureLod(" + sampler + ", " + s0 + c + ", " + s0 + ".w)";
      else if (op == OP_TEXLDD)
        e = "textureGrad(" + sampler + ", " + s0 + c + ", " + s2 + c + ", " + src(in.src[3]) + c + ")";
      else if (in.control == 2)
        e = "texture(" + sampler + ", " + s0 + c + ", " + s0 + ".w)";
      else
        e = glsl_texture(type, sampler, s0, in.control == 1);
      break;
    }
    case OP_SETP:
    {
      std::string m = glsl_mask(mask);
      // setp writes p0 directly, bypassing store, so neither saturate nor predication applies to
      // it.
      return m.empty() ? "" : "  p0." + m + " = " + compare_function(in.control) + "(" + s0 + ", " + s1 + ")." + m + ";\n";
    }
    case OP_TEXKILL:
      // Tests all four components of the destination register's own value; any negative component
      // discards the fragment.
      return "  if (any(lessThan(" + reg(in.dst.type, in.dst.num, false) + ", vec4(0.0)))) discard;\n";
    case OP_IF:
      // A condition is true when the source's x is nonzero; boolean constants reach here as 1.0 or
      // 0.0 through src.
      return "  if (" + s0 + ".x != 0.0) {\n";
    case OP_IFC:
      return "  if (" + s0 + ".x " + compare_op(in.control) + " " + s1 + ".x) {\n";
    case OP_ELSE:
      return "  } else {\n";
    case OP_ENDIF:
      return "  }\n";
    case OP_REP:
    {
      // Pushing -1 tells the matching endrep to close only the for; the count is clamped to
      // 0..255.
      std::string d = std::to_string(loopCount++);
      loopKinds.push_back(-1);
      return "  for (int rep" + d + " = 0; rep" + d + " < clamp(int(" + s0 + ".x), 0, 255); rep" + d + "++) {\n";
    }
    case OP_LOOP:
    {
      // aL is one variable, which subroutines called in the loop read too; a nested loop restores it.
      int number = loopCount++;
      std::string d = std::to_string(number);
      // The integer constant's x gives the count, y the start and z the step. For example, (3, 0,
      // 2, 0) sets aL to 0, 2 and 4 in turn.
      std::string i = src(in.src[1]);
      loopKinds.push_back(number);
      return "  { int aLs" + d + " = d3d_aL; ivec4 li" + d + " = ivec4(" + i + "); d3d_aL = li" + d +
             ".y;\n  for (int lc" + d + " = 0; lc" + d + " < clamp(li" + d + ".x, 0, 255); lc" + d +
             "++, d3d_aL += li" + d + ".z) {\n";
    }
    case OP_ENDREP:
    case OP_ENDLOOP:
    {
      // An unmatched end emits nothing rather than an unbalanced brace.
      if (loopKinds.empty())
        return "";
      int number = loopKinds.back();
      loopKinds.pop_back();
      // A loop closes both its for and the block that saved aL, restoring the outer aL.
      if (number >= 0)
        return "  }\n  d3d_aL = aLs" + std::to_string(number) + "; }\n";
      return "  }\n";
    }
    case OP_BREAK:
      return "  break;\n";
    case OP_BREAKC:
      return "  if (" + s0 + ".x " + compare_op(in.control) + " " + s1 + ".x) break;\n";
    case OP_BREAKP:
      return "  if (" + s0 + ".x != 0.0) break;\n";
    case OP_CALL:
      // Each label is a GLSL function prototyped by generate, so calls may come before the
      // definition.
      return "  d3d_label" + std::to_string(in.src[0].num) + "();\n";
    case OP_CALLNZ:
      return "  if (" + s1 + ".x != 0.0) d3d_label" + std::to_string(in.src[0].num) + "();\n";
    case OP_RET:
      // A ret that ends its segment would be a redundant final return, so it is dropped.
      return last ? "" : "  return;\n";
    default: // nop, declarations, definitions, labels
      return "";
    }
  }
  // Write the result through the destination's mask and modifiers.
  std::string value = in.dst.mods & 1 ? glsl_saturate(e) : e;
  // Vertex writes to a0 become integers. mova rounds half away from zero (-1.5 gives -2, 1.5 gives
  // 2); other writes floor (1.5 gives 1).
  if (!pixel && in.dst.type == REG_ADDR)
  {
    // vs_1_1 loads a0 with floor, later models round half away from zero.
    return store(in, "a0", value, mask,
      op == OP_MOVA ? "ivec4(sign(tmp) * floor(abs(tmp) + 0.5))" : "ivec4(floor(tmp))");
  }
  std::string target = reg(in.dst.type, in.dst.num, true);
  if (in.dst.relative)
    target = "o[clamp(d3d_aL + " + std::to_string(in.dst.num) + ", 0, 11)]";
  return store(in, target, value, mask);
}
std::string Translator::generate()
{
  // Pixel shaders 1.x take their own path entirely.
  if (isPs1x())
    return generatePs1x();
  std::string g;
  const char *p = pixel ? "ps" : "vs";
  // Only the 3.0 pixel preamble defines ost_finish here; it applies the alpha test to colour 0.
  if (sm3())
    g += pixel ? glsl_pixel_outputs() + glsl_sprite_common() +
                   "vec4 ost_finish(vec4 c)\n{\n  ost_alpha_test(c.a);\n  return c;\n}\n"
               : glsl_position_common();
  else
    g += pixel ? glsl_pixel_common() : glsl_vertex_common();
  // With indexed reads any register can be reached, so the whole model range is declared (vs 256,
  // ps_2_0 32). Otherwise it is the highest register read + 1, with at least 1 because GLSL arrays
  // cannot be empty.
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
  // aL and p0 are globals because label functions read and write them too.
  g += "int d3d_aL = 0;\nbvec4 p0 = bvec4(false);\n";
  if (relativeConst)
  {
    // Indexed reads: a defined register answers its definition, the others the application's value.
    g += "vec4 d3d_c_rel(int i)\n{\n  i = clamp(i, 0, " + std::to_string(constLimit() - 1) + ");\n";
    // Each defined register is tested before the uniform fallback, so an indexed read of a def'd
    // register answers its definition.
    for (unsigned i = 0; i < 256; i++)
      if (defined[i])
        g += "  if (i == " + std::to_string(i) + ")\n    return DEF_C" + std::to_string(i) + ";\n";
    g += "  return " + std::string(p) + "_c[i];\n}\n";
  }
  // Samplers: declared ones, and (ps 2.0) those only loaded from.
  for (const Instr &in : code)
    if ((in.op == OP_TEX || in.op == OP_TEXLDD || in.op == OP_TEXLDL) && !samplerTypes[in.src[1].num])
      samplerTypes[in.src[1].num] = SAMPLER_2D;
  // Samplers loaded without a dcl have just been set to 2D. Because this changes samplerTypes,
  // translate_shader copies that array again after generate.
  for (int i = 0; i < 16; i++)
    if (samplerTypes[i])
      g += glsl_sampler_uniform(samplerTypes[i], std::string(p) + "_s" + std::to_string(i));
  std::string prologue; // start of main: inputs into registers
  if (pixel)
  {
    // All four colour outputs and depth exist, so any o_c# or o_depth write compiles; main copies
    // out only those flagged.
    g += "vec4 o_c0 = vec4(0.0), o_c1 = vec4(0.0), o_c2 = vec4(0.0), o_c3 = vec4(0.0), o_depth = vec4(0.0);\n";
    if (sm3())
    {
      // Semantics the vertex side does not write read as 0.
      g += "vec4 d3d_v[10];\nvec4 d3d_vPos, d3d_vFace;\n";
      for (const ShaderInput &in : semanticInputs)
      {
        std::string name = semantic_name(in);
        std::string def = "OST_IN_" + std::to_string(in.usage) + "_" + std::to_string(in.usageIndex);
        // A semantic becomes an input only when OST_IN_<usage>_<index> is defined; otherwise it is
        // a constant zero.
        g += "#ifdef " + def + "\n" + (in.usage == D3DDECLUSAGE_COLOR ? "OST_COLOR_INTERP " : "") + "in vec4 " +
             name + ";\n#else\nconst vec4 " + name + " = vec4(0.0);\n#endif\n";
      }
      // Zeroes d3d_v (ten entries, ps_3_0's input count) before the declared semantics are copied
      // in.
      prologue += "  for (int i = 0; i < 10; i++)\n    d3d_v[i] = vec4(0.0);\n";
      for (const ShaderInput &in : semanticInputs)
        prologue += "  d3d_v[" + std::to_string(in.reg) + "] = " +
                    (in.usage == D3DDECLUSAGE_TEXCOORD ? "ost_tc(" + semantic_name(in) + ")" : semantic_name(in)) +
                    ";\n";
      // Direct3D 9 pixel centres lie on integer coordinates; GL's window y already runs down.
      if (usesPos)
        prologue += "  d3d_vPos = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n";
      if (usesFace)
        prologue += "  d3d_vFace = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
    }
  }
  else
  {
    for (const ShaderInput &in : inputs)
      g += "layout(location = " + std::to_string(in.reg) + ") in vec4 v" + std::to_string(in.reg) + ";\n";
    // Inputs read without a declaration (vs_1_1 style) still need a name.
    bool declared[16] = {};
    for (const ShaderInput &in : inputs)
      declared[in.reg] = true;
    if (sm3())
    {
      // The d3d_v default of (0,0,0,1) fills missing components of undeclared vertex inputs; o
      // holds the twelve output registers.
      g += "vec4 d3d_v[16];\nvec4 o[12];\n";
      // Output components the shader never writes reach the pixel side as 0.
      prologue += "  for (int i = 0; i < 16; i++)\n    d3d_v[i] = vec4(0.0, 0.0, 0.0, 1.0);\n"
                  "  for (int i = 0; i < 12; i++)\n    o[i] = vec4(0.0);\n";
      for (const ShaderInput &in : inputs)
        prologue += "  d3d_v[" + std::to_string(in.reg) + "] = v" + std::to_string(in.reg) + ";\n";
      for (const ShaderInput &o : outputs)
        if (o.usage != D3DDECLUSAGE_PSIZE && !(o.usage == D3DDECLUSAGE_POSITION && o.usageIndex == 0))
          g += std::string(o.usage == D3DDECLUSAGE_COLOR ? "OST_COLOR_INTERP " : "") + "out vec4 " + semantic_name(o) +
               ";\n";
    }
    else
      for (const Instr &in : code)
        for (int k = 0; k < in.srcCount; k++)
          if (in.src[k].type == REG_INPUT && !declared[in.src[k].num])
          {
            // Marking it keeps each undeclared input to a single declaration, even when it is read
            // again.
            declared[in.src[k].num] = true;
            g += "vec4 v" + std::to_string(in.src[k].num) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
          }
    // A fog output the shader never writes is 0: vertex fog then gives the fog colour alone.
    g += "ivec4 a0 = ivec4(0);\n"
         "vec4 o_pos = vec4(0.0), o_fog = vec4(0.0), o_pts = vec4(1.0), o_d0 = vec4(1.0), o_d1 = vec4(0.0);\n"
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
  // Temporaries r0 up to maxTemp - 1, with at least one.
  for (unsigned i = 0; i < (maxTemp ? maxTemp : 1); i++)
    g += "vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
  // Prototypes let the main body and other labels call a function before its definition.
  for (unsigned l : labels)
    g += "void d3d_label" + std::to_string(l) + "();\n";

  // Main program up to the first label, then one function per label.
  size_t i = 0;
  size_t end = code.size();
  loopCount = 0;
  auto segment = [&](size_t from, size_t &to) {
    // A segment runs to the next label instruction or the end; to returns that position. Each
    // segment gets its own tmp and an empty loopKinds, so a loop never closes across functions.
    to = from;
    while (to < end && code[to].op != OP_LABEL)
      to++;
    std::string text = "{\n  vec4 tmp;\n";
    loopKinds.clear();
    for (size_t k = from; k < to; k++)
      text += instruction(code[k], k + 1 == to);
    return text + "}\n";
  };
  size_t next;
  std::string mainBody = segment(0, next);
  i = next;
  while (i < end)
  {
    // The label number comes from the label instruction's first source; the body starts after it.
    unsigned label = code[i].src[0].num;
    size_t to;
    std::string fn = segment(i + 1, to);
    g += "void d3d_label" + std::to_string(label) + "()\n" + fn;
    i = to;
  }
  // The main segment becomes d3d_main so that a ret can return from it while main still copies out
  // the outputs.
  g += "void d3d_main()\n" + mainBody;
  g += "void main()\n{\n" + prologue + "  d3d_main();\n";
  if (pixel)
  {
    // Colour 0 is always written and goes through ost_finish; depth is clamped into 0..1.
    g += "  d3d_Color0 = ost_finish(o_c0);\n";
    for (int c = 1; c < 4; c++)
      if (colourOut[c])
        g += "  d3d_Color" + std::to_string(c) + " = o_c" + std::to_string(c) + ";\n";
    if (writesDepth)
      g += "  gl_FragDepth = clamp(o_depth.x, 0.0, 1.0);\n";
  }
  else if (sm3())
  {
    bool position = false, pointSize = false;
    for (const ShaderInput &o : outputs)
    {
      std::string r = "o[" + std::to_string(o.reg) + "]";
      if (o.usage == D3DDECLUSAGE_POSITION && o.usageIndex == 0)
      {
        g += "  ost_emit_position(" + r + ");\n";
        position = true;
      }
      else if (o.usage == D3DDECLUSAGE_PSIZE)
      {
        g += "  gl_PointSize = ost_point_size(" + r + ".x);\n";
        pointSize = true;
      }
      else
        g += "  " + semantic_name(o) + " = " + r + ";\n";
    }
    // Without a declared position, the vertex is emitted at vec4(0.0).
    if (!position)
      g += "  ost_emit_position(vec4(0.0));\n";
    // Without a size of its own a point takes D3DRS_POINTSIZE.
    if (!pointSize)
      g += "  gl_PointSize = ost_point_size(ost_pointSize.x);\n";
  }
  else
  {
    // Older vertex models saturate colours and fog, and take the point size from o_pts only if the
    // shader wrote it.
    g += "  d3d_D0 = clamp(o_d0, 0.0, 1.0);\n"
         "  d3d_D1 = clamp(o_d1, 0.0, 1.0);\n"
         "  d3d_T0 = o_t0; d3d_T1 = o_t1; d3d_T2 = o_t2; d3d_T3 = o_t3;\n"
         "  d3d_T4 = o_t4; d3d_T5 = o_t5; d3d_T6 = o_t6; d3d_T7 = o_t7;\n"
         "  d3d_Fog = clamp(o_fog.x, 0.0, 1.0);\n"
         "  gl_PointSize = ost_point_size(" + std::string(writesPointSize ? "o_pts.x" : "ost_pointSize.x") + ");\n"
         "  ost_emit_position(o_pos);\n";
  }
  g += "}\n";
  return g;
}

std::unique_ptr<ShaderProgramText> translate_shader(const DWORD *tokens, size_t maxTokens, std::string *error)
{
  Translator t;
  // The error text is stored only when the caller passed somewhere to store it.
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
  out->outputs = t.outputs;
  out->semanticInputs = t.semanticInputs;
  memcpy(out->samplerTypes, t.samplerTypes, sizeof(t.samplerTypes));
  // The same count that generate declares for the constant array, so uploads match the uniform's
  // size.
  out->floatConstCount = t.relativeConst ? t.constLimit() : t.maxConst;
  out->tokenCount = t.tokenCount;
  // Bit 0 is already set by the struct's default.
  for (int c = 1; c < 4; c++)
    if (t.colourOut[c])
      out->colourOutputs |= 1u << c;
  out->glsl = t.generate();
  // Copied again because generate may have added 2D samplers that were read without a declaration.
  memcpy(out->samplerTypes, t.samplerTypes, sizeof(t.samplerTypes));
  out->ps1x = t.isPs1x();
  out->ps1xSamplers = t.ps1.samplers;
  out->ps1xProjected = t.ps1.projected;
  out->ps1xBump = t.ps1.bump;
  return out;
}
