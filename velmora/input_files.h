// The input files the program opens, chosen in the open dialog or dropped on the window.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// The 46 extensions, lower case with their dot: the camera-raw extensions in their order,
// then ".tif", ".tiff", ".jpg", ".jpeg" (documented name: SUPPORTED_EXTENSIONS).
const std::vector<std::string>& supported_extensions();

// Whether the name's extension, lower-cased, is supported; only the name is looked at
// (".tif" has no extension, "a.tif.txt" ends in ".txt").
bool is_supported_input(std::string_view path);

// The local files among the addresses that are supported, in their order, repeats kept;
// an address that names no local file is skipped.
std::vector<std::string> supported_local_files(const QList<QUrl>& urls);

// The open dialog's filter: all supported formats, TIFF, raw, JPEG, all files.
QString open_files_filter();

}  // namespace velmora::app
