#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

// Little-endian byte writer with patchable fields and length-prefixed blocks.
class BinWriter
{
public:
  std::vector<uint8_t> buf;

  int size() const { return (int)buf.size(); }
  // Not inlined: GCC 12, seeing two small writes into a new vector inlined back to back, takes the
  // grown storage for an empty one and warns of writes past it (-Wstringop-overflow).
  __attribute__((noinline)) void bytes(const void *p, size_t n)
  {
    buf.insert(buf.end(), (const uint8_t *)p, (const uint8_t *)p + n);
  }
  void bytes(const std::vector<uint8_t> &b) { bytes(b.data(), b.size()); }
  void u8(uint8_t v) { buf.push_back(v); }
  void u16(uint16_t v) { bytes(&v, 2); }
  void u32(uint32_t v) { bytes(&v, 4); }
  void i32(int32_t v) { bytes(&v, 4); }
  void f32(float v) { bytes(&v, 4); }
  void floats(const float *v, int n) { bytes(v, size_t(n) * 4); }
  void tag(const char *t) { bytes(t, 4); }
  void zeros(int n) { buf.insert(buf.end(), size_t(n), 0); }
  void align(int a)
  {
    while (buf.size() % a)
      buf.push_back(0);
  }
  void patch32(int at, uint32_t v) { memcpy(&buf[at], &v, 4); }
  // int32 length, the characters, then padding to a multiple of 4.
  void paddedString(const std::string &s)
  {
    i32((int)s.size());
    bytes(s.data(), s.size());
    if (s.size() % 4)
      zeros(int(4 - s.size() % 4));
  }
  // int32 length and the characters.
  void lenString(const std::string &s)
  {
    i32((int)s.size());
    bytes(s.data(), s.size());
  }
  // int32 length of what follows (patched by endBlock), then optionally a tag.
  void beginBlock(const char *t = nullptr)
  {
    blocks.push_back(size());
    i32(0);
    if (t)
      tag(t);
  }
  void endBlock()
  {
    int at = blocks.back();
    blocks.pop_back();
    patch32(at, uint32_t(size() - at - 4));
  }

private:
  std::vector<int> blocks;
};

// Files are written with save_bytes of the texture writers.
#include <texWriters.h>
