#pragma once

// Alertable sleep through the loop's time source (tests replace it).
void work_cycle_sleep(int msec);
