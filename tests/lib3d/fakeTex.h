#pragma once
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <atomic>
#include <vector>

// A texture that counts its destruction (and records its preloads when asked).
class FakeTex final : public BaseTexture
{
public:
  int *destroyed;
  std::vector<FakeTex *> *preloadLog = nullptr; // where preloadResource records the texture
  explicit FakeTex(int *counter = nullptr) : destroyed(counter) {}
  void destroy() override
  {
    if (destroyed)
      ++*destroyed;
    delete this;
  }
  int getResourceType() const override { return 0; }
  void preloadResource() override
  {
    if (preloadLog)
      preloadLog->push_back(this);
  }
  int getMemorySize() const override { return 0; }
  bool updateFrom(BaseTexture *) override { return false; }
  int getLevelCount() const override { return 1; }
  bool setAddressMode(int) override { return true; }
  bool setAddressModeU(int) override { return true; }
  bool setAddressModeV(int) override { return true; }
  bool setBorderColor(Z3DCOLOR) override { return true; }
  bool setFilter(int) override { return true; }
  bool setMipFilter(int) override { return true; }
  bool setLodBias(float) override { return true; }
  bool setMaxMipLevel(int, int) override { return true; }
  bool setAnisotropyLevel(int) override { return true; }
};

// A factory that makes fake textures (or null) and records its calls.
class CountingFactory final : public TextureFactory
{
public:
  std::atomic<int> created{0}, released{0};
  bool fail = false;
  int destroyed = 0;
  TextureId lastReleasedId = BAD_TEXTUREID;
  BaseTexture *lastReleasedTex = nullptr;
  void (*onCreate)() = nullptr;

  BaseTexture *createTexture(TextureId) override
  {
    created++;
    if (onCreate)
      onCreate();
    return fail ? nullptr : new FakeTex(&destroyed);
  }
  void releaseTexture(BaseTexture *tex, TextureId id) override
  {
    released++;
    lastReleasedId = id;
    lastReleasedTex = tex;
    if (tex)
      tex->destroy();
  }
};
