#pragma once
#include <stdint.h>

// Buffer part internals for the driver and tests.

void release_default_pool_buffers();
bool recreate_default_pool_buffers();
void release_all_buffers();
// Called for every upload of a changed range into a device buffer (tests watch it).
extern void (*drv_buffer_upload_hook)(bool index_buffer, uint32_t offset, uint32_t size);
// Live entries of the vertex- and index-buffer tables.
int drv_vb_table_count();
int drv_ib_table_count();
