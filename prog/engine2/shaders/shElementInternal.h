#pragma once
#include <shaders/ost_shaderElement.h>
#include <stdint.h>

// The driver calls of element rendering, in one table so that tests can count them (constants
// go through the shader-code interpreter's table).
struct ShaderRenderCalls
{
  bool (*setVertexShader)(int vs);
  bool (*setPixelShader)(int ps);
  bool (*draw)(int prim, int start_vertex, int prim_count);
  bool (*drawind)(int prim, int min_vertex, int vertex_count, int start_index, int prim_count);
  bool (*beginStateBlock)();
  int (*endStateBlock)();
  bool (*applyStateBlock)(int block);
  void (*deleteStateBlock)(int block);
};
extern ShaderRenderCalls shader_render_driver;
extern const ShaderRenderCalls shader_render_driver_default;

// The value index of an interval: the first bound greater than v, the bound count when none is.
int shader_interval_index(const ShaderInterval &iv, float v);
// Gives the element's fetched-data slot back.
void release_fetched_data_slot(ShaderElement &e);
