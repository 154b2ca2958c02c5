#pragma once
#include <guiLua/ost_guiStd.h>
#include <gui/ost_stdGuiRender.h>
#include <gui/ost_guiFxAct.h>
#include <math/ost_tmatrix.h>

// The GUI's further visuals and the mouse cursor: bitmap fonts and texture text, the tiler,
// the morphing visual, the effect visual (effects drawn in the GUI, advanced together by
// act_gui_fx_visuals), the graph visual, and the cursor that draws a visual per mode at the
// pointer.
//
// Visuals that draw through the render driver (effect, graph) interrupt the 2D pass; they keep
// the 2D renderer's viewport stack across their own drawing and clip to its top viewport, so
// they work inside clipped nodes. Main thread only.

class EffectObject;
class VertexBufferObj;

extern int CLSID_GuiTextureTextVisual;
extern int CLSID_GuiMorphingVisual;
extern int CLSID_GuiTilerVisual;

// A font made of GUI pictures: one picture name per byte value, cells of one size.
class GuiBitmapFont : public ScriptBound
{
public:
  struct CharEntry
  {
    String textureName;
    int pictureId = -1;
    TextureId textureId = BAD_TEXTUREID;
    float uv0[2] = {0.f, 0.f}, uv1[2] = {0.f, 0.f};
  };

  GuiDistance defWidth, defHeight, spacing;
  String name;
  CharEntry chars[256];

  GuiBitmapFont() = default;
  explicit GuiBitmapFont(const char *font_name) : name(font_name ? font_name : "") {}
  // Leaves the registry; texture texts that use it lose it.
  ~GuiBitmapFont() override;

  virtual void pushToLua(lua_State *L);
  // Releases the entry's picture and stores the name; the picture is acquired by a layout.
  void setCharTex(int c, const char *picture_name);
  // The entry's picture, acquired on first use (a name without picture gives "Gui/missing").
  CharEntry &acquireChar(int c);

  int luaSetCharTex(lua_State *L);
  int luaGetName(lua_State *L);
  int luaSetDefSize(lua_State *L);
  int luaGetDefWidth(lua_State *L);
  int luaGetDefHeight(lua_State *L);
  int luaSetSpacing(lua_State *L);
  int luaGetSpacing(lua_State *L);

  OST_OBJECT_MEMORY
};

// The registry: fonts made by create_bitmap_font, in creation order.
GuiBitmapFont *create_bitmap_font(const char *name);
// The first registered font of the name, letter case ignored; null for null or "".
GuiBitmapFont *get_bitmap_font(const char *name);
int bitmap_font_count();
// Destroys every registered font (the GUI script module's shutdown).
void clear_bitmap_fonts();

// A text laid out in cells of a bitmap font, aligned in the visual's rectangle.
class GuiTextureTextVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiTextureTextVisual, GuiVisual)
  struct Cell
  {
    float p[8]; // top-left, bottom-left, bottom-right, top-right
    uint8_t ch;
  };

  Z3DCOLOR textColor = Z3DCOLOR(0xFFFFFFFFu);
  GuiDistance spacing;
  String text;
  float layoutWidth = 0.f, cellHeight = 0.f;
  float alignX = 0.f, alignY = 0.f;
  ScriptRef<GuiBitmapFont> font;
  Tab<Cell> cells{container_allocator}; // of the last layout

  GuiTextureTextVisual() = default;
  explicit GuiTextureTextVisual(lua_State *L) : GuiVisual(L) {}

  void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent) override;
  void render(Event *e) override;
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;
  // Stores the text; the cells follow at the next layout.
  virtual void setText(const char *t);
  // The registered font of the name, else "default", else none.
  void setFontByName(const char *name);
};

// A picture laid edge to edge over the rectangle, turned by multiples of 90 degrees.
class GuiTilerVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiTilerVisual, GuiVisual)
  // Quads beyond this never go to the renderer at once (16-bit indices).
  static constexpr int MAX_BATCH_QUADS = 16384;
  // A mesh of more tiles is not built.
  static constexpr int MAX_TILES = 1 << 20;

  String pictureName;
  TextureId texture = BAD_TEXTUREID;
  int picture = -1;
  float corners[4][2] = {}; // c0..c3: top-left, bottom-left, bottom-right, top-right as drawn
  float tileWidth = 0.f, tileHeight = 0.f;
  float angle = 0.f;
  Z3DCOLOR color = Z3DCOLOR(0xFFFFFFFFu);
  bool dirty = false;
  Tab<StdGuiRender::GuiVertex> vertices;
  Tab<StdGuiRender::GuiVertex> drawnVertices{container_allocator};
  Tab<uint16_t> indices;
  bool turned = false;
  ScriptStateValue scaleFunc;

  GuiTilerVisual() = default;
  explicit GuiTilerVisual(lua_State *L) : GuiVisual(L) {}
  ~GuiTilerVisual() override;

  void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent) override;
  void render(Event *e) override;
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;

  void setPicture(const char *name);
  void setAngle(int a);
  void buildMesh();

  int luaSetScaleFunc(lua_State *L);

private:
  void loadPicture();
  void callScaleFunc();
};

// Two visuals cross-faded by activity; they are held by handle, so one destroyed elsewhere is
// simply not drawn.
class GuiMorphingVisual : public GuiVisual
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiMorphingVisual, GuiVisual)
  ScriptRef<GuiVisual> visual0, visual1;
  float activity = 0.f;

  GuiMorphingVisual() = default;
  explicit GuiMorphingVisual(lua_State *L) : GuiVisual(L) {}

  void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent) override;
  void render(Event *e) override;
  GuiVisual *findVisual(int name_id) override;
  GuiVisual *getVisual(int name_id) override;
  void setVisFactor(float f) override { activity = f; }
  PropertiesAccess *getPropertiesAccess() override;
  void pushToLua(lua_State *L) override;
  int heldVisualCount() const override { return 2; }
  GuiVisual *heldVisual(int i) const override { return i == 0 ? visual0.get() : i == 1 ? visual1.get() : nullptr; }

  // A different visual replaces the old one, which is destroyed. The morph itself, or a visual
  // that reaches it, is refused: the old one stays.
  void setVisual0(GuiVisual *v) { replace(visual0, v); }
  void setVisual1(GuiVisual *v) { replace(visual1, v); }

  int luaSetVisual0(lua_State *L);
  int luaSetVisual1(lua_State *L);

private:
  void replace(ScriptRef<GuiVisual> &slot, GuiVisual *v);
};

// An effect instance at the centre of the rectangle, in a flat view of screen pixels.
class GuiFXRenderVisual : public GuiVisual
{
public:
  EffectObject *effect = nullptr;
  String effectName;
  TMatrix transform;

  GuiFXRenderVisual() { transform.identity(); }
  explicit GuiFXRenderVisual(lua_State *L) : GuiVisual(L) { transform.identity(); }
  ~GuiFXRenderVisual() override;

  void render(Event *e) override;
  void pushToLua(lua_State *L) override;

  // Null or "": only enters the list.
  void init(const char *name);
  void setFxOffset(float x, float y, float z);
  void resetFxMatrix() { transform.identity(); }
  // Axis "X", "Y" or "Z" (either case); other texts change nothing.
  void setFxRotateAngles(const char *axis, float degrees);
  // Relative to an 800 x 600 screen: the factors scale with the 2D renderer's logical size.
  void setFxScale(float x, float y, float z);
  void setFxLife(float v);

  int luaInit(lua_State *L);
  int luaSetFxOffset(lua_State *L);
  int luaResetFxMatrix(lua_State *L);
  int luaSetFxRotateAngles(lua_State *L);
  int luaSetFxScale(lua_State *L);
  int luaSetFxLife(lua_State *L);
};

int gui_fx_visual_count();
bool gui_fx_visual_listed(const GuiFXRenderVisual *v);

// A line strip of pre-transformed points drawn straight through the driver.
class StdGuiGraphVisual : public GuiVisual
{
public:
  Z3DCOLOR lineColor = Z3DCOLOR(0xFFFFFFFFu);
  float lineThickness = 1.f;
  Tab<float> values{container_allocator};
  VertexBufferObj *vertexBuffer = nullptr; // XYZRHW, 16 bytes a vertex
  int vertexCount = 0;
  float topValue = -1.f;

  StdGuiGraphVisual() = default;
  explicit StdGuiGraphVisual(lua_State *L) : GuiVisual(L) {}
  ~StdGuiGraphVisual() override;

  void render(Event *e) override;
  void pushToLua(lua_State *L) override;

  int luaSetLineThickness(lua_State *L);
  int luaSetLineColor(lua_State *L);
  int luaSetTopValue(lua_State *L);
};

// The mouse cursor: a mode (a GuiGlobalNameMap id, one reference held) and what is drawn for it.
class GuiCursor : public ScriptBound
{
public:
  int mode = -1;

  ~GuiCursor() override;
  virtual void render(float x, float y, const GuiScreenMetrics *metrics) = 0;
  virtual void act(float dt) = 0;
  virtual void setMode(const int &mode_id);
  virtual void setParam(int) {}
  virtual bool isVisible() { return true; }
  virtual bool setArea(int, int, int, int, int, int) = 0;
  virtual bool setModePicture(const int &mode_id, float w, float h, float hot_x, float hot_y, const char *picture) = 0;
  virtual void setModeVisual(const int &mode_id, GuiVisual *v) = 0;
  virtual GuiVisual *getModeVisual(const int &mode_id) = 0;
  virtual void pushToLua(lua_State *L);

  int luaSetMode(lua_State *L);
  int luaGetModeName(lua_State *L);
  int luaGetModeId(lua_State *L);
  int luaSetModeVisual(lua_State *L);
  int luaGetModeVisual(lua_State *L);
};

// One visual per mode (owned), drawn at the pointer for the current mode.
class StdGuiCursor : public GuiCursor
{
public:
  struct CursorModeEntry
  {
    int mode = -1; // one reference
    ScriptOwned<GuiVisual> visual;
  };
  Tab<CursorModeEntry *> modes;
  int current = -1;

  ~StdGuiCursor() override;
  void render(float x, float y, const GuiScreenMetrics *metrics) override;
  void act(float) override {}
  void setMode(const int &mode_id) override;
  bool setArea(int, int, int, int, int, int) override { return false; }
  bool setModePicture(const int &mode_id, float w, float h, float hot_x, float hot_y, const char *picture) override;
  void setModeVisual(const int &mode_id, GuiVisual *v) override;
  GuiVisual *getModeVisual(const int &mode_id) override;
  void pushToLua(lua_State *L) override;

  int findMode(int mode_id) const;

private:
  void recomputeCurrent() { current = findMode(mode); }
};

GuiCursor *create_std_gui_cursor();
// Where the cursor is drawn: the GUI mouse position (client pixels). Replaceable (tests, the
// input layer); answers false when there is no pointer.
extern bool (*gui_cursor_position)(float &x, float &y);
// Draws the cursor at gui_cursor_position with the metrics (null: none) when it is visible.
void draw_gui_cursor(GuiCursor *cursor, const GuiScreenMetrics *metrics);
// gui.createBitmapFont and gui.getBitmapFont (the font name is the last argument).
int lua_create_bitmap_font(lua_State *L);
int lua_get_bitmap_font(lua_State *L);

template <>
struct LuaBinding<GuiBitmapFont> : LuaBindingDefaults<GuiBitmapFont>
{
  static constexpr const char *name = "GuiBitmapFont";
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr bool defaultConstructed = true;
  static const LuaMethod<GuiBitmapFont> *methods();
};
template <>
struct LuaBinding<GuiTextureTextVisual> : LuaVisualBinding<GuiTextureTextVisual>
{
  static constexpr const char *name = "GuiTextureTextVisual";
  using Parent = GuiVisual;
};
template <>
struct LuaBinding<GuiTilerVisual> : LuaVisualBinding<GuiTilerVisual>
{
  static constexpr const char *name = "GuiTilerVisual";
  using Parent = GuiVisual;
  static const LuaMethod<GuiTilerVisual> *methods();
};
template <>
struct LuaBinding<GuiMorphingVisual> : LuaVisualBinding<GuiMorphingVisual>
{
  static constexpr const char *name = "GuiMorphingVisual";
  using Parent = GuiVisual;
  static const LuaMethod<GuiMorphingVisual> *methods();
};
template <>
struct LuaBinding<GuiFXRenderVisual> : LuaVisualBinding<GuiFXRenderVisual>
{
  static constexpr const char *name = "GuiFXRenderVisual";
  using Parent = GuiVisual;
  static const LuaMethod<GuiFXRenderVisual> *methods();
};
template <>
struct LuaBinding<StdGuiGraphVisual> : LuaVisualBinding<StdGuiGraphVisual>
{
  static constexpr const char *name = "StdGuiGraphVisual";
  using Parent = GuiVisual;
  static const LuaMethod<StdGuiGraphVisual> *methods();
};
template <>
struct LuaBinding<GuiCursor> : LuaBindingDefaults<GuiCursor>
{
  static constexpr const char *name = "GuiCursor";
  static const LuaMethod<GuiCursor> *methods();
};
template <>
struct LuaBinding<StdGuiCursor> : LuaBindingDefaults<StdGuiCursor>
{
  static constexpr const char *name = "StdGuiCursor";
  using Parent = GuiCursor;
};
