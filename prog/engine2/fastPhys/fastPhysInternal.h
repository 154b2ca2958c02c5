#pragma once
#include <phys/ost_fastPhys.h>

// Reads one action (kind and data) and checks its point indices against point_count.
FastPhysAction *load_fast_phys_action(IGenLoad &cb, int point_count);
