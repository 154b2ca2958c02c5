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

namespace
{
template <class T>
void put_pod(std::vector<uint8_t> &out, const T &v)
{
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}
} // namespace

std::vector<uint8_t> write_acam_payload(const std::vector<AcamEntry> &entries, int32_t version, std::optional<int32_t> entry_count)
{
  std::vector<uint8_t> out;
  put_pod(out, version);
  put_pod(out, entry_count.value_or(int32_t(entries.size())));
  for (const AcamEntry &e : entries)
  {
    put_pod(out, e.kind);
    if (e.kind < 0 || e.kind > 2)
      continue;
    put_pod(out, e.tag);
    put_pod(out, e.nameLength.value_or(int32_t(e.name.size())));
    out.insert(out.end(), e.name.begin(), e.name.end());
    for (float f : e.tm)
      put_pod(out, f);
    for (float f : e.extra)
      put_pod(out, f);
    if (e.kind != 1)
      continue;
    put_pod(out, e.zoneRefCount.value_or(int32_t(e.zoneRefs.size())));
    for (int32_t r : e.zoneRefs)
      put_pod(out, r);
    put_pod(out, e.fovAngle);
    put_pod(out, e.lookWeight);
    put_pod(out, e.priority);
    put_pod(out, e.segmentMode);
    put_pod(out, e.lookType);
    put_pod(out, uint8_t(0));
    put_pod(out, e.anywhere);
    put_pod(out, int32_t(e.hasKeys ? 1 : 0));
    if (!e.hasKeys)
      continue;
    put_pod(out, e.keyCount.value_or(int32_t(e.keys.size())));
    for (const AcamKey &k : e.keys)
      put_pod(out, k);
    put_pod(out, e.flags);
  }
  return out;
}

std::vector<uint8_t> write_envp_payload(const EnvpParams &p, int size)
{
  std::vector<uint8_t> out;
  put_pod(out, p.fogEnabled);
  put_pod(out, p.fogExp2);
  put_pod(out, p.fogDensity);
  put_pod(out, p.fogColor);
  put_pod(out, p.zNear);
  put_pod(out, p.zFar);
  put_pod(out, p.skyScale);
  for (int i = 0; i < 3; i++)
    put_pod(out, int32_t(0));
  put_pod(out, p.envRotation);
  put_pod(out, p.layeredFogColor);
  put_pod(out, p.layeredFogDensity);
  put_pod(out, p.layeredFogLevel);
  out.resize(size_t(size));
  return out;
}

std::vector<uint8_t> write_block_image_payload(const std::vector<uint8_t> &image)
{
  std::vector<uint8_t> out;
  put_pod(out, int32_t(image.size()));
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

std::vector<uint8_t> write_nav_payload(const std::string &name, const std::vector<uint8_t> &graph, std::optional<int32_t> name_length)
{
  std::vector<uint8_t> out;
  put_pod(out, name_length.value_or(int32_t(name.size())));
  out.insert(out.end(), name.begin(), name.end());
  while (out.size() % 4)
    out.push_back(0);
  put_pod(out, int32_t(0));
  out.insert(out.end(), graph.begin(), graph.end());
  return out;
}
