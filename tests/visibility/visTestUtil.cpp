/*
 * Holds the shared helpers for the visibility tests: building boxes, loading a written occluder
 * chunk into the global set, and sending fatal reports to stderr.
 */
#include "visTestUtil.h"
#include <debug/ost_fatal.h>
#include <ioSys/ost_memIo.h>
#include <gtest/gtest.h>
#include <stdio.h>

BBox3 box_at(const Point3 &c, float h)
{
  BBox3 b;
  b.lim[0] = Point3(c.x - h, c.y - h, c.z - h);
  b.lim[1] = Point3(c.x + h, c.y + h, c.z + h);
  return b;
}

void load_occl_chunk(const std::vector<uint8_t> &chunk)
{
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginTaggedBlock();
  // The chunk's first int must equal the writer's tag before load_occluders reads the rest.
  ASSERT_EQ(cb.readInt(), 0x20080514);
  load_occluders(cb);
  cb.endBlock();
}

// The markers give death tests a fixed frame to match the report inside.
static void to_stderr(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }

void fatal_report_to_stderr() { fatal_message_hook = to_stderr; }
