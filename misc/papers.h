// The photographic paper profiles of the paper selector.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "misc/constants.h"

namespace velmora {

struct PaperParams {
    Triple offset;  // base-2 exposure offset per channel
    Triple d_min;
    Triple d_asym;
    Triple d_max;
    Triple nu;
    Triple beta;
    double k;  // base slope of the curve, scaled by the contrast slider
};

struct PaperProfile {
    std::string name;  // display name
    PaperParams params;
};

// Ordered, read-only table keyed by paper key; at() of an unknown key is a KeyError.
class PaperTable {
public:
    using Entry = std::pair<std::string, PaperProfile>;
    explicit PaperTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    const PaperProfile& at(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

extern const PaperTable PAPERS;

}  // namespace velmora
