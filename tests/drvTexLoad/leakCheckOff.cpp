// LeakSanitizer's exit-time check crashes inside its own thread tracer for this program in fresh
// sanitizer builds (signal 11 in the tracer after every test has passed); the check is off here
// until that is understood. Other programs keep it.
extern "C" int __lsan_is_turned_off() { return 1; }
