#pragma once
#include <initializer_list>
#include <stddef.h>
#include <string>

// GLSL shared by every generated program: the position epilogue of the vertex side and the
// fog / alpha-test epilogue of the pixel side, and the text helpers of the generators.

// "$0".."$9" in the pattern replaced by the arguments of that index.
std::string glsl_expand(const char *pattern, std::initializer_list<std::string> args);

// An opcode's expression as a pattern of its operands, and the components it can write.
struct GlslOp
{
  unsigned op;
  const char *text;
  unsigned mask = 0xF;
};

const GlslOp *glsl_find_op(const GlslOp *table, size_t count, unsigned op);

// ".wzyx" and the like; nothing for the identity swizzle.
std::string glsl_swizzle(unsigned swizzle);
// "xyz" for mask 0x7.
std::string glsl_mask(unsigned mask);
// A source with its modifier (the shader token's 4-bit value) applied.
std::string glsl_source_modifier(unsigned mod, const std::string &value);
std::string glsl_saturate(const std::string &value);

// Sampler types are ShaderSamplerType values: 2 2D, 3 cube, 4 volume.
const char *glsl_sampler_type(int type);
std::string glsl_sampler_uniform(int type, const std::string &name);
// A lookup; projected lookups divide by w first.
std::string glsl_texture(int type, const std::string &sampler, const std::string &coord, bool projected);

// Name of a semantic's varying, shared by both shader model 3.0 stages.
inline std::string glsl_semantic_name(int usage, int usageIndex)
{
  return "d3d_s" + std::to_string(usage) + "_" + std::to_string(usageIndex);
}

// The position epilogue alone (shader model 3.0 vertex side) and with the varyings of the older models.
// Point sizes: ost_pointSize holds D3DRS_POINTSIZE, the clamp (D3DRS_POINTSIZE_MIN, _MAX) and w 1 while
// points are drawn. A point of size 0 after the clamp draws nothing (it is moved out of the clip
// volume); one between 0 and 1 draws one pixel whose sprite coordinates are the sprite's centre.
inline std::string glsl_position_common()
{
  return "uniform vec4 ost_posFix;\n"
         "uniform vec4 ost_pointSize;\n"
         "flat out float ost_spriteCentre;\n"
         "bool ost_pointGone = false;\n"
         "float ost_point_size(float size)\n"
         "{\n"
         "  size = clamp(size, ost_pointSize.y, ost_pointSize.z);\n"
         "  ost_spriteCentre = size < 1.0 ? 1.0 : 0.0;\n"
         "  if (ost_pointSize.w != 0.0 && !(size > 0.0))\n"
         "  {\n"
         "    ost_pointGone = true;\n"
         "    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);\n"
         "  }\n"
         "  return max(size, 1.0);\n"
         "}\n"
         "void ost_emit_position(vec4 p)\n"
         "{\n"
         "  if (ost_pointGone)\n"
         "  {\n"
         "    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);\n"
         "    return;\n"
         "  }\n"
         "  p.xy += ost_posFix.xy * p.w;\n"
         "#ifdef OST_FLIP_Y\n"
         "  p.y = -p.y;\n"
         "  p.z = 2.0 * p.z - p.w;\n"
         "#endif\n"
         "  gl_Position = p;\n"
         "}\n";
}

inline std::string glsl_vertex_common()
{
  std::string s = "OST_COLOR_INTERP out vec4 d3d_D0;\n"
                  "OST_COLOR_INTERP out vec4 d3d_D1;\n"
                  "out vec4 d3d_Tv0, d3d_Tv1, d3d_Tv2, d3d_Tv3, d3d_Tv4, d3d_Tv5, d3d_Tv6, d3d_Tv7;\n"
                  "out float d3d_Fog;\n";
  for (int i = 0; i < 8; i++)
    s += "#define d3d_T" + std::to_string(i) + " d3d_Tv" + std::to_string(i) + "\n";
  return s + glsl_position_common();
}

// Colour outputs and the alpha test every pixel side ends with.
inline std::string glsl_pixel_outputs()
{
  return "uniform vec4 ost_alphaTest;\n"
         "layout(location = 0) out vec4 d3d_Color0;\n"
         "layout(location = 1) out vec4 d3d_Color1;\n"
         "layout(location = 2) out vec4 d3d_Color2;\n"
         "layout(location = 3) out vec4 d3d_Color3;\n"
         "void ost_alpha_test(float alpha)\n"
         "{\n"
         "  if (ost_alphaTest.x != 0.0)\n"
         "  {\n"
         "    float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);\n"
         "    float r = ost_alphaTest.y;\n"
         "    int func = int(ost_alphaTest.x);\n"
         "    bool pass = func == 2 ? a < r : func == 3 ? a == r : func == 4 ? a <= r : func == 5 ? a > r\n"
         "              : func == 6 ? a != r : func == 7 ? a >= r : func == 8;\n"
         "    if (!pass)\n"
         "      discard;\n"
         "  }\n"
         "}\n";
}

// Point sprites: every coordinate set (every TEXCOORD input of ps_3_0) runs from (0, 0) at the
// sprite's top left to (1, 1). ost_sprite.x: 1 = on. The rendering is upside down for GL, whichever
// way y is flipped: gl_PointCoord's t runs up the Direct3D screen.
inline std::string glsl_sprite_common()
{
  return "uniform vec4 ost_sprite;\n"
         "flat in float ost_spriteCentre;\n"
         "vec4 ost_tc(vec4 t)\n"
         "{\n"
         "  if (ost_sprite.x == 0.0)\n"
         "    return t;\n"
         "  if (ost_spriteCentre != 0.0)\n"
         "    return vec4(0.5, 0.5, 0.0, 1.0);\n"
         "  return vec4(gl_PointCoord.x, 1.0 - gl_PointCoord.y, 0.0, 1.0);\n"
         "}\n";
}

// Pixel sides of the older models: fog (fixed function and models 1.x-2.x), then the alpha test.
// ost_fogParams: x kind (0 none, 1 per vertex, 2 table), y table mode, z start, w end.
inline std::string glsl_pixel_common()
{
  return glsl_pixel_outputs() + glsl_sprite_common() +
         "uniform vec4 ost_fogParams;\n"
         "uniform vec4 ost_fogColor;\n"
         "OST_COLOR_INTERP in vec4 d3d_D0;\n"
         "OST_COLOR_INTERP in vec4 d3d_D1;\n"
         "in vec4 d3d_Tv0, d3d_Tv1, d3d_Tv2, d3d_Tv3, d3d_Tv4, d3d_Tv5, d3d_Tv6, d3d_Tv7;\n"
         "in float d3d_Fog;\n"
         "#define d3d_T0 ost_tc(d3d_Tv0)\n"
         "#define d3d_T1 ost_tc(d3d_Tv1)\n"
         "#define d3d_T2 ost_tc(d3d_Tv2)\n"
         "#define d3d_T3 ost_tc(d3d_Tv3)\n"
         "#define d3d_T4 ost_tc(d3d_Tv4)\n"
         "#define d3d_T5 ost_tc(d3d_Tv5)\n"
         "#define d3d_T6 ost_tc(d3d_Tv6)\n"
         "#define d3d_T7 ost_tc(d3d_Tv7)\n"
         "vec4 ost_finish(vec4 c)\n"
         "{\n"
         "  if (ost_fogParams.x != 0.0)\n"
         "  {\n"
         "    float f;\n"
         "    if (ost_fogParams.x == 1.0)\n"
         "      f = d3d_Fog;\n"
         "    else\n"
         "    {\n"
         "      float d = gl_FragCoord.z;\n"
         "      if (ost_fogParams.y == 3.0)\n"
         "        f = ost_fogParams.w == ost_fogParams.z ? (d > ost_fogParams.z ? 0.0 : 1.0)\n"
         "          : (ost_fogParams.w - d) / (ost_fogParams.w - ost_fogParams.z);\n"
         "      else if (ost_fogParams.y == 1.0)\n"
         "        f = exp(-d * ost_fogColor.a);\n"
         "      else\n"
         "        f = exp(-(d * ost_fogColor.a) * (d * ost_fogColor.a));\n"
         "    }\n"
         "    c.rgb = mix(ost_fogColor.rgb, c.rgb, clamp(f, 0.0, 1.0));\n"
         "  }\n"
         "  ost_alpha_test(c.a);\n"
         "  return c;\n"
         "}\n";
}
