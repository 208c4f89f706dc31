/*
 * Stores decoder results under a key of path, reading, decoder program and file stamp, so that a
 * later read of the unchanged file can use them again. key_of gives a key only while keeping is
 * switched on; obtain() in the header looks it up through find_locked, decodes outside the lock on
 * a miss and passes the result to keep. One mutex guards the recent list, the held path and entry,
 * and the generation number. Methods that let entries go collect them in a local list declared
 * before the lock guard, so the list is destroyed after the mutex is released.
 */
#include "functionalities/recent_decodes.h"

#include <sys/stat.h>

#include <atomic>
#include <iterator>

#include "functionalities/decoder_client.h"
#include "misc/memory.h"

namespace velmora::decoding {
namespace {

std::atomic<bool> recent_decodes_kept{false};

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link is stamped as the file it points to.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Seconds and nanoseconds joined in one 64-bit count: 2 s and 5 ns give 2000000005.
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

RecentDecodes& RecentDecodes::instance() {
    static RecentDecodes decodes;
    return decodes;
}

std::optional<RecentDecodes::Key> RecentDecodes::key_of(const std::string& path, const std::string& reading) {
    // Without a key, obtain() decodes directly and stores nothing.
    if (!recent_decodes_kept.load()) return std::nullopt;
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (!stamp) return std::nullopt;
    return Key{path, reading, decoder_program().string(), *stamp};
}

void RecentDecodes::keep(const Key& key, const Entry& entry, std::uint64_t generation) {
    if (!entry.keep) return;
    // Measured before the lock: the figure reads files.
    const std::uint64_t available = memory::available_bytes();
    if (entry.bytes > available / 4) return;
    Dropped dropped;
    const std::lock_guard<std::mutex> hold(lock_);
    if (generation != generation_) return;
    if (key.path == held_path_) {
        // The held file has one slot outside kept_, so its newer decode replaces the older one
        // there and pushes out no recent entry.
        if (held_) dropped.push_back(std::move(*held_));
        held_.emplace(key, entry);
        return;
    }
    dropped = add_newest_locked(key, entry);
}

RecentDecodes::Dropped RecentDecodes::add_newest_locked(const Key& key, const Entry& entry) {
    Dropped dropped;
    for (auto& kept : kept_)
        if (kept.first.path == key.path) dropped.push_back(std::move(kept));
    std::erase_if(kept_, [&](const auto& kept) { return kept.first.path == key.path; });
    kept_.insert(kept_.begin(), {key, entry});
    std::uint64_t bytes = 0;
    std::size_t count = 0;
    // The first entry stays whatever its size; the next only while the sum is within KEPT_BYTES.
    // With a limit of 100, sizes 120 and 10 leave one entry, 60 and 40 leave both.
    while (count < kept_.size() && count < KEPT &&
           (count == 0 || bytes + kept_[count].second.bytes <= KEPT_BYTES))
        bytes += kept_[count++].second.bytes;
    std::move(kept_.begin() + static_cast<std::ptrdiff_t>(count), kept_.end(), std::back_inserter(dropped));
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(count), kept_.end());
    return dropped;
}

std::optional<RecentDecodes::Entry> RecentDecodes::find_locked(const Key& key) const {
    if (held_ && held_->first == key) return held_->second;
    for (const auto& [kept_key, entry] : kept_)
        if (kept_key == key) return entry;
    return std::nullopt;
}

void RecentDecodes::hold(const std::string& path) {
    Dropped dropped;
    const std::lock_guard<std::mutex> hold(lock_);
    // Holding the same path again must not discard the decode already held for it.
    if (path == held_path_) return;
    held_path_ = path;
    if (held_) dropped.push_back(std::move(*held_));
    held_.reset();
    // A decode of it already kept becomes the held one.
    const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& kept) { return kept.first.path == path; });
    if (it != kept_.end()) {
        held_.emplace(*it);
        kept_.erase(it);
    }
}

void RecentDecodes::end_hold() {
    Dropped dropped;
    const std::lock_guard<std::mutex> hold(lock_);
    // Cleared even when no decode has arrived yet, or a later one of this file would still go to
    // the held slot.
    held_path_.clear();
    if (!held_) return;
    const std::pair<Key, Entry> held = std::move(*held_);
    held_.reset();
    dropped = add_newest_locked(held.first, held.second);
}

void RecentDecodes::drop_hold() {
    Dropped dropped;
    const std::lock_guard<std::mutex> hold(lock_);
    held_path_.clear();
    if (held_) dropped.push_back(std::move(*held_));
    held_.reset();
}

void RecentDecodes::clear() {
    Dropped dropped;
    const std::lock_guard<std::mutex> hold(lock_);
    // Raised under the lock that keep() compares it under: a decode ending now is either stored
    // before and cleared here, or finds another number and is not stored.
    ++generation_;
    dropped.swap(kept_);
    held_path_.clear();
    if (held_) dropped.push_back(std::move(*held_));
    held_.reset();
}

void keep_recent_decodes(bool keep) {
    // In the opposite order, a read starting between the two steps would still get a key and could
    // leave its decode behind.
    recent_decodes_kept = keep;
    if (!keep) forget_recent_decodes();
}

void forget_recent_decodes() { RecentDecodes::instance().clear(); }

void hold_decode_of(const std::string& path) { RecentDecodes::instance().hold(path); }

void end_hold() { RecentDecodes::instance().end_hold(); }

void drop_held_decode() { RecentDecodes::instance().drop_hold(); }

}  // namespace velmora::decoding
