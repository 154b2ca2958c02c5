#pragma once
#include <stdint.h>

// The device's capability record, read once the adapter is chosen and again after the
// device is created. The whole engine consults it (textures, shaders, states, renderers).
struct DriverCaps
{
  uint32_t capsFlags, capsFlags2;
  uint32_t zCmpCaps, alphaCmpCaps, srcBlendCaps, destBlendCaps, textureOpCaps;
  int minTexWidth, minTexHeight, maxTexWidth, maxTexHeight;
  int minCubeSize, maxCubeSize, minVolSize, maxVolSize;
  int maxTexAspect, maxTexCoordSets;
  int maxBlendStages, maxSimultaneousTextures, maxActiveLights, maxClipPlanes;
  int maxStreams, maxStreamStride, maxVsConsts;
  uint32_t vsVersion;
  int maxPrimitives, maxVertexIndex;
  float pixelOffsetU, pixelOffsetV;
  uint32_t psModels;
  int maxRenderTargets;
  int psArbitrarySwizzle;
  uint32_t capsFlags3;
  int maxAnisotropy;
  float maxPointSize;
};
static_assert(sizeof(DriverCaps) == 35 * 4, "DriverCaps is 35 words");

// capsFlags
enum : uint32_t
{
  DRVCAP_ZBUFFERLESS_HSR = 0x1,
  DRVCAP_DEPTH_BIAS = 0x4,
  DRVCAP_MIN_ANISOTROPIC = 0x8,
  DRVCAP_ALPHA_GOURAUD = 0x10,
  DRVCAP_MIPMAP = 0x20,
  DRVCAP_CUBEMAP = 0x40,
  DRVCAP_VOLUMEMAP = 0x80,
  DRVCAP_ADDR_CLAMP = 0x100,
  DRVCAP_ADDR_MIRROR = 0x200,
  DRVCAP_ADDR_BORDER = 0x400,
  DRVCAP_STENCIL_DECR = 0x800,
  DRVCAP_STENCIL_INCR = 0x1000,
  DRVCAP_STENCIL_DECRSAT = 0x2000,
  DRVCAP_STENCIL_INCRSAT = 0x4000,
  DRVCAP_STENCIL_INVERT = 0x8000,
  DRVCAP_STENCIL_KEEP = 0x10000,
  DRVCAP_STENCIL_REPLACE = 0x20000,
  DRVCAP_STENCIL_ZERO = 0x40000,
  DRVCAP_DIRECTIONAL_LIGHTS = 0x100000,
  DRVCAP_POSITIONAL_LIGHTS = 0x280000,
  DRVCAP_TSS_ARG_TEMP = 0x400000,
  DRVCAP_VERTEX_FOG = 0x800000,
  DRVCAP_TABLE_FOG = 0x1000000,
  DRVCAP_RANGE_FOG = 0x2000000,
  DRVCAP_HW_TNL = 0x4000000,
  DRVCAP_ADDR_WRAP = 0x20000000,
  DRVCAP_LINEAR_FILTER = 0x40000000,
  DRVCAP_MAG_ANISOTROPIC = 0x80000000,
};

// capsFlags2
enum : uint32_t
{
  DRVCAP2_MIP_LINEAR = 0x1,
  DRVCAP2_ALPHA_PALETTE = 0x2,
  DRVCAP2_MIP_CUBEMAP = 0x4,
  DRVCAP2_NONPOW2 = 0x40,
  DRVCAP2_MIP_VOLUMEMAP = 0x80,
  DRVCAP2_COLOR_WRITE_MASK = 0x100,
  DRVCAP2_SLOPE_SCALE_DEPTH_BIAS = 0x200,
  DRVCAP2_SEPARATE_ALPHA_BLEND = 0x400,
  DRVCAP2_INSTANCING = 0x800,
  DRVCAP2_BLEND_FACTOR = 0x1000,
  DRVCAP2_BLEND_OP = 0x2000,
  DRVCAP2_DF24 = 0x4000,
};

// capsFlags3
enum : uint32_t
{
  DRVCAP3_WBUFFER = 0x1,
  DRVCAP3_WFOG = 0x2,
  DRVCAP3_ZFOG = 0x4,
  DRVCAP3_FVF_PSIZE = 0x8,
  DRVCAP3_CUBE_LINEAR = 0x10,
  DRVCAP3_CUBE_MIP_LINEAR = 0x20,
  DRVCAP3_CUBE_ANISOTROPIC = 0x40,
  DRVCAP3_VOL_LINEAR = 0x80,
  DRVCAP3_VOL_MIP_LINEAR = 0x100,
  DRVCAP3_VOL_ANISOTROPIC = 0x200,
};

// psModels
enum : uint32_t
{
  DRV_PS_1_1 = 0x1,
  DRV_PS_1_3 = 0x2,
  DRV_PS_1_4 = 0x4,
  DRV_PS_2_0 = 0x8,
  DRV_PS_2_A = 0x10,
  DRV_PS_2_B = 0x20,
  DRV_PS_3_0 = 0x40,
};

// Filter defaults derived from the capabilities after device creation: filter 0 point,
// 1 linear; mip mode 1 none, 2 point, 3 linear.
struct DriverFilterCaps
{
  int texFilter, texMipMode;
  int cubeFilter, cubeMipMode;
  int volFilter, volMipMode;
};

// The record of the device in use (zero before the first device); the derived filter defaults.
const DriverCaps &get_driver_caps();
const DriverFilterCaps &get_driver_filter_caps();
