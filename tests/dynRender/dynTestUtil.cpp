/*
 * Implements the test helpers. DynCallLog swaps each entry of the dyn_render_driver table for a
 * lambda that appends a short text to calls and then calls the default entry, so the code under
 * test still reaches the real buffers. Index locks are tracked from lockIb to unlockIb so the
 * written indices can be copied out. setStates and render reach the driver only when forwardDraws
 * is set. DynRenderTest brings up the driver, builds and parses a shader dump from dyn.shd and
 * installs the log; TearDown restores the default table and releases the materials, vertex
 * declarations and dump.
 */
#include "dynTestUtil.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <3d/ost_drvBuffers.h>
#include <shDumpAsm.h>
#include <shDumpWrite.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_shaderDump.h>
#include <testMain/testData.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

std::vector<std::string> DynCallLog::calls;
std::vector<std::vector<uint16_t>> DynCallLog::indexWrites;
bool DynCallLog::forwardDraws = false;

const ShaderChannelTriple TINT_CHANNELS[2] = {{0x30000, SCUSAGE_POS, 0}, {0x40000, SCUSAGE_VCOL, 0}};

namespace
{
// The wrappers forward through the default table, which install does not overwrite, so forwarding
// never re-enters a wrapper.
const DynRenderDriverCalls &real = dyn_render_driver_default;
// Holds the state of the current index lock. It is null when nothing is locked or the lock failed.
uint16_t *ib_locked = nullptr;
uint32_t ib_locked_len = 0;

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
  // vsnprintf cuts off output beyond 127 characters.
  char buf[128];
  va_list va;
  va_start(va, f);
  vsnprintf(buf, sizeof(buf), f, va);
  va_end(va);
  return buf;
}
const char *lock_kind(int flags)
{
  // Discard wins when both flags are set.
  return (flags & VBLOCK_DISCARD) ? "D" : (flags & VBLOCK_NOOVERWRITE) ? "N" : "-";
}
} // namespace

void DynCallLog::clear()
{
  calls.clear();
  indexWrites.clear();
}

void DynCallLog::install()
{
  // forwardDraws is reset here, so a test that wants real drawing must set it after SetUp.
  clear();
  forwardDraws = false;
  dyn_render_driver.createVb = [](int size, uint32_t flags) {
    calls.push_back(fmt("createVb %d 0x%X", size, flags));
    return real.createVb(size, flags);
  };
  dyn_render_driver.createIb = [](int size, uint32_t flags) {
    calls.push_back(fmt("createIb %d 0x%X", size, flags));
    return real.createIb(size, flags);
  };
  dyn_render_driver.lockVb = [](VertexBufferObj *vb, uint32_t ofs, uint32_t size, void **out, int flags) {
    calls.push_back(fmt("lockVb %u %u %s", ofs, size, lock_kind(flags)));
    return real.lockVb(vb, ofs, size, out, flags);
  };
  dyn_render_driver.unlockVb = [](VertexBufferObj *vb) {
    calls.push_back("unlockVb");
    return real.unlockVb(vb);
  };
  dyn_render_driver.lockIb = [](IndexBufferObj *ib, uint32_t ofs, uint32_t size, uint16_t **out, int flags) {
    calls.push_back(fmt("lockIb %u %u %s", ofs, size, lock_kind(flags)));
    bool ok = real.lockIb(ib, ofs, size, out, flags);
    ib_locked = ok ? *out : nullptr;
    // A size of 0 locks from ofs to the end, so the length becomes the memory size minus ofs, in
    // bytes. For example, a 0, 0 lock of a 24000-byte buffer later yields 12000 indices.
    ib_locked_len = size ? size : uint32_t(ib->getMemorySize()) - ofs;
    return ok;
  };
  dyn_render_driver.unlockIb = [](IndexBufferObj *ib) {
    calls.push_back("unlockIb");
    if (ib_locked)
      indexWrites.emplace_back(ib_locked, ib_locked + ib_locked_len / 2);
    ib_locked = nullptr;
    return real.unlockIb(ib);
  };
  dyn_render_driver.flipVb = [](VertexBufferObj *vb) {
    calls.push_back("flipVb");
    real.flipVb(vb);
  };
  dyn_render_driver.flipIb = [](IndexBufferObj *ib) {
    calls.push_back("flipIb");
    real.flipIb(ib);
  };
  dyn_render_driver.setvdecl = [](int vdecl) {
    calls.push_back("setvdecl");
    return real.setvdecl(vdecl);
  };
  dyn_render_driver.setvsrc = [](int stream, VertexBufferObj *vb, int ofs, int stride) {
    calls.push_back(fmt("setvsrc %d %d", stream, stride));
    return real.setvsrc(stream, vb, ofs, stride);
  };
  dyn_render_driver.setind = [](IndexBufferObj *ib, int base) {
    // The quad index buffer is marked with q, so tests can tell it from the module's own buffers.
    calls.push_back(ib && ib == get_quad_index_buffer() ? fmt("setind q %d", base) : fmt("setind %d", base));
    return real.setind(ib, base);
  };
  dyn_render_driver.setStates = [](ShaderElement *e) {
    calls.push_back("states");
    // Without forwardDraws the states and draws are only logged, so nothing reaches the device.
    if (forwardDraws)
      real.setStates(e);
  };
  dyn_render_driver.render = [](ShaderElement *e, int sv, int nv, int si, int np) {
    calls.push_back(fmt("render %d %d %d %d", sv, nv, si, np));
    if (forwardDraws)
      real.render(e, sv, nv, si, np);
  };
}

std::vector<std::string> DynCallLog::only(std::initializer_list<const char *> prefixes)
{
  std::vector<std::string> out;
  // Because of the break, each call is kept once and in order, even when several prefixes match
  // it.
  for (const std::string &c : calls)
    for (const char *p : prefixes)
      if (c.compare(0, strlen(p), p) == 0)
      {
        out.push_back(c);
        break;
      }
  return out;
}

void DynRenderTest::SetUp()
{
  DriverTest::SetUp();
  ASSERT_TRUE(bringUp());
  ShaderDumpSource src;
  std::string err;
  ASSERT_TRUE(src.addFile(test_data_dir() + "/dyn.shd", err)) << err;
  ShdDesc d;
  // A failed add or build stops SetUp, and the compiler's error text is shown.
  ASSERT_TRUE(src.build("ps20", d, err)) << err;
  dumpBytes = write_shader_dump(d);
  ASSERT_TRUE(parse_shader_dump(dumpBytes.data(), int(dumpBytes.size()), false));
  // install runs after the dump is parsed, and its clear starts each test with an empty log and
  // index list.
  DynCallLog::install();
}

void DynRenderTest::TearDown()
{
  // This releases the reference that material() added.
  for (ShaderMaterial *m : materials)
    m->delRef();
  materials.clear();
  // The default table goes back first, so later code reaches the driver without the logging
  // lambdas.
  dyn_render_driver = dyn_render_driver_default;
  release_vdecl_cache();
  release_dump_shaders();
  release_shader_dump();
  DriverTest::TearDown();
}

ShaderMaterial *DynRenderTest::material(const char *cls, Color4 diffuse)
{
  ShaderMaterialDesc desc;
  ShaderMaterialDesc::setString(desc.className, cls);
  desc.diffuse = diffuse;
  ShaderMaterial *m = new_shader_material(&desc);
  // A null material is not recorded; the caller just gets null.
  if (m)
  {
    m->addRef();
    materials.push_back(m);
  }
  return m;
}
