#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// ZIP archives as the launcher uses them: the central directory is read once, entries are
// extracted by index into memory or into a folder. Stored and deflated entries are read,
// their CRC-32 checked; encrypted entries, other methods and ZIP64 are refused. Every offset,
// size and count read from the archive is checked against the archive before it is used.

enum UnzipResult
{
  UNZ_OK = 0,
  UNZ_ERR_OPEN,      // the archive cannot be opened or read
  UNZ_ERR_FORMAT,    // no end record, or a central directory that does not fit the file
  UNZ_ERR_ZIP64,     // ZIP64 archive or entry
  UNZ_ERR_ENCRYPTED, // encrypted entry
  UNZ_ERR_METHOD,    // a method other than stored (0) and deflated (8)
  UNZ_ERR_RANGE,     // the entry's header or data lies outside the archive
  UNZ_ERR_SIZE,      // sizes that no valid entry of its method can have
  UNZ_ERR_DATA,      // the compressed data is broken or inflates to another size
  UNZ_ERR_CRC,       // the data's CRC-32 differs from the recorded one
  UNZ_ERR_NAME,      // a name that would leave the destination folder, or a link entry
  UNZ_ERR_WRITE,     // a file or folder of the destination cannot be written
  UNZ_ERR_NO_MEMORY,
  UNZ_ERR_TOO_BIG,   // the entries together unpack to more than the extraction's cap
  UNZ_STOPPED,       // the extraction's stop question answered yes
};

// Short English text of a result, for log lines.
const char *unzip_result_text(UnzipResult r);

// Limits of an extraction into files: a cap on the bytes all entries unpack to together (0: no
// cap), checked against the recorded sizes before anything is written and against the bytes
// written while unpacking; and a stop question, asked before every entry and after every block.
struct UnzipLimits
{
  uint64_t maxTotalSize = 0;
  bool (*stopRequested)() = nullptr;
  uint64_t written = 0; // bytes unpacked so far, kept by the extraction
};

struct UnzipEntry
{
  std::string name;   // as stored (the bytes of the archive, no zero inside)
  uint16_t madeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compSize = 0;
  uint32_t size = 0;
  uint32_t localOffset = 0;
  uint32_t externalAttr = 0;
  bool nameHasZero = false; // the stored name held a zero byte (cut there in name)

  bool isFolder() const;    // name ends with '/' or '\'
  bool isEncrypted() const; // general-purpose flag bit 0 (or strong encryption, bit 6)
  bool isSymlink() const;   // made on Unix with the link file type in its attributes
  bool isZip64() const;     // a size or offset of 0xFFFFFFFF
};

class UnzipArchive
{
public:
  UnzipArchive() = default;
  ~UnzipArchive() { close(); }
  UnzipArchive(const UnzipArchive &) = delete;
  UnzipArchive &operator=(const UnzipArchive &) = delete;

  // Reads the central directory. A directory that claims more entries than fit before its
  // end keeps the entries that fit and marks the archive truncated. UNZ_OK or the reason.
  UnzipResult open(const char *path);
  // The same over bytes the caller keeps until close.
  UnzipResult openMemory(const void *data, size_t size);
  void close();

  int count() const { return (int)entries.size(); }
  const UnzipEntry &entry(int i) const { return entries[i]; }
  // The first entry of exactly that name, or -1.
  int find(const char *name) const;
  // The central directory ended before the count its end record gives.
  bool truncated() const { return cdTruncated; }

  // Checks the entry (method, encryption, sizes, local header within the archive) without
  // reading its data.
  UnzipResult check(int i);
  // Extracts entry i into dst, which holds entry(i).size bytes. On failure dst holds
  // nothing useful.
  UnzipResult extract(int i, void *dst);
  // Extracts entry i into a new file (created with exclusive rights, replaced when present,
  // never through a symbolic link); a failed extraction removes the file. With limits, their
  // cap and stop question hold for every block written.
  UnzipResult extractToFile(int i, const char *path, UnzipLimits *limits = nullptr);

private:
  UnzipResult readCentralDirectory();
  bool readAt(uint64_t ofs, void *dst, size_t size);
  UnzipResult locateData(int i, uint64_t &data_ofs);
  template <class Sink>
  UnzipResult inflateEntry(int i, Sink &sink);

  std::vector<UnzipEntry> entries;
  const uint8_t *mem = nullptr;
  int fd = -1;
  uint64_t fileSize = 0;
  bool cdTruncated = false;
};

// Extracts every entry of the archive into the folder (made with its parents when missing): sub-folders are
// made, existing files overwritten. The whole archive is refused before anything is written
// when it is damaged or holds a name that is absolute ("/x", "\x", "C:x"), climbs out ("../",
// "..\") or holds a zero byte, or a symbolic-link entry. An entry that fails to extract is
// removed and the others are still extracted; the answer is then its failure. An archive whose
// entries record more than the limits' cap is refused before anything is written; the cap
// reached while unpacking, or a stop, ends the extraction at once (what was written stays).
UnzipResult unzip_archive_to_folder(const char *archive, const char *folder, UnzipLimits limits = {});
// The name test of unzip_archive_to_folder.
bool unzip_name_is_safe(const char *name);
