#pragma once

// Expands the engine's "%~" sequences ("%~p2", "%~p3", "%~p4", "%~b2", "%~b3", "%~tm") into
// standard conversions. A format without "%~" is answered unchanged (the same pointer);
// otherwise the output goes into buf (the kernel's own 512-byte buffer when buf is null)
// and is always terminated.
const char *preprocess_ostrel_format_str(char *buf, int buf_size, const char *fmt);
