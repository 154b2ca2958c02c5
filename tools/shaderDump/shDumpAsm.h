#pragma once
#include "shDumpWrite.h"
#include <string>
#include <vector>

// The shader-dump assembler: reads the text description of FORMAT.md (globals, intervals, shader
// code, vertex and pixel shaders in Direct3D 9 assembly, blocks, classes and their variants) and
// makes one dump description per shader model.

// Shader-model suffixes in dump-file order: ps11 ps13 ps14 ps20 ps2b ps2a ps30.
bool is_shader_dump_model(const std::string &model);

class ShaderDumpSource
{
public:
  // Reads a file and its includes; false with "file:line: reason" in err.
  bool addFile(const std::string &path, std::string &err);
  // Text given directly, reported under the name.
  bool addText(const std::string &name, const std::string &text, std::string &err);
  // The description for one model; shaders without a body for that model are errors.
  bool build(const std::string &model, ShdDesc &out, std::string &err) const;

  struct Line
  {
    std::string file;
    int line;
    std::string text;
  };

private:
  std::vector<Line> lines;
  std::vector<std::string> included;
  bool addLines(const std::string &name, const std::string &text, int depth, std::string &err);
};

// Assembles the sources into "<out_base>.<model>.shdump.bin" for every model; version '4' or '5'.
bool assemble_shader_dumps(const std::vector<std::string> &sources, const std::string &out_base,
  const std::vector<std::string> &models, char version, std::string &err);
