// What the fuzz targets share: the input as a file that the parsers open by path, and
// a check that stops the run when a parser's own promise is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::fuzzing {

// A file of the scratch folder, rewritten with every input: this process and the
// decoder program it starts open it by its path.
class InputFile {
public:
    explicit InputFile(const std::string& name = "input");
    // The file holding exactly these bytes; its path.
    const std::string& hold(const std::uint8_t* data, std::size_t size);
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A folder of the process's own in memory (under /dev/shm where there is one), for
// parsers that also write beside the file they read.
std::filesystem::path scratch_folder();

// Size of the headerless file that the camera database target decodes against the
// database it read; its seeds give a "chdk" entry this size.
inline constexpr std::size_t HEADERLESS_SIZE = 4800;

// For the targets whose inputs go through the decoder program: a read ends well within
// libFuzzer's time-out of an input (the decoder's limits are 10 s), and what the decoder
// prints, which is logged, stays out of the run's output.
void read_through_the_decoder();

// Aborts (a crash libFuzzer keeps) when a property of a result does not hold.
void require(bool property, const char* what);

}  // namespace velmora::fuzzing
