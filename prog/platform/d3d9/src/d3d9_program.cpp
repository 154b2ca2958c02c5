/*
 * Turns the device's current shader and fixed-function state into cached GL programs and keeps
 * their uniforms up to date. applyProgram builds a text key from the bound shaders or
 * fixed-function state, then reuses the program stored under that key or generates GLSL, links it
 * and records its uniform locations. forgetShader drops every cached program built from a shader
 * that is going away. uploadUniforms compares serials kept on the device with the ones each
 * program last saw and re-sends only the groups that differ. probeFillRule measures once how the
 * GL implementation breaks ties on pixel-centre edges, and sets the sub-pixel bias that the
 * position fix-up uniform applies.
 */
#include "d3d9_glsl_common.h"
#include "d3d9_util.h"
#include <math.h>
#include <stdio.h>

// GL programs: one per shader pair or fixed-function key, with the uniforms they last received.

void Device::forgetShader(uint64_t serial)
{
  // Erases every cached program whose vertex or pixel serial matches; the iterator comes back from
  // erase so that the loop can go on over the map.
  for (auto it = programs.begin(); it != programs.end();)
  {
    if (it->second->vsId == serial || it->second->psId == serial)
    {
      // The current program is owned by the map entry being erased, so the pointer is cleared and
      // DIRTY_PROGRAM set; the next applyProgram then rebuilds or refetches instead of using freed
      // memory.
      if (program == it->second.get())
      {
        program = nullptr;
        dirty |= DIRTY_PROGRAM;
      }
      it = programs.erase(it);
    }
    else
      ++it;
  }
}

// Compiles one stage and returns its shader name, or 0 after logging the info log and source to
// stderr; the failed shader is deleted, so a 0 return leaves nothing to clean up.
static GLuint compile_stage(GLenum type, const std::string &source, const char *what)
{
  GLuint sh = gl.CreateShader(type);
  const char *text = source.c_str();
  gl.ShaderSource(sh, 1, &text, nullptr);
  gl.CompileShader(sh);
  GLint ok = 0;
  gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok)
  {
    char log[2048];
    gl.GetShaderInfoLog(sh, sizeof(log), nullptr, log);
    fprintf(stderr, "d3d9: %s does not compile:\n%s\n%s\n", what, log, text);
    gl.DeleteShader(sh);
    return 0;
  }
  return sh;
}

// Compiles both stages, links them only if both compiled, and returns the program name or 0. The
// shader objects are deleted in every case: a linked program keeps what it needs, so the caller
// owns only the returned program.
GLuint link_program(const std::string &vs, const std::string &fs, const char *what)
{
  GLuint vsh = compile_stage(GL_VERTEX_SHADER, vs, what), fsh = compile_stage(GL_FRAGMENT_SHADER, fs, what);
  GLuint prog = 0;
  if (vsh && fsh)
  {
    prog = gl.CreateProgram();
    gl.AttachShader(prog, vsh);
    gl.AttachShader(prog, fsh);
    gl.LinkProgram(prog);
    GLint linked = 0;
    gl.GetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (!linked)
    {
      char log[2048];
      gl.GetProgramInfoLog(prog, sizeof(log), nullptr, log);
      fprintf(stderr, "d3d9: %s does not link:\n%s\n", what, log);
      gl.DeleteProgram(prog);
      prog = 0;
    }
  }
  if (vsh)
    gl.DeleteShader(vsh);
  if (fsh)
    gl.DeleteShader(fsh);
  return prog;
}

// Row-major product a*b in Direct3D order; the result goes to a temporary first, so out may be the
// same matrix as a or b.
static void multiply(D3DMATRIX &out, const D3DMATRIX &a, const D3DMATRIX &b)
{
  D3DMATRIX r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  out = r;
}

// The sampler type a stage's texture needs; none without a texture GL sees.
static int stage_texture_type(const GlBaseTexture *tex)
{
  // No texture, or one that is not backed by GL, gives SAMPLER_NONE; otherwise cube and volume
  // textures map to their own sampler types and everything else is 2D.
  if (!tex || !tex->needsGl())
    return SAMPLER_NONE;
  if (tex->type == D3DRTYPE_CUBETEXTURE)
    return SAMPLER_CUBE;
  return tex->type == D3DRTYPE_VOLUMETEXTURE ? SAMPLER_VOLUME : SAMPLER_2D;
}

// Pixel shaders 1.x sample whatever the stages hold: the bound texture types, the projected
// lookups and the register range of the adapter become defines (and part of the program key).
static std::string ps1x_defines(const DeviceState &st, const ShaderProgramText &ps, float maxValue)
{
  std::string d;
  char line[64];
  for (int n = 0; n < 8; n++)
  {
    // Each sampler the shader uses gets a define; a stage with no GL texture falls back to
    // SAMPLER_2D so the generated sampler still has a type.
    if (ps.ps1xSamplers & (1u << n))
    {
      int type = stage_texture_type(st.textures[n]);
      snprintf(line, sizeof(line), "#define OST_TEX%d %d\n", n, type ? type : SAMPLER_2D);
      d += line;
    }
    DWORD flags = st.tss[n][D3DTSS_TEXTURETRANSFORMFLAGS];
    if ((ps.ps1xProjected & (1u << n)) && (flags & D3DTTFF_PROJECTED))
    {
      // The low byte of the transform flags is the coordinate count. Counts 2 and 3 are kept and
      // anything else projects by the fourth component; e.g. COUNT3|PROJECTED gives "#define
      // OST_PROJ1 3".
      DWORD count = flags & 0xFF;
      snprintf(line, sizeof(line), "#define OST_PROJ%d %d\n", n, count == 2 || count == 3 ? (int)count : 4);
      d += line;
    }
  }
  // At least 1, as every ps 1.x card reports; an infinite value would not make a GLSL literal.
  float range = maxValue > 1.0f ? maxValue : 1.0f;
  // Clamps the range to [1, 1e30]; e.g. a PixelShader1xMaxValue of 8 gives "float(8)", and 0.5
  // gives "float(1)".
  if (range > 1e30f)
    range = 1e30f;
  snprintf(line, sizeof(line), "#define OST_PS1X_MAX float(%.9g)\n", range);
  return d + line;
}

// True only for a pixel shader of version 3.0 or later (low 16 bits of its version), no vertex
// shader, and a declaration that supplies POSITIONT at index 0.
bool Device::pretransformedSm3() const
{
  return !st.vs && st.ps && (st.ps->text->version & 0xFFFF) >= 0x0300 && st.decl &&
         st.decl->find(D3DDECLUSAGE_POSITIONT, 0) >= 0;
}

// Precondition: st.ps and st.decl are set, as pretransformedSm3 guarantees. Returns the
// pixel-shader inputs that the declaration feeds, leaving out PSIZE, which is reported through
// pointSize instead.
std::vector<ShaderInput> Device::pretransformedInputs(bool *pointSize) const
{
  std::vector<ShaderInput> fed;
  for (const ShaderInput &in : st.ps->text->semanticInputs)
    if (in.usage != D3DDECLUSAGE_PSIZE && st.decl->find(in.usage, in.usageIndex) >= 0)
      fed.push_back(in);
  *pointSize = st.decl->find(D3DDECLUSAGE_PSIZE, 0) >= 0;
  return fed;
}

bool Device::applyProgram()
{
  // The cached answer is reused only when nothing marked the program dirty and a program is
  // already selected.
  if (!(dirty & DIRTY_PROGRAM) && program)
    return program->ok;
  dirty &= ~DIRTY_PROGRAM;
  // Flat versus smooth shading changes the generated interpolation qualifier, so it is appended to
  // every key.
  bool flat = st.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  FixedVertexKey vk;
  FixedPixelKey pk;
  std::string key;
  bool pretransformed = pretransformedSm3(), pointSize = false;
  std::vector<ShaderInput> fed;
  // A vertex shader is identified by its serial alone; a pretransformed sm3 draw by the point-size
  // flag and the register of each fed input, e.g. "T1.0.3" for point size plus registers 0 and 3.
  if (st.vs)
    key = "v" + std::to_string(st.vs->serial);
  else if (pretransformed)
  {
    fed = pretransformedInputs(&pointSize);
    key = pointSize ? "T1" : "T0";
    for (const ShaderInput &in : fed)
      key += "." + std::to_string(in.reg);
  }
  else
  {
    // Fixed-function vertex key: which fixed locations the declaration fills, whether the position
    // is pretransformed, the component count per texture coordinate, and the lighting,
    // material-source, fog and per-stage texture state read below.
    VertexDeclaration *decl = st.decl;
    for (const D3DVERTEXELEMENT9 &e : decl->elements)
    {
      int loc = ff_location(e.Usage, e.UsageIndex);
      // Declaration elements with no fixed-function location are skipped and do not affect the
      // key.
      if (loc < 0)
        continue;
      vk.inputs |= 1u << loc;
      if (loc == FF_POSITION)
        vk.positionT = e.Usage == D3DDECLUSAGE_POSITIONT;
      if (loc >= FF_TEXCOORD0 && loc < FF_TEXCOORD0 + 8)
        vk.texSize[loc - FF_TEXCOORD0] = (unsigned char)decl_components(e.Type);
    }
    vk.lighting = st.rs[D3DRS_LIGHTING] != 0;
    vk.colorVertex = st.rs[D3DRS_COLORVERTEX] != 0;
    vk.diffuseSource = (unsigned char)st.rs[D3DRS_DIFFUSEMATERIALSOURCE];
    vk.ambientSource = (unsigned char)st.rs[D3DRS_AMBIENTMATERIALSOURCE];
    vk.emissiveSource = (unsigned char)st.rs[D3DRS_EMISSIVEMATERIALSOURCE];
    vk.specularSource = (unsigned char)st.rs[D3DRS_SPECULARMATERIALSOURCE];
    // Vertex fog is keyed only when fog is on and no table mode is set; table fog is handled on
    // the pixel side, and the uniforms carry its parameters.
    vk.fogMode = st.rs[D3DRS_FOGENABLE] && st.rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE
                   ? (unsigned char)st.rs[D3DRS_FOGVERTEXMODE]
                   : 0;
    vk.rangeFog = st.rs[D3DRS_RANGEFOGENABLE] != 0;
    vk.pointScale = st.rs[D3DRS_POINTSCALEENABLE] != 0;
    for (int t = 0; t < 8; t++)
    {
      vk.texCoordIndex[t] = st.tss[t][D3DTSS_TEXCOORDINDEX];
      vk.texTransform[t] = st.tss[t][D3DTSS_TEXTURETRANSFORMFLAGS];
    }
    key = vk.text();
  }
  key += flat ? "|f|" : "|s|";
  std::string pixelDefines;
  // ps 1.x defines depend on the bound textures and stage flags, not just the shader, so they
  // become part of the key below: the same shader with a cube map bound instead of a 2D texture
  // links a separate program.
  if (st.ps && st.ps->text->ps1x)
    pixelDefines = ps1x_defines(st, *st.ps->text, adapterInfo()->caps.PixelShader1xMaxValue);
  // Shader model 3.0 pixel sides: the semantics the vertex side (or the declaration) writes; the key
  // names both shaders.
  auto written = [&](const ShaderInput &s) {
    pixelDefines += "#define OST_IN_" + std::to_string(s.usage) + "_" + std::to_string(s.usageIndex) + " 1\n";
  };
  // Each vertex-shader output becomes an OST_IN_<usage>_<index> define for the pixel side, except
  // point size and position 0, which GL carries in its own built-ins.
  if (st.vs && st.ps)
    for (const ShaderInput &o : st.vs->text->outputs)
      if (o.usage != D3DDECLUSAGE_PSIZE && !(o.usage == D3DDECLUSAGE_POSITION && o.usageIndex == 0)) // GL's own
        written(o);
  for (const ShaderInput &in : fed)
    written(in);
  // A pixel shader is keyed by serial plus all its defines; e.g. vertex shader 7, pixel shader 9
  // and smooth shading give "v7|s|p9" followed by the define text.
  if (st.ps)
    key += "p" + std::to_string(st.ps->serial) + pixelDefines;
  else
  {
    // Stages are taken in order up to the first one whose colour op is DISABLE, so state in later
    // stages does not affect the key.
    for (int t = 0; t < MAX_STAGES && st.tss[t][D3DTSS_COLOROP] != D3DTOP_DISABLE; t++)
    {
      FixedPixelKey::Stage &s = pk.stages[pk.stageCount++];
      const DWORD *ts = st.tss[t];
      s.colorOp = ts[D3DTSS_COLOROP];
      s.colorArg[0] = ts[D3DTSS_COLORARG0];
      s.colorArg[1] = ts[D3DTSS_COLORARG1];
      s.colorArg[2] = ts[D3DTSS_COLORARG2];
      s.alphaOp = ts[D3DTSS_ALPHAOP];
      s.alphaArg[0] = ts[D3DTSS_ALPHAARG0];
      s.alphaArg[1] = ts[D3DTSS_ALPHAARG1];
      s.alphaArg[2] = ts[D3DTSS_ALPHAARG2];
      s.resultArg = ts[D3DTSS_RESULTARG];
      s.textureType = stage_texture_type(st.textures[t]);
      s.projected = (ts[D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED) != 0;
    }
    pk.specular = st.rs[D3DRS_SPECULARENABLE] != 0;
    key += pk.text();
  }
  auto found = programs.find(key);
  // Failed links are cached too (ok false), so a broken combination is not recompiled on every
  // draw; only a working program is bound.
  if (found != programs.end())
  {
    program = found->second.get();
    if (program->ok)
      gl.UseProgram(program->name);
    return program->ok;
  }

  std::unique_ptr<GlProgram> p(new GlProgram);
  p->fixedVertex = !st.vs;
  p->fixedPixel = !st.ps;
  p->vsId = st.vs ? st.vs->serial : 0;
  p->psId = st.ps ? st.ps->serial : 0;
  // Both stages get the same header: the GLSL version, the y-flip define when clip control is
  // unavailable, and the colour interpolation qualifier.
  std::string header = "#version 330 core\n";
  if (!clipControl)
    header += "#define OST_FLIP_Y 1\n";
  header += flat ? "#define OST_COLOR_INTERP flat\n" : "#define OST_COLOR_INTERP smooth\n";
  std::string vertexText = st.vs            ? st.vs->text->glsl
                           : pretransformed ? glsl_pretransformed_vertex(fed, pointSize)
                                            : glsl_fixed_vertex(vk);
  // The defines go only into the pixel stage, between the header and the pixel source.
  p->name = link_program(header + vertexText,
    header + pixelDefines + (st.ps ? st.ps->text->glsl : glsl_fixed_pixel(pk)), "generated GLSL");
  p->ok = p->name != 0;
  if (p->ok)
  {
    GLuint n = p->name;
    // The program is bound before the sampler units are set, because Uniform1i acts on the bound
    // program.
    gl.UseProgram(n);
    p->uPosFix = gl.GetUniformLocation(n, "ost_posFix");
    p->uAlphaTest = gl.GetUniformLocation(n, "ost_alphaTest");
    p->uFogParams = gl.GetUniformLocation(n, "ost_fogParams");
    p->uFogColor = gl.GetUniformLocation(n, "ost_fogColor");
    p->uVsConst = gl.GetUniformLocation(n, "vs_c");
    p->uPsConst = gl.GetUniformLocation(n, "ps_c");
    p->uVsConstI = gl.GetUniformLocation(n, "vs_i");
    p->uVsConstB = gl.GetUniformLocation(n, "vs_b");
    p->uPsConstI = gl.GetUniformLocation(n, "ps_i");
    p->uPsConstB = gl.GetUniformLocation(n, "ps_b");
    p->uWvp = gl.GetUniformLocation(n, "ost_wvp");
    p->uWv = gl.GetUniformLocation(n, "ost_wv");
    p->uTexMatrix = gl.GetUniformLocation(n, "ost_texMatrix");
    p->uViewport = gl.GetUniformLocation(n, "ost_viewport");
    p->uMaterial = gl.GetUniformLocation(n, "ost_material");
    p->uAmbient = gl.GetUniformLocation(n, "ost_ambient");
    p->uPointSize = gl.GetUniformLocation(n, "ost_pointSize");
    p->uVertexFog = gl.GetUniformLocation(n, "ost_vertexFog");
    p->uTfactor = gl.GetUniformLocation(n, "ost_tfactor");
    p->uStageConstant = gl.GetUniformLocation(n, "ost_stageConstant");
    p->uBumpEnv = gl.GetUniformLocation(n, "ost_bumpEnv");
    p->uPointScale = gl.GetUniformLocation(n, "ost_pointScale");
    p->uSprite = gl.GetUniformLocation(n, "ost_sprite");
    p->vsConstCount = st.vs ? st.vs->text->floatConstCount : 0;
    p->psConstCount = st.ps ? st.ps->text->floatConstCount : 0;
    char name[32];
    // Pixel samplers 0-15 are tied to texture units 0-15, under the shader's names for
    // programmable pixel sides and the fixed-function names otherwise.
    for (int i = 0; i < 16; i++)
    {
      snprintf(name, sizeof(name), st.ps ? "ps_s%d" : "ost_tex%d", i);
      GLint loc = gl.GetUniformLocation(n, name);
      if (loc >= 0)
        gl.Uniform1i(loc, i);
    }
    // Vertex-shader samplers 0-3 use units 16-19, above the pixel units, so the two sets never
    // share a unit.
    for (int i = 0; i < 4; i++)
    {
      snprintf(name, sizeof(name), "vs_s%d", i);
      GLint loc = gl.GetUniformLocation(n, name);
      if (loc >= 0)
        gl.Uniform1i(loc, 16 + i);
    }
  }
  // The raw pointer stays valid while the map entry lives; forgetShader clears it before erasing.
  program = p.get();
  programs.emplace(key, std::move(p));
  return program->ok;
}

// ost_pointSize: the size, its clamp (never past the card's largest point) and w 1 while points
// are drawn (a point of size 0 then draws nothing).
void Device::uploadPointSize(GlProgram *p)
{
  // The upper clamp is the smaller of the render state and the caps limit; e.g. POINTSIZE_MAX 256
  // with MaxPointSize 64 gives 64.
  float maxSize = fminf(as_float(st.rs[D3DRS_POINTSIZE_MAX]), adapterInfo()->caps.MaxPointSize);
  gl.Uniform4f(p->uPointSize, as_float(st.rs[D3DRS_POINTSIZE]), as_float(st.rs[D3DRS_POINTSIZE_MIN]), maxSize,
    (float)p->pointsState);
}

// Each uniform group is sent only when the device serial for it differs from the one stored on the
// program, and the stored serial is updated as it is sent. Switching programs therefore re-sends
// exactly the groups that program has not yet seen.
void Device::uploadUniforms(GlProgram *p)
{
  Device *d = this;
  if (p->posSerial != d->posFixSerial)
  {
    p->posSerial = d->posFixSerial;
    // Per-pixel position fix-up scaled by the viewport size. With an 800-wide viewport, a zero
    // bias gives 1/800; a bias of 1/256 gives (1 - 1/128)/800, nudging geometry by the probed
    // sub-pixel step.
    gl.Uniform4f(p->uPosFix, (1.0f - 2.0f * d->fillBiasX) / (float)st.viewport.Width,
      -(1.0f - 2.0f * d->fillBiasY) / (float)st.viewport.Height, 0.0f, 0.0f);
  }
  if (p->pixelSerial != d->pixelSerial)
  {
    p->pixelSerial = d->pixelSerial;
    const DWORD *rs = st.rs;
    // x holds the alpha compare function, or 0 when alpha testing is off; y holds the reference,
    // using only its low byte.
    gl.Uniform4f(p->uAlphaTest, rs[D3DRS_ALPHATESTENABLE] ? (float)rs[D3DRS_ALPHAFUNC] : 0.0f,
      (float)(rs[D3DRS_ALPHAREF] & 0xFF), 0.0f, 0.0f);
    float kind = 0.0f;
    // Fog kind: 0 off, 1 vertex fog, 2 table (pixel) fog whenever a table mode is set.
    if (rs[D3DRS_FOGENABLE])
      kind = rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? 2.0f : 1.0f;
    gl.Uniform4f(p->uFogParams, kind, (float)rs[D3DRS_FOGTABLEMODE], as_float(rs[D3DRS_FOGSTART]),
      as_float(rs[D3DRS_FOGEND]));
    float fog[4];
    colour_vec(rs[D3DRS_FOGCOLOR], fog);
    gl.Uniform4f(p->uFogColor, fog[0], fog[1], fog[2], as_float(rs[D3DRS_FOGDENSITY]));
  }
  // One stage serial gates the bump, point-size and fixed-function uploads below; it is stored
  // right away, so all three see the same comparison.
  bool stagesChanged = p->ffSerial != d->ffSerial;
  p->ffSerial = d->ffSerial;
  if (stagesChanged && p->uBumpEnv >= 0)
  {
    // Each stage takes two vec4s: the 2x2 bump matrix, then the luminance scale and offset
    // followed by two zeros; 8 stages fill 16 vec4s.
    float bump[16 * 4] = {};
    for (int t = 0; t < 8; t++)
    {
      const DWORD *ts = st.tss[t];
      float *m = bump + t * 8;
      m[0] = as_float(ts[D3DTSS_BUMPENVMAT00]);
      m[1] = as_float(ts[D3DTSS_BUMPENVMAT01]);
      m[2] = as_float(ts[D3DTSS_BUMPENVMAT10]);
      m[3] = as_float(ts[D3DTSS_BUMPENVMAT11]);
      m[4] = as_float(ts[D3DTSS_BUMPENVLSCALE]);
      m[5] = as_float(ts[D3DTSS_BUMPENVLOFFSET]);
    }
    gl.Uniform4fv(p->uBumpEnv, 16, bump);
  }
  if (stagesChanged && p->uPointSize >= 0)
    uploadPointSize(p);
  // Transforms, material, viewport and stage constants matter only to programs with a
  // fixed-function side; fully programmable programs skip them.
  if (stagesChanged && (p->fixedVertex || p->fixedPixel))
  {
    D3DMATRIX wv, wvp;
    // World-view is world[0]·view and world-view-projection multiplies that by the projection, in
    // Direct3D's row-vector order.
    multiply(wv, st.world[0], st.view);
    multiply(wvp, wv, st.projection);
    gl.UniformMatrix4fv(p->uWvp, 1, GL_FALSE, &wvp.m[0][0]);
    gl.UniformMatrix4fv(p->uWv, 1, GL_FALSE, &wv.m[0][0]);
    gl.UniformMatrix4fv(p->uTexMatrix, 8, GL_FALSE, &st.texture[0].m[0][0]);
    gl.Uniform4f(p->uViewport, (float)st.viewport.X, (float)st.viewport.Y, (float)st.viewport.Width,
      (float)st.viewport.Height);
    // Four consecutive colour vec4s starting at the diffuse colour of the material.
    gl.Uniform4fv(p->uMaterial, 4, &st.material.Diffuse.r);
    float c[4 * 8];
    colour_vec(st.rs[D3DRS_AMBIENT], c);
    gl.Uniform4fv(p->uAmbient, 1, c);
    gl.Uniform4f(p->uVertexFog, as_float(st.rs[D3DRS_FOGSTART]), as_float(st.rs[D3DRS_FOGEND]),
      as_float(st.rs[D3DRS_FOGDENSITY]), 0.0f);
    if (p->uPointScale >= 0)
      gl.Uniform4f(p->uPointScale, as_float(st.rs[D3DRS_POINTSCALE_A]), as_float(st.rs[D3DRS_POINTSCALE_B]),
        as_float(st.rs[D3DRS_POINTSCALE_C]), 0.0f);
    colour_vec(st.rs[D3DRS_TEXTUREFACTOR], c);
    gl.Uniform4fv(p->uTfactor, 1, c);
    for (int t = 0; t < 8; t++)
      colour_vec(st.tss[t][D3DTSS_CONSTANT], c + t * 4);
    gl.Uniform4fv(p->uStageConstant, 8, c);
  }
  // Shader constants are only sent to programmable sides. Only the float count the shader declares
  // is uploaded, while integer and boolean banks always go as 16 entries when the shader has them.
  if (!p->fixedVertex && p->vsSerial != d->vsConstSerial)
  {
    p->vsSerial = d->vsConstSerial;
    if (p->vsConstCount)
      gl.Uniform4fv(p->uVsConst, (GLsizei)p->vsConstCount, st.vsConstF[0]);
    if (p->uVsConstI >= 0)
      gl.Uniform4iv(p->uVsConstI, 16, st.vsConstI[0]);
    if (p->uVsConstB >= 0)
      gl.Uniform1iv(p->uVsConstB, 16, st.vsConstB);
  }
  if (!p->fixedPixel && p->psSerial != d->psConstSerial)
  {
    p->psSerial = d->psConstSerial;
    if (p->psConstCount)
      gl.Uniform4fv(p->uPsConst, (GLsizei)p->psConstCount, st.psConstF[0]);
    if (p->uPsConstI >= 0)
      gl.Uniform4iv(p->uPsConstI, 16, st.psConstI[0]);
    if (p->uPsConstB >= 0)
      gl.Uniform1iv(p->uPsConstB, 16, st.psConstB);
  }
}

// GL leaves the tie-breaking of edges through pixel centres to the implementation, and once y runs
// downwards it may take the bottom edge where Direct3D takes the top one. Draw a quad whose edges
// lie on pixel centres and move all geometry by one sub-pixel step where the answer differs.
void Device::probeFillRule()
{
  // The answer belongs to the GL implementation: probe once per process and way of flipping y.
  static int known[2] = {-1, -1};
  // The probe result is cached per y-flip mode: bit 1 requests the x bias and bit 2 the y bias,
  // and -1 means not yet probed.
  int &cached = known[clipControl ? 1 : 0];
  if (cached >= 0)
  {
    fillBiasX = (cached & 1) ? 1.0f / 256.0f : 0.0f;
    fillBiasY = (cached & 2) ? 1.0f / 256.0f : 0.0f;
    return;
  }
  // A 4x4 RGBA8 renderbuffer is the target; it is cleared to zero, so any non-zero red byte marks
  // a covered pixel.
  const int size = 4;
  GLuint rbo, fbo, buffer;
  gl.GenRenderbuffers(1, &rbo);
  gl.BindRenderbuffer(GL_RENDERBUFFER, rbo);
  gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
  gl.GenFramebuffers(1, &fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
  GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  gl.DrawBuffers(1, &drawBuffer);
  gl.Viewport(0, 0, size, size);
  gl.ClearColor(0, 0, 0, 0);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  std::string header = clipControl ? "#version 330 core\n#define OST_COLOR_INTERP smooth\n"
                                   : "#version 330 core\n#define OST_FLIP_Y 1\n#define OST_COLOR_INTERP smooth\n";
  std::string vsText = header + glsl_vertex_common() + "layout(location = 0) in vec4 a;\nvoid main() { ost_emit_position(a); }\n";
  std::string fsText = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  GLuint prog = link_program(vsText, fsText, "fill-rule probe");
  gl.UseProgram(prog);
  // The same position fix-up uniform the real programs use, with no bias, so the probe sees the
  // unbiased rasterisation.
  gl.Uniform4f(gl.GetUniformLocation(prog, "ost_posFix"), 1.0f / size, -1.0f / size, 0.0f, 0.0f);
  // Direct3D pixel centres 1 and 3 in both directions: Direct3D covers pixels 1 and 2.
  float l = 2.0f * 1 / size - 1, r = 2.0f * 3 / size - 1, t = 1 - 2.0f * 1 / size, b = 1 - 2.0f * 3 / size;
  const float quad[] = {l, t, 0, 1, r, t, 0, 1, r, b, 0, 1, l, t, 0, 1, r, b, 0, 1, l, b, 0, 1};
  gl.GenBuffers(1, &buffer);
  gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
  gl.EnableVertexAttribArray(0);
  gl.DrawArrays(GL_TRIANGLES, 0, 6);
  unsigned char pixels[size * size * 4];
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.ReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // Reads the red byte of pixel (x, y) in the row order that ReadPixels returns.
  auto covered = [&](int x, int y) { return pixels[(y * size + x) * 4] != 0; };
  // Pixel 1 left uncovered while pixel 3 is covered means the implementation took the opposite
  // edge on that axis, so that axis gets the 1/256 bias.
  if (!covered(1, 1) && covered(1, 3))
    fillBiasY = 1.0f / 256.0f;
  if (!covered(1, 1) && covered(3, 1))
    fillBiasX = 1.0f / 256.0f;
  cached = (fillBiasX != 0.0f ? 1 : 0) | (fillBiasY != 0.0f ? 2 : 0);
  // The probe deletes its own buffer, program and framebuffer and binds framebuffer 0 and program
  // 0; the device's own bindings must be restored by the caller afterwards.
  gl.DisableVertexAttribArray(0);
  gl.UseProgram(0);
  gl.DeleteProgram(prog);
  gl.DeleteBuffers(1, &buffer);
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(1, &fbo);
  gl.DeleteRenderbuffers(1, &rbo);
}
