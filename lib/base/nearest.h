// nearest.h - the names nearest to a name that was not found (private to lib/): the edit
// distance and the ranking the causes on the notes channel use to say what was probably meant.
#ifndef TV_LIB_NEAREST_H
#define TV_LIB_NEAREST_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The number of single-byte insertions, deletions and substitutions that turn a into b, ASCII
// letters compared without case.
size_t T0editDistance(std::string_view a, std::string_view b);

// The at most `most` names of known nearest to wanted: names for which preferred is true
// (when given) before the others, then by edit distance, then in the order of known; a name
// that stands twice in known is taken once. Throws std::bad_alloc.
std::vector<std::string>
T0nearestNames(std::string_view wanted, const std::vector<std::string> &known, size_t most,
               bool (*preferred)(std::string_view name, std::string_view wanted) = nullptr);

#endif
