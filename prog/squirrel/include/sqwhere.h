/* Where scripts run, asked from another thread (a watchdog naming a script that does not come
   back). Not part of the Squirrel 2 API. */
#pragma once

/* Asks the next running VM to note, at its next backward jump or call, the source and line it
   runs; the first VM that gets there answers. Safe from any thread. */
void sq_request_where(void);
/* "source:line (function)" once a VM answered, else null. */
const char *sq_where_answer(void);
