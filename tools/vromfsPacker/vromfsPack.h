#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writer of the packed read-only image "ob.vromfs.bin" (format in ioSys/ost_vromfs.h).

struct VromfsPackEntry
{
  std::string name; // relative path; stored normalised and in lower case
  std::vector<uint8_t> data;
};

// Builds the image file in memory, its body zlib-packed or stored. False (with the
// reason in err) when two names fall together after normalising and lower-casing.
bool vromfs_build_image(std::vector<VromfsPackEntry> entries, bool packed, std::vector<uint8_t> &out,
  std::string *err = nullptr);

// Every file under folder (recursively), named by its path relative to folder.
bool vromfs_collect_folder(const char *folder, std::vector<VromfsPackEntry> &entries, std::string *err = nullptr);

// Packs folder into out_file.
bool vromfs_pack_folder(const char *folder, const char *out_file, bool packed, std::string *err = nullptr);
// Packs only the given subfolders of folder (every file named by its path relative to folder,
// so "scripts/a.nut" for subfolder "scripts"); a missing subfolder fails. None: the whole folder.
// newest_wins: of files whose names fall together (a folder renamed only in case leaves its old
// copy in a build's output), the newest is packed and the others named on stderr; otherwise such
// names fail.
bool vromfs_pack_subfolders(const char *folder, const std::vector<std::string> &subfolders, const char *out_file,
  bool packed, std::string *err = nullptr, bool newest_wins = false);
