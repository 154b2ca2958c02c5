#pragma once

// Bell-shaped draws: three tables (sigma 0.3, 0.2, 0.1) of 256 segments {slope, offset}; a 15-bit
// draw r gives slope[r >> 7] * (r & 127) + offset[r >> 7].
extern float gauss_table[3][256][2];
