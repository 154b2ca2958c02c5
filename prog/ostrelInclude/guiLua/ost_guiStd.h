#pragma once
#include <guiLua/ost_guiProps.h>
#include <guiLua/ost_guiPictures.h>
#include <3d/ost_texMgr.h>
#include <math/ost_color.h>
#include <util/ost_string.h>

// The standard visuals of the GUI: a framed box, one-line texts (plain and with a font effect),
// a hilite switch, the multi-line rich text and the picture (of the GUI pictures); the named
// renderer "StdBox"; the `gui` Lua
// library (calcMultilineTextHeight, the PROPTYPE_ constants, the class constructors).

// A colour scaled by a visibility factor below 1 (every channel, alpha included).
Z3DCOLOR gui_vis_factor_color(Z3DCOLOR c, float factor);

class StdGuiBoxVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(StdGuiBoxVisual, GuiVisual)
  Z3DCOLOR backColor = Z3DCOLOR(150, 150, 150, 255);
  Z3DCOLOR borderColor = Z3DCOLOR(16, 16, 16, 255);
  float borderThickness = 1.f;

  StdGuiBoxVisual() = default;
  StdGuiBoxVisual(Z3DCOLOR back, Z3DCOLOR border, float thickness) :
    backColor(back), borderColor(border), borderThickness(thickness)
  {}
  explicit StdGuiBoxVisual(lua_State *L) : GuiVisual(L) {}
  void render(Event *e) override;
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;
};

class StdGuiSimpleTextVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(StdGuiSimpleTextVisual, GuiVisual)
  Z3DCOLOR textColor = Z3DCOLOR(0, 0, 0, 255);
  float visFactor = 1.f;
  int fontKern = 0;
  String text;
  int font = 0;
  float textWidth = 0.f, fontHeight = 1.f;
  float alignX = 0.f, alignY = 0.f;

  StdGuiSimpleTextVisual() { measure(); }
  StdGuiSimpleTextVisual(Z3DCOLOR color, const char *t);
  explicit StdGuiSimpleTextVisual(lua_State *L) : GuiVisual(L) { measure(); }
  void render(Event *e) override;
  void setVisFactor(float f) override { visFactor = f; }
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;
  virtual void setText(const char *t);
  virtual void setFont(int index);
  void measure();

protected:
  void drawText(Event *e);
};

class StdGuiFxTextVisual : public StdGuiSimpleTextVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(StdGuiFxTextVisual, StdGuiSimpleTextVisual)
  int fxType = 0, fxOffsetX = 0, fxOffsetY = 0;
  Z3DCOLOR fxColor = Z3DCOLOR(0u);
  int fxFactor32 = 0;
  TextureId fxTexture = BAD_TEXTUREID;
  int fxSU = 32, fxSV = 32, fxBV = 0;

  StdGuiFxTextVisual() = default;
  explicit StdGuiFxTextVisual(lua_State *L) : StdGuiSimpleTextVisual(L) {}
  ~StdGuiFxTextVisual() override;
  void render(Event *e) override;
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;
  virtual void setFxTexture(const char *name);
};

class GuiHLSwitchVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiHLSwitchVisual, GuiVisual)
  GuiHLSwitchVisual() = default;
  explicit GuiHLSwitchVisual(lua_State *L) : GuiVisual(L) {}
  ~GuiHLSwitchVisual() override;

  // The hilited visual when hilited, else the normal one; the other when that is missing.
  GuiVisual *current() const;
  void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent) override;
  void render(Event *e) override;
  GuiVisual *findVisual(int name_id) override;
  void pushToLua(lua_State *L) override;
  // Owned from then on; the one replaced goes back to the script L (destroyed when L is null).
  // A visual that reaches the switch is refused.
  void setNormalVisual(GuiVisual *v, lua_State *L)
  {
    if (!v || !v->reaches(this))
    {
      markHeld(v);
      normalVisual.set(v, L);
    }
  }
  void setHilitedVisual(GuiVisual *v, lua_State *L)
  {
    if (!v || !v->reaches(this))
    {
      markHeld(v);
      hilitedVisual.set(v, L);
    }
  }
  int heldVisualCount() const override { return 2; }
  GuiVisual *heldVisual(int i) const override { return i == 0 ? normalVisual.get() : i == 1 ? hilitedVisual.get() : nullptr; }
  GuiVisual *getNormalVisual() const { return normalVisual.get(); }
  GuiVisual *getHilitedVisual() const { return hilitedVisual.get(); }

  int luaSetNormalVisual(lua_State *L);
  int luaSetHilightedVisual(lua_State *L);

private:
  ScriptOwned<GuiVisual> normalVisual, hilitedVisual;
};

// Alignment codes of the rich text: 0 left, 1 right, 2 center, 3 justify, 4 top, 5 bottom.
int gui_text_align_code(const char *name);
const char *gui_text_align_name(int code);

// One laid-out word.
struct TextFragment
{
  Z3DCOLOR color;
  int font;
  float x, y;
  const char *text; // zero-terminated, in the visual's text pool
  int textOfs;
};

class StdGuiTextVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(StdGuiTextVisual, GuiVisual)
  Tab<TextFragment> fragments{container_allocator};
  Tab<char> textPool{container_allocator}; // the fragments' words, one after another
  bool layoutValid = false;
  String text;
  Z3DCOLOR baseTextColor = Z3DCOLOR(0, 0, 0, 255);
  float visFactor = 1.f;
  float addLinespacingPix = 0.f;
  int baseFont = 0;
  int baseAlignX = 2, baseAlignY = 2;
  bool clip = false;

  StdGuiTextVisual() = default;
  explicit StdGuiTextVisual(lua_State *L) : GuiVisual(L) {}
  ~StdGuiTextVisual() override { clearFragments(); }

  void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent) override;
  void render(Event *e) override;
  void setVisFactor(float f) override { visFactor = f; }
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;
  virtual void relayout();
  virtual void setText(const char *t);

  void clearFragments();
};

// The result of a layout run without a visual.
struct TextMeasure
{
  float height; // line y after the last line plus the line height
  int count;    // characters up to the end of the last word placed, plus one
};
// Lays the text out into a rectangle of the width from y 0, aligned to the top; height_limit -1
// for none.
TextMeasure gui_measure_text(const char *text, int font, float width, int align_x, int height_limit);

class StdGuiPictureVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(StdGuiPictureVisual, GuiVisual)
  String picture;
  Z3DCOLOR color = Z3DCOLOR(255, 255, 255, 255);
  GuiDistance xPivot, yPivot;
  float angle = 0.f;
  float visFactor = 1.f;
  bool flipX = false, flipY = false, flipXY = false, wrapU = false, wrapV = false;
  float corners[4][2] = {};
  float baseUV[4] = {0, 0, 1, 1};
  float angleRad = 0.f;
  TextureId texture = BAD_TEXTUREID;
  int pictureId = -1;
  bool autosize = false, cropDirty = false, textureDirty = false, geometryDirty = true;
  float cropX = 1.f, cropY = 1.f;
  float pivotX = 0.f, pivotY = 0.f;
  GuiRect crop;
  float uv[4] = {0, 0, 1, 1};
  ScriptStateValue scaleFunc;

  StdGuiPictureVisual();
  explicit StdGuiPictureVisual(lua_State *L);
  ~StdGuiPictureVisual() override;

  void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent) override;
  void render(Event *e) override;
  void setVisFactor(float f) override { visFactor = f; }
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;
  virtual void pictureChanged() {}

  void setPicture(const char *name);
  void runAutosize();
  // Width and height in pixels through the scale function; 0, 0 without a picture.
  void getPicSize(float &w, float &h);
  void rebuildGeometry();
  void updateUV();

  int luaSetScaleFunc(lua_State *L);
  int luaGetPicSize(lua_State *L);
};

// Releases "StdBox" (init_default_gui_skin registers it) and the picture store.
void gui_std_shutdown();
// gui.calcMultilineTextHeight: (text, font name, width, alignment [, line limit]) -> height, count.
int calc_multiline_text_height_lua(lua_State *L);

template <>
struct LuaBinding<StdGuiBoxVisual> : LuaVisualBinding<StdGuiBoxVisual>
{
  static constexpr const char *name = "StdGuiBoxVisual";
  using Parent = GuiVisual;
};
template <>
struct LuaBinding<StdGuiSimpleTextVisual> : LuaVisualBinding<StdGuiSimpleTextVisual>
{
  static constexpr const char *name = "StdGuiSimpleTextVisual";
  using Parent = GuiVisual;
};
template <>
struct LuaBinding<StdGuiFxTextVisual> : LuaVisualBinding<StdGuiFxTextVisual>
{
  static constexpr const char *name = "StdGuiFxTextVisual";
  using Parent = StdGuiSimpleTextVisual;
};
template <>
struct LuaBinding<GuiHLSwitchVisual> : LuaVisualBinding<GuiHLSwitchVisual>
{
  static constexpr const char *name = "GuiHLSwitchVisual";
  using Parent = GuiVisual;
  static const LuaMethod<GuiHLSwitchVisual> *methods();
};
template <>
struct LuaBinding<StdGuiTextVisual> : LuaVisualBinding<StdGuiTextVisual>
{
  static constexpr const char *name = "StdGuiTextVisual";
  using Parent = GuiVisual;
};
template <>
struct LuaBinding<StdGuiPictureVisual> : LuaVisualBinding<StdGuiPictureVisual>
{
  static constexpr const char *name = "StdGuiPictureVisual";
  using Parent = GuiVisual;
  static const LuaMethod<StdGuiPictureVisual> *methods();
};
