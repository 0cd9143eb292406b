#pragma once

#include <string_view>

namespace recorder {

// The English keyword of a wave or a trigger that a French one stands for
// ("échelon 0 5 à 1s", "ea0:montant:0,5V"); any other word as it is.
std::string_view EnglishKeyword(std::string_view word);

}  // namespace recorder
