/*
 * Centres a frame in a view at the frame's aspect and gives the UV extent of its part of the
 * texture.
 */
#include <videoPlayer/ost_movie.h>

MovieRect movie_letterbox_rect(float view_w, float view_h, int frame_w, int frame_h, int tex_w, int tex_h)
{
  MovieRect r = {0, 0, view_w, view_h, 1, 1};
  float a = frame_w ? (float)frame_h / (float)frame_w : 1.f;
  // A 640x480 frame in 1920x1080 takes the else branch and spans x 240..1680; a 1024-wide texture
  // gives u1 0.625.
  if (view_w > 0 && a < view_h / view_w)
  {
    r.y0 = (view_h - view_w * a) / 2;
    r.y1 = r.y0 + view_w * a;
  }
  else if (a > 0)
  {
    r.x0 = (view_w - view_h / a) / 2;
    r.x1 = r.x0 + view_h / a;
  }
  if (tex_w > 0 && frame_w > 0)
    r.u1 = (float)frame_w / (float)tex_w;
  if (tex_h > 0 && frame_h > 0)
    r.v1 = (float)frame_h / (float)tex_h;
  return r;
}
