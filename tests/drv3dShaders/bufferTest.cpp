/*
 * Tests the driver's vertex and index buffer objects. A fixture installs drv_buffer_upload_hook so
 * that each upload the driver reports is recorded, with its kind and byte range, in a shared
 * vector. Each test brings the device up, creates buffers, locks and writes them, and then checks
 * two things: the recorded uploads, and the bytes the device buffer actually holds. The cases
 * cover nested and failing locks, delayed creation, unload and restore, device reset, software
 * vertex processing, double buffering, table-slot reuse and creation from a second thread.
 */
#include "../drv3d/drvTestUtil.h"
#include "../../prog/engine2/drv3d/drvBuffersInternal.h"
#include <3d/ost_drvBuffers.h>
#include <thread>

namespace
{
// One hook call: whether it came from an index buffer, plus the byte offset and size uploaded.
struct Upload
{
  bool index;
  uint32_t offset, size;
  // Lets EXPECT_EQ compare a recorded upload with an expected one field by field.
  bool operator==(const Upload &o) const { return index == o.index && offset == o.offset && size == o.size; }
};
// Emptied in SetUp before the hook is installed, so each test sees only its own uploads.
std::vector<Upload> uploads;

class BufferTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    uploads.clear();
    // Installed after the base SetUp. Any upload the base setup itself causes goes to the previous
    // hook, not into this test's record.
    drv_buffer_upload_hook = [](bool index, uint32_t offset, uint32_t size) { uploads.push_back({index, offset, size}); };
  }
  void TearDown() override
  {
    DriverTest::TearDown();
    // Reset only after the base teardown, so uploads made while the base tears down are still
    // appended to the vector.
    drv_buffer_upload_hook = nullptr;
  }
  // Bytes of the device buffer as the card sees them.
  static std::vector<uint8_t> deviceBytes(IDirect3DVertexBuffer9 *b, int size)
  {
    std::vector<uint8_t> out(size);
    void *p = nullptr;
    // Reads the first size bytes through a read-only lock of the device-side buffer, bypassing the
    // driver's own copy.
    EXPECT_EQ(b->Lock(0, size, &p, D3DLOCK_READONLY), D3D_OK);
    memcpy(out.data(), p, size);
    b->Unlock();
    return out;
  }
  static void fill(VertexBufferObj *vb, uint32_t offset, uint32_t size, uint8_t value)
  {
    void *p = nullptr;
    ASSERT_TRUE(vb->lock(offset, size, &p, 0));
    // A size of 0 means "to the end of the buffer", the same convention lock uses. For example,
    // fill(vb, 0, 0, x) on a 16-byte buffer writes all 16 bytes.
    memset(p, value, size ? size : vb->getMemorySize() - offset);
    ASSERT_TRUE(vb->unlock());
  }
  bool loseAndReset()
  {
    // Marks the emulated device as lost, then lets the driver run its full reset path; the result
    // is the driver's reset result.
    ost_d3d9_lose_device(realDevice(), 0);
    return reset_3d_device();
  }
};

TEST_F(BufferTest, NestedLocksUploadTheUnionOfTheirRangesOnceAtTheLastUnlock)
{
  ASSERT_TRUE(bringUp());
  VertexBufferObj *vb = create_vb(0, 256, 0);
  ASSERT_NE(vb, nullptr);
  EXPECT_TRUE(vb->isRestored());
  EXPECT_EQ(vb->getResourceType(), 3);
  EXPECT_EQ(vb->getMemorySize(), 256);
  void *a = nullptr, *b = nullptr;
  ASSERT_TRUE(vb->lock(100, 100, &a, 0));
  ASSERT_TRUE(vb->lock(50, 30, &b, 0));
  // Both locks point into one contiguous copy: the inner lock at offset 50 lies 50 bytes before
  // the outer lock at offset 100.
  EXPECT_EQ((uint8_t *)a - (uint8_t *)b, 50);
  memset(a, 0x11, 100);
  // The inner write covers bytes 50..79 and the outer write covers 100..199, so the gap 80..99
  // stays zero.
  memset(b, 0x22, 30);
  EXPECT_TRUE(vb->unlock());
  // Releasing the inner lock only drops the nesting depth; nothing is uploaded yet.
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(vb->unlock());
  ASSERT_EQ(uploads.size(), 1u);
  // The union of [100,200) and [50,80) is [50,200), which is offset 50, size 150. It is sent as
  // one upload, gap included.
  EXPECT_EQ(uploads[0], (Upload{false, 50, 150}));
  std::vector<uint8_t> dev = deviceBytes(vb->deviceBuffer(), 256);
  EXPECT_EQ(dev[49], 0);
  EXPECT_EQ(dev[50], 0x22);
  EXPECT_EQ(dev[100], 0x11);
  EXPECT_EQ(dev[199], 0x11);
  EXPECT_EQ(dev[200], 0);
  vb->destroy();
}

TEST_F(BufferTest, ReadOnlyLockUploadsNothing)
{
  ASSERT_TRUE(bringUp());
  VertexBufferObj *vb = create_vb(0, 64, 0);
  ASSERT_NE(vb, nullptr);
  void *p = nullptr;
  // A read-only lock of the whole buffer (size 0) must not count as a write.
  ASSERT_TRUE(vb->lock(0, 0, &p, VBLOCK_READONLY));
  EXPECT_TRUE(vb->unlock());
  EXPECT_TRUE(uploads.empty());
  vb->destroy();
}

TEST_F(BufferTest, LockRangeAndUnlockErrors)
{
  ASSERT_TRUE(bringUp());
  VertexBufferObj *vb = create_vb(0, 64, 0);
  ASSERT_NE(vb, nullptr);
  EXPECT_FALSE(vb->unlock());
  EXPECT_EQ(lastError(), "not locked");
  void *p = nullptr;
  // An offset equal to the buffer size is already past the end, even with size 0.
  EXPECT_FALSE(vb->lock(64, 0, &p, 0));
  EXPECT_EQ(lastError(), "offset out of buffer");
  EXPECT_FALSE(vb->lock(60, 8, &p, 0));
  EXPECT_EQ(lastError(), "lock range out of buffer");
  // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, and the range check still refuses it.
  EXPECT_FALSE(vb->lock(1, 0xFFFFFFFFu, &p, 0));
  EXPECT_EQ(lastError(), "lock range out of buffer");
  ASSERT_TRUE(vb->lock(0, 0, &p, 0));
  EXPECT_TRUE(vb->unlock());
  ASSERT_EQ(uploads.size(), 1u);
  // A size-0 write lock uploads the whole 64 bytes on unlock.
  EXPECT_EQ(uploads[0], (Upload{false, 0, 64}));
  vb->destroy();
}

TEST_F(BufferTest, IndexBufferLockMustMatchIndexSize)
{
  ASSERT_TRUE(bringUp());
  IndexBufferObj *ib = create_ib(64, VBCF_INDEX32);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->getResourceType(), 4);
  EXPECT_EQ(ib->getFlags(), (uint32_t)VBCF_INDEX32);
  // The pointer is preset to a non-null value to prove that the refused lock writes nullptr back.
  uint16_t *p16 = (uint16_t *)1;
  EXPECT_FALSE(ib->lock(0, 0, &p16, 0));
  EXPECT_EQ(p16, nullptr);
  EXPECT_EQ(lastError(), "Index buffer have flag VBCF_INDEX32. 'lock' not support for this buffer. Try 'lock32'");
  uint32_t *p32 = nullptr;
  ASSERT_TRUE(ib->lock32(8, 8, &p32, 0));
  p32[0] = 7;
  EXPECT_TRUE(ib->unlock());
  ASSERT_EQ(uploads.size(), 1u);
  // Offsets and sizes are in bytes even for lock32: bytes 8..15 hold two 32-bit indices.
  EXPECT_EQ(uploads[0], (Upload{true, 8, 8}));
  ib->destroy();

  IndexBufferObj *ib16 = create_ib(64, 0);
  ASSERT_NE(ib16, nullptr);
  p32 = (uint32_t *)1;
  EXPECT_FALSE(ib16->lock32(0, 0, &p32, 0));
  EXPECT_EQ(p32, nullptr);
  EXPECT_EQ(lastError(), "Index buffer have not flag VBCF_INDEX32. 'lock32' not support for this buffer. Try 'lock'");
  ib16->destroy();
}

TEST_F(BufferTest, DelayedBufferIsCreatedOnRestoreWithEverythingWrittenBefore)
{
  ASSERT_TRUE(bringUp());
  // A delayed buffer has no device buffer until restore; writes made before then stay in the copy
  // and upload nothing.
  VertexBufferObj *vb = create_vb(0, 32, VBCF_DELAYED);
  ASSERT_NE(vb, nullptr);
  EXPECT_FALSE(vb->isRestored());
  EXPECT_EQ(vb->deviceBuffer(), nullptr);
  fill(vb, 4, 4, 0x5A);
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(vb->restore());
  EXPECT_TRUE(vb->isRestored());
  ASSERT_NE(vb->deviceBuffer(), nullptr);
  ASSERT_EQ(uploads.size(), 1u);
  // Restore uploads the whole copy at once, not just the 4 bytes that were written.
  EXPECT_EQ(uploads[0], (Upload{false, 0, 32}));
  EXPECT_EQ(deviceBytes(vb->deviceBuffer(), 32)[4], 0x5A);
  // the pending range went with the full fill: nothing is left to unlock
  EXPECT_FALSE(vb->unlock());
  vb->destroy();
}

TEST_F(BufferTest, DelayedIndexBufferWithoutCopyIsNotLoaded)
{
  ASSERT_TRUE(bringUp());
  // Default-pool and delayed together leave no copy, so locking before restore fails for both
  // index and vertex buffers.
  IndexBufferObj *ib = create_ib(32, VBCF_DEFAULTPOOL | VBCF_DELAYED);
  ASSERT_NE(ib, nullptr);
  uint16_t *p = nullptr;
  EXPECT_FALSE(ib->lock(0, 0, &p, 0));
  EXPECT_EQ(lastError(), "Ibuffer not loaded");
  VertexBufferObj *vb = create_vb(0, 32, VBCF_DEFAULTPOOL | VBCF_DELAYED);
  ASSERT_NE(vb, nullptr);
  void *vp = (void *)1;
  EXPECT_FALSE(vb->lock(0, 0, &vp, 0));
  EXPECT_EQ(vp, nullptr);
  // After restore, the index buffer has a device buffer and can be locked.
  EXPECT_TRUE(ib->restore());
  EXPECT_TRUE(ib->lock(0, 0, &p, 0));
  EXPECT_TRUE(ib->unlock());
  ib->destroy();
  vb->destroy();
}

TEST_F(BufferTest, UnloadKeepsTheCopyAndRestoreRefillsIt)
{
  ASSERT_TRUE(bringUp());
  VertexBufferObj *vb = create_vb(0, 16, 0);
  ASSERT_NE(vb, nullptr);
  fill(vb, 0, 0, 0x33);
  // Unload drops only the device buffer. The copy written by fill is what restore uploads back.
  EXPECT_TRUE(vb->unload());
  EXPECT_FALSE(vb->isRestored());
  EXPECT_EQ(vb->deviceBuffer(), nullptr);
  EXPECT_TRUE(vb->restore());
  ASSERT_NE(vb->deviceBuffer(), nullptr);
  EXPECT_EQ(deviceBytes(vb->deviceBuffer(), 16)[15], 0x33);
  vb->destroy();
}

// A new copy's bytes belong to the writer after a whole write lock; every other first use (a
// partial or read-only lock, a restore of a copy nothing wrote) finds zeros, in the copy and on the
// card, and what was written stays.
TEST_F(BufferTest, FreshCopiesReadAsZerosUnlessWhollyWritten)
{
  ASSERT_TRUE(bringUp());
  const std::vector<uint8_t> zeros(32, 0);
  // A partial write keeps zeros around it.
  VertexBufferObj *part = create_vb(0, 32, 0);
  ASSERT_NE(part, nullptr);
  fill(part, 8, 4, 0x77);
  std::vector<uint8_t> want = zeros;
  memset(want.data() + 8, 0x77, 4);
  EXPECT_EQ(std::vector<uint8_t>(part->f.sysCopy, part->f.sysCopy + 32), want);
  EXPECT_EQ(deviceBytes(part->deviceBuffer(), 32), want);
  ASSERT_EQ(uploads.size(), 1u);
  // Only the locked 4 bytes are uploaded, yet the card reads zeros around them, so the device
  // buffer also starts zeroed.
  EXPECT_EQ(uploads[0], (Upload{false, 8, 4}));
  part->destroy();
  // A read-only first lock sees zeros and uploads nothing; a whole write then holds.
  VertexBufferObj *ro = create_vb(0, 32, 0);
  ASSERT_NE(ro, nullptr);
  void *p = nullptr;
  ASSERT_TRUE(ro->lock(0, 0, &p, VBLOCK_READONLY));
  EXPECT_EQ(std::vector<uint8_t>((uint8_t *)p, (uint8_t *)p + 32), zeros);
  ASSERT_TRUE(ro->unlock());
  // Still one upload, the one left over from the first buffer: the read-only lock added none.
  EXPECT_EQ(uploads.size(), 1u);
  fill(ro, 0, 0, 0x42);
  EXPECT_EQ(deviceBytes(ro->deviceBuffer(), 32), std::vector<uint8_t>(32, 0x42));
  ro->destroy();
  // A delayed buffer nothing wrote is restored as zeros.
  VertexBufferObj *delayed = create_vb(0, 32, VBCF_DELAYED);
  ASSERT_NE(delayed, nullptr);
  EXPECT_TRUE(delayed->restore());
  ASSERT_NE(delayed->deviceBuffer(), nullptr);
  EXPECT_EQ(deviceBytes(delayed->deviceBuffer(), 32), zeros);
  delayed->destroy();
  // A partial first lock of an index buffer keeps zeros around it too.
  IndexBufferObj *ib = create_ib(16, VBCF_INDEX32);
  ASSERT_NE(ib, nullptr);
  uint32_t *q = nullptr;
  ASSERT_TRUE(ib->lock32(4, 4, &q, 0));
  *q = 0x01020304;
  ASSERT_TRUE(ib->unlock());
  // Element 1 of the 32-bit view is byte offset 4, where lock32 wrote.
  const uint32_t *all = (const uint32_t *)ib->f.sysCopy;
  EXPECT_EQ(all[0], 0u);
  EXPECT_EQ(all[1], 0x01020304u);
  EXPECT_EQ(all[2], 0u);
  EXPECT_EQ(all[3], 0u);
  ib->destroy();
}

TEST_F(BufferTest, CopiedBufferKeepsItsContentsAcrossAResetAndStreamsAreUnbound)
{
  ASSERT_TRUE(bringUp());
  VertexBufferObj *copied = create_vb(0, 64, 0);
  VertexBufferObj *dynamic = create_vb(0, 64, VBCF_DYNAMIC);
  IndexBufferObj *ib = create_ib(64, 0);
  ASSERT_TRUE(copied && dynamic && ib);
  fill(copied, 0, 0, 0x44);
  fill(dynamic, 0, 0, 0x55);
  uint16_t *p = nullptr;
  ASSERT_TRUE(ib->lock(0, 0, &p, 0));
  p[3] = 0x1234;
  ASSERT_TRUE(ib->unlock());
  ASSERT_TRUE(setvsrc(0, copied, 0, 16));
  ASSERT_TRUE(setind(ib));
  IDirect3DVertexBuffer9 *old = copied->deviceBuffer();
  (void)old;

  ASSERT_TRUE(loseAndReset());
  // The reset clears the driver's record of the bound vertex stream and index buffer.
  EXPECT_EQ(drv.streams.vb[0], nullptr);
  EXPECT_EQ(drv.streams.ib, nullptr);
  ASSERT_NE(copied->deviceBuffer(), nullptr);
  ASSERT_NE(dynamic->deviceBuffer(), nullptr);
  // The non-dynamic buffer is refilled from its copy after the reset.
  EXPECT_EQ(deviceBytes(copied->deviceBuffer(), 64)[63], 0x44);
  // a dynamic buffer comes back empty: its owner refills it
  EXPECT_EQ(deviceBytes(dynamic->deviceBuffer(), 64)[0], 0);
  void *ip = nullptr;
  // The index buffer's contents also survive; p[3] is the 16-bit index at byte 6.
  ASSERT_EQ(ib->deviceBuffer()->Lock(0, 0, &ip, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(((uint16_t *)ip)[3], 0x1234);
  ib->deviceBuffer()->Unlock();
  copied->destroy();
  dynamic->destroy();
  ib->destroy();
}

TEST_F(BufferTest, SoftwareProcessingBuffersLiveInSystemMemoryAndSurviveResets)
{
  // an adapter without hardware vertex shaders runs software vertex processing
  OstD3D9Profile profile = ost_d3d9_default_profile();
  profile.adapters[0].caps.VertexShaderVersion = 0;
  ost_d3d9_set_profile(profile);
  ASSERT_TRUE(bringUp());
  ASSERT_EQ(get_vertex_processing_mode(), 0);
  VertexBufferObj *vb = create_vb(0, 16, 0);
  ASSERT_NE(vb, nullptr);
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(vb->deviceBuffer()->GetDesc(&desc), D3D_OK);
  // Under software processing, the buffer is created in system memory with software-processing
  // usage and without write-only usage.
  EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_TRUE(desc.Usage & D3DUSAGE_SOFTWAREPROCESSING);
  EXPECT_FALSE(desc.Usage & D3DUSAGE_WRITEONLY);
  void *p = nullptr;
  ASSERT_TRUE(vb->lock(0, 0, &p, 0));
  memset(p, 0x66, 16);
  ASSERT_TRUE(vb->unlock());
  IDirect3DVertexBuffer9 *before = vb->deviceBuffer();
  ASSERT_TRUE(loseAndReset());
  // The same device buffer object is still in place after the reset, and so are its bytes.
  EXPECT_EQ(vb->deviceBuffer(), before);
  EXPECT_EQ(deviceBytes(vb->deviceBuffer(), 16)[8], 0x66);
  vb->destroy();
}

TEST_F(BufferTest, DoubleBufferedDynamicBufferSwapsAndRebindsItsStream)
{
  ASSERT_TRUE(bringUp());
  VertexBufferObj *vb = create_vb(0, 64, VBCF_DYNAMIC);
  ASSERT_NE(vb, nullptr);
  IDirect3DVertexBuffer9 *first = vb->deviceBuffer();
  ASSERT_TRUE(setvsrc(2, vb, 0, 16));
  // A dynamic buffer has two device buffers. Swapping changes the current one and rebinds stream 2
  // in both the driver state and the device, keeping stride 16.
  vb->swapBuffers();
  ASSERT_NE(vb->deviceBuffer(), first);
  EXPECT_EQ(drv.streams.vb[2], vb->deviceBuffer());
  IDirect3DVertexBuffer9 *bound = nullptr;
  UINT offset = 1, stride = 0;
  ASSERT_EQ(realDevice()->GetStreamSource(2, &bound, &offset, &stride), D3D_OK);
  EXPECT_EQ(bound, vb->deviceBuffer());
  EXPECT_EQ(stride, 16u);
  if (bound)
    bound->Release();
  vb->swapBuffers();
  // Two swaps bring back the first buffer, so the two device buffers simply alternate.
  EXPECT_EQ(vb->deviceBuffer(), first);

  VertexBufferObj *single = create_vb(0, 64, VBCF_DYNAMIC | VBCF_SINGLEBUF);
  ASSERT_NE(single, nullptr);
  IDirect3DVertexBuffer9 *only = single->deviceBuffer();
  // With VBCF_SINGLEBUF there is only one device buffer, so swapping leaves it unchanged.
  single->swapBuffers();
  EXPECT_EQ(single->deviceBuffer(), only);
  vb->destroy();
  single->destroy();
}

TEST_F(BufferTest, DestroyedEntriesAreReusedAndShutdownReleasesTheRest)
{
  ASSERT_TRUE(bringUp());
  VertexBufferObj *a = create_vb(0, 16, 0);
  VertexBufferObj *b = create_vb(0, 16, 0);
  ASSERT_TRUE(a && b);
  int ia = a->f.tableIndex;
  a->destroy();
  // The table count is the number of live entries: after a is destroyed, only b is left.
  EXPECT_EQ(drv_vb_table_count(), 1);
  VertexBufferObj *c = create_vb(0, 16, 0);
  ASSERT_NE(c, nullptr);
  // The next creation takes the slot freed by a.
  EXPECT_EQ(c->f.tableIndex, ia);
  IndexBufferObj *ib = create_ib(16, 0);
  ASSERT_NE(ib, nullptr);
  // left for shutdown to release (the sanitizer build sees any leak)
  shutdown_driver();
  // Shutdown destroys b, c and ib, leaving both tables empty.
  EXPECT_EQ(drv_vb_table_count(), 0);
  EXPECT_EQ(drv_ib_table_count(), 0);
}

TEST_F(BufferTest, FailedCreationLeavesNoEntry)
{
  ASSERT_TRUE(bringUp());
  int before = drv_ib_table_count();
  // A zero-size index buffer is refused, and the error text is checked verbatim.
  EXPECT_EQ(create_ib(0, VBCF_INDEX32), nullptr);
  EXPECT_EQ(lastError(), "Error creating Ibuffer 32 200");
  EXPECT_EQ(create_vb(0, -4, 0), nullptr);
  EXPECT_EQ(lastError(), "Error creating Vbuffer");
  // The failed creations add no table entries.
  EXPECT_EQ(drv_ib_table_count(), before);
}
} // namespace

namespace
{
TEST_F(BufferTest, LoaderThreadCreatesAndFillsBuffersWhileMultithreadedAccessIsOn)
{
  ASSERT_TRUE(bringUp());
  // Turned on before the thread starts, and turned off only after join, so every driver call from
  // both threads runs while it is on.
  enable_multithreaded_access();
  VertexBufferObj *made[8] = {};
  std::thread loader([&] {
    for (VertexBufferObj *&vb : made)
    {
      vb = create_vb(0, 64, 0);
      void *p = nullptr;
      if (vb && vb->lock(0, 0, &p, 0))
      {
        memset(p, 0x77, 64);
        vb->unlock();
      }
    }
  });
  for (int i = 0; i < 8; i++)
  {
    // The main thread's clears are bracketed by driver_lock and driver_unlock while the loader
    // creates and fills buffers.
    driver_lock();
    clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF000000u), 1.0f);
    driver_unlock();
  }
  loader.join();
  disable_multithreaded_access();
  for (VertexBufferObj *vb : made)
  {
    ASSERT_NE(vb, nullptr);
    // Every one of the 8 buffers must exist and hold the loader's bytes on the card.
    EXPECT_EQ(deviceBytes(vb->deviceBuffer(), 64)[63], 0x77);
    vb->destroy();
  }
  // The 8 buffers were the only live entries, so destroying them empties the table.
  EXPECT_EQ(drv_vb_table_count(), 0);
}
} // namespace
