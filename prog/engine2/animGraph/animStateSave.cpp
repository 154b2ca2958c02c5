// Stream form of a state holder's values: parameters in id order, nodes by their graph name.
#include <anim/ost_animStateHolder.h>
#include <ioSys/ost_genIo.h>
#include <memory/ost_mem.h>
#include <string.h>

namespace AnimV20
{
// Names and blocks beyond these are not a saved state of ours.
static constexpr int MAX_LOADED_NAME = 0xFFFF;
// Load rejects a block whose stored size exceeds this many bytes, before anything is allocated for
// it.
static constexpr int MAX_LOADED_BLOCK = 1 << 24;
// Load checks the FIFO entry count against this cap before it calls resizeEntries.
static constexpr int MAX_LOADED_FIFO_ENTRIES = 1 << 16;

// Each param that is not inline starts with these two 2-byte fields, flags then link, and
// read_head reads them back in the same order.
static void write_head(IGenSave &cb, const AnimParamSlot &s)
{
  cb.write(&s.flags, 2);
  cb.write(&s.link, 2);
}
static void read_head(IGenLoad &cb, AnimParamSlot &s)
{
  cb.read(&s.flags, 2);
  cb.read(&s.link, 2);
}

// Layout: phase, start, morph1 and morph2 as 4 bytes each. Then, for each of the three slots, a
// presence int; a present node adds a length int, its name, and zero padding to a multiple of 4.
// For example, a 5-character name gets 3 pad bytes. A node without a name is written with length
// 0.
void AnimStateHolder::saveFifo3(IGenSave &cb, const AnimFifo3State &s)
{
  cb.write(&s.phase, 4);
  cb.write(&s.start, 4);
  cb.write(&s.morph1, 4);
  cb.write(&s.morph2, 4);
  static const char zeros[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3; i++)
  {
    IAnimBlendNode *n = s.getNode(i);
    cb.writeInt(n ? 1 : 0);
    if (!n)
      continue;
    const char *name = graph->getBlendNodeName(n);
    int len = name ? (int)strlen(name) : 0;
    cb.writeInt(len);
    cb.write(name, len);
    if (len % 4)
      cb.write(zeros, 4 - len % 4);
  }
}

// Each slot is cleared first, so an absent node leaves handle 0. A present node is found by name
// in this holder's graph and stored as its handle, and an unknown name raises a LoadException.
void AnimStateHolder::loadFifo3(IGenLoad &cb, AnimFifo3State &s)
{
  cb.read(&s.phase, 4);
  cb.read(&s.start, 4);
  cb.read(&s.morph1, 4);
  cb.read(&s.morph2, 4);
  uint32_t *nodes[3] = {&s.node0, &s.node1, &s.node2};
  char name[MAX_LOADED_NAME + 4];
  for (int i = 0; i < 3; i++)
  {
    *nodes[i] = 0;
    if (!cb.readInt())
      continue;
    int len = cb.readInt();
    if (len < 0 || len > MAX_LOADED_NAME)
      OST_STREAM_RAISE(IGenLoad::LoadException("bad FIFO node name", cb.tell()));
    // This reads the same padding that saveFifo3 wrote: a length of 5 gives (5+3)&~3 = 8 bytes.
    // The buffer has 4 spare bytes for this.
    int padded = (len + 3) & ~3;
    cb.read(name, padded);
    // The pad bytes are overwritten by the terminator or ignored, so only the first len characters
    // form the name.
    name[len] = 0;
    IAnimBlendNode *n = graph->getBlendNodePtr(name);
    if (!n)
      OST_STREAM_RAISE(IGenLoad::LoadException("FIFO node not in AnimGraph", cb.tell()));
    *nodes[i] = n->getHandle();
  }
}

// Layout: the entry count, then for each entry a 2-byte name length, the name with no padding, and
// timeLeft, morph and syncFlags as 4 bytes each. The FIFO's phase and start come last. An entry
// with no node, or whose node the graph cannot name, raises a SaveException.
void AnimStateHolder::saveFifo(IGenSave &cb, const AnimFifoState &s)
{
  cb.writeInt(s.entries.num);
  for (const AnimFifoState::Entry &e : s.entries)
  {
    if (!e.node)
      OST_STREAM_RAISE(IGenSave::SaveException("null FIFO node", cb.tell()));
    const char *name = graph->getBlendNodeName(e.node);
    if (!name)
      OST_STREAM_RAISE(IGenSave::SaveException("FIFO node not from AnimGraph", cb.tell()));
    size_t len = strlen(name);
    // The length field is 2 bytes, so a name longer than 65535 characters is cut to that length.
    uint16_t n = len > 0xFFFF ? 0xFFFF : uint16_t(len);
    cb.write(&n, 2);
    cb.write(name, n);
    cb.write(&e.timeLeft, 4);
    cb.write(&e.morph, 4);
    cb.write(&e.syncFlags, 4);
  }
  cb.write(&s.phase, 4);
  cb.write(&s.start, 4);
}

void AnimStateHolder::loadFifo(IGenLoad &cb, AnimFifoState &s)
{
  int count = cb.readInt();
  if (count < 0 || count > MAX_LOADED_FIFO_ENTRIES)
    OST_STREAM_RAISE(IGenLoad::LoadException("bad FIFO entry count", cb.tell()));
  // The entry count is checked first so that a corrupt count cannot size the entry array. The
  // resized entries are then filled in place.
  s.resizeEntries(count);
  char name[MAX_LOADED_NAME + 1];
  for (AnimFifoState::Entry &e : s.entries)
  {
    uint16_t n;
    cb.read(&n, 2);
    cb.read(name, n);
    name[n] = 0;
    IAnimBlendNode *node = graph->getBlendNodePtr(name);
    if (!node)
      OST_STREAM_RAISE(IGenLoad::LoadException("FIFO node not in AnimGraph", cb.tell()));
    // The new node gets its reference before the old one is released. When both are the same node,
    // its count therefore never drops to zero in between.
    node->addRef();
    if (e.node)
      e.node->delRef();
    e.node = node;
    cb.read(&e.timeLeft, 4);
    cb.read(&e.morph, 4);
    cb.read(&e.syncFlags, 4);
  }
  cb.read(&s.phase, 4);
  cb.read(&s.start, 4);
}

// Params are written in id order with no tag or type byte. load must therefore see the same param
// type at every id, or it will read the stream out of step.
void AnimStateHolder::save(IGenSave &cb)
{
  for (int id = 0; id < values.num; id++)
  {
    AnimParamSlot &s = values[id];
    switch (graph->getParamType(id))
    {
      // Inline params write nothing and load reads nothing for them, which keeps both sides in
      // step.
      case APT_INLINE_CONT:
      case APT_INLINE: break;
      case APT_FIFO3:
        write_head(cb, s);
        saveFifo3(cb, *(AnimFifo3State *)&s.i);
        break;
      case APT_BLOCK:
      {
        write_head(cb, s);
        // The first int32 of a block holds its total size, this header included. The stream gets
        // that size, then the remaining size-4 bytes, and 0 stands for a missing block.
        const char *b = (const char *)ptrValues[id];
        if (!b)
        {
          cb.writeInt(0); // no block
          break;
        }
        int size = *(const int32_t *)b;
        cb.writeInt(size);
        int zofs, zlen;
        // When the graph marks a range that lies inside the block past the header, that range goes
        // out as zeros. For example, size 40, zofs 12 and zlen 8 write bytes 4..11, then 8 zeros,
        // then bytes 20..39, which is 36 bytes, the same as size-4.
        if (graph->getParamSaveZeroed(id, zofs, zlen) && zofs >= 4 && zofs + zlen <= size)
        {
          // native handles mean nothing in a stream
          cb.write(b + 4, zofs - 4);
          static const char zeros[16] = {};
          // Zeros go out in chunks of up to 16 bytes from the static buffer; a zlen of 40 gives
          // 16, 16 and 8.
          for (int k = 0; k < zlen; k += 16)
            cb.write(zeros, zlen - k < 16 ? zlen - k : 16);
          cb.write(b + zofs + zlen, size - zofs - zlen);
        }
        else
          cb.write(b + 4, size - 4);
        break;
      }
      case APT_FIFO:
        write_head(cb, s);
        // A missing FIFO is saved as an empty one, so load always finds a complete FIFO record
        // here.
        if (ptrValues[id])
          saveFifo(cb, *(AnimFifoState *)ptrValues[id]);
        else
        {
          AnimFifoState empty;
          saveFifo(cb, empty);
        }
        break;
      default:
        write_head(cb, s);
        // Any other type keeps its value in the 4 bytes of s.i, which follow the head.
        cb.write(&s.i, 4);
        break;
    }
  }
}

// This mirrors save param by param, in the same id order. Exceptions raised by the helpers stop
// the loop partway, so params with later ids keep their old values.
void AnimStateHolder::load(IGenLoad &cb)
{
  for (int id = 0; id < values.num; id++)
  {
    AnimParamSlot &s = values[id];
    switch (graph->getParamType(id))
    {
      case APT_INLINE_CONT:
      case APT_INLINE: break;
      case APT_FIFO3:
        read_head(cb, s);
        loadFifo3(cb, *(AnimFifo3State *)&s.i);
        break;
      case APT_BLOCK:
      {
        read_head(cb, s);
        int size = cb.readInt();
        // Any existing block is freed before the new one is read. A stored size of 0 therefore
        // leaves the param null, as save wrote it.
        mem_free(ptrValues[id]);
        ptrValues[id] = nullptr;
        if (size == 0)
          break;
        if (size < 4 || size > MAX_LOADED_BLOCK)
          OST_STREAM_RAISE(IGenLoad::LoadException("bad param block size", cb.tell()));
        char *b = (char *)default_allocator->alloc(size);
        *(int32_t *)b = size;
        // The header is rebuilt from the stored size, and then the payload bytes are read in
        // behind it.
        ptrValues[id] = b;
        cb.read(b + 4, size - 4);
        break;
      }
      case APT_FIFO:
        read_head(cb, s);
        // A FIFO is created on demand, so loadFifo always has a target. An existing FIFO is reused
        // and its entries are overwritten.
        if (!ptrValues[id])
          ptrValues[id] = new AnimFifoState;
        loadFifo(cb, *(AnimFifoState *)ptrValues[id]);
        break;
      default:
        read_head(cb, s);
        cb.read(&s.i, 4);
        break;
    }
  }
}
} // namespace AnimV20
