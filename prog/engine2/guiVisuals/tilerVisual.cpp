// The tiler: copies of one picture laid edge to edge as a mesh of quads, the last column and
// row cut, the picture turned by multiples of 90 degrees.
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_guiIds.h>
#include <math.h>
#include <stddef.h>
#include <string.h>
#include <utility>

OST_DEFINE_HANDLER_CLASS(GuiTilerVisual)

using StdGuiRender::GuiVertex;

namespace
{
int16_t fixed16(float v, float k)
{
  // Scales by k and truncates toward zero. NaN gives 0, and results are clamped to the int16
  // range. Example: 100.7 with k=8 gives 805. Positions use k=8 (eighths of a pixel) and texture
  // coordinates use k=4096.
  float f = v * k;
  if (!(f == f))
    return 0;
  return f >= 32767.f ? 32767 : f <= -32768.f ? -32768 : int16_t(int(f));
}

// The renderer's cache takes a few hundred quads per call; every piece has the same indices.
const int PIECE_QUADS = 128;
const uint16_t *piece_indices()
{
  static uint16_t ind[PIECE_QUADS * 6];
  static bool made = false;
  if (!made)
  {
    // Two triangles per quad, b+1, b, b+2 and b+3, b+2, b, counted from the start of the piece.
    for (int q = 0; q < PIECE_QUADS; q++)
    {
      uint16_t b = uint16_t(q * 4);
      const uint16_t k[6] = {uint16_t(b + 1), b, uint16_t(b + 2), uint16_t(b + 3), uint16_t(b + 2), b};
      for (int i = 0; i < 6; i++)
        ind[q * 6 + i] = k[i];
    }
    made = true;
  }
  return ind;
}

// Hands the faces to the 2D renderer: vertex count, index count / 3.
void draw_faces(const GuiVertex *v, int num_v, int num_tri)
{
  const uint16_t *ind = piece_indices();
  // Splits the faces into pieces of at most 128 quads, each drawn with the shared indices.
  // Example: 1000 vertices are 250 quads, drawn as 128 and 122. The triangle count of each piece
  // is capped by num_tri.
  for (int q = 0; q < num_v / 4; q += PIECE_QUADS)
  {
    int n = num_v / 4 - q < PIECE_QUADS ? num_v / 4 - q : PIECE_QUADS;
    gui_render_cache_add_quads(v + q * 4, n * 4, ind, n * 2 < num_tri ? n * 2 : num_tri);
  }
}
} // namespace

GuiTilerVisual::~GuiTilerVisual()
{
  retireScriptHandle();
  scaleFunc.reset();
  release_picture(picture);
  picture = -1;
}

void GuiTilerVisual::setRect(const GuiScreenMetrics *metrics, const GuiRect *parent_rect)
{
  GuiVisual::setRect(metrics, parent_rect);
  // The mesh is rebuilt on the next render.
  dirty = true;
}

void GuiTilerVisual::callScaleFunc()
{
  float ext[2], size[2];
  // Without a scale function, a picture or picture info, the tile size becomes zero and the
  // picture is dropped, so buildMesh produces no mesh.
  if (!scaleFunc.state() || picture == -1 || !get_picture_info(picture, ext, size))
  {
    tileWidth = tileHeight = 0.f;
    // the held reference goes with the handle
    release_picture(picture);
    picture = -1;
    return;
  }
  lua_State *L = scaleFunc.push();
  // The function receives the picture's extent times its size on each axis and returns the tile
  // width and height. A non-number result gives 0.
  lua_pushnumber(L, ext[0] * size[0]);
  lua_pushnumber(L, ext[1] * size[1]);
  lua_call(L, 2, 2);
  tileWidth = lua_isnumber(L, -2) ? lua_arg_float(L, -2) : 0.f;
  tileHeight = lua_isnumber(L, -1) ? lua_arg_float(L, -1) : 0.f;
  lua_pop(L, 2);
}

void GuiTilerVisual::loadPicture()
{
  if (picture != -1)
    release_picture(picture);
  float uv0[2] = {0, 0}, uv1[2] = {0, 0};
  picture = get_picture_or_missing(pictureName.str(), texture, uv0, uv1);
  // The corners are listed in the order the quad's vertices take: uv0, (u0,v1), uv1, (u1,v0).
  float c[4][2] = {{uv0[0], uv0[1]}, {uv0[0], uv1[1]}, {uv1[0], uv1[1]}, {uv1[0], uv0[1]}};
  memcpy(corners, c, sizeof(c));
  callScaleFunc();
  dirty = true;
}

void GuiTilerVisual::setPicture(const char *name)
{
  // Null, empty and unchanged names are ignored.
  if (!name || !*name || pictureName == name)
    return;
  pictureName = name;
  loadPicture();
}

void GuiTilerVisual::setAngle(int a)
{
  if (float(a) == angle)
    return;
  // Reloading restores the unturned corners and tile size, so turning starts from scratch instead
  // of adding to the last angle.
  if (!pictureName.empty())
    loadPicture();
  // Normalised to [0,360); example: -90 becomes 270. Each range of 90 degrees acts as its lower
  // multiple of 90.
  int r = a % 360;
  if (r < 0)
    r += 360;
  angle = float(r);
  dirty = true;
  turned = false;
  float c0[2] = {corners[0][0], corners[0][1]};
  auto copy = [this](int to, int from) { corners[to][0] = corners[from][0], corners[to][1] = corners[from][1]; };
  // A quarter turn cycles the corners one step and swaps the tile's width and height. A half turn
  // swaps opposite corners and keeps the size.
  if (r >= 270)
  {
    copy(0, 1), copy(1, 2), copy(2, 3);
    corners[3][0] = c0[0], corners[3][1] = c0[1];
    std::swap(tileWidth, tileHeight);
    turned = true;
  }
  else if (r >= 180)
  {
    for (int k = 0; k < 2; k++)
    {
      std::swap(corners[0][k], corners[2][k]);
      std::swap(corners[1][k], corners[3][k]);
    }
  }
  else if (r >= 90)
  {
    copy(0, 3), copy(3, 2), copy(2, 1);
    corners[1][0] = c0[0], corners[1][1] = c0[1];
    std::swap(tileWidth, tileHeight);
    turned = true;
  }
}

void GuiTilerVisual::buildMesh()
{
  // Cleared first, so an early return still counts as built and is not retried every frame.
  dirty = false;
  vertices.clear();
  indices.clear();
  if (picture == -1)
    return;
  // A tile size that is not positive and finite, or more tiles than a mesh may hold, draws
  // nothing rather than exhausting memory.
  if (!(tileWidth > 0.f && tileWidth < INFINITY && tileHeight > 0.f && tileHeight < INFINITY))
    return;
  float x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  float fx = w / tileWidth, fy = h / tileHeight;
  if (!(fx >= 0.f && fx < float(MAX_TILES) && fy >= 0.f && fy < float(MAX_TILES)))
    return;
  // There is always one column and one row more than the whole tiles, for the cut part. Example:
  // width 250 and tile width 100 give nx=3 and fracX=0.5. A width of exactly 200 also gives nx=3,
  // with a last column of zero width.
  int nx = int(fx) + 1, ny = int(fy) + 1;
  if (int64_t(nx) * ny > MAX_TILES)
    return;
  float fracX = fx - floorf(fx), fracY = fy - floorf(fy);

  const float(*c)[2] = corners;
  float p[4][2];
  // p holds the texture corners of a cut tile, the fraction of the way from corner 0 toward corner
  // 2. Once turned, the picture's u runs along the screen's y, so the cuts swap axes.
  if (!turned)
  {
    float du = (c[2][0] - c[0][0]) * fracX, dv = (c[2][1] - c[0][1]) * fracY;
    float q[4][2] = {{c[0][0], c[0][1]}, {c[0][0], c[0][1] + dv}, {c[0][0] + du, c[0][1] + dv}, {c[0][0] + du, c[0][1]}};
    memcpy(p, q, sizeof(p));
  }
  else
  {
    float du = (c[2][0] - c[0][0]) * fracY, dv = (c[2][1] - c[0][1]) * fracX;
    float q[4][2] = {{c[0][0], c[0][1]}, {c[0][0] + du, c[0][1]}, {c[0][0] + du, c[0][1] + dv}, {c[0][0], c[0][1] + dv}};
    memcpy(p, q, sizeof(p));
  }

  // Positions per column and row and the texture coordinates of the four kinds of tile (cut or
  // not along each axis) are worked out once; the quads are then plain stores.
  int quads = nx * ny;
  Tab<int16_t> colX(container_allocator), rowY(container_allocator);
  colX.resize(nx * 2);
  rowY.resize(ny * 2);
  // Each column keeps its start and its end, and the last one ends at the fraction.
  for (int i = 0; i < nx; i++)
  {
    float x0 = x + i * tileWidth;
    colX[i * 2] = fixed16(x0, 8.f);
    colX[i * 2 + 1] = fixed16(x0 + tileWidth * (i == nx - 1 ? fracX : 1.f), 8.f);
  }
  for (int j = 0; j < ny; j++)
  {
    float y0 = y + j * tileHeight;
    rowY[j * 2] = fixed16(y0, 8.f);
    rowY[j * 2 + 1] = fixed16(y0 + tileHeight * (j == ny - 1 ? fracY : 1.f), 8.f);
  }
  // A vertex is two 64-bit words: x, y and colour, then u, v and two zeros (little-endian).
  static_assert(sizeof(GuiVertex) == 16 && offsetof(GuiVertex, u) == 8, "vertex words");
  uint64_t uvWord[2][2][4]; // [last column][last row][corner]
  for (int lc = 0; lc < 2; lc++)
    for (int lr = 0; lr < 2; lr++)
    {
      // Once turned, a cut in u follows the last row and a cut in v follows the last column.
      bool cutU = turned ? lr : lc, cutV = turned ? lc : lr;
      for (int k = 0; k < 4; k++)
        uvWord[lc][lr][k] = uint16_t(fixed16(cutU ? p[k][0] : c[k][0], 4096.f)) |
                            uint64_t(uint16_t(fixed16(cutV ? p[k][1] : c[k][1], 4096.f))) << 16;
    }

  // Reserves rounded up: vertices to a multiple of 32 and indices to a multiple of 48. Example: 10
  // quads reserve 64 vertices and 96 indices.
  vertices.reserve((quads * 4 + 31) & ~31);
  indices.reserve((quads * 6 + 47) / 48 * 48);
  vertices.resize(quads * 4);
  indices.resize(quads * 6);
  uint8_t *v = (uint8_t *)vertices.data;
  uint8_t *ind = (uint8_t *)indices.data;
  // The colour sits in the high half of each vertex's first word, so a colour change needs a
  // rebuild.
  const uint64_t colour = uint64_t(color.u) << 32;
  const int16_t *rows = rowY.data;
  int inBatch = 0;
  for (int i = 0; i < nx; i++)
  {
    uint64_t x0 = uint16_t(colX[i * 2]) | colour, x1 = uint16_t(colX[i * 2 + 1]) | colour;
    int lc = i == nx - 1;
    // Quads are stored column by column, at 64 bytes of vertices (four 16-byte vertices) and 12
    // bytes of indices (six 16-bit indices) each.
    for (int j = 0; j < ny; j++, v += 64, ind += 12)
    {
      uint64_t y0 = uint64_t(uint16_t(rows[j * 2])) << 16, y1 = uint64_t(uint16_t(rows[j * 2 + 1])) << 16;
      const uint64_t *t = uvWord[lc][j == ny - 1];
      // Vertex order is (x0,y0), (x0,y1), (x1,y1), (x1,y0), which matches the corner order of the
      // texture words.
      const uint64_t quad[8] = {x0 | y0, t[0], x0 | y1, t[1], x1 | y1, t[2], x1 | y0, t[3]};
      memcpy(v, quad, sizeof(quad));
      // b + 1, b, b + 2, b + 3, b + 2, b, where b counts from the start of the quad's batch
      uint64_t b = uint64_t(inBatch * 4);
      // b is repeated in four 16-bit lanes, and 1, 0, 2, 3 are added lane by lane. The remaining
      // pair is b+2 and b. Example: b=8 gives 9, 8, 10, 11, 10, 8.
      uint64_t i4 = b * 0x0001000100010001ull + (1ull | 2ull << 32 | 3ull << 48);
      uint32_t i2 = uint32_t(b) * 0x00010001u + 2u;
      memcpy(ind, &i4, 8);
      memcpy(ind + 8, &i2, 4);
      // The count wraps at MAX_BATCH_QUADS, so indices restart at 0 for each batch.
      if (++inBatch == MAX_BATCH_QUADS)
        inBatch = 0;
    }
  }
}

void GuiTilerVisual::render(Event *e)
{
  if (isHidden())
    return;
  if (dirty)
    buildMesh();
  StdGuiRender::set_color(color);
  StdGuiRender::set_texture(texture);
  // The stored vertices are copied every frame, and the copy is drawn.
  drawnVertices.resize(vertices.size());
  if (vertices.size())
    memcpy(drawnVertices.data, vertices.data, sizeof(GuiVertex) * vertices.size());
  // Drawn in batches of MAX_BATCH_QUADS quads, which draw_faces cuts again into pieces of 128.
  for (int q = 0; q < drawnVertices.size() / 4; q += MAX_BATCH_QUADS)
  {
    int n = drawnVertices.size() / 4 - q < MAX_BATCH_QUADS ? drawnVertices.size() / 4 - q : MAX_BATCH_QUADS;
    draw_faces(drawnVertices.data + q * 4, n * 4, n * 2);
  }
  GuiVisual::render(e);
}

int GuiTilerVisual::luaSetScaleFunc(lua_State *L)
{
  // The function is first called on the next picture load, from setPicture or setAngle; the
  // current tile size is not recomputed here.
  scaleFunc.set(L, 1, this);
  return 0;
}

const LuaMethod<GuiTilerVisual> *LuaBinding<GuiTilerVisual>::methods()
{
  static const LuaMethod<GuiTilerVisual> m[] = {
    {"setScaleFunc", &GuiTilerVisual::luaSetScaleFunc},
    {nullptr, nullptr},
  };
  return m;
}

namespace
{
const GuiPropKey tiler_keys[] = {
  {"picture", PROPTYPE_TEXT},
  {"angle", PROPTYPE_INT},
  {"color", PROPTYPE_Z3DCOLOR},
};
enum
{
  TL_PICTURE = GuiVisualProps::P_COUNT,
  TL_ANGLE,
  TL_COLOR,
  TL_COUNT
};

class TilerProps final : public GuiVisualProps
{
public:
  explicit TilerProps(GuiTilerVisual *v) : GuiVisualProps(v), tiler(v) {}
  int getPropCount() override { return TL_COUNT; }
  int getPropType(int i) override { return tableType(tiler_keys, 3, P_COUNT, i); }
  const char *getPropName(int i) override { return tableName(tiler_keys, 3, P_COUNT, i); }
  const char *getText(int i) override { return i == TL_PICTURE ? tiler->pictureName.str() : GuiVisualProps::getText(i); }
  bool setText(int i, const char *v) override
  {
    if (i != TL_PICTURE)
      return GuiVisualProps::setText(i, v);
    tiler->setPicture(v);
    return true;
  }
  int getInt(int i) override { return i == TL_ANGLE ? int(tiler->angle) : 0; }
  bool setInt(int i, int v) override
  {
    if (i != TL_ANGLE)
      return false;
    tiler->setAngle(v);
    return true;
  }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override { return out = i == TL_COLOR ? tiler->color : Z3DCOLOR(0u); }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != TL_COLOR)
      return false;
    tiler->color = c;
    // The colour is baked into the vertices, so the mesh has to be rebuilt.
    tiler->dirty = true;
    return true;
  }
  PropertiesAccess *getSubprop(int i) override
  {
    // the caller may change the layout through the rectangle's descriptor
    if (i == P_RECT)
      tiler->dirty = true;
    return GuiVisualProps::getSubprop(i);
  }

private:
  GuiTilerVisual *tiler;
};
} // namespace

PropertiesAccess *GuiTilerVisual::getPropertiesAccess()
{
  if (!properties)
    properties = new TilerProps(this);
  return properties.get();
}

void GuiTilerVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
