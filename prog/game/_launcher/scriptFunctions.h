#pragma once
#include <bindSquirrel/ost_squirrelVM.h>
#include <util/ost_string.h>

// The launcher's general script functions. Functions that answer a text copy it into
// shared_result_string and answer its text; the dispatcher copies it into a script string at
// once, so each call overwrites the previous content.

extern String shared_result_string;

void includeScript(const char *name);
void setValue(const char *id, SquirrelRef value);
SquirrelRef getValue(const char *id, SquirrelRef unused);
const char *makeFullPath(const char *folder, const char *name);
const char *getFolder(const char *path);
const char *getCurDir();
bool windowExists(const char *class_name, const char *title);
bool regKeyExists(int root, const char *key);
const char *getRegString(int root, const char *key, const char *value, const char *def);
int getRegInt(int root, const char *key, const char *value, int def);
bool setRegString(int root, const char *key, const char *value, const char *text);
bool setRegInt(int root, const char *key, const char *value, int number);
bool deleteRegKey(int root, const char *path);
bool deleteRegValue(int root, const char *key, const char *value);
void registerCallbacks(SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef);
void registerFtpCallbacks(SquirrelRef, SquirrelRef, SquirrelRef);
void registerFtpCallbacks2(SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef);
void registerContentCallbacks(SquirrelRef, SquirrelRef, SquirrelRef, SquirrelRef);
const char *getMyDocuments();
bool fileExists(const char *path);
void sleep_ms(int ms);
bool shellExecute(const char *file, const char *params, const char *folder, int show);
int compareStrVersion(const char *a, const char *b);
const char *getLocText(const char *key);
const char *getLocTextEx(const char *key, const char *def);
void restartLauncher();
void setLanguage(const char *lang);
const char *getLanguage();
