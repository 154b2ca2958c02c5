#pragma once
#include <math/ost_color.h>
#include <stdint.h>

class BaseTexture;

// Render states by name, the caches of stage and sampler states, the default device state and
// recorded state blocks. Arguments are Direct3D 9 values (D3DBLEND, D3DCMPFUNC, D3DCULL, ...).
// Every operation answers false and sets the last-error text when the device refuses a state.

bool set_msaa_enable(bool on);
// 0 none, 1 vertex fog, 2 pixel (table) fog.
bool set_fog_type(int type);
bool set_fog_color(Z3DCOLOR color);
// A D3DFOGMODE; applied to the mode of the fog type in use, and remembered.
bool set_fog_curve(int fog_mode);
bool set_fog_density(float density);
bool disable_alpha_blend();
bool enable_alpha_blend(int src_blend, int dest_blend);
bool disable_separate_alpha_blend();
bool enable_separate_alpha_blend(int src_blend, int dest_blend);
bool set_blend_factor(Z3DCOLOR color);
bool set_blend_op(int blend_op);
bool disable_alpha_test();
bool enable_alpha_test(int cmp_func, int ref);
bool set_alpha_func(int cmp_func);
// With mirrored culling on, clockwise and counter-clockwise are exchanged on the device.
bool set_cull_mode(int cull);
bool set_depth_test(bool on);
bool set_depth_write(bool on);
bool set_color_write_mask(uint32_t mask);
bool set_depth_bias(float bias);
bool set_slope_scale_depth_bias(float bias);
bool disable_stencil();
bool enable_stencil_always();
bool enable_stencil(int cmp_func, int ref);
bool set_stencil_ops(int fail, int z_fail, int pass);
bool set_wireframe(bool on);
bool set_gamma_ramp(const uint16_t red[256], const uint16_t green[256], const uint16_t blue[256]);

// Caches of what the device holds; the sampler and stage setters keep them.
struct DriverStateCache
{
  static constexpr int SAMPLERS = 16, STAGES = 8;
  BaseTexture *stageTex[SAMPLERS];
  float lodBias[SAMPLERS];
  int maxMipLevel[SAMPLERS];
  int maxAnisotropy[SAMPLERS];
  uint32_t borderColor[SAMPLERS];
  int8_t addressU[SAMPLERS], addressV[SAMPLERS], addressW[SAMPLERS]; // -1 unset
  int8_t magFilter[SAMPLERS], minFilter[SAMPLERS], mipFilter[SAMPLERS];
  bool rendererFlag[2];
  int rendererStageValue[STAGES];
  int texCoordIndex[STAGES];
  bool stageEnabled[STAGES];         // colour operation other than D3DTOP_DISABLE
  uint32_t texTransformFlags[STAGES]; // D3DTSS_TEXTURETRANSFORMFLAGS
  int cullMode;
  int fogType; // 0 none, 1 vertex, 2 pixel, 255 unset
};
extern DriverStateCache drv_state_cache;
// The fog curve (D3DFOGMODE) applied with the fog type; 0 after creation.
extern int drv_fog_curve;
// Set by renderers while they draw mirrored geometry.
extern bool drv_mirrored_culling;
// True between begin_state_block and end_state_block.
extern bool drv_recording_state_block;

void reset_state_caches();
// Sampler and stage defaults, culling, depth test and write, and fog, after creation and resets.
void set_default_device_state();

// State blocks: indices are stable for the life of a block; -1 for none.
bool begin_state_block();
int end_state_block();
bool apply_state_block(int index);
void delete_state_block(int index);
void reserve_state_blocks(int count);
