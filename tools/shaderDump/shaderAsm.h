#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Direct3D 9 shader assembly (vs_1_1, vs_2_0, vs_3_0, ps_1_1 to ps_2_0, ps_3_0) to shader tokens, with
// relative addressing (vs constants; 3.0: v# and vs o# by aL), flow control (vs_2_0, 3.0), predication
// ("(p0.x) add ...", "(!p0.y) ...") and the comparisons setp_*, if_*, break_* (3.0). Lines hold one instruction each; "//" and ";" start
// comments; a line starting with "+" is co-issued (ps_1_x).
// On failure answers false with "line N: reason" (N counting from first_line) in err.
bool assemble_d3d_shader(const std::vector<std::string> &lines, int first_line, std::vector<uint32_t> &tokens,
  std::string &err);
// The same for one text with its lines separated by '\n' (the first is line 1).
bool assemble_d3d_shader_text(const std::string &text, std::vector<uint32_t> &tokens, std::string &err);
