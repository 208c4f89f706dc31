/*
 * Keeps one cancel check per thread and turns its yes into a Cancelled exception; scopes nest
 * because each holds the check it displaced.
 */
#include "compute/cancel.h"

#include <utility>

namespace velmora::compute {
namespace {

thread_local std::function<bool()> cancel_check;

}  // namespace

void set_cancel_check(std::function<bool()> check) { cancel_check = std::move(check); }

bool cancel_requested() { return cancel_check && cancel_check(); }

void throw_if_cancelled() {
    if (cancel_requested()) throw Cancelled("GPU work cancelled");
}

ScopedCancelCheck::ScopedCancelCheck(std::function<bool()> check)
    : previous_(std::exchange(cancel_check, std::move(check))) {}

// Scopes must end in reverse order, on the thread that opened them.
ScopedCancelCheck::~ScopedCancelCheck() { cancel_check = std::move(previous_); }

}  // namespace velmora::compute
