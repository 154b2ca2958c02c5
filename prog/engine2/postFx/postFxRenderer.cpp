/*
 * Draws a full-screen post effect with one named shader material. init builds a quad of two
 * triangles covering clip space from -1 to 1, takes a reference on the material and turns the quad
 * into a shader mesh bound to it. render draws that mesh's elements with wireframe forced off,
 * then restores the fixed states and the caller's wireframe setting. clear frees the mesh and
 * drops the material reference. init calls clear first, so it can be called again to switch
 * shaders.
 */
#include <shaders/ost_postFx.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_mesh.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderMesh.h>
#include <shaders/ost_renderElemCache.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>

void build_postfx_quad_mesh(Mesh &quad)
{
  quad.vert.resize(4);
  quad.vert[0] = Point3(-1, -1, 0);
  quad.vert[1] = Point3(1, -1, 0);
  quad.vert[2] = Point3(-1, 1, 0);
  quad.vert[3] = Point3(1, 1, 0);
  quad.face.resize(2);
  // Both faces are zeroed before filling, so every field other than the vertex indices and the
  // smoothing group starts at zero.
  memset(quad.face.data, 0, sizeof(Mesh::Face) * 2);
  const int faces[2][3] = {{0, 1, 2}, {1, 2, 3}};
  for (int f = 0; f < 2; f++)
  {
    for (int k = 0; k < 3; k++)
      quad.face[f].v[k] = faces[f][k];
    quad.face[f].smgr = 1;
  }
}

void PostFxRenderer::init(const char *shader_name)
{
  clear();
  Mesh quad;
  build_postfx_quad_mesh(quad);

  ShaderMaterial *m = new_shader_material_by_name(shader_name, nullptr);
  if (m)
    m->addRef();
  if (material)
    material->delRef();
  material = m;
  if (!material)
    OST_FATAL("can't create ShaderMaterial for '%s'", shader_name ? shader_name : "");
  mesh = create_shader_mesh_from_mesh(quad, *material);
}

void PostFxRenderer::render()
{
  if (!mesh)
    return;
  set_wireframe(false);
  reset_material_pass_state();
  ShaderMesh::renderElems(mesh->elems, mesh->numElems);
  restore_fixed_pipeline_states();
  set_wireframe(wireframe);
}

void PostFxRenderer::clear()
{
  if (mesh)
  {
    mesh->clear();
    delete_built_shader_mesh(mesh);
    mesh = nullptr;
  }
  if (material)
  {
    material->delRef();
    material = nullptr;
  }
}
