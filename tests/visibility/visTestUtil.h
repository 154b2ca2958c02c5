#pragma once
#include <occlWriter.h>
#include <math/ost_bbox.h>
#include <math/ost_point3.h>
#include <scene/ost_occluders.h>
#include <vector>

// Box of a centre and half extents.
BBox3 box_at(const Point3 &centre, float half);
// Loads occluders from a written "OCCL" chunk into the global set.
void load_occl_chunk(const std::vector<uint8_t> &chunk);
// The fatal report goes to stderr (for death tests).
void fatal_report_to_stderr();
