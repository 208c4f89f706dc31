/*
 * Holds the paper curves in one constant table and finds them by key. Lookup walks the entries in
 * the order written below, so keys() returns that order and a repeated key would resolve to its
 * first entry. The table is filled during start-up, so initialisers of globals in other source
 * files can't count on it being ready.
 */
#include "misc/papers.h"

#include "misc/errors.h"

namespace velmora {

// The result refers to the table's own entry and lives as long as the table; matching is exact, so
// "e7" is found but "E7" throws.
const PaperProfile& PaperTable::at(std::string_view key) const {
    for (const auto& [k, profile] : entries_)
        if (k == key) return profile;
    throw KeyError("'" + std::string(key) + "'");
}

bool PaperTable::contains(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return true;
    return false;
}

std::vector<std::string> PaperTable::keys() const {
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

// The inner braces fill PaperParams by position, so reordering its Triple fields would silently
// give these numbers other meanings.
const PaperTable PAPERS({
    {"neutral",
     {"neutral",
      {{-4.25, -4.25, -4.25}, {0.03, 0.03, 0.03}, {4.0, 4.0, 4.0}, {3.5, 3.3, 3.2},
       {2.5, 2.5, 2.5}, {5.0, 5.0, 5.0}, 3.2}}},
    {"e7",
     {"E7",
      {{-3.925572, -4.25, -4.135742}, {0.057746, 0.058717, 0.059909},
       {3.753546, 4.088897, 4.260803}, {3.664579, 3.709366, 3.326093},
       {2.287353, 2.628473, 2.609821}, {2.377707, 2.022066, 1.831012}, 3.2}}},
    {"s3",
     {"S3",
      {{-4.125078, -4.25, -4.738771}, {0.052215, 0.051637, 0.049888},
       {3.973974, 3.476066, 3.431895}, {3.475493, 3.45886, 3.395322},
       {2.375545, 2.452031, 2.727812}, {6.478544, 6.149186, 5.898037}, 3.2}}},
    {"p3",
     {"P3",
      {{-4.091002, -4.25, -4.414817}, {0.062823, 0.066146, 0.066429},
       {3.696595, 3.452239, 3.705646}, {4.216473, 4.339212, 4.243916},
       {2.306613, 2.461404, 2.683517}, {2.068302, 2.90712, 1.082574}, 3.5}}},
    {"u3",
     {"U3",
      {{-4.581746, -4.25, -3.758202}, {0.099901, 0.082551, 0.08451},
       {5.715808, 5.653318, 6.333365}, {3.300657, 3.330171, 3.422424},
       {3.270926, 3.172832, 3.012062}, {0.997111, 1.757157, 3.157685}, 2.539833}}},
});

}  // namespace velmora
