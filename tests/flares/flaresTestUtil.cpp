/*
 * Test helpers: a fixed camera along +z, a loader that opens a whole FLAR chunk as one tagged
 * block and reads point flares and then level flares from it, and a fatal hook that prints reports
 * to stderr.
 */
#include "flaresTestUtil.h"
#include <debug/ost_fatal.h>
#include <ioSys/ost_memIo.h>
#include <stdio.h>

void look_along_z() { set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)); }

void load_flar_chunk(const std::vector<uint8_t> &chunk, const TextureId *table, int count)
{
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginTaggedBlock();
  load_point_flares(cb, table, count);
  load_level_flares(cb, table, count);
  cb.endBlock();
}

static void to_stderr(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }

void fatal_report_to_stderr() { fatal_message_hook = to_stderr; }
