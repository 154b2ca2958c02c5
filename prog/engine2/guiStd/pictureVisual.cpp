// The picture visual: a GUI picture as a tinted, rotated, mirrored, cropped or tiled quad.
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_guiIds.h>
#include <gui/ost_stdGuiRender.h>
#include <3d/ost_drvTextures.h>
#include <math.h>

// Draws one picture as a quad: setPicture takes the picture's texture and base UV rectangle,
// rebuildGeometry turns the laid-out rect into four rotated and mirrored corners, and updateUV
// derives the drawn UVs from the base ones by tiling (wrapU, wrapV) or by cropping. geometryDirty,
// textureDirty and cropDirty record what a change touched, and render rebuilds lazily before
// drawing. PictureProps exposes the fields to the property system and sets those flags, and a Lua
// scale function can rewrite the measured picture size.
OST_DEFINE_HANDLER_CLASS(StdGuiPictureVisual)

enum
{
  TEXADDR_WRAP = 1,
  TEXADDR_CLAMP = 3,
};

StdGuiPictureVisual::StdGuiPictureVisual() { crop.align = 0; }
StdGuiPictureVisual::StdGuiPictureVisual(lua_State *L) : GuiVisual(L) { crop.align = 0; }

StdGuiPictureVisual::~StdGuiPictureVisual()
{
  // The script handle and scale function go before the picture is released.
  retireScriptHandle();
  scaleFunc.reset();
  release_picture(pictureId);
  pictureId = -1;
}

void StdGuiPictureVisual::setPicture(const char *name)
{
  picture = name ? name : "";
  int old = pictureId;
  // No picture (not even the missing one's): nothing is drawn, and the old texture goes with its picture.
  float uv_min[2] = {0.f, 0.f}, uv_max[2] = {1.f, 1.f};
  // The new picture is taken before the old one is released, so setting the same name again never
  // drops its count to zero and frees the texture in between.
  pictureId = get_picture_or_missing(picture.str(), texture, uv_min, uv_max);
  if (pictureId < 0)
    texture = BAD_TEXTUREID;
  release_picture(old);
  baseUV[0] = uv_min[0], baseUV[1] = uv_min[1], baseUV[2] = uv_max[0], baseUV[3] = uv_max[1];
  textureDirty = true;
  if (autosize)
    runAutosize();
  else
    geometryDirty = true;
  updateUV();
}

void StdGuiPictureVisual::getPicSize(float &w, float &h)
{
  w = h = 0.f;
  float ext[2], size[2];
  if (pictureId < 0 || !get_picture_info(pictureId, ext, size))
    return;
  // Size is UV extent times texture size: a picture spanning 0.25 of a 512-pixel-wide texture
  // measures 128.
  w = ext[0] * size[0];
  h = ext[1] * size[1];
  // A null state means no function is set; any other non-function value is popped and the unscaled
  // size kept.
  lua_State *L = scaleFunc.push();
  if (!L)
    return;
  if (!lua_isfunction(L, -1))
  {
    lua_pop(L, 1);
    return;
  }
  lua_pushnumber(L, w);
  lua_pushnumber(L, h);
  lua_call(L, 2, 2);
  // Results that are not numbers give 0.
  w = lua_isnumber(L, -2) ? lua_arg_float(L, -2) : 0.f;
  h = lua_isnumber(L, -1) ? lua_arg_float(L, -1) : 0.f;
  lua_pop(L, 2);
}

void StdGuiPictureVisual::runAutosize()
{
  // Without a picture the size and the autosize flag stay as they were.
  if (pictureId < 0)
    return;
  float w, h;
  getPicSize(w, h);
  rect.xSize = GuiDistance(w);
  rect.ySize = GuiDistance(h);
  autosize = true;
  geometryDirty = true;
}

void StdGuiPictureVisual::setRect(const GuiScreenMetrics *metrics, const GuiRect *parent_rect)
{
  GuiVisual::setRect(metrics, parent_rect);
  pivotX = xPivot.evaluate(metrics, &rect);
  pivotY = yPivot.evaluate(metrics, &rect);
  if (wrapU || wrapV)
  {
    // Tiled pictures get whole-pixel offsets and sizes.
    rect.xOffset.pixels = floorf(rect.xOffset.pixels);
    rect.yOffset.pixels = floorf(rect.yOffset.pixels);
    rect.xSize.pixels = floorf(rect.xSize.pixels);
    rect.ySize.pixels = floorf(rect.ySize.pixels);
  }
  geometryDirty = true;
}

void StdGuiPictureVisual::updateUV()
{
  // Address modes are set on the texture only after the picture or a wrap flag changed: wrap on
  // tiled axes, clamp otherwise; the acquire only reaches the texture and is released at once.
  if (textureDirty)
  {
    textureDirty = false;
    if (texture != BAD_TEXTUREID)
      if (BaseTexture *t = acquire_managed_texture(texture))
      {
        t->setAddressModeU(wrapU ? TEXADDR_WRAP : TEXADDR_CLAMP);
        t->setAddressModeV(wrapV ? TEXADDR_WRAP : TEXADDR_CLAMP);
        release_managed_texture(texture);
      }
  }
  if (wrapU || wrapV)
  {
    float ext[2], size[2];
    // Without a measurable picture, tiling falls back to the base rectangle.
    if (pictureId < 0 || !get_picture_info(pictureId, ext, size) || size[0] <= 0 || size[1] <= 0)
    {
      memcpy(uv, baseUV, sizeof(uv));
      return;
    }
    auto axis = [&](bool wrap, float extent, float tex_size, bool centred, int lo, int hi) {
      if (!wrap)
      {
        uv[lo] = baseUV[lo], uv[hi] = baseUV[hi];
        return;
      }
      // The UV span is the rect size in texture sizes: a 300-pixel width over a 100-pixel texture
      // tiles 3 times, from baseUV lo to lo + 3, or from -1.5 to 1.5 when the align bit centres
      // it.
      float e = extent / float(tex_size);
      if (centred)
        uv[lo] = -0.5f * e, uv[hi] = 0.5f * e;
      else
        uv[lo] = baseUV[lo], uv[hi] = baseUV[lo] + e;
    };
    axis(wrapU, rect.width, size[0], rect.align & 1, 0, 2);
    axis(wrapV, rect.height, size[1], rect.align & 4, 1, 3);
    return;
  }
  if (!cropDirty)
  {
    memcpy(uv, baseUV, sizeof(uv));
    return;
  }
  float W, H;
  getPicSize(W, H);
  // Out-of-range crop values are written back: offsets near 0 or past the picture become 0, and a
  // width or height near 0 or too large becomes the rest of the picture, so W 100, crop.x 20,
  // width 0 gives width 80.
  if (crop.x < 0.0001f || W < crop.x + 0.0001f)
    crop.x = 0;
  if (crop.y < 0.0001f || H < crop.y + 0.0001f)
    crop.y = 0;
  if (crop.width < 0.0001f || W - crop.x < crop.width + 0.0001f)
    crop.width = W - crop.x;
  if (crop.height < 0.0001f || H - crop.y < crop.height + 0.0001f)
    crop.height = H - crop.y;
  float du = baseUV[2] - baseUV[0], dv = baseUV[3] - baseUV[1];
  // A picture without size keeps its whole rectangle.
  float fl = W > 0 ? crop.x / W : 0.f, ft = H > 0 ? crop.y / H : 0.f;
  float fw = W > 0 ? crop.width / W : 1.f, fh = H > 0 ? crop.height / H : 1.f;
  uv[0] = baseUV[0] + fl * du;
  uv[1] = baseUV[1] + ft * dv;
  // cropX and cropY scale the shown part further: base U 0 to 0.5, W 100, crop.x 20, width 50 and
  // cropX 1 give U 0.1 to 0.35.
  uv[2] = uv[0] + fw * cropX * du;
  uv[3] = uv[1] + fh * cropY * dv;
}

void StdGuiPictureVisual::rebuildGeometry()
{
  geometryDirty = false;
  float x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  // Corners run (x, y), (x, y + h), (x + w, y + h), (x + w, y), with the far edges scaled by cropX
  // and cropY to match the cropped UVs.
  float c[4][2] = {{x, y}, {x, y + h * cropY}, {x + w * cropX, y + h * cropY}, {x + w * cropX, y}};
  // Rotation is about the rect centre shifted by the evaluated pivot.
  float px = x + w * 0.5f + pivotX, py = y + h * 0.5f + pivotY;
  float ca = cosf(angleRad), sa = sinf(angleRad);
  for (int i = 0; i < 4; i++)
  {
    float dx = c[i][0] - px, dy = c[i][1] - py;
    corners[i][0] = dx * ca + dy * sa + px;
    corners[i][1] = dy * ca - dx * sa + py;
  }
  auto swap = [this](int a, int b) {
    std::swap(corners[a][0], corners[b][0]);
    std::swap(corners[a][1], corners[b][1]);
  };
  // Swapping corners mirrors the image, because render pins each UV corner to a fixed corner slot.
  if (flipX)
    swap(0, 3), swap(1, 2);
  if (flipY)
    swap(0, 1), swap(2, 3);
  if (flipXY)
    swap(0, 2);
  updateUV();
}

void StdGuiPictureVisual::render(Event *e)
{
  if (isHidden() || visFactor <= 0.f)
    return;
  if (geometryDirty)
    rebuildGeometry();
  StdGuiRender::set_color(gui_vis_factor_color(color, visFactor));
  StdGuiRender::set_texture(texture);
  const float p[8] = {corners[0][0], corners[0][1], corners[1][0], corners[1][1], corners[2][0], corners[2][1],
    corners[3][0], corners[3][1]};
  // Corner 0 takes (u0, v0), 1 takes (u0, v1), 2 takes (u1, v1) and 3 takes (u1, v0).
  const float t[8] = {uv[0], uv[1], uv[0], uv[3], uv[2], uv[3], uv[2], uv[1]};
  StdGuiRender::render_quad_t(p, t);
  GuiVisual::render(e);
}

int StdGuiPictureVisual::luaSetScaleFunc(lua_State *L)
{
  // The first Lua argument is stored, bound to this visual.
  scaleFunc.set(L, 1, this);
  return 0;
}

int StdGuiPictureVisual::luaGetPicSize(lua_State *L)
{
  float w, h;
  getPicSize(w, h);
  lua_push_float(L, w);
  lua_push_float(L, h);
  return 2;
}

const LuaMethod<StdGuiPictureVisual> *LuaBinding<StdGuiPictureVisual>::methods()
{
  static const LuaMethod<StdGuiPictureVisual> m[] = {
    {"setScaleFunc", &StdGuiPictureVisual::luaSetScaleFunc},
    {"getPicSize", &StdGuiPictureVisual::luaGetPicSize},
    {nullptr, nullptr},
  };
  return m;
}

namespace
{
// Order must match the PK enum from P_COUNT on; the tables below are given 17 entries, the count
// from PK_PICTURE to PK_WRAP_V.
const GuiPropKey picture_keys[] = {
  {"picture", PROPTYPE_TEXT},
  {"color", PROPTYPE_Z3DCOLOR},
  {"xPivot", PROPTYPE_SUBPROP},
  {"yPivot", PROPTYPE_SUBPROP},
  {"angle", PROPTYPE_REAL},
  {"flipX", PROPTYPE_BOOL},
  {"flipY", PROPTYPE_BOOL},
  {"flipXY", PROPTYPE_BOOL},
  {"cropX", PROPTYPE_REAL},
  {"cropY", PROPTYPE_REAL},
  {"cropLeft", PROPTYPE_REAL},
  {"cropTop", PROPTYPE_REAL},
  {"cropWidth", PROPTYPE_REAL},
  {"cropHeight", PROPTYPE_REAL},
  {"autosize", PROPTYPE_BOOL},
  {"wrapU", PROPTYPE_BOOL},
  {"wrapV", PROPTYPE_BOOL},
};
enum
{
  PK_PICTURE = GuiVisualProps::P_COUNT,
  PK_COLOR,
  PK_X_PIVOT,
  PK_Y_PIVOT,
  PK_ANGLE,
  PK_FLIP_X,
  PK_FLIP_Y,
  PK_FLIP_XY,
  PK_CROP_X,
  PK_CROP_Y,
  PK_CROP_LEFT,
  PK_CROP_TOP,
  PK_CROP_WIDTH,
  PK_CROP_HEIGHT,
  PK_AUTOSIZE,
  PK_WRAP_U,
  PK_WRAP_V,
  PK_COUNT
};

class PictureProps final : public GuiVisualProps
{
public:
  explicit PictureProps(StdGuiPictureVisual *v) : GuiVisualProps(v), pic(v) {}
  int getPropCount() override { return PK_COUNT; }
  int getPropType(int i) override { return tableType(picture_keys, 17, P_COUNT, i); }
  const char *getPropName(int i) override { return tableName(picture_keys, 17, P_COUNT, i); }
  const char *getText(int i) override { return i == PK_PICTURE ? pic->picture.str() : GuiVisualProps::getText(i); }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override { return out = i == PK_COLOR ? pic->color : Z3DCOLOR(0u); }
  PropertiesAccess *getSubprop(int i) override
  {
    if (i == PK_X_PIVOT)
      return pic->xPivot.getPropertiesAccess();
    if (i == PK_Y_PIVOT)
      return pic->yPivot.getPropertiesAccess();
    return GuiVisualProps::getSubprop(i);
  }
  bool *boolField(int i)
  {
    switch (i)
    {
      case PK_FLIP_X: return &pic->flipX;
      case PK_FLIP_Y: return &pic->flipY;
      case PK_FLIP_XY: return &pic->flipXY;
      case PK_AUTOSIZE: return &pic->autosize;
      case PK_WRAP_U: return &pic->wrapU;
      case PK_WRAP_V: return &pic->wrapV;
      default: return nullptr;
    }
  }
  float *realField(int i)
  {
    switch (i)
    {
      case PK_ANGLE: return &pic->angle;
      case PK_CROP_X: return &pic->cropX;
      case PK_CROP_Y: return &pic->cropY;
      case PK_CROP_LEFT: return &pic->crop.x;
      case PK_CROP_TOP: return &pic->crop.y;
      case PK_CROP_WIDTH: return &pic->crop.width;
      case PK_CROP_HEIGHT: return &pic->crop.height;
      default: return nullptr;
    }
  }
  bool getBool(int i) override
  {
    bool *b = boolField(i);
    return b ? *b : GuiVisualProps::getBool(i);
  }
  float getReal(int i) override
  {
    float *f = realField(i);
    // Only picture reals are read; any other index reads 0.
    return f ? *f : 0.f;
  }
  bool setText(int i, const char *v) override
  {
    if (i != PK_PICTURE)
      return GuiVisualProps::setText(i, v);
    pic->setPicture(v);
    return true;
  }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != PK_COLOR)
      return false;
    pic->color = c;
    return true;
  }
  bool setBool(int i, bool v) override
  {
    if (i == PK_AUTOSIZE)
    {
      // Turning autosize on measures at once; turning it off keeps the current size.
      if (v)
        pic->runAutosize();
      else
      {
        pic->autosize = false;
        pic->geometryDirty = true;
      }
      return true;
    }
    bool *b = boolField(i);
    if (!b)
      return GuiVisualProps::setBool(i, v);
    *b = v;
    if (i == PK_WRAP_U || i == PK_WRAP_V)
      pic->textureDirty = pic->cropDirty = true;
    return true;
  }
  bool setReal(int i, float v) override
  {
    float *f = realField(i);
    if (!f)
      return false;
    *f = v;
    if (i == PK_ANGLE)
      pic->angleRad = v * 0.017453292f;
    else
      pic->geometryDirty = pic->cropDirty = true;
    return true;
  }

private:
  StdGuiPictureVisual *pic;
};
} // namespace

PropertiesAccess *StdGuiPictureVisual::getPropertiesAccess()
{
  // Created on first request and kept.
  if (!properties)
    properties = new PictureProps(this);
  return properties.get();
}
