#pragma once
#include <d3d9/ost_d3d9.h>
#include <generic/ost_tab.h>

// Shader part internals for the driver and tests.

// Elements of a vertex stream description, the end element included; false for a description
// whose offsets leave the 8-bit range or whose end token is missing.
bool drv_vsd_to_elements(const uint32_t *vsd, Tab<D3DVERTEXELEMENT9> &out);
void drv_vdecl_register_usage(int reg, uint8_t &usage, uint8_t &index);
int drv_vdecl_table_size();
