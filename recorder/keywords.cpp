#include "keywords.hpp"

#include <algorithm>
#include <iterator>

namespace recorder {
namespace {

struct Synonym {
    std::string_view french;
    std::string_view english;
};

// The words of the forms of --drive, --drive-digital and --trigger, as a
// French lesson sheet names them; "amplitude" is the same in both.
constexpr Synonym Synonyms[] = {
    {"constante", "constant"}, {"échelon", "step"},   {"à", "at"},          {"rampe", "ramp"},
    {"sur", "over"},           {"créneau", "square"}, {"bas", "low"},       {"haut", "high"},
    {"période", "period"},     {"sinus", "sine"},     {"décalage", "offset"}, {"montant", "rising"},
    {"descendant", "falling"}, {"changement", "change"},
};

}  // namespace

std::string_view EnglishKeyword(std::string_view word) {
    const Synonym* found = std::find_if(std::begin(Synonyms), std::end(Synonyms),
                                        [word](const Synonym& synonym) { return synonym.french == word; });
    return found == std::end(Synonyms) ? word : found->english;
}

}  // namespace recorder
