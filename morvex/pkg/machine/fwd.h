#pragma once
// Forward declarations of the state-machine library's main types.
#include <vector>

#include "base/any/any.h"

namespace morvex::machine {

class Api;
class Machine;
class Transition;
class SemLogger;
class Tracer;
class Schema;
class S;
class Time;
class Clock;
struct State;
struct TimeIndex;
struct Event;
struct CtxValue;
struct Mutation;
struct MutSource;
struct Step;
struct LogEntry;
struct LogLevel;
struct Serialized;

// The values of one log line, formatted later against its template.
using LogValues = std::vector<base::Any>;

}  // namespace morvex::machine
