// SPDX-License-Identifier: MIT
#pragma once

#include <cctype>
#include <string>
#include <string_view>

// A test case's name from its description ("quantity -2" gives "QuantityMinus2"): the same on
// every build, unlike GoogleTest's default of an index or the parameter's bytes, and made only
// of the letters, digits and underscores GoogleTest allows.
inline std::string CaseName(std::string_view description) {
    std::string name;
    bool wordStart = true;
    for (size_t i = 0; i < description.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(description[i]);
        if (std::isalnum(c)) {
            name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            wordStart = false;
        } else {
            if (c == '-' && i + 1 < description.size() && std::isdigit(static_cast<unsigned char>(description[i + 1])))
                name += "Minus";
            wordStart = true;
        }
    }
    return name.empty() ? "Empty" : name;
}
