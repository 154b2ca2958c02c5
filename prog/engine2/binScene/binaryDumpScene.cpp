// Binary scene: construction, destruction and the reading wrapper (the reader comes next).
#include <scene/ost_binaryDumpScene.h>
#include <osApiWrappers/ost_threads.h>

namespace
{
class DefaultLevelLoadCallback final : public LevelLoadCallback
{
public:
  bool checkpoint(const char *, int) override { return true; }
  void sleep(int ms) override
  {
    if (ms > 0)
      sleep_msec(ms);
  }
};
} // namespace

bool scene_reuse_last_visibility = false;

LevelLoadCallback &default_level_load_callback()
{
  static DefaultLevelLoadCallback cb;
  return cb;
}

void SceneLoadCB::read(void *ptr, int size)
{
  bool big = size > CHECKPOINT_READ && cb;
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
  src.read(ptr, size);
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
}

int SceneLoadCB::tryRead(void *ptr, int size)
{
  bool big = size > CHECKPOINT_READ && cb;
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
  int n = src.tryRead(ptr, size);
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
  return n;
}

BinaryDumpScene::BinaryDumpScene() : loadCb(&default_level_load_callback()) {}
BinaryDumpScene::~BinaryDumpScene() {}

void BinaryDumpScene::load(IGenLoad &, const Tab<TextureId> &, bool) {}
void BinaryDumpScene::sortObjects() {}
void BinaryDumpScene::render() {}
void BinaryDumpScene::renderTrans() {}
bool BinaryDumpScene::replaceTexture(TextureId, TextureId) { return false; }
void BinaryDumpScene::loadPortalAssignment(IGenLoad &) {}
BaseTexture *BinaryDumpScene::getLightmapTexture(int) { return nullptr; }
bool BinaryDumpScene::setLightmap(int) { return false; }
bool BinaryDumpScene::Object::updateVisibility() { return false; }
void BinaryDumpScene::Object::render() {}
void BinaryDumpScene::Object::renderTrans() {}
