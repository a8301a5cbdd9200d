// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's fixed-width numbers and texts, independent of the locale.
#include "ProtocolFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <system_error>

namespace vzp {

namespace {

// Significant digits the value is taken to before it is rounded to its decimals.
constexpr int SignificantDigits = 18;

std::string padLeft(std::string text, int width) {
    const auto length = static_cast<int>(utf8Length(text));
    if (length < width) {
        text.insert(0, static_cast<std::size_t>(width - length), ' ');
    }
    return text;
}

} // namespace

std::size_t utf8Length(std::string_view text) {
    // Continuation bytes (10xxxxxx) do not start a character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
    }));
}

std::string formatInt(std::int64_t value, int width) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return padLeft(std::string(buffer, result.ptr), width);
}

std::string formatText(std::string_view text, int width) {
    return padLeft(std::string(text), width);
}

std::string formatFixed(double value, int width, int decimals, std::string_view decimalSymbol) {
    if (std::isnan(value)) {
        return padLeft("NAN", width);
    }
    if (std::isinf(value)) {
        return padLeft(value < 0 ? "-INF" : "INF", width);
    }
    decimals = std::max(decimals, 0);
    const bool negative = std::signbit(value);

    // "d.ddddddddddddddddde+XXX": the exact value rounded once, to 18 significant digits.
    char buffer[40];
    const auto sci = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                   std::chars_format::scientific, SignificantDigits - 1);
    std::string significand;
    const char* p = buffer;
    for (; p != sci.ptr && *p != 'e'; ++p) {
        if (*p != '.') {
            significand.push_back(*p);
        }
    }
    int exponent = 0; // place of the first digit is 10^exponent
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, sci.ptr, exponent);

    // Digit at place 10^place, zero outside the significant ones.
    const auto digitAt = [&](int place) {
        const long long index = static_cast<long long>(exponent) - place;
        if (index < 0 || index >= static_cast<long long>(significand.size())) {
            return 0;
        }
        return significand[static_cast<std::size_t>(index)] - '0';
    };

    // Kept digits, most significant first, from the units (or higher) down to 10^-decimals.
    const int highest = std::max(exponent, 0);
    std::string kept;
    kept.reserve(static_cast<std::size_t>(highest) + static_cast<std::size_t>(decimals) + 2);
    for (int place = highest; place >= -decimals; --place) {
        kept.push_back(static_cast<char>('0' + digitAt(place)));
    }
    if (digitAt(-decimals - 1) >= 5) { // half away from zero: the magnitude rounds up
        auto it = kept.rbegin();
        for (; it != kept.rend() && *it == '9'; ++it) {
            *it = '0';
        }
        if (it == kept.rend()) {
            kept.insert(kept.begin(), '1');
        } else {
            ++*it;
        }
    }

    const std::size_t integerDigits = kept.size() - static_cast<std::size_t>(decimals);
    std::size_t firstInteger = 0;
    while (firstInteger + 1 < integerDigits && kept[firstInteger] == '0') {
        ++firstInteger;
    }
    const bool isZero = kept.find_first_not_of('0') == std::string::npos;

    std::string text;
    if (negative && !isZero) {
        text.push_back('-');
    }
    text.append(kept, firstInteger, integerDigits - firstInteger);
    if (decimals > 0) {
        text.append(decimalSymbol);
        text.append(kept, integerDigits, std::string::npos);
    }
    return padLeft(std::move(text), width);
}

} // namespace vzp
