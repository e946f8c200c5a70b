// The last guard of every thread-library thread: C++ exceptions and processor faults (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) that escape a thread's function are caught and reported once to the
// event log as "Thread Access Violation Detected::" from the source "ThreadLib".
//
// Faults are caught by a handler on the thread's alternate signal stack that jumps back to the
// innermost guard of the faulting thread. A fault in a thread that runs no guard keeps the
// previous disposition (the default action: the process ends). A jump out of a fault skips the
// destructors of the abandoned frames; locks they held stay held.
#pragma once

#include <cstdint>

namespace corvane {

// Runs fn(argument) under the guard. True when fn returned (its result in *result); false when an
// exception or fault escaped it, after the event-log entry was written (*result is then 0).
bool RunGuarded(uint32_t (*fn)(void*), void* argument, uint32_t* result);

// Installs the process-wide fault handlers; later calls do nothing.
void InstallFaultHandlers();

}  // namespace corvane
