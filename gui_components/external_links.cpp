/*
 * Passes an address to the desktop once its validity, scheme and host are checked.
 */
#include "gui_components/external_links.h"

#include <QDesktopServices>

#include "misc/applog.h"

namespace velmora::gui {
namespace {

const applog::Logger logger("gui_components.external_links");

}  // namespace

bool open_https_url(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        // Logs the scheme alone, not the address.
        logger.warning("Refused to open an address that is not https: %s",
                       url.scheme().toStdString().c_str());
        return false;
    }
    QDesktopServices::openUrl(url);
    // True means handed on; whether a browser opened is not known here.
    return true;
}

}  // namespace velmora::gui
