#pragma once
#include <scene/ost_visibility.h>

// Shared by the visibility files.
[[noreturn]] void visibility_driver_fatal();
// a·b of row-vector 4x4 matrices (a applied first).
void visibility_mul44(const TMatrix4 &a, const TMatrix4 &b, TMatrix4 &out);
