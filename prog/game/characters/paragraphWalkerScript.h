#pragma once
// The humanoid's script class and the natives behind its methods.
#include "paragraphWalker.h"

class LineEmitter;

// Looks up the shader variables "is_frozen" and "bonus_color" (a missing one is fatal "Shader
// variable '%s' not found."), registers REL_FRIEND, REL_NEUTRAL, REL_ENEMY and the script class
// "ParagraphWalker" (extends "Walker") with its methods and members.
void bind_paragraph_walker();

// Rotation Ry . Rx . Rz by the angles in degrees, position rotated the same way, third axis negated.
TMatrix linked_object_tm(const Point3 &pos, const Point3 &angles);
// How far the walker's body moves along dir before bodies of collision mask 2 stop it.
float trace_instant_movement(ParagraphWalker *w, const Point3 &dir, float dist);
// Sweeps the body capsule along the move and fires the scripted triggers it touches; false (and
// nothing done) for a distance above 0 with a step of 0 or less, a distance that is not a number
// or more than TRIGGER_SWEEP_MAX_STEPS steps (a step is then more than 512 units of the float t
// below the distance, so every sweep that runs ends).
constexpr float TRIGGER_SWEEP_MAX_STEPS = 10000.f;
bool check_triggers_on_move(ParagraphWalker *w, const Point3 &dir, float dist, float step);
// A new emitter (no reference taken) over the segments of a script array of tables {from, to,
// fromObj, toObj}.
LineEmitter *make_line_emitter(ParagraphWalker *w, const SquirrelRef &segments);
