#include "drv3dInternal.h"

namespace
{
struct StateBlockEntry
{
  IDirect3DStateBlock9 *block; // null for a free or lost entry
};

// Made on first use: the allocator roles are bound by a static initialiser.
Tab<StateBlockEntry> &blocks()
{
  static Tab<StateBlockEntry> t(container_allocator);
  return t;
}
Tab<int> &free_list()
{
  static Tab<int> t(container_allocator);
  return t;
}
} // namespace

bool begin_state_block()
{
  // The flag is the recording thread's while it holds the lock: another thread's recording is waited
  // for, only this thread's own is a block inside a block.
  driver_lock();
  if (drv_recording_state_block)
  {
    driver_unlock();
    DRV_ERROR("StateBlock in StateBlock");
    return false;
  }
  HRESULT hr = drv.device ? drv.device->BeginStateBlock() : D3DERR_INVALIDCALL;
  if (FAILED(hr))
  {
    driver_unlock();
    DRV_ERROR_CODE(hr, "BeginStateBlock error");
    return false;
  }
  drv_recording_state_block = true;
  return true;
}

int end_state_block()
{
  // The table is the frame's too (a loading job records blocks while the frame applies others):
  // it changes under the driver lock.
  driver_lock();
  bool recording = drv_recording_state_block;
  drv_recording_state_block = false;
  IDirect3DStateBlock9 *block = nullptr;
  HRESULT hr = drv.device ? drv.device->EndStateBlock(&block) : D3DERR_INVALIDCALL;
  if (FAILED(hr))
    block = nullptr;
  int index;
  if (free_list().size())
  {
    index = free_list().back();
    free_list().pop_back();
  }
  else
  {
    StateBlockEntry e = {nullptr};
    index = blocks().push_back(e, 64);
  }
  blocks()[index].block = block;
  driver_unlock();
  // Only the hold begin_state_block took is given back.
  if (recording)
    driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "EndStateBlock error");
    return -1;
  }
  return index;
}

bool apply_state_block(int index)
{
  if (index < 0 || index >= blocks().size())
  {
    DRV_ERROR("invalid state block num in apply");
    return false;
  }
  IDirect3DStateBlock9 *block = blocks()[index].block;
  if (!block)
  {
    DRV_ERROR("invalid state block in apply");
    return false;
  }
  HRESULT hr = block->Apply();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "ApplyStateBlock error");
    return false;
  }
  reset_state_caches();
  return true;
}

void delete_state_block(int index)
{
  driver_lock();
  if (index >= 0 && index < blocks().size() && blocks()[index].block)
  {
    blocks()[index].block->Release();
    blocks()[index].block = nullptr;
    free_list().push_back(index, 64);
  }
  driver_unlock();
}

void reserve_state_blocks(int count)
{
  blocks().reserve(count);
  free_list().reserve(count);
}

void drv_release_state_blocks_for_reset()
{
  for (StateBlockEntry &e : blocks())
    if (e.block)
    {
      e.block->Release();
      e.block = nullptr;
    }
}

void drv_free_state_blocks()
{
  drv_release_state_blocks_for_reset();
  blocks().clearAndShrink();
  free_list().clearAndShrink();
}
