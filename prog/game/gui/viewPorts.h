#pragma once
// 3D view ports of the game GUI: a GUI node tree drawn into a render target that stands in for
// one of the level's textures, with a plane in the world onto which screen points map. Scripts
// know a view port by its index in the list; the list is freed only as a whole
// (free_all_view_ports), after which indices start at 0 again. Main thread only.
#include <3d/ost_texMgr.h>
#include <guiLua/ost_scriptObject.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class BaseTexture;
class GuiNode;

struct ViewPort
{
  ScriptRef<GuiNode> node;                 // owned; held by handle, so a tree torn down first reads as none
  TextureId replacedTexId = BAD_TEXTUREID; // the level texture the view port stands in for
  TextureId ownTexId = BAD_TEXTUREID;      // "3dviewport_from_<name>", bound to the render target
  BaseTexture *texture = nullptr;          // the render target, owned
  int width = 0, height = 0;               // as the driver made it
  TMatrix plane{};                         // rows: x axis, y axis, normal, origin; zero until set
};

// The view ports, in creation order; null for an index outside the list.
int view_port_count();
ViewPort *get_view_port(int index);

// The operations behind the Lua functions.
int create_view_port(int width, int height);
void add_node_to_view_port(int index, GuiNode *node);
void bind_view_port(int index, const char *tex_name);
void render_view_port(int index);
void set_view_port_plane(int index, const Point3 &a, const Point3 &up, const Point3 &origin);
// The point where the camera ray through the screen point meets the plane, relative to the plane
// origin; zero for a bad index, a ray parallel to the plane (a plane not set is parallel to every
// ray) or no perspective.
Point3 screen_to_view_port(int index, float x, float y);
