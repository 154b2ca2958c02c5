#pragma once
// The AI's script classes INavArea, PerceptionPerson, AIPerception, PathWalker, PathPlannerGraph,
// ObstacleSensor, AIControllerParams and AIController, the FIRE_ constants and the "nav" table. Instances of the classes whose
// objects the native side owns hold checked handles: once the object is gone their methods fail
// with "the object is not a class instance", and as arguments they count as no instance.
#include <bindSquirrel/ost_squirrelVM.h>

class INavArea;
class PerceptionPerson;
class AIPerception;
class PathWalker;
class ObstacleSensor;

// Registers the classes, the constants and "nav" in their order (on every level load).
void bind_ai_script_classes();
// The classes AIControllerParams and AIController (part of the above).
void bind_ai_controller_script();

// Instances referring to the objects (null pushes null); fatal "Push(): could not create
// INSTANCE of <class>" when none can be made.
void sq_push_nav_area(HSQUIRRELVM v, INavArea *a);
void sq_push_perception_person(HSQUIRRELVM v, PerceptionPerson *p);
void sq_push_ai_perception(HSQUIRRELVM v, AIPerception *p);
void sq_push_path_walker(HSQUIRRELVM v, PathWalker *pw);
void sq_push_obstacle_sensor(HSQUIRRELVM v, ObstacleSensor *s);
