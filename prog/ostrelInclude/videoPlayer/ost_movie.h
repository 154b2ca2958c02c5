#pragma once

// Where a full-screen movie goes: its picture letterboxed into a viewport of W x H (origin 0),
// keeping the aspect; the quad's texture coordinates reach only the picture, so texture padding
// and power-of-two rounding never show.
struct MovieRect
{
  float x0, y0, x1, y1; // GUI units
  float u1, v1;         // texture coordinates of the picture's far corner
};

// frame_w x frame_h: the picture; tex_w x tex_h: the texture holding it (0: the picture size).
MovieRect movie_letterbox_rect(float view_w, float view_h, int frame_w, int frame_h, int tex_w, int tex_h);
