/*
 * Shared joystick helpers and the base of the chained class drivers. A driver answers for its own
 * devices first and passes every query on to its chained driver, shifting indices by its own
 * device count. The default joystick is set on the whole chain and its state is mirrored into the
 * global joystick_raw_state. With auto-default on, the first pad that reports input becomes that
 * default. enable restarts the clock that updateOwnAndChained reads for elapsed time.
 */
#include "inputInternal.h"
#include <string.h>

const char *const joy_axis_names[JOY_AXIS_COUNT] = {
  "L.Thumb.h", "L.Thumb.v", "R.Thumb.h", "R.Thumb.v", "L.Trigger", "R.Trigger"};

void joy_clear_state(JoystickRawState &s)
{
  memset(&s, 0, sizeof(s));
  // -1 marks a centred hat, so a cleared state reads as no hat pressed.
  for (int i = 0; i < 4; i++)
    s.povValues[i] = s.povValuesPrev[i] = -1;
}

uint32_t joy_stick_dir_bits(int lx, int ly, int rx, int ry)
{
  uint32_t b = 0;
  auto dir = [&b](int v, int pos_bit, int neg_bit) {
    // The threshold sits between integers: 16384 sets the positive bit, 16383 sets none, and
    // -16384 sets the negative bit.
    if (v > 16383.5)
      b |= 1u << pos_bit;
    else if (v < -16383.5)
      b |= 1u << neg_bit;
  };
  dir(lx, JOYBTN_LS_RIGHT, JOYBTN_LS_LEFT);
  dir(ly, JOYBTN_LS_UP, JOYBTN_LS_DOWN);
  dir(rx, JOYBTN_RS_RIGHT, JOYBTN_RS_LEFT);
  dir(ry, JOYBTN_RS_UP, JOYBTN_RS_DOWN);
  return b;
}

void joy_update_hold_times(JoystickRawState &s, uint32_t prev, int elapsed_msec)
{
  for (int i = 0; i < 32; i++)
  {
    uint32_t bit = 1u << i;
    if (!(s.buttons & bit))
      continue;
    // A bit that was clear in prev is a new press and restarts at 0; buttons not down keep their
    // old time untouched.
    if (!(prev & bit))
      s.holdTimes[i] = 0;
    else
    {
      // saturates: a wrapped time would read as a fresh press
      int t = s.holdTimes[i] + (elapsed_msec > 0 ? elapsed_msec : 0);
      // Example: 65500 already held plus 50 msec gives 65535; a negative elapsed time adds
      // nothing.
      s.holdTimes[i] = (uint16_t)(t > 65535 ? 65535 : t);
    }
  }
}

int joy_find_name(const char *const *names, int count, const char *name)
{
  if (!name)
    return -1;
  // Null entries are skipped, so gaps in a name table never match.
  for (int i = 0; i < count; i++)
    if (names[i] && strcmp(names[i], name) == 0)
      return i;
  return -1;
}

void JoyDeviceBase::setClient(JoystickClient *c) { switch_input_client(client, c, this); }

void JoyDeviceBase::destroyDevice()
{
  setClient(nullptr);
  delete this;
}

void JoyDeviceBase::releaseHeld()
{
  if (client)
  {
    // The client sees one change with every former button in buttonsPrev and none held, which it
    // can read as releases; the state is zeroed afterwards whether or not a client listened.
    state.buttonsPrev = state.buttons;
    state.buttons = 0;
    for (int i = 0; i < 4; i++)
    {
      state.povValuesPrev[i] = state.povValues[i];
      state.povValues[i] = -1;
    }
    client->stateChanged(this, deviceIndex);
  }
  joy_clear_state(state);
}

int JoyDriverBase::getDeviceCount() { return devices.size() + (chained ? chained->getDeviceCount() : 0); }

JoystickDevice *JoyDriverBase::getDevice(int index)
{
  if (index < 0)
    return nullptr;
  if (index < devices.size())
    return devices[index];
  // With 2 own devices, index 3 becomes index 1 of the chained driver.
  return chained ? chained->getDevice(index - devices.size()) : nullptr;
}

JoystickDevice *JoyDriverBase::getDeviceByUserId(unsigned short id)
{
  // Own devices are searched before the chain, so a user id present in both resolves here.
  for (JoyDeviceBase *d : devices)
    if (d->getUserId() == id)
      return d;
  return chained ? chained->getDeviceByUserId(id) : nullptr;
}

bool JoyDriverBase::isDeviceListChanged() { return changed || (chained && chained->isDeviceListChanged()); }

void JoyDriverBase::setClient(JoystickClient *c)
{
  client = c;
  for (JoyDeviceBase *d : devices)
    d->setClient(c);
  if (chained)
    chained->setClient(c);
}

void JoyDriverBase::setDefaultJoystick(JoystickDevice *dev)
{
  // The global state is overwritten only when the default really changes, so setting the same
  // device again keeps its button history.
  if (dev != defaultJoy)
  {
    if (dev)
      joystick_raw_state = dev->getRawState();
    else
      joy_clear_state(joystick_raw_state);
  }
  defaultJoy = dev;
  if (chained)
    chained->setDefaultJoystick(dev);
}

void JoyDriverBase::enableAutoDefault(bool on)
{
  autoDefault = on;
  if (chained)
    chained->enableAutoDefault(on);
}

JoystickClassDriver *JoyDriverBase::setSecondaryDriver(JoystickClassDriver *drv)
{
  JoystickClassDriver *old = chained;
  // The replaced driver loses its back link and the new one gets it, so an automatic default
  // chosen down the chain is set from this driver; the old driver is returned for the caller to
  // keep or destroy.
  if (JoyDriverBase *o = dynamic_cast<JoyDriverBase *>(old))
    o->primary = nullptr;
  chained = drv;
  if (JoyDriverBase *c = dynamic_cast<JoyDriverBase *>(drv))
    c->primary = this;
  if (chained)
    chained->setDefaultJoystick(defaultJoy);
  return old;
}

void JoyDriverBase::enable(bool on)
{
  enabled = on;
  joystick_enabled = on;
  // Restarting the clock keeps the time spent disabled out of the first elapsed interval.
  lastUpdate = input_msec();
  if (chained)
    chained->enable(on);
}

void JoyDriverBase::destroyDevices()
{
  for (JoyDeviceBase *d : devices)
    d->destroyDevice();
  devices.clear();
}

void JoyDriverBase::destroyOwnAndChained()
{
  defaultJoy = nullptr;
  destroyDevices();
  if (chained)
    chained->destroy();
  chained = nullptr;
  joystick_present = false;
}

int JoyDriverBase::elapsedMsec()
{
  int now = input_msec();
  int dt = now - lastUpdate;
  lastUpdate = now;
  return dt;
}

void JoyDriverBase::updateOwnAndChained()
{
  int dt = elapsedMsec();
  // Without automatic selection, or once a default exists, each device is only told whether it is
  // the default.
  if (defaultJoy || !autoDefault)
  {
    for (JoyDeviceBase *d : devices)
      d->update(dt, d == defaultJoy);
  }
  else
    for (JoyDeviceBase *d : devices)
      if (d->update(dt, false) && !defaultJoy)
      {
        // the whole chain's default at once, so that the client already sees it current
        (primary ? primary : this)->setDefaultJoystick(d);
        // Notifies again now that the global state holds this device's values.
        if (d->client)
          d->client->stateChanged(d, d->deviceIndex);
      }
  if (chained)
  {
    chained->updateDevices();
    // A default picked by the chained driver becomes this driver's too.
    if (!defaultJoy)
      defaultJoy = chained->getDefaultJoystick();
  }
}

void JoyDriverBase::releaseHeld()
{
  for (JoyDeviceBase *d : devices)
    d->releaseHeld();
  // Only chained drivers of this base class can release held input; others are skipped.
  if (JoyDriverBase *c = dynamic_cast<JoyDriverBase *>(chained))
    c->releaseHeld();
}
