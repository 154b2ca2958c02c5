#pragma once
#include <stdint.h>

// A part of the system brought up and taken down as a unit. Modules stand in one list in
// descending priority (equal priorities in registration order); they are initialised from
// the front and terminated from the back, each pass touching only modules whose mask meets
// the pass's mask. The list never deletes a module.
class StartupModule
{
public:
  enum
  {
    STATE_OFF = 0,
    STATE_ON = 1,
    STATE_BUSY = -1, // while its own doInit or doTerm runs
  };

  int priority;
  uint32_t mask;
  int state = STATE_OFF;

  StartupModule(int prio, uint32_t module_mask) : priority(prio), mask(module_mask) {}
  virtual ~StartupModule() = default;

  // Any state but 0: state 0, then doTerm.
  virtual void release();
  // When off and the masks meet: state -1, doInit, state 1. Answers getName() in every case.
  virtual const char *init(uint32_t init_mask);
  // When on and the masks meet: state -1, doTerm, state 0. Answers getName() in every case.
  virtual const char *term(uint32_t term_mask);
  virtual const char *getName() = 0;
  virtual void doInit() = 0;
  virtual void doTerm() = 0;
};

// Puts the module at its priority's place; a module already listed is moved.
void register_startup_module(StartupModule *m);
// True when it was listed.
bool unregister_startup_module(StartupModule *m);
void init_startup_modules(uint32_t init_mask);
void term_startup_modules(uint32_t term_mask);

int get_startup_module_count();
StartupModule *get_startup_module(int index);

// Groups to re-initialise (bits 0-30) and, in bit 31, that a request is pending. The main
// loop terminates and initialises the named groups; init_startup_modules clears them.
enum : uint32_t
{
  REINIT_PENDING = 0x80000000u,
  STARTUP_ALL_GROUPS = 0x7FFFFFFFu,
};
extern uint32_t reinit_request;
