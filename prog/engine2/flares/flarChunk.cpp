// The "FLAR" chunk reader, level textures of the flares and the shared quad buffer.
#include "flaresInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_genIo.h>
#include <limits.h>

// left is the byte count still readable in the current block; a negative value is fatal.
FlarChunkReader::FlarChunkReader(IGenLoad &stream) : cb(stream), left(stream.getBlockRest())
{
  if (left < 0)
    fail("negative size");
}

void FlarChunkReader::fail(const char *what) { OST_FATAL("bad FLAR chunk: %s", what); }

// Every read is checked against the bytes left in the chunk before reading, then subtracted from
// them.
void FlarChunkReader::read(void *p, int size)
{
  if (size < 0 || size > left)
    fail("read past the end of the chunk");
  cb.read(p, size);
  left -= size;
}

uint32_t FlarChunkReader::readU32()
{
  uint32_t v;
  read(&v, 4);
  return v;
}

int32_t FlarChunkReader::readInt() { return int32_t(readU32()); }

float FlarChunkReader::readReal()
{
  float v;
  read(&v, 4);
  return v;
}

uint8_t FlarChunkReader::readU8()
{
  uint8_t v;
  read(&v, 1);
  return v;
}

// Rejects counts above INT_MAX, or counts whose smallest records would not fit in the rest (worked
// in int64 so the product cannot overflow). E.g. 1000 records of 16 bytes need 16000 bytes left.
int FlarChunkReader::readCount(int min_record_size, const char *what)
{
  uint32_t n = readU32();
  if (n > INT_MAX || int64_t(n) * min_record_size > left)
    fail(what);
  return int(n);
}

void read_point3(FlarChunkReader &r, Point3 &p)
{
  p.x = r.readReal();
  p.y = r.readReal();
  p.z = r.readReal();
}

// Indices outside 0 to count - 1, or a null table, give BAD_TEXTUREID.
TextureId flare_texture_id(int index, const TextureId *table, int count)
{
  return table && index >= 0 && index < count ? table[index] : BAD_TEXTUREID;
}

BaseTexture *acquire_flare_texture(TextureId id) { return id != BAD_TEXTUREID ? acquire_managed_texture(id) : nullptr; }

void release_flare_texture(TextureId id)
{
  if (id != BAD_TEXTUREID)
    release_managed_texture(id);
}

void flare_driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

constexpr uint8_t QuadBuffer::FAN_ORDER[6];
constexpr uint8_t QuadBuffer::STRIP_ORDER[6];

QuadBuffer::QuadBuffer(int quads, const uint8_t order[6])
{
  // The quad count is clamped to 1 to MAX_QUADS; each quad takes 4 vertices.
  maxQuads = quads < 1 ? 1 : quads > MAX_QUADS ? MAX_QUADS : quads;
  vb = create_vb(FLARE_FVF, maxQuads * 4 * int(sizeof(FlareVertex)), VBCF_DYNAMIC);
  if (!vb)
    flare_driver_fatal();
  // Six 16-bit indices per quad, written once: quad i uses i*4 + order[k], so quad 2 indexes
  // vertices 8 to 11.
  ib = create_ib(maxQuads * 6 * 2, 0);
  if (!ib)
    flare_driver_fatal();
  uint16_t *idx = nullptr;
  if (!ib->lock(0, 0, &idx, 0) || !idx)
    flare_driver_fatal();
  for (int i = 0; i < maxQuads; i++)
    for (int k = 0; k < 6; k++)
      idx[i * 6 + k] = uint16_t(i * 4 + order[k]);
  if (!ib->unlock())
    flare_driver_fatal();
}

QuadBuffer::~QuadBuffer()
{
  // A buffer still locked when destroyed is unlocked first.
  if (locked)
    vb->unlock();
  vb->destroy();
  ib->destroy();
}

void QuadBuffer::setTexture(BaseTexture *t)
{
  // texSet makes the first call always apply, null included; a real change flushes pending quads
  // so they draw with the old texture.
  if (texSet && t == tex)
    return;
  flush();
  tex = t;
  texSet = true;
}

void QuadBuffer::addQuad(const FlareVertex v[4])
{
  // The first quad after a flush locks with discard; each later quad goes into the same lock until
  // the buffer fills and flushes itself.
  if (!locked)
  {
    void *p = nullptr;
    if (!vb->lock(0, 0, &p, VBLOCK_DISCARD))
      flare_driver_fatal();
    if (!p) // a lost device: nothing is drawn this frame
      return;
    locked = (FlareVertex *)p;
  }
  memcpy(locked + pending * 4, v, 4 * sizeof(FlareVertex));
  if (++pending == maxQuads)
    flush();
}

void QuadBuffer::flush()
{
  // Unlocks even when nothing is pending; n quads draw as 2n triangles over 4n vertices with the
  // current texture.
  if (!locked)
    return;
  locked = nullptr;
  if (!vb->unlock())
    flare_driver_fatal();
  int n = pending;
  pending = 0;
  if (!n)
    return;
  if (!settex(tex, 0) || !set_fvf_vdecl(FLARE_FVF) || !setvsrc(0, vb, 0, sizeof(FlareVertex)) || !setind(ib) ||
      !drawind(D3DPT_TRIANGLELIST, 0, n * 4, 0, n * 2))
    flare_driver_fatal();
}
