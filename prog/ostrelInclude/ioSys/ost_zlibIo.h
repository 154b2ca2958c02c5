#pragma once
#include <ioSys/ost_asyncIo.h>
#include <zlib.h>

// Input stream that inflates zlib data (with header) pulled from a source stream, never
// more than the packed size (0x7FFFFFFF when unknown). zlib's memory comes from
// object_allocator. No blocks: the block operations answer 0.
class ZlibLoadCB : public IGenLoad
{
public:
  static constexpr int IN_BUF_SZ = 16384;

  ZlibLoadCB(IGenLoad &src, int packed_size, IoProgressCB *cb = nullptr);
  // Frees zlib's state but leaves the source where it is; call close to give unused
  // input back to the source.
  ~ZlibLoadCB() override;
  ZlibLoadCB(const ZlibLoadCB &) = delete;
  ZlibLoadCB &operator=(const ZlibLoadCB &) = delete;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return 0; }
  void seekto(int) override {}
  void seekrel(int delta) override;
  int beginBlock() override { return 0; }
  int beginTaggedBlock() override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }

  // Gives the input zlib has not consumed back to the source and ends the stream.
  void close();

protected:
  int inflateTo(void *ptr, int size);
  bool fillInput();
  void endStream();

  short isFinished = 0;
  short isStarted = 0;
  bool streamLive = false;
  IGenLoad *src;
  IoProgressCB *progressCb;
  int packedLeft;
  z_stream strm;
  unsigned char inBuf[IN_BUF_SZ];
};
