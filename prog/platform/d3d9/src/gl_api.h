/*
 * Declares one global table of OpenGL function pointers, generated from the OST_GL_FUNCS list so
 * that the member declarations and the loader in gl_api.cpp always match. gl_load_api must run
 * while an SDL GL context is current, before any member is called. Each row pairs the suffix of a
 * PFNGL…PROC type from glcorearb.h with the member name, and the loader looks the entry up as "gl"
 * followed by that name. Adding a function therefore takes one new row, and both parts must match
 * the GL spelling exactly or the build or the lookup fails.
 */
#pragma once
#include <GL/glcorearb.h>

// OpenGL entry points, loaded through SDL once a context exists.

#define OST_GL_FUNCS(X) \
  X(GETSTRING, GetString) \
  X(GETSTRINGI, GetStringi) \
  X(GETINTEGERV, GetIntegerv) \
  X(GETERROR, GetError) \
  X(ENABLE, Enable) \
  X(DISABLE, Disable) \
  X(VIEWPORT, Viewport) \
  X(SCISSOR, Scissor) \
  X(CLEAR, Clear) \
  X(CLEARCOLOR, ClearColor) \
  X(CLEARDEPTH, ClearDepth) \
  X(CLEARSTENCIL, ClearStencil) \
  X(COLORMASK, ColorMask) \
  X(COLORMASKI, ColorMaski) \
  X(DEPTHMASK, DepthMask) \
  X(STENCILMASK, StencilMask) \
  X(DEPTHFUNC, DepthFunc) \
  X(STENCILFUNCSEPARATE, StencilFuncSeparate) \
  X(STENCILOPSEPARATE, StencilOpSeparate) \
  X(BLENDFUNCSEPARATE, BlendFuncSeparate) \
  X(BLENDEQUATIONSEPARATE, BlendEquationSeparate) \
  X(BLENDCOLOR, BlendColor) \
  X(CULLFACE, CullFace) \
  X(FRONTFACE, FrontFace) \
  X(POLYGONMODE, PolygonMode) \
  X(POLYGONOFFSET, PolygonOffset) \
  X(DEPTHRANGE, DepthRange) \
  X(PROVOKINGVERTEX, ProvokingVertex) \
  X(SAMPLEMASKI, SampleMaski) \
  X(PIXELSTOREI, PixelStorei) \
  X(READPIXELS, ReadPixels) \
  X(FINISH, Finish) \
  X(FLUSH, Flush) \
  X(GENTEXTURES, GenTextures) \
  X(DELETETEXTURES, DeleteTextures) \
  X(BINDTEXTURE, BindTexture) \
  X(ACTIVETEXTURE, ActiveTexture) \
  X(TEXIMAGE2D, TexImage2D) \
  X(TEXIMAGE3D, TexImage3D) \
  X(TEXSUBIMAGE2D, TexSubImage2D) \
  X(TEXSUBIMAGE3D, TexSubImage3D) \
  X(COMPRESSEDTEXIMAGE2D, CompressedTexImage2D) \
  X(COMPRESSEDTEXIMAGE3D, CompressedTexImage3D) \
  X(COMPRESSEDTEXSUBIMAGE2D, CompressedTexSubImage2D) \
  X(COMPRESSEDTEXSUBIMAGE3D, CompressedTexSubImage3D) \
  X(TEXPARAMETERI, TexParameteri) \
  X(TEXPARAMETERIV, TexParameteriv) \
  X(GENERATEMIPMAP, GenerateMipmap) \
  X(GENSAMPLERS, GenSamplers) \
  X(DELETESAMPLERS, DeleteSamplers) \
  X(BINDSAMPLER, BindSampler) \
  X(SAMPLERPARAMETERI, SamplerParameteri) \
  X(SAMPLERPARAMETERF, SamplerParameterf) \
  X(SAMPLERPARAMETERFV, SamplerParameterfv) \
  X(GENBUFFERS, GenBuffers) \
  X(DELETEBUFFERS, DeleteBuffers) \
  X(BINDBUFFER, BindBuffer) \
  X(BUFFERDATA, BufferData) \
  X(BUFFERSUBDATA, BufferSubData) \
  X(GETBUFFERSUBDATA, GetBufferSubData) \
  X(MAPBUFFERRANGE, MapBufferRange) \
  X(UNMAPBUFFER, UnmapBuffer) \
  X(GENVERTEXARRAYS, GenVertexArrays) \
  X(DELETEVERTEXARRAYS, DeleteVertexArrays) \
  X(BINDVERTEXARRAY, BindVertexArray) \
  X(ENABLEVERTEXATTRIBARRAY, EnableVertexAttribArray) \
  X(DISABLEVERTEXATTRIBARRAY, DisableVertexAttribArray) \
  X(VERTEXATTRIBPOINTER, VertexAttribPointer) \
  X(VERTEXATTRIB4F, VertexAttrib4f) \
  X(VERTEXATTRIBDIVISOR, VertexAttribDivisor) \
  X(DRAWARRAYS, DrawArrays) \
  X(DRAWARRAYSINSTANCED, DrawArraysInstanced) \
  X(DRAWELEMENTSBASEVERTEX, DrawElementsBaseVertex) \
  X(DRAWELEMENTSINSTANCEDBASEVERTEX, DrawElementsInstancedBaseVertex) \
  X(GENFRAMEBUFFERS, GenFramebuffers) \
  X(DELETEFRAMEBUFFERS, DeleteFramebuffers) \
  X(BINDFRAMEBUFFER, BindFramebuffer) \
  X(FRAMEBUFFERTEXTURE2D, FramebufferTexture2D) \
  X(FRAMEBUFFERTEXTURELAYER, FramebufferTextureLayer) \
  X(FRAMEBUFFERRENDERBUFFER, FramebufferRenderbuffer) \
  X(CHECKFRAMEBUFFERSTATUS, CheckFramebufferStatus) \
  X(BLITFRAMEBUFFER, BlitFramebuffer) \
  X(DRAWBUFFERS, DrawBuffers) \
  X(READBUFFER, ReadBuffer) \
  X(GENRENDERBUFFERS, GenRenderbuffers) \
  X(DELETERENDERBUFFERS, DeleteRenderbuffers) \
  X(BINDRENDERBUFFER, BindRenderbuffer) \
  X(RENDERBUFFERSTORAGE, RenderbufferStorage) \
  X(RENDERBUFFERSTORAGEMULTISAMPLE, RenderbufferStorageMultisample) \
  X(CREATESHADER, CreateShader) \
  X(SHADERSOURCE, ShaderSource) \
  X(COMPILESHADER, CompileShader) \
  X(GETSHADERIV, GetShaderiv) \
  X(GETSHADERINFOLOG, GetShaderInfoLog) \
  X(DELETESHADER, DeleteShader) \
  X(CREATEPROGRAM, CreateProgram) \
  X(ATTACHSHADER, AttachShader) \
  X(LINKPROGRAM, LinkProgram) \
  X(GETPROGRAMIV, GetProgramiv) \
  X(GETPROGRAMINFOLOG, GetProgramInfoLog) \
  X(DELETEPROGRAM, DeleteProgram) \
  X(USEPROGRAM, UseProgram) \
  X(GETUNIFORMLOCATION, GetUniformLocation) \
  X(UNIFORM1I, Uniform1i) \
  X(UNIFORM4F, Uniform4f) \
  X(UNIFORM4FV, Uniform4fv) \
  X(UNIFORM4IV, Uniform4iv) \
  X(UNIFORM1IV, Uniform1iv) \
  X(UNIFORMMATRIX4FV, UniformMatrix4fv) \
  X(BINDFRAGDATALOCATION, BindFragDataLocation) \
  X(FENCESYNC, FenceSync) \
  X(CLIENTWAITSYNC, ClientWaitSync) \
  X(DELETESYNC, DeleteSync) \
  X(GENQUERIES, GenQueries) \
  X(DELETEQUERIES, DeleteQueries) \
  X(BEGINQUERY, BeginQuery) \
  X(ENDQUERY, EndQuery) \
  X(GETQUERYOBJECTUIV, GetQueryObjectuiv)

// Holds every entry point as a plain pointer, and callers reach GL through gl.Name(...).
struct GlApi
{
// Expands each row to one member, so X(CLEAR, Clear) becomes PFNGLCLEARPROC Clear.
#define OST_GL_MEMBER(upper, name) PFNGL##upper##PROC name;
  OST_GL_FUNCS(OST_GL_MEMBER)
#undef OST_GL_MEMBER
  PFNGLCLIPCONTROLPROC ClipControl; // optional (4.5 or ARB_clip_control)
  // True only when every listed entry was found, and ClipControl does not count toward it.
  bool loaded;
};

// The single shared table is defined in gl_api.cpp as a global without an initializer, so it is
// zeroed and loaded starts false.
extern GlApi gl;

// Loads the entry points with the current context; false when one is missing.
bool gl_load_api();
// Compares name exactly against each entry of the context's extension list, one entry at a time,
// so it needs a loaded table and a current context. A context that reports no extensions answers
// false.
bool gl_has_extension(const char *name);
