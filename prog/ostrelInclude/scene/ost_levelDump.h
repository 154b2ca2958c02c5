#pragma once
#include <3d/ost_texMgr.h>
#include <3d/ost_texPacks.h>
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <scene/ost_levelLoadCallback.h>
#include <stdint.h>

// The binary level dump ("QBLD", version "2112"): a header, then tagged chunks up to the end
// chunk. The engine reads its own chunk kinds (textures, texture packs and the texture table,
// static scenes, the environment scene, portal geometry and assignment, occluders, includes);
// every other chunk goes to the caller's LevelDumpHandler.

class IGenLoad;
class BaseTexture;
class BinaryDumpScene;
class String;

// Chunk tags: the four bytes in file order read as one little-endian word.
constexpr uint32_t level_dump_tag(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

enum : uint32_t
{
  LEVEL_TAG_END = level_dump_tag('\0', 'E', 'N', 'D'),
  LEVEL_TAG_TEX = level_dump_tag('\0', 'T', 'E', 'X'),
  LEVEL_TAG_TEX_NAMES = level_dump_tag('T', 'E', 'X', '.'),
  LEVEL_TAG_DXP2 = level_dump_tag('D', 'x', 'P', '2'),
  LEVEL_TAG_TEXP = level_dump_tag('T', 'E', 'X', 'P'),
  LEVEL_TAG_STXP = level_dump_tag('s', 'T', 'X', 'P'),
  LEVEL_TAG_INC = level_dump_tag('\0', 'I', 'N', 'C'),
  LEVEL_TAG_SCN = level_dump_tag('\0', 'S', 'C', 'N'),
  LEVEL_TAG_SCNH = level_dump_tag('S', 'C', 'N', 'H'),
  LEVEL_TAG_ENVI = level_dump_tag('E', 'N', 'V', 'I'),
  LEVEL_TAG_SCNP = level_dump_tag('S', 'C', 'N', 'P'),
  LEVEL_TAG_PORT = level_dump_tag('P', 'O', 'R', 'T'),
  LEVEL_TAG_OCCL = level_dump_tag('O', 'C', 'C', 'L'),
  LEVEL_TAG_EVER = level_dump_tag('e', 'V', 'E', 'R'),
};

// Sub-version an "OCCL" chunk must carry to be read.
constexpr int32_t LEVEL_OCCL_VERSION = 0x20080514;
// Deepest include nesting a dump may use (the dump itself is level 0).
constexpr int LEVEL_MAX_INCLUDE_DEPTH = 16;

// Implemented by the caller. The context argument is always -1.
class LevelDumpHandler
{
public:
  // Asked once per chunk list, after onLoadBegin: true reads "SCNH" scenes, false "\0SCN" ones.
  virtual bool useSceneVariantH() = 0;
  virtual int onLoadBegin() = 0;
  // At the end chunk of every chunk list, with an empty box.
  virtual void onLoadEnd(const BBox3 &box) = 0;
  // Before every chunk but the end chunk; false skips it.
  virtual bool wantChunk(int ctx, uint32_t tag) = 0;
  virtual void onTexNamesChunk(int ctx, Tab<TextureId> &table) = 0;
  virtual void onEnvironmentScene(int ctx, BinaryDumpScene *scene) = 0;
  virtual void onScene(int ctx, BinaryDumpScene *scene) = 0;
  // A chunk of no engine kind, the stream inside it; false fails the load. The loader resumes at
  // the chunk's end however much was read.
  virtual bool onChunk(int ctx, uint32_t tag, IGenLoad &stream, Tab<TextureId> &table) = 0;
  // Folder put in front of a "TEXP" pack name, or null.
  virtual const char *getTexPackFolder() = 0;

protected:
  ~LevelDumpHandler() = default;
};

// A loaded level, owned by the caller until release_level_dump_data.
class LevelDumpData
{
public:
  Tab<BaseTexture *> textures;   // of "\0TEX" chunks; owned
  Tab<TextureId> textureIds;     // registered or taken from a binary pack ("\0TEX", "TEXP", "sTXP")
  Tab<BinaryDumpScene *> envScenes; // "ENVI"; owned
  Tab<BinaryDumpScene *> scenes;    // "\0SCN" / "SCNH"; owned
  QtbpTexPackHolder binPack;     // of the "TEXP" chunk (pack null when none); owned
  char *packList = nullptr;      // "~"-separated names of the "DxP2" chunks, or null

  // One chunk list, up to its end chunk; recursive for include files. fileName is the
  // top-level dump's name (includes are named relative to it).
  bool loadChunks(IGenLoad &stream, Tab<TextureId> &table, LevelDumpHandler *handler, int ctx,
    LevelLoadCallback *callback, const GenSlice<TextureId> &shared_ids, const char *fileName);

  // Load-time state: ids acquired by "DxP2" chunks (released when the load ends) and the
  // normalised names of the dump and of the include files being read (string_allocator copies).
  Tab<TextureId> pinnedIds;
  Tab<char *> includeChain;
};

// Null for a missing or empty file, a wrong magic or version, or a failed chunk list. callback may
// be null (the default object).
LevelDumpData *load_binary_level_dump(const char *fileName, LevelDumpHandler *handler, LevelLoadCallback *callback);

// False for null. A level that used "DxP2" packs is parked until the next level's "DxP2" chunk
// (after it pinned its textures) or flush_deferred_level_dumps; any other is destroyed now.
bool release_level_dump_data(LevelDumpData *data);
void flush_deferred_level_dumps();
void destroy_level_dump_data(LevelDumpData *data);
// Parked levels, for diagnostics.
int deferred_level_dump_count();
