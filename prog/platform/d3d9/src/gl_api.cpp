/*
 * Fills the global gl table through SDL and answers extension queries from the current context's
 * indexed extension list.
 */
#include "gl_api.h"
#include <SDL2/SDL.h>
#include <string.h>

GlApi gl;

bool gl_load_api()
{
  if (gl.loaded)
    return true;
  bool ok = true;
#define OST_GL_LOAD(upper, name) \
  gl.name = (PFNGL##upper##PROC)SDL_GL_GetProcAddress("gl" #name); \
  ok = ok && gl.name;
  OST_GL_FUNCS(OST_GL_LOAD)
#undef OST_GL_LOAD
  gl.ClipControl = (PFNGLCLIPCONTROLPROC)SDL_GL_GetProcAddress("glClipControl");
  gl.loaded = ok;
  return ok;
}

bool gl_has_extension(const char *name)
{
  GLint count = 0;
  gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; i++)
  {
    const char *ext = (const char *)gl.GetStringi(GL_EXTENSIONS, i);
    if (ext && strcmp(ext, name) == 0)
      return true;
  }
  return false;
}
