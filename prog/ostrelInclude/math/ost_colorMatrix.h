#pragma once
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

// Colour-correction matrices applied to a colour as a row vector:
// out = r·m[0] + g·m[1] + b·m[2] + m[3].

TMatrix make_brightness_color_matrix(const Point3 &scale);
// out = contrast·in + (1 - contrast)·pivot per channel.
TMatrix make_contrast_color_matrix(const Point3 &contrast, const Point3 &pivot);
// out = s·in + (1 - s)·grey_tint·luma, luma = 0.299 r + 0.587 g + 0.114 b.
TMatrix make_saturation_color_matrix(const Point3 &saturation, const Point3 &grey_tint);
// Rotation about the grey axis.
TMatrix make_hue_shift_color_matrix(float degrees);
// out = (1 - t)·in + t·color.
TMatrix make_blend_to_color_matrix(const Point3 &color, float t);
