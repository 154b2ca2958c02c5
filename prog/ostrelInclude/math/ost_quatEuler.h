#pragma once
#include <math/ost_quat.h>

// Euler angles in radians: heading about y, attitude about z, bank about x.
Quat quat_from_euler(float heading, float attitude, float bank);
// Near the poles (|xy + zw| >= 0.4999) attitude is ±π/2 and bank 0.
void quat_to_euler(const Quat &q, float &heading, float &attitude, float &bank);
