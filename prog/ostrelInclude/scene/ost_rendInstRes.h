#pragma once
#include <math/ost_tmatrix.h>
#include <scene/ost_objectLighting.h>
#include <shaders/ost_meshResources.h>
#include <array>
#include <vector>

// Render-instance kinds: small static objects placed by the hundred. A kind is a shared material
// vertex data and levels of detail, each one shader mesh. Bad data is a fatal load report.

// The mesh of one level (a plain shader mesh resource held by reference).
class InstShaderMeshResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(InstShaderMeshResource, ZObject, 0x5D4E0135)

  int32_t dataSize = 0;
  RefPtr<ShaderMeshResource> res;

  // size -1: an int32 size first. Reference count 0.
  static InstShaderMeshResource *load(IGenLoad &cb, ShaderMatVdata *mv, int size);
  virtual InstShaderMeshResource *clone();
  ShaderMesh *getMesh() { return res ? res->getMesh() : nullptr; }

private:
  InstShaderMeshResource() = default;
};

class RenderableInstanceResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(RenderableInstanceResource, ZObject, 0x5D4E0136)

  RefPtr<InstShaderMeshResource> mesh;
  std::array<int32_t, 5> extra{}; // stored, not interpreted

  // 24 bytes (the mesh data size first), then the mesh. Reference count 0.
  static RenderableInstanceResource *load(IGenLoad &cb, ShaderMatVdata *mv);

  // One level at one placement; lighting may be null (the variables keep their values).
  static void render(const ObjectLighting *lighting, const TMatrix &tm, RenderableInstanceResource *level);
  // Opacity below 1 draws the opaque elements too.
  static void renderTrans(const ObjectLighting *lighting, const TMatrix &tm, RenderableInstanceResource *level,
    float opacity);

private:
  RenderableInstanceResource() = default;
};

class RenderableInstanceLodsResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(RenderableInstanceLodsResource, ZObject, 0x5D4E0137)

  struct Lod
  {
    RefPtr<RenderableInstanceResource> scene;
    float range;
  };

  int32_t dataSize = 0;
  RefPtr<ShaderMatVdata> matVdata;
  std::vector<Lod> lods;
  std::vector<uint8_t> data; // the data block, its rest not interpreted

  // Bit 1 of flags is the texture-name factory flag. Reference count 0.
  static RenderableInstanceLodsResource *load(IGenLoad &cb, int flags);
  bool replaceTexture(TextureId from, TextureId to);

  ~RenderableInstanceLodsResource() override;

private:
  RenderableInstanceLodsResource() = default;
};
