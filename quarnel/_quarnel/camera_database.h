// The camera database: cameras read from an XML file (rawspeed's cameras.xml format)
// with what decoding takes from them: support flag, colour-filter pattern, crop and
// sensor levels.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quarnel/_quarnel/api.h"

namespace velmora::quarnel::engine {

// A colour-filter pattern, row by row.
struct Pattern {
    int width = 0;
    int height = 0;
    std::vector<CFAColor> cells;

    CFAColor at(int x, int y) const { return cells[static_cast<std::size_t>(y * width + x)]; }
    bool empty() const { return width < 1 || height < 1; }
};

// Crop in the uncropped grid; a width or height of 0 or less counts from the far edge.
// Each value lies within MAX_SENSOR_SIDE of 0.
struct Crop {
    int x = 0, y = 0, width = 0, height = 0;
};

struct SensorLevels {
    int black = -1;
    int white = -1;
    int iso_min = 0;  // 0 and 0: any ISO
    int iso_max = 0;
    std::vector<int> iso_list;

    bool applies_to(int iso) const;
};

struct Camera {
    std::string make, model, mode;
    bool supported = true;
    int decoder_version = 0;
    std::optional<Pattern> cfa;  // relative to the uncropped grid
    std::optional<Crop> crop;
    std::vector<SensorLevels> sensors;
    std::vector<std::string> aliases;
    std::map<std::string, std::string> hints;

    const SensorLevels* sensor_for(int iso) const;
};

class CameraDatabase {
public:
    CameraDatabase() = default;
    // Reads the file; CameraMetadataException when it cannot be read or an entry is
    // malformed. Duplicates are skipped with a warning line.
    explicit CameraDatabase(const std::string& path);

    bool has_camera(const std::string& make, const std::string& model,
                    const std::string& mode) const;
    const Camera* get_camera(const std::string& make, const std::string& model,
                             const std::string& mode) const;
    // Headerless camera whose file-size hint is `size`.
    const Camera* get_chdk_camera(std::uint64_t size) const;

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    bool add_camera(std::shared_ptr<const Camera> camera);

    std::map<Key, std::shared_ptr<const Camera>> cameras_;
    std::map<std::uint64_t, std::shared_ptr<const Camera>> chdk_cameras_;
};

// Blanks and tabs removed from both ends.
std::string trim_spaces(const std::string& text);

}  // namespace velmora::quarnel::engine
