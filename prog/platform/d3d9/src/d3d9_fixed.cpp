/*
 * Builds GLSL source for the fixed-function pipeline from two keys. glsl_fixed_vertex emits only
 * the attributes, lighting, texture-coordinate, fog and point-size code its key selects.
 * glsl_fixed_pixel runs the texture stages of its key in order through the shared cur, temp and
 * tex variables, reading the vertex colours from d3d_D0 and d3d_D1. glsl_pretransformed_vertex
 * passes screen-space vertices straight to a ps_3_0 shader. Each key's text() writes all of its
 * fields into one string.
 */
#include "d3d9_fixed.h"
#include "d3d9_glsl_common.h"
#include <stdio.h>

std::string FixedVertexKey::text() const
{
  char buf[512];
  // snprintf returns the formatted length, and the string is built from exactly that many bytes.
  int n = snprintf(buf, sizeof(buf), "V%d.%x.%d%d.%d%d%d%d.%d%d%d", positionT, inputs, lighting, colorVertex,
    diffuseSource, ambientSource, emissiveSource, specularSource, fogMode, rangeFog, pointScale);
  std::string s(buf, n);
  // Adds one size, coordinate index and transform entry for each of the 8 texture stages.
  for (int i = 0; i < 8; i++)
  {
    n = snprintf(buf, sizeof(buf), ".%d:%x:%x", texSize[i], texCoordIndex[i], texTransform[i]);
    s.append(buf, n);
  }
  return s;
}

std::string FixedPixelKey::text() const
{
  std::string s = specular ? "P1" : "P0";
  char buf[160];
  for (int i = 0; i < stageCount; i++)
  {
    const Stage &t = stages[i];
    // Writes one '|'-led group per active stage, so the number of groups records stageCount.
    int n = snprintf(buf, sizeof(buf), "|%x,%x,%x,%x,%x,%x,%x,%x,%x,%d,%d", t.colorOp, t.colorArg[0], t.colorArg[1],
      t.colorArg[2], t.alphaOp, t.alphaArg[0], t.alphaArg[1], t.alphaArg[2], t.resultArg, t.textureType, t.projected);
    s.append(buf, n);
  }
  return s;
}

// Indexed by FixedInput: glsl_fixed_vertex declares each present input at the location equal to
// its index here.
static const char *input_names[FF_INPUT_COUNT] = {"a_position", "a_diffuse", "a_specular", "a_tex0", "a_tex1",
  "a_tex2", "a_tex3", "a_tex4", "a_tex5", "a_tex6", "a_tex7", "a_normal", "a_psize"};

static std::string material_colour(const FixedVertexKey &k, unsigned source, const char *material)
{
  // A vertex colour replaces a material colour only when colour-vertex is on and the declaration
  // has that colour. An ambient source of COLOR1 with a diffuse element gives "a_diffuse"; without
  // that element it falls back to the material uniform.
  if (k.colorVertex && source == D3DMCS_COLOR1 && (k.inputs & (1u << FF_DIFFUSE)))
    return "a_diffuse";
  if (k.colorVertex && source == D3DMCS_COLOR2 && (k.inputs & (1u << FF_SPECULAR)))
    return "a_specular";
  return material;
}

// Screen pixels, depth and 1/w back to clip space, w kept for perspective-correct interpolation.
static const char *const pretransformed_position =
  "  float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
  "  vec2 ndc = vec2(2.0 * (a_position.x - ost_viewport.x) / ost_viewport.z - 1.0,\n"
  "                  1.0 - 2.0 * (a_position.y - ost_viewport.y) / ost_viewport.w);\n"
  "  p = vec4(ndc * w, a_position.z * w, w);\n";

std::string glsl_pretransformed_vertex(const std::vector<ShaderInput> &fed, bool pointSize)
{
  // The position always sits at location 0, and the optional size at PRETRANSFORMED_PSIZE.
  std::string s = glsl_position_common() + "layout(location = 0) in vec4 a_position;\n";
  if (pointSize)
    s += "layout(location = " + std::to_string(PRETRANSFORMED_PSIZE) + ") in vec4 a_psize;\n";
  std::string copies;
  for (const ShaderInput &in : fed)
  {
    std::string a = "a_in" + std::to_string(in.reg), name = glsl_semantic_name(in.usage, in.usageIndex);
    // Input v# is read at location 1 + # and copied unchanged to the pixel input named for its
    // usage and index.
    s += "layout(location = " + std::to_string(1 + in.reg) + ") in vec4 " + a + ";\n";
    // Only COLOR outputs get the OST_COLOR_INTERP qualifier.
    s += std::string(in.usage == D3DDECLUSAGE_COLOR ? "OST_COLOR_INTERP " : "") + "out vec4 " + name + ";\n";
    copies += "  " + name + " = " + a + ";\n";
  }
  s += "uniform vec4 ost_viewport;\n"
       "void main()\n"
       "{\n"
       "  vec4 p;\n";
  s += pretransformed_position + copies;
  // A declared size element overrides the ost_pointSize uniform.
  s += std::string("  gl_PointSize = ost_point_size(") + (pointSize ? "a_psize.x" : "ost_pointSize.x") + ");\n"
       "  ost_emit_position(p);\n"
       "}\n";
  return s;
}

std::string glsl_fixed_vertex(const FixedVertexKey &k)
{
  std::string s = glsl_vertex_common();
  // Only inputs whose bit is set are declared, so the generated code must not name an absent a_
  // attribute.
  for (int i = 0; i < FF_INPUT_COUNT; i++)
    if (k.inputs & (1u << i))
      s += "layout(location = " + std::to_string(i) + ") in vec4 " + input_names[i] + ";\n";
  s += "uniform mat4 ost_wvp;\n"
       "uniform mat4 ost_wv;\n"
       "uniform mat4 ost_texMatrix[8];\n"
       "uniform vec4 ost_viewport;\n"
       "uniform vec4 ost_material[4];\n" // diffuse, ambient, specular, emissive
       "uniform vec4 ost_ambient;\n"
       "uniform vec4 ost_vertexFog;\n" // start, end, density
       "uniform vec4 ost_pointScale;\n" // A, B, C
       "void main()\n"
       "{\n"
       "  vec4 p;\n";
  // Pre-transformed positions skip the world-view-projection matrix and are mapped back from
  // screen space.
  if (k.positionT)
    s += pretransformed_position;
  else
    s += "  p = ost_wvp * vec4(a_position.xyz, 1.0);\n";
  std::string diffuse = (k.inputs & (1u << FF_DIFFUSE)) ? "a_diffuse" : "vec4(1.0)";
  std::string specular = (k.inputs & (1u << FF_SPECULAR)) ? "a_specular" : "vec4(0.0)";
  // Lighting is ignored for pre-transformed vertices, which pass their colours through as given.
  if (k.lighting && !k.positionT)
  {
    // No lights are set through this device: emissive + ambient, with the diffuse material's alpha.
    s += "  vec4 md = " + material_colour(k, k.diffuseSource, "ost_material[0]") + ";\n";
    s += "  vec4 ma = " + material_colour(k, k.ambientSource, "ost_material[1]") + ";\n";
    s += "  vec4 me = " + material_colour(k, k.emissiveSource, "ost_material[3]") + ";\n";
    // With emissive (0.1, 0.1, 0.1), ambient light (0.5, 0.5, 0.5) and ambient material (1, 0, 0),
    // the colour is (0.6, 0.1, 0.1). Alpha is the diffuse material's, and the result is clamped to
    // [0, 1].
    s += "  d3d_D0 = clamp(vec4(me.rgb + ost_ambient.rgb * ma.rgb, md.a), 0.0, 1.0);\n"
         "  d3d_D1 = vec4(0.0);\n";
  }
  else
  {
    s += "  d3d_D0 = " + diffuse + ";\n";
    s += "  d3d_D1 = " + specular + ";\n";
  }
  for (int t = 0; t < 8; t++)
  {
    std::string out = "d3d_T" + std::to_string(t);
    // The low 16 bits choose the coordinate set. A set above 7 or not in the declaration yields
    // (0, 0, 0, 1).
    DWORD set = k.texCoordIndex[t] & 0xFFFF;
    if (set < 8 && (k.inputs & (1u << (FF_TEXCOORD0 + set))))
    {
      std::string tc = "a_tex" + std::to_string(set);
      // A count of 1 to 4 in the low byte applies the stage's texture matrix. Any other value
      // passes the set through unchanged.
      DWORD count = k.texTransform[t] & 0xFF;
      if (count >= 1 && count <= 4)
      {
        // Two-component sets take the matrix's third row as their translation.
        std::string in = k.texSize[set] <= 2 ? "vec4(" + tc + ".xy, 1.0, 0.0)" : tc;
        s += "  " + out + " = ost_texMatrix[" + std::to_string(t) + "] * " + in + ";\n";
      }
      else
        s += "  " + out + " = " + tc + ";\n";
    }
    else
      s += "  " + out + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
  }
  if (k.fogMode && !k.positionT)
  {
    // Range fog uses the straight eye distance; otherwise the view-space depth |z| is used.
    s += k.rangeFog ? "  float fd = length((ost_wv * vec4(a_position.xyz, 1.0)).xyz);\n"
                    : "  float fd = abs((ost_wv * vec4(a_position.xyz, 1.0)).z);\n";
    if (k.fogMode == D3DFOG_LINEAR)
      // start == end fogs every vertex fully, whatever its distance
      s += "  d3d_Fog = ost_vertexFog.y == ost_vertexFog.x ? 0.0\n"
           "          : clamp((ost_vertexFog.y - fd) / (ost_vertexFog.y - ost_vertexFog.x), 0.0, 1.0);\n";
    else if (k.fogMode == D3DFOG_EXP)
      s += "  d3d_Fog = exp(-fd * ost_vertexFog.z);\n";
    else
      s += "  d3d_Fog = exp(-(fd * ost_vertexFog.z) * (fd * ost_vertexFog.z));\n";
  }
  else
    s += (k.inputs & (1u << FF_SPECULAR)) ? "  d3d_Fog = a_specular.a;\n" : "  d3d_Fog = 1.0;\n";
  // A per-vertex size element replaces the uniform size.
  s += (k.inputs & (1u << FF_PSIZE)) ? "  float size = a_psize.x;\n" : "  float size = ost_pointSize.x;\n";
  if (k.pointScale && !k.positionT)
    // viewport height x size x sqrt(1 / (A + B d + C d^2)), d the distance to the eye
    s += "  float de = length((ost_wv * vec4(a_position.xyz, 1.0)).xyz);\n"
         "  size = ost_viewport.w * size *\n"
         "         sqrt(1.0 / (ost_pointScale.x + ost_pointScale.y * de + ost_pointScale.z * de * de));\n";
  // With viewport height 600, size 1 and A = 1, B = C = 0, the scaled size is 600 pixels.
  s += "  gl_PointSize = ost_point_size(size);\n";
  s += "  ost_emit_position(p);\n"
       "}\n";
  return s;
}

// Returns the GLSL expression for one stage argument. At stage 0, CURRENT reads the diffuse
// colour, since no stage has run yet. Alpha-replicate applies before complement: D3DTA_TEXTURE
// with both flags gives (vec4(1.0) - vec4((tex).a)).
static std::string stage_arg(const FixedPixelKey::Stage &st, int stage, DWORD arg, bool alpha)
{
  std::string v;
  switch (arg & D3DTA_SELECTMASK)
  {
  case D3DTA_DIFFUSE:
    v = "diffuse";
    break;
  case D3DTA_CURRENT:
    v = stage == 0 ? "diffuse" : "cur";
    break;
  case D3DTA_TEXTURE:
    v = "tex";
    break;
  case D3DTA_TFACTOR:
    v = "ost_tfactor";
    break;
  case D3DTA_SPECULAR:
    v = "specular";
    break;
  case D3DTA_TEMP:
    v = "temp";
    break;
  case D3DTA_CONSTANT:
    v = "ost_stageConstant[" + std::to_string(stage) + "]";
    break;
  default:
    v = "vec4(0.0)";
  }
  if (arg & D3DTA_ALPHAREPLICATE)
    v = "vec4((" + v + ").a)";
  if (arg & D3DTA_COMPLEMENT)
    v = "(vec4(1.0) - " + v + ")";
  return v;
}

// A stage operation on one channel group: $1, $2 and $0 are the three arguments in that group,
// $3 and $4 the whole first and second arguments, $5 the group's swizzle.
static const GlslOp stage_ops[] = {
  {D3DTOP_SELECTARG1, "$1"},
  {D3DTOP_PREMODULATE, "$1"},
  {D3DTOP_SELECTARG2, "$2"},
  {D3DTOP_MODULATE, "$1 * $2"},
  {D3DTOP_MODULATE2X, "$1 * $2 * 2.0"},
  {D3DTOP_MODULATE4X, "$1 * $2 * 4.0"},
  {D3DTOP_ADD, "$1 + $2"},
  {D3DTOP_ADDSIGNED, "$1 + $2 - 0.5"},
  {D3DTOP_ADDSIGNED2X, "($1 + $2 - 0.5) * 2.0"},
  {D3DTOP_SUBTRACT, "$1 - $2"},
  {D3DTOP_ADDSMOOTH, "$1 + $2 - $1 * $2"},
  {D3DTOP_BLENDDIFFUSEALPHA, "mix($2, $1, diffuse.a)"},
  {D3DTOP_BLENDTEXTUREALPHA, "mix($2, $1, tex.a)"},
  {D3DTOP_BLENDFACTORALPHA, "mix($2, $1, ost_tfactor.a)"},
  {D3DTOP_BLENDTEXTUREALPHAPM, "$1 + $2 * (1.0 - tex.a)"},
  {D3DTOP_BLENDCURRENTALPHA, "mix($2, $1, cur.a)"},
  {D3DTOP_MODULATEALPHA_ADDCOLOR, "$1 + $3.a * $2"},
  {D3DTOP_MODULATECOLOR_ADDALPHA, "$1 * $2 + $3.a"},
  {D3DTOP_MODULATEINVALPHA_ADDCOLOR, "(1.0 - $3.a) * $2 + $1"},
  {D3DTOP_MODULATEINVCOLOR_ADDALPHA, "(1.0 - $1) * $2 + $3.a"},
  {D3DTOP_DOTPRODUCT3, "vec4(4.0 * dot($3.rgb - 0.5, $4.rgb - 0.5))$5"},
  {D3DTOP_MULTIPLYADD, "$0 + $1 * $2"},
  {D3DTOP_LERP, "$0 * $1 + (1.0 - $0) * $2"},
};

// An operation that reads the texture argument of a stage without a texture passes CURRENT on.
static bool reads_missing_texture(const FixedPixelKey::Stage &st, DWORD op, const DWORD *args)
{
  if (st.textureType || op == D3DTOP_DISABLE)
    return false;
  auto texture = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  return (texture(args[1]) && op != D3DTOP_SELECTARG2) || (texture(args[2]) && op != D3DTOP_SELECTARG1) ||
         (texture(args[0]) && (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP));
}

// Fills the operation's template for one channel group. $0 to $2 become the group of each
// argument, $3 and $4 the whole first and second arguments, and $5 the swizzle. MODULATE on "rgb"
// with arguments tex and diffuse gives "(tex).rgb * (diffuse).rgb".
static std::string stage_op(DWORD op, const std::string &a0, const std::string &a1, const std::string &a2,
  const char *ch)
{
  std::string c = std::string(".") + ch;
  const GlslOp *o = glsl_find_op(stage_ops, std::size(stage_ops), op);
  if (!o) // bump mapping is not emulated: the stage passes CURRENT on
    return "cur" + c;
  std::string x = "(" + a1 + ")", y = "(" + a2 + ")";
  return glsl_expand(o->text, {"(" + a0 + ")" + c, x + c, y + c, x, y, c});
}

std::string glsl_fixed_pixel(const FixedPixelKey &k)
{
  // Sampler uniforms are declared only for stages that have a texture.
  std::string s = glsl_pixel_common();
  s += "uniform vec4 ost_tfactor;\n"
       "uniform vec4 ost_stageConstant[8];\n";
  for (int i = 0; i < k.stageCount; i++)
  {
    int type = k.stages[i].textureType;
    if (type)
      s += glsl_sampler_uniform(type, "ost_tex" + std::to_string(i));
  }
  s += "void main()\n"
       "{\n"
       "  vec4 diffuse = d3d_D0;\n"
       "  vec4 specular = d3d_D1;\n"
       "  vec4 cur = diffuse;\n"
       "  vec4 temp = vec4(0.0);\n"
       "  vec4 tex = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "  vec4 res;\n";
  for (int i = 0; i < k.stageCount; i++)
  {
    const FixedPixelKey::Stage &t = k.stages[i];
    std::string n = std::to_string(i);
    // tex is reloaded for each stage. A stage without a texture sets it to (0, 0, 0, 1), so a
    // later stage never sees an earlier stage's sample.
    s += "  tex = " +
         (t.textureType ? glsl_texture(t.textureType, "ost_tex" + n, "d3d_T" + n, t.projected)
                        : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) +
         ";\n";
    std::string current = i == 0 ? "diffuse" : "cur";
    bool colourPasses = reads_missing_texture(t, t.colorOp, t.colorArg);
    std::string rgb = colourPasses ? current + ".rgb"
                        : stage_op(t.colorOp, stage_arg(t, i, t.colorArg[0], false),
                            stage_arg(t, i, t.colorArg[1], false), stage_arg(t, i, t.colorArg[2], false), "rgb");
    // A disabled alpha operation, or one reading a missing texture, keeps the current alpha.
    std::string alpha = t.alphaOp == D3DTOP_DISABLE || reads_missing_texture(t, t.alphaOp, t.alphaArg)
                          ? current + ".a"
                          : stage_op(t.alphaOp, stage_arg(t, i, t.alphaArg[0], true),
                              stage_arg(t, i, t.alphaArg[1], true), stage_arg(t, i, t.alphaArg[2], true), "a");
    // DOTPRODUCT3 also writes its result to alpha, taking the red channel of the colour result,
    // which holds the same dot product in all channels.
    if (t.colorOp == D3DTOP_DOTPRODUCT3 && !colourPasses)
      alpha = "(" + rgb + ").r";
    // Each stage's result is saturated before the next stage reads it.
    s += "  res = " + glsl_saturate("vec4(" + rgb + ", " + alpha + ")") + ";\n";
    // A stage writing TEMP leaves cur unchanged for the next stage.
    s += t.resultArg == D3DTA_TEMP ? "  temp = res;\n" : "  cur = res;\n";
  }
  // Specular is added once, after the last stage, and clamped again.
  if (k.specular)
    s += "  cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
  s += "  d3d_Color0 = ost_finish(cur);\n"
       "}\n";
  return s;
}
