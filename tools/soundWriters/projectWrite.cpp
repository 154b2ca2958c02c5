/*
 * Turns a sound project written as settings text into its binary block image. The text is parsed
 * into a DataBlock, checked against a few schema rules, and then saved through an in-memory writer
 * whose bytes become the image. write_sound_project builds that image and stores it in a file,
 * reporting the first failure through the optional error string.
 */
#include "projectWrite.h"
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>
#include <stdio.h>
#include <string.h>

// Stores the reason only when the caller asked for it and always yields false, so callers can
// write return fail(...).
static bool fail(std::string *error, const std::string &text)
{
  if (error)
    *error = text;
  return false;
}

static bool is(const DataBlock *b, const char *name) { return b->getBlockName() && !strcmp(b->getBlockName(), name); }

// Checks only the direct children called what, each of which needs a non-empty name with no '/';
// deeper levels are reached through check_tree.
static bool check_names(const DataBlock *b, const char *what, std::string *error)
{
  for (int i = 0; i < b->blockCount(); i++)
  {
    const DataBlock *c = b->getBlock(i);
    if (!is(c, what))
      continue;
    const char *name = c->getStr("name", nullptr);
    if (!name || !*name || strchr(name, '/'))
      return fail(error, std::string(what) + " without a proper name");
  }
  return true;
}

static bool check_tree(const DataBlock *b, std::string *error)
{
  if (!check_names(b, "category", error) || !check_names(b, "group", error) || !check_names(b, "event", error) ||
      !check_names(b, "reverb", error) || !check_names(b, "parameter", error))
    return false;
  // The comparison is true when both keys or neither are present, so a sound with wave and stream,
  // or with neither, is rejected.
  if (is(b, "sound") && (b->getStr("wave", nullptr) != nullptr) == (b->getStr("stream", nullptr) != nullptr))
    return fail(error, "a sound needs exactly one of wave and stream");
  for (int i = 0; i < b->blockCount(); i++)
    if (!check_tree(b->getBlock(i), error))
      return false;
  return true;
}

namespace
{
// Growing memory output with seeks (the block writer patches its header).
class ProjectImageSave : public IBaseSave
{
public:
  std::vector<uint8_t> bytes;
  int pos = 0;
  // Writing past the end grows the vector, while writing after a seek back overwrites in place,
  // which lets the block saver patch earlier bytes.
  void write(const void *ptr, int size) override
  {
    if (size <= 0)
      return;
    if (bytes.size() < size_t(pos + size))
      bytes.resize(pos + size);
    memcpy(bytes.data() + pos, ptr, size);
    pos += size;
  }
  int tell() override { return pos; }
  void seekto(int p) override { pos = p; }
  void seektoend(int ofs) override { pos = int(bytes.size()) + ofs; }
};
} // namespace

bool build_sound_project(const char *text, std::vector<uint8_t> &image, std::string *error)
{
  DataBlock blk;
  if (!blk.loadFromText(text, (int)strlen(text), "project.txt"))
    return fail(error, "the project text does not parse");
  if (!check_tree(&blk, error))
    return false;
  ProjectImageSave cb;
  blk.save(cb);
  image = std::move(cb.bytes);
  return true;
}

bool write_sound_project(const char *text, const char *file, std::string *error)
{
  std::vector<uint8_t> image;
  if (!build_sound_project(text, image, error))
    return false;
  FILE *f = fopen(file, "wb");
  if (!f)
    return fail(error, std::string("cannot write ") + file);
  bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = fclose(f) == 0 && ok;
  return ok || fail(error, std::string("cannot write ") + file);
}
