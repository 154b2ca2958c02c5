#pragma once
#include <gui/ost_stdGuiRender.h>
#include <shaders/ost_shaderMaterial.h>
#include <string>
#include <vector>

// What the renderer, its text drawing, its cache and the font loader share inside the module.
namespace StdGuiRender
{
struct GuiState
{
  float screenW = 0, screenH = 0;
  float scaleX = 1, scaleY = 1, pixelX = 1, pixelY = 1;
  Rect viewport = {0, 0, 0, 0};
  std::vector<Rect> stack;
  Z3DCOLOR color{0xFFFFFFFFu};
  bool texHasAlpha = false;
  std::string shaderName;
  RefPtr<ShaderMaterial> material;
  bool savedInstancing = false;

  float penX = 0, penY = 0;
  int font = -1;
  const FontRec *fontRec = nullptr;
  int spacing = 0;

  int fxType = 0, fxFactor = 0;
  float fxOfsX = 0, fxOfsY = 0;
  Z3DCOLOR fxColor{0u};
  int fxLastFont = -1, fxLastTex = -1;

  TextureId tex2 = BAD_TEXTUREID;
  int tex2ScaleU = 32, tex2ScaleV = 32, tex2Baseline = 0;
  float tex2U = 0, tex2V = 0;

  std::vector<GuiVertex> textQuads; // pending glyph quads of one texture
};
extern GuiState st;

// Texture key of the quads being added (-1 none, a texture id, -2 - id for a font texture) and
// their transparency.
extern int cur_tex_key;
extern bool cur_transparent;
// The current viewport is empty: nothing is added.
extern bool viewport_empty;

// v x k truncated into 16 bits (saturating).
int16_t to_fixed(float v, float k);
void add_quad(const GuiVertex v[4]);
// Hands the pending glyph quads to the cache as one list.
void draw_text_quads();
} // namespace StdGuiRender

// The shader variables of the GUI shader (ids, -1 when the dump lacks one).
struct GuiShaderVars
{
  int viewportRect, tex, transparent, hasTexture, fontFxType, fontFxOfs, fontFxColor, fontFxScale, fontTex2,
    fontTex2ofs;
};
extern GuiShaderVars gui_vars;
