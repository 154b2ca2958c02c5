/* Where scripts run, asked from another thread (a watchdog naming a script that does not come
   back). Not part of the Squirrel 2 API. */
#pragma once

/* Asks the next running VM to note, at its next backward jump or call, the source and line it
   runs; the first VM that gets there answers. Safe from any thread. */
void sq_request_where(void);
/* "source:line (function)" once a VM answered, else null. */
const char *sq_where_answer(void);

/* Notes which native call every thread is in, for a later sq_stuck_native_where. */
void sq_note_native_calls(void);
/* "source:line (function)" of the script that made a native call some thread has been in since
   the last sq_note_native_calls (the same call, no other made in between), else null. For one
   watching thread, once the stuck thread has had time to move on. */
const char *sq_stuck_native_where(void);
