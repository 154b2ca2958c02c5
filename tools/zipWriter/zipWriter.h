#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writes ZIP archives (stored and deflated entries, folders, Unix links) and, for tests of
// readers, hostile variants: each entry's recorded fields can be falsified after the data is
// made, and the archive's end can be cut or marked ZIP64.
struct ZipWriterEntry
{
  std::string name;
  std::vector<uint8_t> data; // the bytes the entry holds (before compression)
  uint16_t method = 8;       // 0 stored, 8 deflated; the data is written in that form
  uint64_t fillSize = 0;     // with no data: this many bytes of fillByte, never held whole
  uint8_t fillByte = 0;

  // Falsifications: applied to the records only, the data stays as made.
  uint16_t recordedMethod = 0xFFFF; // the method the records claim (0xFFFF: the real one)
  uint32_t crcXor = 0;              // flips bits of the recorded CRC-32
  uint16_t extraFlags = 0;          // ORed into the general-purpose flags (1: encrypted)
  int64_t recordedSize = -1;        // uncompressed size claimed by the central directory
  int64_t recordedCompSize = -1;    // compressed size claimed by the central directory
  int64_t recordedOffset = -1;      // local header offset claimed by the central directory
  uint32_t unixMode = 0;            // with a file type (S_IFLNK, S_IFREG) made on Unix
};

class ZipWriter
{
public:
  ZipWriterEntry &addData(const std::string &name, const void *data, size_t size, uint16_t method = 8);
  ZipWriterEntry &add(const std::string &name, const std::string &text, uint16_t method = 8);
  ZipWriterEntry &addFolder(const std::string &name);
  ZipWriterEntry &addSymlink(const std::string &name, const std::string &target);
  // A large deflated entry of one repeated byte (size below 4 GiB): small archives that unpack
  // to much.
  ZipWriterEntry &addFill(const std::string &name, uint64_t size, uint8_t byte = 0);
  std::vector<ZipWriterEntry> entries;

  // Archive-level falsifications.
  int64_t recordedCount = -1;   // entry count of the end record
  bool zip64Locator = false;    // writes a ZIP64 end locator before the end record
  std::string comment;          // archive comment after the end record

  std::vector<uint8_t> build() const;
  bool write(const char *path) const;
};

// Packs every file below folder (names relative to it, '/' separated, sorted) deflated.
bool zip_pack_folder(const char *folder, const char *archive);
