#pragma once
#include <scene/ost_visibility.h>

// Shared by the visibility files.
[[noreturn]] void visibility_driver_fatal();
