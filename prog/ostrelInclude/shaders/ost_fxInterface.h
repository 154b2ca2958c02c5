#pragma once
#include <3d/ost_texMgr.h>
#include <math/ost_point2.h>
#include <math/ost_point3.h>
#include <stdint.h>

class DynShaderQuadBuffer;
class DynShaderFaceBuffer;

// Immediate-mode drawing for effects: camera-facing quads and free triangles batched per shader
// and texture set, in one process-wide state. Effect code calls beginRender, selects a shader by
// id and textures by slot, adds geometry (particles, or straight into the quad and face buffers)
// and calls endRender; selecting another shader or texture draws what is batched first, so a
// batch never mixes them. Closed (before init, after close) every drawing call does nothing.
// Main thread only, during the transparent pass.
//
// Vertex layout of both batchers (24 bytes): float3 position, packed colour, float2 texcoord.

// A particle, 68 bytes; drawn only when sortKey is above 0.
struct FxParticle
{
  Point3 pos;
  Point3 right;  // half extent along the first axis
  Point3 up;     // half extent along the second axis
  uint32_t color;
  Point2 uvRight; // texcoord step along the first axis
  Point2 uvUp;
  Point2 uv0; // texcoord of the first corner
  float sortKey;
};
static_assert(sizeof(FxParticle) == 68, "particle record");

struct FxVertex
{
  Point3 pos;
  uint32_t color;
  Point2 tc;
};
static_assert(sizeof(FxVertex) == 24, "batcher vertex");

namespace FxInterface
{
// The standard shaders, ids 0 to 7 after init on an empty list; effects pick 0 to 3 by blend mode.
enum
{
  SHADER_ABLEND_PARTICLES,
  SHADER_ADDITIVE_TRAILS,
  SHADER_ADDSMOOTH_PARTICLES,
  SHADER_ATEST_PARTICLES,
  SHADER_ABLEND_2D,
  SHADER_ADDITIVE_2D,
  SHADER_ADDSMOOTH_2D,
  SHADER_ATEST_2D,
};
enum
{
  QUADS_PER_BATCH = 1000,
  FACES_PER_BATCH = 2000,
  TEXTURE_SLOTS = 4,
};

// Sizing read by init (the game core sets 4096 and 2048 before it).
extern int maxQuads, maxFaces;

// Rings, batchers, the standard shaders and the texture variables ("tex" is required).
void init();
// Batchers, rings and the whole shader list; shader ids are gone afterwards.
void close();

// The id of a shader class, its material made on first use; -1 for a null name.
int getShaderId(const char *class_name);
// Selects the shader for following geometry; the current id and unknown ids change nothing.
void setShader(int id);
int getCurrentShader();
// Binds a texture into slot 0..3 of the current shader; other slots and a cached texture change
// nothing.
void setTexture(TextureId tex, int slot);
TextureId getCachedTexture(int slot);

void beginRender();
void endRender();

// Draws the particles whose sortKey is above 0 in one call (its own begin and end). With an
// index array (count entries) the visible indices are moved to its front and sorted by
// descending key (indices outside the array count as hidden); without one the array order is kept.
void renderParticles(const FxParticle *particles, int count, int *indices);
// Adds the visible particles in array order between beginRender and endRender.
void renderParticleArray(int count, const FxParticle *particles);

// Quads' worth of data the rings took since the last call (the larger of the vertex ring's
// elements / 4 and the index ring's / 6); starts both rings over.
int resetUsageStats();

// The batchers for effects that write vertices themselves (null while closed). Keep the shader
// and texture caches in step through setShader and setTexture.
DynShaderQuadBuffer *getQuadBuffer();
DynShaderFaceBuffer *getFaceBuffer();
} // namespace FxInterface
