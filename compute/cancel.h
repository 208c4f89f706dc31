// Stopping compute work between dispatches. A worker thread installs a check; every
// dispatch made on that thread asks it first and, when it answers true, throws
// Cancelled instead of starting GPU work. Nothing is interrupted mid-dispatch, so the
// device lock is never held by a thread that is being stopped. A wait for the raw-decoder
// program asks the same check (functionalities/decoder_client.h).
#pragma once

#include <functional>

#include "misc/errors.h"

namespace velmora::compute {

// The work of the calling thread was stopped by its cancel check.
VELMORA_ERROR_KIND(Cancelled, Error);

// Installs the check for the calling thread (an empty function removes it).
void set_cancel_check(std::function<bool()> check);

// Whether the calling thread's check asks to stop (false without a check).
bool cancel_requested();

// Throws Cancelled when the calling thread's check asks to stop.
void throw_if_cancelled();

// Installs a check for the scope and restores the previous one at its end.
class ScopedCancelCheck {
public:
    explicit ScopedCancelCheck(std::function<bool()> check);
    ~ScopedCancelCheck();
    ScopedCancelCheck(const ScopedCancelCheck&) = delete;
    ScopedCancelCheck& operator=(const ScopedCancelCheck&) = delete;

private:
    std::function<bool()> previous_;
};

}  // namespace velmora::compute
