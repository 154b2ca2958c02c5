#pragma once
#include <stdint.h>

// Vertex declarations made from shader channel triples. Every declaration ever made stays in one
// process-wide cache until the shader module terminates, so equal layouts share one driver
// declaration and a cache index stays valid.

class ShaderElement;
class IndexBufferObj;
class VertexBufferObj;

// {data type code (0x10000 x declaration type), usage, usage index}.
struct ShaderChannelTriple
{
  int32_t t, vbu, vbui;
};

enum
{
  SCUSAGE_POS = 0,
  SCUSAGE_NORM = 1,
  SCUSAGE_VCOL = 2,
  SCUSAGE_TC = 3,
};

int get_vertex_channel_size(int type_code); // 0 for an unsupported code
bool get_vertex_channel_size(int type_code, int &out_size);

int find_or_create_vdecl(const ShaderChannelTriple *ch, int count, int stride, bool with_instance_stream);
int get_vdecl_for_channels(int count, const ShaderChannelTriple *ch);
int derive_vdecl(int index, int extra_stride, const uint32_t *extra_tokens, int extra_count);

// Cache entry readers (-1 / 0 for a bad index).
int get_vdecl_handle(int index);
int get_vdecl_stride(int index);
int get_vdecl_cache_size();

struct ShaderPreparedElem
{
  ShaderElement *elem;
  IndexBufferObj *ib;
  VertexBufferObj *vb;
  int vdecl;
  int stride;
  int startVertex, numVertices, startIndex, numPrims;
};
void draw_prepared_elem(const ShaderPreparedElem &r);
