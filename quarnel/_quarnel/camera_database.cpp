/*
 * Turns a camera XML file into records that can be looked up by make, model and mode, or by file
 * size for "chdk" cameras. The constructor parses one Camera element at a time, adds it, then adds
 * a copy under each alias. Malformed input throws and so abandons the whole load, while a
 * duplicate key costs only a warning and the later entry. Lookups return pointers to records the
 * database owns, so they must not outlive it.
 */
#include "quarnel/_quarnel/camera_database.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include <pugixml.hpp>

#include "quarnel/_quarnel/exceptions.h"

namespace velmora::quarnel::engine {
namespace {

struct NamedColor {
    const char* name;
    CFAColor color;
};

// Names are compared exactly, so "Red" is refused here, while the single letters of CFA2 rows are
// accepted in either case.
constexpr NamedColor COLOR_NAMES[] = {
    {"RED", CFAColor::RED},         {"GREEN", CFAColor::GREEN},
    {"BLUE", CFAColor::BLUE},       {"CYAN", CFAColor::CYAN},
    {"MAGENTA", CFAColor::MAGENTA}, {"YELLOW", CFAColor::YELLOW},
    {"WHITE", CFAColor::WHITE},     {"FUJIGREEN", CFAColor::FUJI_GREEN},
    {"UNKNOWN", CFAColor::UNKNOWN},
};

std::string describe(const Camera& cam) { return cam.make + " " + cam.model; }

// The fallback covers only a missing attribute; one that is present but malformed throws even when
// a fallback is given.
int int_attribute(const pugi::xml_node& node, const char* name, const Camera& cam,
                  std::optional<int> fallback = std::nullopt) {
    const pugi::xml_attribute attr = node.attribute(name);
    if (!attr) {
        if (fallback) return *fallback;
        ThrowCME("Camera %s: \"%s\" attribute of <%s> not found.", describe(cam).c_str(), name,
                 node.name());
    }
    const std::string text = trim_spaces(attr.value());
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "12px". A number too large for int is reported through ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        ThrowCME("Camera %s: \"%s\" attribute of <%s> is not an integer: \"%s\"",
                 describe(cam).c_str(), name, node.name(), attr.value());
    return value;
}

CFAColor color_by_name(const std::string& name, const Camera& cam) {
    for (const auto& entry : COLOR_NAMES)
        if (name == entry.name) return entry.color;
    ThrowCME("Camera %s: invalid colour in CFA: \"%s\"", describe(cam).c_str(), name.c_str());
}

CFAColor color_by_letter(char letter, const Camera& cam) {
    // The cast matters because toupper is undefined for negative values, which a plain char beyond
    // ASCII may have.
    switch (std::toupper(static_cast<unsigned char>(letter))) {
        case 'R': return CFAColor::RED;
        case 'G': return CFAColor::GREEN;
        case 'B': return CFAColor::BLUE;
        case 'C': return CFAColor::CYAN;
        case 'M': return CFAColor::MAGENTA;
        case 'Y': return CFAColor::YELLOW;
        case 'W': return CFAColor::WHITE;
        case 'F': return CFAColor::FUJI_GREEN;
        default:
            ThrowCME("Camera %s: invalid colour in CFA2: '%c'", describe(cam).c_str(), letter);
    }
}

// Starts both pattern parsers with every cell UNKNOWN, so cells the XML leaves out keep that
// colour instead of failing. The sides are checked before they are multiplied, which keeps the
// allocation bounded.
Pattern empty_pattern(const pugi::xml_node& node, const Camera& cam) {
    Pattern p;
    p.width = int_attribute(node, "width", cam);
    p.height = int_attribute(node, "height", cam);
    if (p.width < 1 || p.height < 1 || p.width > MAX_PATTERN_SIDE || p.height > MAX_PATTERN_SIDE)
        ThrowCME("Camera %s: invalid CFA size %dx%d", describe(cam).c_str(), p.width, p.height);
    p.cells.assign(static_cast<std::size_t>(p.width * p.height), CFAColor::UNKNOWN);
    return p;
}

// <CFA width height><Color x y>NAME</Color>...</CFA>
Pattern parse_cfa(const pugi::xml_node& node, const Camera& cam) {
    Pattern p = empty_pattern(node, cam);
    for (const pugi::xml_node color : node.children("Color")) {
        const int x = int_attribute(color, "x", cam);
        const int y = int_attribute(color, "y", cam);
        if (x < 0 || x >= p.width || y < 0 || y >= p.height)
            ThrowCME("Camera %s: CFA colour at (%d, %d) outside the pattern",
                     describe(cam).c_str(), x, y);
        // Cells are stored row by row: in a pattern 2 wide, x 1 and y 1 land in cell 3. A repeated
        // position takes the last colour given.
        p.cells[static_cast<std::size_t>(y * p.width + x)] =
            color_by_name(trim_spaces(color.child_value()), cam);
    }
    return p;
}

// <CFA2 width height><ColorRow y>RGGB...</ColorRow>...</CFA2>
Pattern parse_cfa2(const pugi::xml_node& node, const Camera& cam) {
    Pattern p = empty_pattern(node, cam);
    for (const pugi::xml_node row : node.children("ColorRow")) {
        const int y = int_attribute(row, "y", cam);
        const std::string letters = trim_spaces(row.child_value());
        if (y < 0 || y >= p.height || static_cast<int>(letters.size()) != p.width)
            ThrowCME("Camera %s: CFA2 row %d does not fit the pattern", describe(cam).c_str(), y);
        for (int x = 0; x < p.width; ++x)
            p.cells[static_cast<std::size_t>(y * p.width + x)] =
                color_by_letter(letters[static_cast<std::size_t>(x)], cam);
    }
    return p;
}

// Numbers are separated by white space, so "100 200" gives 100 and 200, while "100,200" throws at
// the comma. Empty text gives an empty list, which SensorLevels treats as no list.
std::vector<int> parse_iso_list(const std::string& text, const Camera& cam) {
    std::vector<int> out;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p == end) break;
        int value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc()) ThrowCME("Camera %s: invalid iso_list", describe(cam).c_str());
        out.push_back(value);
        p = next;
    }
    return out;
}

Camera parse_camera(const pugi::xml_node& node) {
    Camera cam;
    const pugi::xml_attribute make = node.attribute("make");
    const pugi::xml_attribute model = node.attribute("model");
    if (!make) ThrowCME("\"make\" attribute not found.");
    if (!model) ThrowCME("\"model\" attribute not found.");
    // Make and model are set first because the error messages below name the camera through them.
    cam.make = trim_spaces(make.value());
    cam.model = trim_spaces(model.value());
    // A missing mode reads as an empty string, which then is part of the lookup key.
    cam.mode = trim_spaces(node.attribute("mode").value());
    if (const pugi::xml_attribute supported = node.attribute("supported")) {
        const std::string value = supported.value();
        if (value == "no")
            cam.supported = false;
        else if (value != "yes")
            ThrowCME("Camera %s: invalid \"supported\" value \"%s\"", describe(cam).c_str(),
                     value.c_str());
    }
    cam.decoder_version = int_attribute(node, "decoder_version", cam, 0);

    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string name = child.name();
        // CFA and CFA2 fill the same field, so the last of them in the element wins.
        if (name == "CFA") {
            cam.cfa = parse_cfa(child, cam);
        } else if (name == "CFA2") {
            cam.cfa = parse_cfa2(child, cam);
        } else if (name == "Crop") {
            cam.crop = Crop{int_attribute(child, "x", cam), int_attribute(child, "y", cam),
                            int_attribute(child, "width", cam), int_attribute(child, "height", cam)};
            const Crop& c = *cam.crop;
            if (c.x < 0 || c.y < 0)
                ThrowCME("Camera %s: negative crop origin", describe(cam).c_str());
            const auto fits = [](int value) {
                return value >= -MAX_SENSOR_SIDE && value <= MAX_SENSOR_SIDE;
            };
            if (!fits(c.x) || !fits(c.y) || !fits(c.width) || !fits(c.height))
                ThrowCME("Camera %s: crop %d,%d %dx%d cannot fit any sensor",
                         describe(cam).c_str(), c.x, c.y, c.width, c.height);
        } else if (name == "Sensor") {
            SensorLevels s;
            // Black and white are required. The ISO limits default to 0 and 0, which makes the
            // entry valid for any ISO unless iso_list is set.
            s.black = int_attribute(child, "black", cam);
            s.white = int_attribute(child, "white", cam);
            s.iso_min = int_attribute(child, "iso_min", cam, 0);
            s.iso_max = int_attribute(child, "iso_max", cam, 0);
            s.iso_list = parse_iso_list(child.attribute("iso_list").value(), cam);
            cam.sensors.push_back(std::move(s));
        } else if (name == "Aliases") {
            for (const pugi::xml_node alias : child.children("Alias")) {
                const std::string text = trim_spaces(alias.child_value());
                if (text.empty()) ThrowCME("Camera %s: empty alias", describe(cam).c_str());
                cam.aliases.push_back(text);
            }
        } else if (name == "Hints") {
            for (const pugi::xml_node hint : child.children("Hint")) {
                const pugi::xml_attribute key = hint.attribute("name");
                const pugi::xml_attribute value = hint.attribute("value");
                if (!key || !value)
                    ThrowCME("Camera %s: hint without name or value", describe(cam).c_str());
                // A repeated hint name keeps the last value.
                cam.hints[key.value()] = value.value();
            }
        }
        // ID, BlackAreas, ColorMatrices and further descriptive elements carry nothing
        // that decoding here uses.
    }
    return cam;
}

}  // namespace

// Line breaks are kept, and text of blanks only becomes empty. Stored names and names asked for
// both pass through here, so stray blanks do not make a lookup fail.
std::string trim_spaces(const std::string& text) {
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A list takes precedence and the range is then ignored. Otherwise a maximum of 0 leaves the range
// open upwards: with minimum 400 and maximum 0, ISO 800 applies and ISO 200 does not.
bool SensorLevels::applies_to(int iso) const {
    if (!iso_list.empty()) return std::find(iso_list.begin(), iso_list.end(), iso) != iso_list.end();
    if (iso_min == 0 && iso_max == 0) return true;
    return iso >= iso_min && (iso_max == 0 || iso <= iso_max);
}

// The first matching specific entry ends the search; the first general one is only remembered, so
// its place in the list does not matter. Null when nothing fits. The pointer refers into sensors
// and is valid only while that vector is unchanged.
const SensorLevels* Camera::sensor_for(int iso) const {
    // A specific entry wins over one for every ISO.
    const SensorLevels* any = nullptr;
    for (const auto& s : sensors) {
        const bool general = s.iso_list.empty() && s.iso_min == 0 && s.iso_max == 0;
        if (general) {
            if (!any) any = &s;
        } else if (s.applies_to(iso)) {
            return &s;
        }
    }
    return any;
}

CameraDatabase::CameraDatabase(const std::string& path) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result)
        ThrowCME("XML Document \"%s\" could not be parsed successfully. Error was: %s in %s",
                 path.c_str(), result.description(), doc.child_value());

    // A document without a Cameras element gives an empty database rather than an error, since the
    // loop then has nothing to visit.
    for (const pugi::xml_node node : doc.child("Cameras").children("Camera")) {
        auto camera = std::make_shared<const Camera>(parse_camera(node));
        // A skipped duplicate does not get its aliases registered either.
        if (!add_camera(camera)) continue;
        for (const std::string& alias : camera->aliases) {
            // An alias becomes a full record with the mode, levels and hints of its camera; only
            // the original keeps the list of aliases.
            auto copy = std::make_shared<Camera>(*camera);
            copy->model = alias;
            copy->aliases.clear();
            add_camera(std::move(copy));
        }
    }
}

// The first entry for a key stays. The result tells whether the camera was added by name; an
// unusable file-size hint only warns and still gives true.
bool CameraDatabase::add_camera(std::shared_ptr<const Camera> camera) {
    Key key{camera->make, camera->model, camera->mode};
    if (cameras_.count(key)) {
        write_warning("CameraMetaData: Duplicate entry found for camera: %s %s, Skipping!",
                      camera->make.c_str(), camera->model.c_str());
        return false;
    }
    cameras_.emplace(std::move(key), camera);
    if (camera->mode == "chdk") {
        const auto hint = camera->hints.find("filesize");
        std::uint64_t size = 0;
        if (hint == camera->hints.end() ||
            std::from_chars(hint->second.data(), hint->second.data() + hint->second.size(), size)
                    .ec != std::errc()) {
            write_warning("CHDK camera: %s %s, no \"filesize\" hint set!", camera->make.c_str(),
                          camera->model.c_str());
        } else {
            // emplace keeps an existing entry, so the first camera of a given size stays. Alias
            // copies carry the same hint and therefore do not displace the original.
            chdk_cameras_.emplace(size, camera);
        }
    }
    return true;
}

bool CameraDatabase::has_camera(const std::string& make, const std::string& model,
                                const std::string& mode) const {
    return get_camera(make, model, mode) != nullptr;
}

// The arguments are trimmed like the stored names, but case still counts. Null when there is no
// such camera.
const Camera* CameraDatabase::get_camera(const std::string& make, const std::string& model,
                                         const std::string& mode) const {
    const auto it = cameras_.find(Key{trim_spaces(make), trim_spaces(model), trim_spaces(mode)});
    return it == cameras_.end() ? nullptr : it->second.get();
}

const Camera* CameraDatabase::get_chdk_camera(std::uint64_t size) const {
    const auto it = chdk_cameras_.find(size);
    return it == chdk_cameras_.end() ? nullptr : it->second.get();
}

}  // namespace velmora::quarnel::engine
