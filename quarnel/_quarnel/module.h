// The plug-in's module: its set-up step, the translation of engine failures into the
// error classes, and the lock that runs one plug-in operation at a time.
#pragma once

#include <exception>
#include <mutex>

#include "quarnel/_quarnel/api.h"

namespace velmora::quarnel::module {

// Held by every operation of the plug-in from its start to its end.
std::mutex& operation_lock();

// Rethrows the exception as the program sees it: an engine failure as its error class
// (the most specific match wins), a standard failure as the program's error kind,
// errors of the program unchanged.
[[noreturn]] void translate(const std::exception_ptr& failure);

// Runs the set-up step once per call: registers the translators (only the first time
// in the process) and returns the module table.
const Module& setup();

// Runs `op` under the operation lock, translating what it throws.
template <class Op>
auto guarded(Op&& op) -> decltype(op()) {
    std::lock_guard<std::mutex> hold(operation_lock());
    try {
        return op();
    } catch (...) {
        translate(std::current_exception());
    }
}

}  // namespace velmora::quarnel::module
