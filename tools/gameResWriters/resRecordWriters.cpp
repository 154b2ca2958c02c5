// Data records of the engine's game resource classes.
#include "resRecordWriters.h"

std::vector<uint8_t> write_texture_name_record(const std::string &file_name)
{
  BinWriter w;
  // The leading -1 marks the name form. The DDSx form starts with its byte count instead.
  w.i32(-1);
  w.paddedString(file_name);
  return w.buf;
}

std::vector<uint8_t> write_texture_ddsx_record(const std::vector<uint8_t> &ddsx)
{
  BinWriter w;
  w.i32((int)ddsx.size());
  w.bytes(ddsx.data(), ddsx.size());
  return w.buf;
}

std::vector<uint8_t> write_character_record(const CharacterRecSpec &s)
{
  BinWriter w;
  char tag[5] = "chr0";
  // The version digit replaces the tag's fourth character: version 2 gives "chr2". A version
  // outside 0..9 gives a non-digit character.
  tag[3] = char('0' + s.version);
  w.tag(tag);
  // Version 2 adds the position and scale fields and the root node, and version 1 adds
  // centerForLod. Every version ends with the three distances, so version 0 is the tag plus 12
  // bytes.
  if (s.version >= 2)
  {
    w.f32(s.posAddY);
    w.floats(s.posMul, 3);
    w.f32(s.scaleMul);
    w.lenString(s.rootNode);
  }
  if (s.version >= 1)
    w.lenString(s.centerForLod);
  w.f32(s.noAnimDist);
  w.f32(s.noRenderDist);
  w.f32(s.bsphereRad);
  return w.buf;
}

std::vector<uint8_t> write_physobj_pho0(int n, int version)
{
  BinWriter w;
  w.tag("pho0");
  w.i32(version);
  w.i32(n);
  return w.buf;
}

std::vector<uint8_t> write_physobj_po1s(const std::vector<uint8_t> &phys_res)
{
  BinWriter w;
  w.tag("po1s");
  w.bytes(phys_res.data(), phys_res.size());
  return w.buf;
}

std::vector<uint8_t> write_effect_record(const std::string &class_name, const std::vector<uint8_t> &params)
{
  BinWriter w;
  // The name length is cast to 16 bits, so a name over 65535 characters has a wrapped length.
  w.u16((uint16_t)class_name.size());
  w.bytes(class_name.data(), class_name.size());
  // The parameter bytes go inside one BinWriter block, whose framing beginBlock and endBlock
  // supply.
  w.beginBlock();
  w.bytes(params.data(), params.size());
  w.endBlock();
  return w.buf;
}

std::vector<uint8_t> write_anim2data_record(const std::vector<uint8_t> &anim)
{
  BinWriter w;
  // Always zero.
  w.u32(0);
  w.bytes(anim.data(), anim.size());
  return w.buf;
}

std::vector<uint8_t> write_animchar_tagged(uint32_t tag, const std::vector<uint8_t> &blk_image)
{
  BinWriter w;
  w.u32(tag);
  w.i32((int)blk_image.size());
  w.bytes(blk_image.data(), blk_image.size());
  return w.buf;
}

std::vector<uint8_t> write_animchar_ac1plus(const std::vector<uint8_t> &blk_image, const std::string &graph_name)
{
  BinWriter w;
  // Starts from the tagged dump and appends the graph name to that same buffer.
  w.buf = write_animchar_tagged(0x2B316361, blk_image); // "ac1+"
  w.lenString(graph_name);
  return w.buf;
}

std::vector<uint8_t> write_animchar_ac1(const std::vector<uint8_t> &blk_image, const std::string &pdl_name,
  const std::vector<uint8_t> &pdl_data)
{
  BinWriter w;
  w.buf = write_animchar_tagged(0x31636100, blk_image); // 00 "ac1"
  // After the dump come the padded program name and the size-prefixed program bytes.
  w.paddedString(pdl_name);
  w.i32((int)pdl_data.size());
  w.bytes(pdl_data.data(), pdl_data.size());
  return w.buf;
}
