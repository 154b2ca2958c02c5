#include "qbldWriter.h"
#include <binWriter.h>

void qbld_padded_string(std::vector<uint8_t> &out, const std::string &s)
{
  BinWriter w;
  w.paddedString(s);
  out.insert(out.end(), w.buf.begin(), w.buf.end());
}

QbldWriter::QbldWriter(bool header, int32_t tex_capacity)
{
  if (header)
  {
    BinWriter w;
    w.tag("QBLD");
    w.tag("2112");
    w.i32(tex_capacity);
    bytes = w.buf;
  }
}

QbldWriter &QbldWriter::chunkWithLength(const char *tag, int32_t len, const std::vector<uint8_t> &payload)
{
  BinWriter w;
  w.i32(len);
  w.tag(tag);
  w.bytes(payload.data(), payload.size());
  return raw(w.buf);
}

QbldWriter &QbldWriter::chunk(const char *tag, const std::vector<uint8_t> &payload)
{
  return chunkWithLength(tag, int32_t(payload.size() + 4), payload);
}

QbldWriter &QbldWriter::raw(const std::vector<uint8_t> &b)
{
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

QbldWriter &QbldWriter::tex(const std::string &name, const std::vector<uint8_t> &ddsx)
{
  BinWriter w;
  w.paddedString(name);
  w.beginBlock();
  w.bytes(ddsx.data(), ddsx.size());
  w.endBlock();
  return chunk("\0TEX", w.buf);
}

QbldWriter &QbldWriter::dxp2(const std::string &pack_list, const std::vector<std::string> &tex_names)
{
  BinWriter w;
  w.paddedString(pack_list);
  w.i32(int32_t(tex_names.size()));
  for (const std::string &n : tex_names)
    w.paddedString(n);
  return chunk("DxP2", w.buf);
}

QbldWriter &QbldWriter::texp(const std::string &pack_name, const std::vector<int32_t> &pack_indices)
{
  BinWriter w;
  w.paddedString(pack_name);
  w.i32(int32_t(pack_indices.size()));
  for (int32_t k : pack_indices)
    w.i32(k);
  return chunk("TEXP", w.buf);
}

QbldWriter &QbldWriter::stxp(const std::vector<int32_t> &shared_indices)
{
  BinWriter w;
  w.i32(int32_t(shared_indices.size()));
  for (int32_t k : shared_indices)
    w.i32(k);
  return chunk("sTXP", w.buf);
}

QbldWriter &QbldWriter::include(const std::string &name)
{
  BinWriter w;
  w.paddedString(name);
  return chunk("\0INC", w.buf);
}

QbldWriter &QbldWriter::port(const std::vector<uint8_t> &mesh_stream)
{
  BinWriter w;
  w.i32(0);
  w.bytes(mesh_stream.data(), mesh_stream.size());
  return chunk("PORT", w.buf);
}

QbldWriter &QbldWriter::end() { return chunk("\0END", {}); }
