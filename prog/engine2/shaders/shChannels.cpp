// Channel vertex declarations: tokens from channel triples, the declaration cache, derived
// declarations with extra streams, and drawing a prepared element record.
#include "shadersInternal.h"
#include <shaders/ost_shaderChannels.h>
#include <3d/ost_drvShaders.h>
#include <debug/ost_fatal.h>
#include <string.h>
#include <vector>

namespace
{
struct VdeclEntry
{
  // The driver handle made from tokens, and the vertex stride in bytes given when the entry was
  // created.
  std::vector<uint32_t> tokens; // end token included
  int handle;
  int stride;
};
// An entry's position here is the id that find_or_create_vdecl and derive_vdecl return; entries
// are removed only all together, by release_vdecl_cache.
std::vector<VdeclEntry> vdecl_cache;

int channel_register(int usage, int index)
{
  // Example: SCUSAGE_TC with index 3 gives register 10. Position, normal and color tell only index
  // 0 from any other index. An unknown usage, or a TC index outside 0..7, is fatal.
  switch (usage)
  {
    case SCUSAGE_POS: return index ? 15 : 0;
    case SCUSAGE_NORM: return index ? 16 : 3;
    case SCUSAGE_VCOL: return index ? 6 : 5;
    case SCUSAGE_TC:
      if (index >= 0 && index <= 7)
        return 7 + index;
      break;
  }
  OST_FATAL("unknown shader channel %d,%d", usage, index);
}

int find_or_create(std::vector<uint32_t> &&tokens, int stride)
{
  // Entries are matched on tokens alone, so an equal declaration returns the earlier entry with
  // the stride it was created with. A new declaration is made in the driver, and a failure there
  // is fatal.
  for (size_t i = 0; i < vdecl_cache.size(); i++)
    if (vdecl_cache[i].tokens == tokens)
      return int(i);
  int h = shader_driver.createVdecl(tokens.data());
  if (h < 0)
    OST_FATAL("Driver3d error:\n%s in %s,%d", shader_driver.lastError(), __FILE__, __LINE__);
  // Capacity grows eight entries at a time.
  if (vdecl_cache.size() == vdecl_cache.capacity())
    vdecl_cache.reserve(vdecl_cache.size() + 8);
  vdecl_cache.push_back({std::move(tokens), h, stride});
  return int(vdecl_cache.size() - 1);
}
} // namespace

int get_vertex_channel_size(int type_code)
{
  // Byte size of a channel by its type code. An unknown code gives 0, which the bool overload and
  // find_or_create_vdecl treat as failure.
  switch (type_code)
  {
    case 0x00000: case 0x40000: case 0x50000: case 0x60000: case 0x90000: case 0xB0000: case 0xD0000: case 0xE0000:
    case 0xF0000: return 4;
    case 0x10000: case 0x70000: case 0xA0000: case 0xC0000: case 0x100000: return 8;
    case 0x20000: return 12;
    case 0x30000: return 16;
  }
  return 0;
}

bool get_vertex_channel_size(int type_code, int &out_size)
{
  out_size = get_vertex_channel_size(type_code);
  return out_size != 0;
}

// Builds stream 0 with one token per channel (0x40000000 | type | register), then optionally
// stream 1 with one fixed token, then the end token. Any unknown channel type is fatal.
int find_or_create_vdecl(const ShaderChannelTriple *ch, int count, int stride, bool with_instance_stream)
{
  std::vector<uint32_t> tokens;
  tokens.push_back(VSD_STREAM(0));
  for (int i = 0; i < count; i++)
  {
    if (!get_vertex_channel_size(ch[i].t))
      OST_FATAL("unknown shader channel type %d", ch[i].t);
    tokens.push_back(0x40000000u | uint32_t(ch[i].t) | uint32_t(channel_register(ch[i].vbu, ch[i].vbui)));
  }
  if (with_instance_stream)
  {
    tokens.push_back(VSD_STREAM(1));
    tokens.push_back(0x40040011u);
  }
  tokens.push_back(VSD_END);
  return find_or_create(std::move(tokens), stride);
}

int get_vdecl_for_channels(int count, const ShaderChannelTriple *ch)
{
  int stride = 0;
  // A null list gives an empty declaration with stride -1. Otherwise the stride sums the channel
  // sizes; sizes 12 and 8 give 20.
  if (!ch)
    stride = -1;
  else
    for (int i = 0; i < count; i++)
      stride += get_vertex_channel_size(ch[i].t);
  return vdecl_cache[find_or_create_vdecl(ch, ch ? count : 0, stride, false)].handle;
}

// An invalid index returns -1 before anything is created. The new entry's stride is the base
// stride plus extra_stride.
int derive_vdecl(int index, int extra_stride, const uint32_t *extra_tokens, int extra_count)
{
  if (index < 0 || size_t(index) >= vdecl_cache.size())
    return -1;
  const VdeclEntry &base = vdecl_cache[index];
  // The base's end token is left out, so the extra tokens go in before a fresh end token.
  std::vector<uint32_t> tokens(base.tokens.begin(), base.tokens.end() - 1);
  tokens.insert(tokens.end(), extra_tokens, extra_tokens + extra_count);
  tokens.push_back(VSD_END);
  return find_or_create(std::move(tokens), base.stride + extra_stride);
}

int get_vdecl_handle(int index) { return index >= 0 && size_t(index) < vdecl_cache.size() ? vdecl_cache[index].handle : -1; }
int get_vdecl_stride(int index) { return index >= 0 && size_t(index) < vdecl_cache.size() ? vdecl_cache[index].stride : 0; }
int get_vdecl_cache_size() { return int(vdecl_cache.size()); }

void release_vdecl_cache()
{
  // Every driver declaration is deleted. Swapping with an empty vector also frees the storage, and
  // every id handed out before no longer refers to anything.
  for (const VdeclEntry &e : vdecl_cache)
    shader_driver.deleteVdecl(e.handle);
  std::vector<VdeclEntry>().swap(vdecl_cache);
}

void draw_prepared_elem(const ShaderPreparedElem &r)
{
  // The index buffer is set only when ib is nonzero; a failure in any driver call is fatal.
  if ((r.ib && !shader_driver.setind(r.ib)) || !shader_driver.setvdecl(r.vdecl) ||
      !shader_driver.setvsrc(0, r.vb, r.stride))
    OST_FATAL("Driver3d error:\n%s", shader_driver.lastError());
  // Without an index buffer, a vertex count of 0 and a start index of -1 are passed.
  if (r.ib)
    shader_links.renderElement(r.elem, r.startVertex, r.numVertices, r.startIndex, r.numPrims, 4);
  else
    shader_links.renderElement(r.elem, r.startVertex, 0, -1, r.numPrims, 4);
}
