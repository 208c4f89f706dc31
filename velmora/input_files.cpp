/*
 * Builds the open dialog's filter text and picks the supported files out of a list of addresses.
 * The filter is put together from the extension lists of the decoding code, while each path is
 * judged by file_kind, so the two answers come by separate routes.
 */
#include "velmora/input_files.h"

#include <QStringList>


#include "functionalities/file_kinds.h"

namespace velmora::app {
namespace {

// {".tif", ".tiff"} becomes "*.tif *.tiff": Qt wants the patterns inside a filter's parentheses
// separated by spaces.
QString patterns(const std::vector<std::string>& extensions) {
    QStringList out;
    for (const std::string& extension : extensions)
        out << QStringLiteral("*") + QString::fromStdString(extension);
    return out.join(QLatin1Char(' '));
}

}  // namespace

const std::vector<std::string>& supported_extensions() {
    // Built on first use: the raw list belongs to another translation unit.
    static const std::vector<std::string> extensions = [] {
        // A copy, so that the appends below leave the raw list itself unchanged.
        std::vector<std::string> all = decoding::RAW_EXTENSIONS;
        for (const auto* more : {&decoding::TIFF_EXTENSIONS, &decoding::JPEG_EXTENSIONS})
            all.insert(all.end(), more->begin(), more->end());
        return all;
    }();
    return extensions;
}

bool is_supported_input(std::string_view path) {
    return decoding::file_kind(std::string(path)) != decoding::FileKind::UNSUPPORTED;
}

std::vector<std::string> supported_local_files(const QList<QUrl>& urls) {
    std::vector<std::string> files;
    for (const QUrl& url : urls) {
        const std::string path = url.toLocalFile().toStdString();
        if (!path.empty() && is_supported_input(path)) files.push_back(path);
    }
    return files;
}

QString open_files_filter() {
    // Qt splits the string into separate filter entries at each ";;".
    return QStringLiteral("All supported formats (") + patterns(supported_extensions()) +
           QStringLiteral(");;TIFF files (") + patterns(decoding::TIFF_EXTENSIONS) + QStringLiteral(");;RAW files (") +
           patterns(decoding::RAW_EXTENSIONS) + QStringLiteral(");;JPEG files (") +
           patterns(decoding::JPEG_EXTENSIONS) + QStringLiteral(");;All files (*.*)");
}

}  // namespace velmora::app
