/*
 * Takes a path apart by string search alone, without asking the file system: lower_extension
 * builds on split_name, which builds on file_name.
 */
#include "misc/file_names.h"

#include <cctype>

namespace velmora::file_names {

std::string file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

StemAndExtension split_name(std::string_view path) {
    const std::string name = file_name(path);
    const std::size_t first = name.find_first_not_of('.');
    const std::size_t dot = name.rfind('.');
    // For ".tif" first is 1 and dot is 0, so the whole name is the stem.
    if (first == std::string::npos || dot == std::string::npos || dot < first) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string lower_extension(std::string_view path) {
    std::string extension = split_name(path).extension;
    // The unsigned cast keeps std::tolower defined for negative chars.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace velmora::file_names
