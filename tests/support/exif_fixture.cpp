#include "tests/support/exif_fixture.h"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace velmora::testing {

void write_exif_jpeg(const std::filesystem::path& path, const std::vector<ExifEntry>& entries,
                     int width, int height) {
    const cv::Mat grey(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    if (!cv::imwrite(path.string(), grey)) throw std::runtime_error("cannot write " + path.string());
    if (entries.empty()) return;
    Exiv2::ExifData exif;
    for (const auto& entry : entries) {
        const Exiv2::ExifKey key(entry.key);
        const Exiv2::TypeId type =
            entry.type.empty() ? key.defaultTypeId() : Exiv2::TypeInfo::typeId(entry.type);
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
        if (value->read(entry.value) != 0)
            throw std::runtime_error("bad EXIF value for " + entry.key + ": " + entry.value);
        exif.add(key, value.get());
    }
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    image->setExifData(exif);
    image->writeMetadata();
}

}  // namespace velmora::testing

#pragma GCC diagnostic pop
