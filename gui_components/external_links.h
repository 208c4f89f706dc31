// The one way the program opens an address in the web browser.
#pragma once

#include <QUrl>

namespace velmora::gui {

// Hands the address to the desktop's browser only when it is a valid https:// address
// with a host; any other address (another scheme, a relative or malformed one) is
// refused with a warning in the log. Returns whether the address was handed on.
bool open_https_url(const QUrl& url);

}  // namespace velmora::gui
