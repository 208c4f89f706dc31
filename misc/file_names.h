// The parts of a file's name. One rule everywhere: the extension runs from the last dot
// of the path's last component to its end, dot included, where dots at the start of the
// component do not count (".tif" has no extension, "a.tif.txt" has ".txt"); the stem is
// the rest of that component. Only '/' separates components.
#pragma once

#include <string>
#include <string_view>

namespace velmora::file_names {

// The path's last component: everything after its last '/' (all of it without one).
std::string file_name(std::string_view path);

struct StemAndExtension {
    std::string stem;
    std::string extension;  // with its dot; empty when the name has none
};

// Stem and extension of the path's last component, letter case kept.
StemAndExtension split_name(std::string_view path);

// The extension in lower case: the key by which files are routed to their readers.
std::string lower_extension(std::string_view path);

}  // namespace velmora::file_names
