// System library: environment, processes, clocks, dates and file removal or renaming.
#include "sqstdsystem.h"
#include "sqstdstream.h"
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

// Returns null when the variable is unset.
static SQInteger _system_getenv(HSQUIRRELVM v)
{
	const SQChar *name;
	sq_getstring(v, 2, &name);
	const char *value = getenv(name);
	if (!value)
		return 0;
	sq_pushstring(v, value, -1);
	return 1;
}

static SQInteger _system_system(HSQUIRRELVM v)
{
	const SQChar *cmd;
	sq_getstring(v, 2, &cmd);
	// The command's exit status, as the C runtime of the scripts' original platform reports it.
	int status = system(cmd);
	// A normal exit yields its exit code. Ending by a signal or any other way gives -1, as does a
	// failure of system() itself.
	if (status != -1 && WIFEXITED(status))
		status = WEXITSTATUS(status);
	else if (status != -1)
		status = -1;
	sq_pushinteger(v, status);
	return 1;
}

// Processor time used by the program, in seconds, not wall-clock time.
static SQInteger _system_clock(HSQUIRRELVM v)
{
	sq_pushfloat(v, (SQFloat)((double)clock() / (double)CLOCKS_PER_SEC));
	return 1;
}

static SQInteger _system_time(HSQUIRRELVM v)
{
	sq_pushinteger(v, (SQInteger)time(nullptr));
	return 1;
}

// Raises an error when the file cannot be removed; nothing is returned on success.
static SQInteger _system_remove(HSQUIRRELVM v)
{
	const SQChar *path;
	sq_getstring(v, 2, &path);
	if (remove(path) != 0)
		return sq_throwerror(v, "remove() failed");
	return 0;
}

static SQInteger _system_rename(HSQUIRRELVM v)
{
	const SQChar *oldname, *newname;
	sq_getstring(v, 2, &oldname);
	sq_getstring(v, 3, &newname);
	if (rename(oldname, newname) != 0)
		return sq_throwerror(v, "rename() failed");
	return 0;
}

static void set_field(HSQUIRRELVM v, const SQChar *name, SQInteger value)
{
	sq_pushstring(v, name, -1);
	sq_pushinteger(v, value);
	sq_rawset(v, -3);
}

// Optional arguments are a time value and a format: 'u' gives UTC and anything else local time,
// and with no arguments the current time is used. month, wday and yday count from 0, and year is
// the full year.
static SQInteger _system_date(HSQUIRRELVM v)
{
	time_t t;
	SQInteger it = 0, format = 'l';
	if (sq_gettop(v) > 1) {
		sq_getinteger(v, 2, &it);
		t = (time_t)it;
		if (sq_gettop(v) > 2)
			sq_getinteger(v, 3, &format);
	} else {
		time(&t);
	}
	struct tm parts;
	struct tm *date = format == 'u' ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
	if (!date)
		return sq_throwerror(v, "crt api failure");
	sq_newtable(v);
	set_field(v, "sec", date->tm_sec);
	set_field(v, "min", date->tm_min);
	set_field(v, "hour", date->tm_hour);
	set_field(v, "day", date->tm_mday);
	set_field(v, "month", date->tm_mon);
	set_field(v, "year", date->tm_year + 1900);
	set_field(v, "wday", date->tm_wday);
	set_field(v, "yday", date->tm_yday);
	return 1;
}

// -1 means at least one argument, the this object, and "." accepts any type there.
static const SQRegFunction systemlib_funcs[] = {
	{"getenv", _system_getenv, 2, ".s"},
	{"system", _system_system, 2, ".s"},
	{"clock", _system_clock, 1, nullptr},
	{"time", _system_time, 1, nullptr},
	{"date", _system_date, -1, ".nn"},
	{"remove", _system_remove, 2, ".s"},
	{"rename", _system_rename, 3, ".ss"},
	{nullptr, nullptr, 0, nullptr}};

SQInteger sqstd_register_systemlib(HSQUIRRELVM v)
{
	if (!sqstd_istargettable(v))
		return sq_throwerror(v, "table expected");
	sqstd_addfunctions(v, systemlib_funcs);
	return SQ_OK;
}
