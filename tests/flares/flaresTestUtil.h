#pragma once
#include <flarWriter.h>
#include <scene/ost_currentView.h>
#include <scene/ost_legacyFlares.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

// A camera at the origin looking along +z, right +x, up +y.
void look_along_z();
// Loads both parts of a whole chunk (int32 length, tag, contents) as the level reader hands it over.
void load_flar_chunk(const std::vector<uint8_t> &chunk, const TextureId *table, int count);
// Fatal reports on stderr, for death tests.
void fatal_report_to_stderr();
