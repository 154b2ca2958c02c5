// Fetch code: collecting and comparing the values an element's dynamic code reads.
#include "shStcodeInternal.h"
#include "shadersInternal.h"
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <string.h>
#include <algorithm>

// Builds and compares the data that element fetch code collects. exec_dynvarcode has the code
// checked, then appends each instruction's value to the full buffer. A value is a global value
// block, an element local, an int converted to float, or for VPR_ARRAY a count word followed by
// zero-padded registers. When a shared buffer is given, values whose destination lies outside
// [first, end) are appended there as well. compare_dynvarcode walks the same code for two
// elements: it checks sizes and offsets, compares locals straight from the elements and compares
// globals from the recorded data. Buffers grow in 64-byte steps through the global allocator.
uint8_t *shader_data_buffer_append(ShaderDataBuffer &b, uint32_t bytes)
{
  if (bytes > b.capacity - b.size)
  {
    uint32_t cap = (b.size + bytes + 63) & ~63u;
    b.data = (uint8_t *)global_allocator->realloc(b.data, cap);
    b.capacity = cap;
  }
  uint8_t *p = b.data + b.size;
  b.size += bytes;
  return p;
}

void shader_data_buffer_free(ShaderDataBuffer &b)
{
  // Resetting afterwards lets the buffer be appended to again.
  if (b.data)
    global_allocator->free(b.data);
  b = ShaderDataBuffer();
}

namespace
{
// Registers a "VPR_ARRAY" at start register a reserves.
int array_space(const StcodeElement &elem, int a)
{
  // Example: 256 vertex constants and a start of 200 leave 56 registers. A start past the count is
  // fatal.
  int consts = stcode_driver.vsConstCount();
  if (consts - a < 0)
    OST_FATAL("shader '%s' arrayStartIndex is %d, but hardware support only %d VPR constants", elem.className, a,
      consts);
  return consts - a;
}

// Bytes and source of one fetch record (not "VPR_ARRAY").
struct Record
{
  const uint8_t *src;
  uint32_t bytes;
  bool toFloat; // an int converted to float
};

Record record_of(const StcodeElement &elem, uint32_t w)
{
  int a = stcode_a(w);
  switch (stcode_op(w))
  {
    case SHCOD_GET_GVEC: return {stcode_global_value(a, 1), 16, false};
    case SHCOD_GET_GREAL:
    case SHCOD_GET_GINT: return {stcode_global_value(a, 0), 4, false};
    case SHCOD_GET_GINT_REAL: return {stcode_global_value(a, 0), 4, true};
    // Copies the 4 bytes that follow the first 4 of the texture's 8-byte value.
    case SHCOD_GET_GTEX: return {stcode_global_value(a, 2) + 4, 4, false};
    case SHCOD_GET_VEC:
    case SHCOD_GET_LVEC: return {elem.locals + a, 16, false};
    case SHCOD_GET_INT_REAL: return {elem.locals + a, 4, true};
    default: return {elem.locals + a, 4, false};
  }
}

void put(uint8_t *dst, const Record &r)
{
  // Reads the source as a 32-bit int and stores it as a float of the same value.
  if (r.toFloat)
  {
    int32_t v;
    memcpy(&v, r.src, 4);
    float f = float(v);
    memcpy(dst, &f, 4);
  }
  else
    memcpy(dst, r.src, r.bytes);
}
} // namespace

void exec_dynvarcode(const StcodeElement &elem, const uint32_t *code, int count, ShaderDataBuffer &full,
  ShaderDataBuffer *shared, int first, int end)
{
  if (!code || count <= 0)
    return;
  // Dump code is checked once; code outside the dump is checked on every call.
  stcode_require_checked(code, count, STCODE_FETCH, elem.localSize);
  for (int pos = 0; pos < count; pos++)
  {
    uint32_t w = code[pos];
    int dest = stcode_b(w);
    // Destination registers outside [first, end) also go to the shared buffer.
    bool to_shared = shared && !(dest >= first && dest < end);
    if (stcode_op(w) == SHCOD_VPR_ARRAY)
    {
      int h = array_space(elem, stcode_a(w));
      // Copies at most h registers, and none when the element has no array data.
      int n = elem.constArray && elem.constArray->data ? std::min(elem.constArray->count, h) : 0;
      n = std::max(n, 0);
      // A 4-byte count followed by h registers of 16 bytes; h = 56 gives 900 bytes.
      uint32_t bytes = 4 + uint32_t(h) * 16;
      for (ShaderDataBuffer *b : {&full, to_shared ? shared : nullptr})
        if (b)
        {
          uint8_t *p = shader_data_buffer_append(*b, bytes);
          uint32_t n32 = uint32_t(n);
          memcpy(p, &n32, 4);
          if (n)
            memcpy(p + 4, elem.constArray->data, n * 16);
          // Registers past the copied ones are zeroed, so the block never holds leftover bytes.
          memset(p + 4 + n * 16, 0, (h - n) * 16);
        }
      continue;
    }
    Record r = record_of(elem, w);
    put(shader_data_buffer_append(full, r.bytes), r);
    if (to_shared)
      put(shader_data_buffer_append(*shared, r.bytes), r);
  }
}

bool compare_dynvarcode(const uint32_t *code, int count, const StcodeElement &a, const uint8_t *data_a,
  uint32_t size_a, const StcodeElement &b, const uint8_t *data_b, uint32_t size_b)
{
  if (size_a != size_b)
    return false;
  if (!code || count <= 0)
    return true;
  // Checking against the smaller local size covers both elements.
  stcode_require_checked(code, count, STCODE_FETCH, std::min(a.localSize, b.localSize));
  bool equal = true;
  uint32_t ofs = 0;
  for (int pos = 0; pos < count; pos++)
  {
    uint32_t w = code[pos];
    int op = stcode_op(w);
    if (op == SHCOD_VPR_ARRAY)
    {
      // Skips the array block using a's span without comparing its bytes.
      ofs += 4 + uint32_t(array_space(a, stcode_a(w))) * 16;
      continue;
    }
    Record ra = record_of(a, w);
    // Testing ofs > size_a first keeps the subtraction from wrapping.
    if (ofs > size_a || size_a - ofs < ra.bytes)
      return false;
    // Locals are compared in the elements' own memory; globals are compared in the recorded data
    // at the same offset.
    bool local = !(op == SHCOD_GET_GVEC || op == SHCOD_GET_GREAL || op == SHCOD_GET_GINT ||
                   op == SHCOD_GET_GINT_REAL || op == SHCOD_GET_GTEX);
    if (local)
      equal = equal && memcmp(ra.src, record_of(b, w).src, ra.bytes) == 0;
    else
      equal = equal && memcmp(data_a + ofs, data_b + ofs, ra.bytes) == 0;
    ofs += ra.bytes;
  }
  return equal;
}
