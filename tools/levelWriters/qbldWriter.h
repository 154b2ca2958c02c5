#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writer of binary level dumps: the "QBLD" "2112" header with the texture-table hint, then
// tagged chunks (int32 length of tag and payload, the 4-byte tag, the payload) up to the end
// chunk. An include file is a chunk list without the header. Tags are 4 bytes ("\0TEX" etc.).
class QbldWriter
{
public:
  // With header false the list is an include file.
  explicit QbldWriter(bool header = true, int32_t tex_capacity = 0);

  QbldWriter &chunk(const char *tag, const std::vector<uint8_t> &payload);
  // A chunk made elsewhere (length and tag included), e.g. write_occl_chunk.
  QbldWriter &raw(const std::vector<uint8_t> &bytes);
  // A chunk whose length field says len whatever follows (for broken dumps).
  QbldWriter &chunkWithLength(const char *tag, int32_t len, const std::vector<uint8_t> &payload);

  QbldWriter &tex(const std::string &name, const std::vector<uint8_t> &ddsx);
  QbldWriter &dxp2(const std::string &pack_list, const std::vector<std::string> &tex_names);
  QbldWriter &texp(const std::string &pack_name, const std::vector<int32_t> &pack_indices);
  QbldWriter &stxp(const std::vector<int32_t> &shared_indices);
  QbldWriter &include(const std::string &name);
  // "PORT": the unused word, then a mesh stream (write_mesh_stream).
  QbldWriter &port(const std::vector<uint8_t> &mesh_stream);
  QbldWriter &end();

  std::vector<uint8_t> bytes;
};

// Padded string: int32 n, n bytes, filler up to a multiple of 4.
void qbld_padded_string(std::vector<uint8_t> &out, const std::string &s);
