#pragma once
#include "dynMap.h"
#include "launcherUtils.h"
#include <ioSys/ost_memIo.h>

// The launcher's data pack: every file of "launcher.dat" (or, with the switch -data:<folder>,
// of that folder below the current one) held in memory as a stream, looked up by path in the
// launcher's path order. Filled once at construction, read-only afterwards.
class FileManager
{
public:
  // Scans the saved command line (from the second argument on) for the data switch, then opens.
  FileManager();
  ~FileManager();
  FileManager(const FileManager &) = delete;
  FileManager &operator=(const FileManager &) = delete;

  // Empties the map and fills it from the folder when one is set, else from the pack.
  void open();
  // Deletes every stream and empties the map.
  void clear();
  // The stream of the path rewound to its start, or null. The pack keeps it; two callers of
  // one path share it (and its position).
  MemGeneralLoadCB *getFile(const char *path);

  String folder; // the loose-file folder; empty when the pack is used
  DynMap<String, MemGeneralLoadCB *, PathCompare> files;

  static constexpr const char *PACK_NAME = "launcher.dat";

private:
  void loadFolder(const char *sub);
  void loadPack(const char *archive);
};

// Extracts every entry of the archive into the folder (sub-folders made, files overwritten).
// An archive with a name leaving the folder or a link entry is refused before anything is
// written. True when every entry was extracted.
bool unzip_to_folder(const char *archive, const char *folder);
