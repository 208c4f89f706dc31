// The decoders' answers for the files read last, so that the reads of one file in a row
// (a frame's analysis and its load, a step back to the frame before, an export's
// analysis and its full read) pay one decoder run: the samples are the same, whatever
// the conversion made of them. A file is known by its path, device, inode, size and
// times of change, with the decoder that read it and how (the plug-in's camera database,
// a TIFF request); it changes, and the next read decodes it again. Only the program's
// reads keep them (keep_recent_decodes). The decoder client (decoder_client.h) asks here
// before it starts a decoder.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "compute/cancel.h"
#include "functionalities/tiff_io.h"
#include "misc/constants.h"
#include "quarnel/_quarnel/api.h"

namespace velmora::decoding {

// What a regular file is now (its device, inode, size and times of change): a read of it
// made under another stamp is of another file, or of the file before it changed.
// Nothing for a file that cannot be looked at or is no regular file.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& path);

// Keeps the decoders' answers of the two files read last for the reads of the same
// files that follow (a frame's analysis and its load, an export's analysis and its full
// read, a step back): one decoder run where the same samples serve. The older of the two
// only while both hold at most the samples of one working image's pixels (float RGB of
// MAX_PREVIEW_PIXELS). For the program; without it (and after `false`, which lets go of
// those kept) every read decodes.
void keep_recent_decodes(bool keep = true);
// Lets go of the decodes kept and of the hold (the window's roll closed): they serve no
// read to come, and no decode begun before is kept once it ends.
void forget_recent_decodes();

// While decodes are kept, the decode of `path` is kept too beside the two read last,
// until another file is held or end_hold(): the frame that a roll shows first once
// analysed, whose decode the analyses of the frames after it would otherwise push out.
void hold_decode_of(const std::string& path);
// The held decode has served the load it was held for: it becomes the newest of those kept.
void end_hold();
// The hold ends without serving its load (the import cancelled, nothing analysed, the
// load failed): the held decode goes.
void drop_held_decode();

// A TIFF file's first image as the decoder client hands it over: its samples, in their
// stored type, mapped read-only from the file itself (as stored) or from the decoder's
// samples, and the size of the file's whole image.
struct TiffSamples {
    SampleArray pixels;
    SourceSize size;
    bool in_file = false;  // the file's own samples, whole: no decimation, nothing weighed yet
};

// The kept decodes, for the decoder client.
class RecentDecodes {
public:
    struct Key {
        std::string path, reading, decoder;
        FileStamp stamp;
        bool operator==(const Key&) const = default;
    };
    // One of: the plug-in's image, a JPEG file's RGB samples, a TIFF file's samples.
    struct Entry {
        std::shared_ptr<const quarnel::RawImage> image;
        cv::Mat rgb;
        std::optional<TiffSamples> tiff;
        std::uint64_t bytes = 0;  // of its samples held in memory
        bool keep = true;         // worth keeping for the reads that follow
        int height = 0, width = 0;
        unsigned cpp = 0;
        bool is_cfa = false;
        std::string pattern;
    };

    // `reading`: how the file was read. Nothing for a file that cannot be looked at: its
    // decode says why.
    static std::optional<Key> key_of(const std::string& path, const std::string& reading);

    // The entry for `key`: the one kept, or the one a decode of it under way on another
    // thread gives (waited for, as long as the calling thread's stop allows), or else
    // `decode()`'s, kept. `fresh` tells whether this call decoded it: an entry it did not
    // decode has not been weighed for this read yet. A decode under way that fails leaves
    // the reads waiting for it to decode for themselves (its failure may be its own: a
    // stop). Without a key, `decode()`.
    struct Obtained {
        Entry entry;
        bool fresh = true;
    };
    template <class Decode>
    Obtained obtain(const std::optional<Key>& key, const Decode& decode) {
        if (!key) return {decode(), true};
        std::promise<Entry> mine;
        std::shared_future<Entry> pending;
        std::uint64_t generation = 0;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            generation = generation_;
            if (std::optional<Entry> kept = find_locked(*key)) return {*kept, false};
            const auto under_way =
                std::find_if(in_flight_.begin(), in_flight_.end(), [&](const auto& f) { return f.first == *key; });
            if (under_way == in_flight_.end()) {
                in_flight_.emplace_back(*key, mine.get_future().share());
            } else {
                pending = under_way->second;
            }
        }
        if (pending.valid()) {
            while (pending.wait_for(WAIT_SLICE) != std::future_status::ready) compute::throw_if_cancelled();
            try {
                return {pending.get(), false};
            } catch (...) {
                Entry entry = decode();
                keep(*key, entry, generation);
                return {entry, true};
            }
        }
        const auto done = [&] {
            const std::lock_guard<std::mutex> hold(lock_);
            std::erase_if(in_flight_, [&](const auto& f) { return f.first == *key; });
        };
        Entry entry;
        try {
            entry = decode();
        } catch (...) {
            mine.set_exception(std::current_exception());
            done();
            throw;
        }
        keep(*key, entry, generation);
        mine.set_value(entry);
        done();
        return {entry, true};
    }

    void hold(const std::string& path);

    // The held decode served its read: it is kept from now on as the others are.
    void end_hold();

    // The hold ends without its read: the held decode goes.
    void drop_hold();

    void clear();

    static RecentDecodes& instance();

private:
    // Entries let go of go once the lock is free: their samples may be the last mapping.
    using Dropped = std::vector<std::pair<Key, Entry>>;

    // The newest first; the oldest go beyond KEPT, or beyond KEPT_BYTES together with
    // the newer ones, and a decode larger than a quarter of the memory free is not kept.
    // The held file's decode stays apart from them. A decode begun before the last
    // clear() (of a roll that has closed since) is not kept.
    void keep(const Key& key, const Entry& entry, std::uint64_t generation);

    Dropped add_newest_locked(const Key& key, const Entry& entry);

    std::optional<Entry> find_locked(const Key& key) const;

    // How often a read waiting for a decode of another's looks at its own stop.
    static constexpr std::chrono::milliseconds WAIT_SLICE{2};
    static constexpr std::size_t KEPT = 2;
    // The samples of one working image's worth of pixels (MAX_PREVIEW_PIXELS of float RGB):
    // what is kept beyond the newest decode, with it, holds no more than the frame on screen.
    static constexpr std::uint64_t KEPT_BYTES = std::uint64_t{MAX_PREVIEW_PIXELS} * 3 * sizeof(float);
    std::mutex lock_;
    std::vector<std::pair<Key, Entry>> kept_;
    std::string held_path_;
    std::optional<std::pair<Key, Entry>> held_;
    std::vector<std::pair<Key, std::shared_future<Entry>>> in_flight_;
    std::uint64_t generation_ = 0;  // how many times clear() ran
};


}  // namespace velmora::decoding
