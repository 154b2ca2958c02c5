/*
 * Test doubles for the texture manager. FakeTex and FakeSizedTex report their destruction through
 * an optional counter that the test owns. CountingFactory creates FakeTex objects wired to its own
 * counter and tallies creations and releases, so a test can check when and how often the manager
 * creates and frees textures without a GPU. FakeSizedTex also answers size queries and keeps the
 * address modes set on it.
 */
#pragma once
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <atomic>
#include <vector>

// A texture that counts its destruction (and records its preloads when asked).
class FakeTex final : public BaseTexture
{
public:
  // A borrowed counter, incremented once per destroy; null means no counting.
  int *destroyed;
  std::vector<FakeTex *> *preloadLog = nullptr; // where preloadResource records the texture
  explicit FakeTex(int *counter = nullptr) : destroyed(counter) {}
  void destroy() override
  {
    if (destroyed)
      ++*destroyed;
    // destroy frees the object, so only heap instances may reach it; stack or container instances
    // must never be released through it.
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
  // Atomic because two threads may acquire through the same factory at once.
  std::atomic<int> created{0}, released{0};
  bool fail = false;
  // Shared by every FakeTex this factory makes, so it counts all of their destructions together.
  int destroyed = 0;
  TextureId lastReleasedId = BAD_TEXTUREID;
  BaseTexture *lastReleasedTex = nullptr;
  // Runs before each creation, so a test can use it to stall the creating thread.
  void (*onCreate)() = nullptr;

  BaseTexture *createTexture(TextureId) override
  {
    created++;
    if (onCreate)
      onCreate();
    // With fail set, the manager receives null, and releaseTexture later gets that null back.
    return fail ? nullptr : new FakeTex(&destroyed);
  }
  void releaseTexture(BaseTexture *tex, TextureId id) override
  {
    released++;
    lastReleasedId = id;
    lastReleasedTex = tex;
    // A null texture is counted and recorded, but nothing is destroyed.
    if (tex)
      tex->destroy();
  }
};

// A 2D texture of a given size that records its address modes (and counts its destruction).
class FakeSizedTex final : public Texture
{
public:
  int w, h;
  int *destroyed;
  // -1 means the mode was never set.
  int addrU = -1, addrV = -1;
  FakeSizedTex(int width, int height, int *counter = nullptr) : w(width), h(height), destroyed(counter) {}
  void destroy() override
  {
    if (destroyed)
      ++*destroyed;
    delete this;
  }
  int getResourceType() const override { return RES3D_TEX; }
  void preloadResource() override {}
  int getMemorySize() const override { return 0; }
  bool updateFrom(BaseTexture *) override { return false; }
  int getLevelCount() const override { return 1; }
  // Sets U, then V; both setters always succeed.
  bool setAddressMode(int m) override { return setAddressModeU(m) && setAddressModeV(m); }
  bool setAddressModeU(int m) override { return addrU = m, true; }
  bool setAddressModeV(int m) override { return addrV = m, true; }
  bool setBorderColor(Z3DCOLOR) override { return true; }
  bool setFilter(int) override { return true; }
  bool setMipFilter(int) override { return true; }
  bool setLodBias(float) override { return true; }
  bool setMaxMipLevel(int, int) override { return true; }
  bool setAnisotropyLevel(int) override { return true; }
  // Image uploads, locks and reads all report failure; only the size and the address modes are
  // modelled.
  bool updateFromLumAlpha8(const uint8_t *, int, int, int) override { return false; }
  bool updateFromLum8(const uint8_t *, int, int, int) override { return false; }
  bool updateFromImage32(const uint8_t *, int, int, int) override { return false; }
  bool updateRectFromImage32(const uint8_t *, int, int, int, int, int, int) override { return false; }
  bool updateFromRaw8(const uint8_t *, int, int, int) override { return false; }
  bool load_dds_tex(const void *, int, int, int) override { return false; }
  bool loadDdsxStream(IGenLoad &, int, int) override { return false; }
  bool readRenderTargetImage(uint8_t *, int, int, int, int, int, int) override { return false; }
  bool lockimg(void **, int &, int) override { return false; }
  bool unlockLevel() override { return false; }
  bool lockRectRgba(void **, int &, int, int, int, bool *) override { return false; }
  bool markDirtyRect(const RECT *) override { return false; }
  bool unlockRectRgba() override { return false; }
  bool getinfo(TextureInfo &info, int) override
  {
    // Sizes are narrowed to 16 bits, so a width of 65536 would report 0.
    info.w = uint16_t(w), info.h = uint16_t(h), info.cflg = 0;
    return true;
  }
};
