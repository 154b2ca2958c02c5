// 3D view ports: GUI trees drawn into render targets that stand in for level textures, and the
// mapping of screen points onto their planes in the world.
#include "viewPorts.h"
#include "gameGuiLua.h"
#include <mainScene.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <bindLua/ost_luaClasses.h>
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_levelChunks.h>
#include <gui/ost_stdGuiRender.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiIds.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_binaryDumpScene.h>
#include <util/ost_string.h>
#include <math.h>

static Tab<ViewPort *> view_ports;

int view_port_count() { return view_ports.size(); }

ViewPort *get_view_port(int index) { return index >= 0 && index < view_ports.size() ? view_ports[index] : nullptr; }

int create_view_port(int width, int height)
{
  ViewPort *vp = new ViewPort;
  GuiNode *node = new GuiNode;
  vp->node = node;
  if (GuiNode *root = main_gui_window ? main_gui_window->getRoot() : nullptr)
    root->addChild(node);

  int flags = TEXCF_RTARGET | TEXCF_BEST;
  if (get_driver_caps().capsFlags2 & DRVCAP2_NONPOW2)
    flags |= TEXCF_NONPOW2;
  vp->texture = create_tex(nullptr, width, height, flags, 1, nullptr);
  if (!vp->texture)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  vp->texture->setAddressModeU(3);
  vp->texture->setAddressModeV(3);
  TextureInfo info;
  if (static_cast<Texture *>(vp->texture)->getinfo(info, 0))
    vp->width = info.w, vp->height = info.h;

  return view_ports.push_back(vp, 8);
}

void add_node_to_view_port(int index, GuiNode *node)
{
  ViewPort *vp = get_view_port(index);
  if (GuiNode *own = vp ? vp->node.get() : nullptr)
    own->addChild(node);
}

static void swap_level_texture(TextureId from, TextureId to)
{
  for (BinaryDumpScene *s : level_chunk_handler.scenes)
    if (s)
      s->replaceTexture(from, to);
}

// Gives the level texture the view port stands in for back to the materials and drops the view
// port's registration.
static void release_binding(ViewPort *vp)
{
  if (vp->ownTexId == BAD_TEXTUREID)
    return;
  if (vp->replacedTexId != BAD_TEXTUREID)
    swap_level_texture(vp->ownTexId, vp->replacedTexId);
  remove_managed_texture(vp->ownTexId);
  vp->ownTexId = vp->replacedTexId = BAD_TEXTUREID;
}

// A view port stands in for one level texture at a time. Bound again to the same name it keeps its
// registration (registering a name twice is fatal); bound to another name it first gives the
// previous texture back. A name that another view port holds is left to it.
void bind_view_port(int index, const char *tex_name)
{
  ViewPort *vp = get_view_port(index);
  if (!vp || !vp->texture || !tex_name)
    return;
  TextureId id = find_managed_texture_id(tex_name);
  if (id == BAD_TEXTUREID)
    return;
  // A view port's own texture is no level texture: standing in for it would leave the materials
  // on a removed id once that view port is freed.
  for (ViewPort *other : view_ports)
    if (other->ownTexId == id)
      return;
  String own_name(0, "3dviewport_from_%s", tex_name);
  TextureId taken = find_managed_texture_id(own_name.str());
  if (taken != BAD_TEXTUREID && taken != vp->ownTexId)
    return;
  if (taken == BAD_TEXTUREID)
  {
    release_binding(vp);
    vp->ownTexId = add_managed_texture_basetex(own_name.str(), vp->texture);
  }
  swap_level_texture(id, vp->ownTexId);
  vp->replacedTexId = id;
}

void render_view_port(int index)
{
  beginscene();
  ViewPort *vp = get_view_port(index);
  if (vp && vp->texture)
  {
    // An open GUI pass (called from a drawing script) ends here and resumes afterwards with its
    // size and the viewports pushed in it: ending a pass with viewports pushed is fatal.
    bool pass_open = StdGuiRender::render_started;
    float pass_w = 0, pass_h = 0;
    Tab<StdGuiRender::Rect> pass_viewports;
    if (pass_open)
    {
      StdGuiRender::get_logical_size(pass_w, pass_h);
      while (StdGuiRender::get_viewport_depth() > 1)
      {
        pass_viewports.push_back(StdGuiRender::get_viewport());
        StdGuiRender::restore_viewport();
      }
      StdGuiRender::end_render();
    }
    RenderTargetDesc saved;
    get_render_target_desc(saved);
    set_render_target(vp->texture, 0, false);
    StdGuiRender::start_render(float(vp->width), float(vp->height));
    if (GuiNode *node = vp->node.get())
    {
      Event e(nullptr, false, RENDER_GUI_NODE_EVENT);
      node->handleEvent(&e, nullptr);
    }
    StdGuiRender::end_render();
    set_render_target_desc(saved);
    if (pass_open)
    {
      StdGuiRender::start_render(pass_w, pass_h);
      for (int i = pass_viewports.size() - 1; i >= 0; i--)
        StdGuiRender::set_viewport(pass_viewports[i]);
    }
  }
  endscene();
}

static Point3 normalize_or_zero(const Point3 &v)
{
  float len = tmops::length(v);
  return len > 0 ? tmops::mul(v, 1.f / len) : Point3(0, 0, 0);
}

void set_view_port_plane(int index, const Point3 &a, const Point3 &up, const Point3 &origin)
{
  ViewPort *vp = get_view_port(index);
  if (!vp)
    return;
  Point3 f = normalize_or_zero(a), u = normalize_or_zero(up);
  Point3 r = normalize_or_zero(tmops::cross(f, u));
  tmops::set_axis(vp->plane, 0, tmops::mul(f, -1));
  tmops::set_axis(vp->plane, 1, u);
  tmops::set_axis(vp->plane, 2, tmops::mul(r, -1));
  tmops::set_axis(vp->plane, 3, origin);
}

Point3 screen_to_view_port(int index, float x, float y)
{
  const Point3 none(0, 0, 0);
  ViewPort *vp = get_view_port(index);
  float wk, hk, zn, zf;
  if (!vp || !drv_get_perspective(wk, hk, zn, zf))
    return none;
  int vx, vy, w, h;
  float min_z, max_z;
  if (!getview(vx, vy, w, h, min_z, max_z))
    return none;
  int hw = w / 2, hh = h / 2;
  if (hw == 0 || hh == 0 || wk == 0 || hk == 0)
    return none;
  float nx = (x - float(hw)) / (float(hw) * wk), ny = (y - float(hh)) / (float(hh) * hk);

  const TMatrix &cam = main_camera_tm;
  Point3 d = tmops::sub(tmops::add(tmops::axis(cam, 2), tmops::mul(tmops::axis(cam, 0), nx)),
    tmops::mul(tmops::axis(cam, 1), ny));
  d = normalize_or_zero(d);
  Point3 c = tmops::axis(cam, 3);
  Point3 n = tmops::axis(vp->plane, 2), o = tmops::axis(vp->plane, 3);
  float dn = tmops::dot(d, n);
  if (dn == 0)
    return none;
  float t = -tmops::dot(tmops::sub(c, o), n) / dn;
  return tmops::sub(tmops::add(c, tmops::mul(d, t)), o);
}

void free_all_view_ports()
{
  for (ViewPort *vp : view_ports)
  {
    release_binding(vp);
    delete vp->node.get();
    if (vp->texture)
      vp->texture->destroy();
    delete vp;
  }
  view_ports.clearAndShrink();
}

// The Lua functions. Index and size arguments are numbers or numeric texts, truncated.

static int int_arg(lua_State *L, int idx) { return float_trunc_to_int(lua_arg_float(L, idx)); }

static int lua_create_3d_view_port(lua_State *L)
{
  lua_pushnumber(L, create_view_port(int_arg(L, 1), int_arg(L, 2)));
  return 1;
}

static int lua_add_node_to_view_port(lua_State *L)
{
  add_node_to_view_port(int_arg(L, 1), lua_get_object<GuiNode>(L, 2));
  return 0;
}

static int lua_set_render_target_to_view_port(lua_State *L)
{
  bind_view_port(int_arg(L, 1), lua_tostring(L, 2));
  return 0;
}

static int lua_render_view_port(lua_State *L)
{
  render_view_port(int_arg(L, 1));
  return 0;
}

static int lua_screen_to_view_port(lua_State *L)
{
  lua_push_vector3(L, screen_to_view_port(int_arg(L, 1), lua_arg_float(L, 2), lua_arg_float(L, 3)));
  return 1;
}

static int lua_set_view_port_info_tm(lua_State *L)
{
  Point3 a = lua_get_vector3(L, 2), up = lua_get_vector3(L, 3), origin = lua_get_vector3(L, 4);
  set_view_port_plane(int_arg(L, 1), a, up, origin);
  return 0;
}

void register_view_port_lua(lua_State *L)
{
  lua_register_global_function("create_3D_view_port", L, lua_create_3d_view_port);
  lua_register_global_function("add_node_to_view_port", L, lua_add_node_to_view_port);
  lua_register_global_function("set_render_target_to_view_port", L, lua_set_render_target_to_view_port);
  lua_register_global_function("render_view_port", L, lua_render_view_port);
  lua_register_global_function("screen_to_view_port", L, lua_screen_to_view_port);
  lua_register_global_function("set_view_port_info_tm", L, lua_set_view_port_info_tm);
}
