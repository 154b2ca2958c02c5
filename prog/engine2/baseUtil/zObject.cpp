/*
 * Defines the class descriptor constant for ZRuntimeObject.
 */
#include <util/ost_zObject.h>

const RuntimeClassDesc zruntime_object_class_desc = {"ZRuntimeObject", 8, 0xFFFF, nullptr, nullptr};
