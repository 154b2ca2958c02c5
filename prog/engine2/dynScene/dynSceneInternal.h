#pragma once
#include <shaders/ost_shaderMesh.h>

// The material replacement on both element lists of a mesh; true when any material changed.
bool replace_mesh_texture(ShaderMesh &m, TextureId from, TextureId to);
