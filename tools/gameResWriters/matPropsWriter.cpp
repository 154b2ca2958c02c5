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

int write_material_properties(BinWriter &w, const MatPropsSpec &m)
{
  w.align(4);
  int rec = w.size();
  w.floats(m.diffuse, 4);
  w.floats(m.ambient, 4);
  w.floats(m.specular, 4);
  w.floats(m.emissive, 4);
  w.f32(m.power);
  int nameField = w.size();
  w.u32(0);
  for (int32_t t : m.textureIndex)
    w.i32(t);
  for (int32_t p : m.params)
    w.i32(p);
  int valuesField = w.size();
  w.u32(0);
  w.i32(int32_t(m.values.size()));
  w.u8(m.lm);
  w.u8(m.lmcu);
  w.u8(m.lmcui);
  w.u8(m.l);
  w.u16(m.f);
  w.u16(uint16_t(m.passCount));
  if (!m.values.empty())
  {
    w.patch32(valuesField, uint32_t(w.size()));
    for (const std::array<uint32_t, 4> &v : m.values)
      w.bytes(v.data(), 16);
  }
  w.patch32(nameField, uint32_t(w.size()));
  w.bytes(m.className.c_str(), m.className.size() + 1);
  w.align(4);
  return rec;
}
