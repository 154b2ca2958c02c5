// The start-up picture: a strip of two triangles over the target with a built-in shader pair.
#include <scene/ost_fullscreenTexture.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <stdint.h>

namespace
{
// vs 1.1: dcl_position v0; def c0, 0.5, -0.5, 1, 0; mov oPos.xy, v0; mov oPos.zw, c0.z;
// mad oT0.xy, v0, c0, c0.x  (uv = 0.5 x + 0.5, 0.5 - 0.5 y)
const uint32_t FULLSCREEN_VS_TOKENS[] = {
  0xFFFE0101,
  0x0000001F, 0x80000000, 0x900F0000,
  0x00000051, 0xA00F0000, 0x3F000000, 0xBF000000, 0x3F800000, 0x00000000,
  0x00000001, 0xC0030000, 0x90E40000,
  0x00000001, 0xC00C0000, 0xA0AA0000,
  0x00000004, 0xE0030000, 0x90E40000, 0xA0E40000, 0xA0000000,
  0x0000FFFF,
};
// ps 1.1: tex t0; mov r0, t0
const uint32_t FULLSCREEN_PS_TOKENS[] = {
  0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000001, 0x800F0000, 0xB0E40000, 0x0000FFFF,
};
const uint32_t FULLSCREEN_VSD[] = {VSD_STREAM(0), VSD_REG(0, VSDT_FLOAT2), VSD_END};
const float FULLSCREEN_STRIP[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

int fullscreen_vs = -1, fullscreen_ps = -1, fullscreen_vdecl = -1;
bool fullscreen_created = false;
} // namespace

void draw_fullscreen_texture(BaseTexture *tex)
{
  if (!fullscreen_created)
  {
    fullscreen_vs = create_vertex_shader(FULLSCREEN_VS_TOKENS);
    fullscreen_ps = create_pixel_shader(FULLSCREEN_PS_TOKENS);
    fullscreen_vdecl = create_vdecl(FULLSCREEN_VSD);
    fullscreen_created = true;
  }
  if (!reset_3d_device())
    return;
  clearview(D3DCLEAR_TARGET, Z3DCOLOR(0u), 0.0f);
  // the setters record "setstate error" themselves
  set_depth_test(false);
  set_depth_write(false);
  set_fog_type(0);
  setvdecl(fullscreen_vdecl);
  set_vertex_shader(fullscreen_vs);
  set_pixel_shader(fullscreen_ps);
  settex(tex, 0);
  draw_up(D3DPT_TRIANGLESTRIP, 2, FULLSCREEN_STRIP, sizeof(FULLSCREEN_STRIP[0]));
  set_depth_test(true);
  set_depth_write(true);
}

void release_fullscreen_texture_shaders()
{
  if (!fullscreen_created)
    return;
  if (fullscreen_vs >= 0)
    delete_vertex_shader(fullscreen_vs);
  delete_pixel_shader(fullscreen_ps);
  delete_vdecl(fullscreen_vdecl);
  fullscreen_vs = fullscreen_ps = fullscreen_vdecl = -1;
  fullscreen_created = false;
}
