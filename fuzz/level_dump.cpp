// Binary level dumps: the chunk list after a fixed header, loaded through a stub handler and
// released. Byte 0 sets the handler: bit 0 scene variant H, bit 1 refuse unknown chunks, bit 2
// skip embedded textures, bit 3 read 4 bytes of unknown chunks (else none). Scene chunks are
// always skipped (the scene reader has its target). The dump's folder, a base path, holds a DxP2
// pack "a.dxp2", a QTBP pack "l.qtbp" and the include files ".inc" (one chunk) and ".loop"
// (includes itself).
#include "fuzzDriver.h"
#include <3d/ost_texPacks.h>
#include <ioSys/ost_files.h>
#include <packWriters.h>
#include <qbldWriter.h>
#include <scene/ost_levelDump.h>
#include <scene/ost_occluders.h>
#include <scene/ost_portalVis.h>
#include <texWriters.h>
#include <string>

namespace
{
struct FuzzHandler final : LevelDumpHandler
{
  uint8_t flags = 0;
  bool useSceneVariantH() override { return flags & 1; }
  int onLoadBegin() override { return 1; }
  void onLoadEnd(const BBox3 &) override {}
  bool wantChunk(int, uint32_t tag) override
  {
    if (tag == LEVEL_TAG_SCN || tag == LEVEL_TAG_SCNH || tag == LEVEL_TAG_ENVI)
      return false;
    return !(tag == LEVEL_TAG_TEX && (flags & 4));
  }
  void onTexNamesChunk(int, Tab<TextureId> &) override {}
  void onEnvironmentScene(int, BinaryDumpScene *) override {}
  void onScene(int, BinaryDumpScene *) override {}
  bool onChunk(int, uint32_t, IGenLoad &stream, Tab<TextureId> &table) override
  {
    if ((flags & 8) && stream.getBlockRest() >= 4)
      stream.readInt();
    for (TextureId id : table)
      get_managed_texture_name(id);
    return !(flags & 2);
  }
  const char *getTexPackFolder() override { return nullptr; }
};

std::string folder;

void put(const char *name, const std::vector<uint8_t> &bytes)
{
  if (!fuzz_write_file((folder + name).c_str(), bytes.data(), bytes.size()))
    abort();
}


// The dump's folder and its files, made on the first input (the driver comes up at start-up).
void make_folder()
{
  folder = std::string(fuzz_temp_folder()) + "/";
  add_base_path(folder.c_str());
  DdsxDesc d;
  d.format = 21; // A8R8G8B8
  d.width = d.height = 4;
  PackEntry e{"t/a", write_ddsx(d, make_ddsx_body(d, 1))};
  put("a.dxp2", write_dxp2({e}));
  e.name = "q/a";
  put("l.qtbp", write_qtbp({e}));
  uint8_t word[4] = {1, 2, 3, 4};
  std::vector<uint8_t> chunk = fuzz_level_chunk("WXYZ", word, 4);
  put("lvl.bin.inc", QbldWriter(false).raw(chunk).end().bytes);
  put("lvl.bin.loop", QbldWriter(false).include(".loop").end().bytes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > 1 << 16)
    return 0;
  if (folder.empty())
    make_folder();
  std::vector<uint8_t> file = QbldWriter(true, 16).bytes;
  file.insert(file.end(), data + 1, data + size);
  put("lvl.bin", file);
  FuzzHandler h;
  h.flags = data[0];
  fuzz_guard([&] {
    if (LevelDumpData *level = load_binary_level_dump("lvl.bin", &h, nullptr))
      release_level_dump_data(level);
  });
  flush_deferred_level_dumps();
  release_all_texture_packs();
  release_portal_visibility();
  destroy_occluder_set();
  return 0;
}
