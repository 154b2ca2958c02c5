#pragma once
#include <stdint.h>

class IndexBufferObj;
class VertexBufferObj;
class ShaderElement;

// The driver calls of the shader system, in one table so that tests can count them.
struct ShaderDriverCalls
{
  int (*createVertexShader)(const uint32_t *tokens);
  int (*createPixelShader)(const uint32_t *tokens);
  void (*deleteVertexShader)(int vs);
  void (*deletePixelShader)(int ps);
  int (*createVdecl)(const uint32_t *tokens);
  void (*deleteVdecl)(int vdecl);
  bool (*setind)(IndexBufferObj *ib);
  bool (*setvdecl)(int vdecl);
  bool (*setvsrc)(int stream, VertexBufferObj *vb, int stride);
  uint32_t (*psModels)();
  const char *(*lastError)();
};
extern ShaderDriverCalls shader_driver;
extern const ShaderDriverCalls shader_driver_default;

// Calls into the modules around the shader system (materials, instancing through the render-element
// cache's hooks, the texture manager, the elements); tests put recorders in their place.
struct ShaderSystemLinks
{
  int (*registeredMaterialCount)();
  void (*deleteMaterialStateBlocks)();
  void (*initInstancing)(int reg_count);
  void (*termInstancing)();
  // Texture manager: acquire answers the driver texture id kept beside the texture id.
  uint32_t (*acquireTexture)(int tex_id);
  void (*releaseTexture)(int tex_id);
  // Element rendering (start vertex, vertex count, start index, primitive count, primitive type).
  void (*renderElement)(ShaderElement *e, int sv, int nv, int si, int np, int prim);
};
extern ShaderSystemLinks shader_links;
extern const ShaderSystemLinks shader_links_default;

// Set by the integer, real and color4 setters and by every dump load.
extern bool shader_globals_changed;

void release_dump_shaders();
void release_vdecl_cache();
