/*
 * Serializes shader material records into a caller's BinWriter. Each 152-byte record is reserved
 * as zeros first. Its value records and class name are then appended behind it, and their buffer
 * offsets are patched into a separate copy of the record. That copy is finally copied over the
 * reserved bytes. The value helpers fill one 16-byte value slot with an int, a float's bits or
 * four floats, leaving unused words zero.
 */
#include "matPropsWriter.h"

std::array<uint32_t, 4> mat_value_int(int v) { return {uint32_t(v), 0, 0, 0}; }

std::array<uint32_t, 4> mat_value_real(float v)
{
  uint32_t u;
  memcpy(&u, &v, 4);
  return {u, 0, 0, 0};
}

std::array<uint32_t, 4> mat_value_color4(float r, float g, float b, float a)
{
  std::array<uint32_t, 4> out;
  float f[4] = {r, g, b, a};
  memcpy(out.data(), f, 16);
  return out;
}

namespace
{
// Fills the reserved record at rec and appends its value records and class name.
void fill_record(BinWriter &w, int rec, const MatPropsSpec &m)
{
  // The record is built in its own writer so that field positions count from the record start.
  // Worked sizes: 4 colours make 64 bytes, power 68, name 72, textures and params 136, values
  // offset and count 144, four bytes 148, then two uint16s give 152.
  BinWriter r;
  r.floats(m.diffuse, 4);
  r.floats(m.ambient, 4);
  r.floats(m.specular, 4);
  r.floats(m.emissive, 4);
  r.f32(m.power);
  int nameField = r.size();
  r.u32(0);
  for (int32_t t : m.textureIndex)
    r.i32(t);
  for (int32_t p : m.params)
    r.i32(p);
  int valuesField = r.size();
  r.u32(0);
  r.i32(int32_t(m.values.size()));
  r.u8(m.lm);
  r.u8(m.lmcu);
  r.u8(m.lmcui);
  r.u8(m.l);
  r.u16(m.f);
  r.u16(uint16_t(m.passCount));
  // With no values, the values-offset field stays 0 and nothing is appended.
  if (!m.values.empty())
  {
    w.align(4);
    r.patch32(valuesField, uint32_t(w.size()));
    for (const std::array<uint32_t, 4> &v : m.values)
      w.bytes(v.data(), 16);
  }
  r.patch32(nameField, uint32_t(w.size()));
  w.bytes(m.className.c_str(), m.className.size() + 1);
  w.align(4);
  // Overwrites the zeros reserved at rec, which must already lie inside w.buf.
  memcpy(&w.buf[rec], r.buf.data(), r.buf.size());
}
} // namespace

int write_material_properties(BinWriter &w, const MatPropsSpec &m)
{
  w.align(4);
  int rec = w.size();
  w.zeros(MAT_PROPS_RECORD_SIZE);
  fill_record(w, rec, m);
  return rec;
}

int write_material_properties_array(BinWriter &w, const std::vector<MatPropsSpec> &mats)
{
  w.align(4);
  int at = w.size();
  // All records are reserved back to back first, so they stay contiguous. Each record's values and
  // name then follow all the records, in record order.
  w.zeros(MAT_PROPS_RECORD_SIZE * int(mats.size()));
  for (size_t i = 0; i < mats.size(); i++)
    fill_record(w, at + MAT_PROPS_RECORD_SIZE * int(i), mats[i]);
  return at;
}
