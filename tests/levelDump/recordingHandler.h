/*
 * Stub LevelDumpHandler that logs each callback as one line and records its arguments, answering
 * from public fields a test sets before loading. Tags in log lines go through tagName, so lines
 * read like "want \0SCN", and count() matches whole lines exactly.
 */
#pragma once
#include <ioSys/ost_genIo.h>
#include <scene/ost_levelDump.h>
#include <map>
#include <set>
#include <string>
#include <vector>

// The game's level-chunk handler as a recording stub: every call is logged as a line, the
// answers are set by the test.
class RecordingHandler : public LevelDumpHandler
{
public:
  // Answers.
  bool variantH = false;
  std::set<uint32_t> refused;          // wantChunk answers false
  std::set<uint32_t> failing;          // onChunk answers false
  std::map<uint32_t, int> readBytes;   // onChunk reads this many payload bytes (default all)
  // Returned as is by getTexPackFolder; null means pack names are used as given.
  const char *texPackFolder = nullptr;

  // What was seen.
  std::vector<std::string> log;
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> payloads; // bytes read by onChunk
  std::vector<std::vector<TextureId>> tables;                     // the table at each onChunk / TEX.
  // Pointers as handed over, owned by the level, so they must not be used after its release or
  // failed load.
  std::vector<BinaryDumpScene *> scenes, envScenes;
  std::vector<int> contexts;
  BBox3 lastBox;

  static std::string tagName(uint32_t tag)
  {
    std::string s;
    for (int i = 0; i < 4; i++)
    {
      // Byte i is bits 8i to 8i+7, so the lowest byte prints first and a zero byte prints as the
      // two characters \0.
      char c = char(tag >> (i * 8));
      s += c ? std::string(1, c) : std::string("\\0");
    }
    return s;
  }
  int count(const std::string &line) const
  {
    int n = 0;
    for (const std::string &l : log)
      n += l == line;
    return n;
  }

  bool useSceneVariantH() override
  {
    log.push_back("variantH");
    return variantH;
  }
  int onLoadBegin() override
  {
    log.push_back("begin");
    return 1;
  }
  void onLoadEnd(const BBox3 &box) override
  {
    log.push_back("end");
    lastBox = box;
  }
  bool wantChunk(int ctx, uint32_t tag) override
  {
    contexts.push_back(ctx);
    log.push_back("want " + tagName(tag));
    return !refused.count(tag);
  }
  void onTexNamesChunk(int ctx, Tab<TextureId> &table) override
  {
    contexts.push_back(ctx);
    log.push_back("texNames");
    tables.emplace_back(table.begin(), table.end());
  }
  void onEnvironmentScene(int ctx, BinaryDumpScene *scene) override
  {
    contexts.push_back(ctx);
    log.push_back("envScene");
    envScenes.push_back(scene);
  }
  void onScene(int ctx, BinaryDumpScene *scene) override
  {
    contexts.push_back(ctx);
    log.push_back("scene");
    scenes.push_back(scene);
  }
  bool onChunk(int ctx, uint32_t tag, IGenLoad &stream, Tab<TextureId> &table) override
  {
    contexts.push_back(ctx);
    log.push_back("chunk " + tagName(tag));
    tables.emplace_back(table.begin(), table.end());
    int rest = stream.getBlockRest();
    auto it = readBytes.find(tag);
    // Takes the smaller of the configured count and what remains in the chunk's block. With rest
    // 12, readBytes 4 gives 4 and readBytes 20 gives 12.
    int n = it != readBytes.end() && it->second < rest ? it->second : rest;
    // A negative rest yields an empty payload and no read.
    std::vector<uint8_t> got(size_t(n > 0 ? n : 0));
    if (n > 0)
      stream.read(got.data(), n);
    payloads[tag].push_back(got);
    // A tag in failing answers false only after its payload has been recorded.
    return !failing.count(tag);
  }
  const char *getTexPackFolder() override
  {
    log.push_back("texPackFolder");
    return texPackFolder;
  }
};
