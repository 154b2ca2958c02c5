#pragma once

// Device loss: reset_3d_device checks the device and resets it between the game's hooks.

class IDrv3dResetCallback
{
public:
  virtual void beforeReset() = 0; // release what lives in the default pool
  virtual void afterReset() = 0;  // re-create it and restore device state

protected:
  ~IDrv3dResetCallback() = default;
};

extern IDrv3dResetCallback *drv3d_reset_callback;

// True when the device can be drawn with now (fine, or reset); false without a device, while
// it is still lost or when a reset failed. The seventeenth failed reset in a row is fatal.
bool reset_3d_device();
// Failed resets in a row.
int get_failed_reset_count();
