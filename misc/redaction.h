// Keeping private facts out of texts that leave the computer (crash reports, issue
// reports): the user's home folder, and anything shaped like a secret or an address.
#pragma once

#include <string>

namespace velmora::redaction {

// The home folder ($HOME) as "~", wherever it stands as a whole path component.
std::string scrub_home(const std::string& text);

// The text with every e-mail address replaced by "[email]", the value of every
// "name: value" or "name=value" whose name speaks of a key, token, secret, password or
// authorisation replaced by "[redacted]" (the name stays), and every run of 32 or more
// letters, digits, '_', '-', '+' or '=' that mixes letters and digits (a bare token or
// hash) replaced by "[redacted]".
std::string redact_secrets(const std::string& text);

// Both of the above: the form in which a log goes out.
std::string redact_for_report(const std::string& text);

}  // namespace velmora::redaction
