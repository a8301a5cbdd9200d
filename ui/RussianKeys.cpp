// SPDX-License-Identifier: GPL-3.0-or-later
// The Russian layout's characters by physical key, for typing Russian by the keys' places.
#include "RussianKeys.h"

#include <array>

namespace vzp {

namespace {

struct RussianKey {
    std::uint32_t keycode;
    char16_t plain;
    char16_t shifted;
    bool letter;
};

// The main block, row by row, as the layout prints it on the keys.
constexpr std::array<RussianKey, 44> Keys{{
    {49, u'ё', u'Ё', true},  {10, u'1', u'!', false}, {11, u'2', u'"', false},
    {12, u'3', u'№', false}, {13, u'4', u';', false}, {14, u'5', u'%', false},
    {15, u'6', u':', false}, {16, u'7', u'?', false}, {17, u'8', u'*', false},
    {18, u'9', u'(', false}, {19, u'0', u')', false}, {24, u'й', u'Й', true},
    {25, u'ц', u'Ц', true},  {26, u'у', u'У', true},  {27, u'к', u'К', true},
    {28, u'е', u'Е', true},  {29, u'н', u'Н', true},  {30, u'г', u'Г', true},
    {31, u'ш', u'Ш', true},  {32, u'щ', u'Щ', true},  {33, u'з', u'З', true},
    {34, u'х', u'Х', true},  {35, u'ъ', u'Ъ', true},  {38, u'ф', u'Ф', true},
    {39, u'ы', u'Ы', true},  {40, u'в', u'В', true},  {41, u'а', u'А', true},
    {42, u'п', u'П', true},  {43, u'р', u'Р', true},  {44, u'о', u'О', true},
    {45, u'л', u'Л', true},  {46, u'д', u'Д', true},  {47, u'ж', u'Ж', true},
    {48, u'э', u'Э', true},  {52, u'я', u'Я', true},  {53, u'ч', u'Ч', true},
    {54, u'с', u'С', true},  {55, u'м', u'М', true},  {56, u'и', u'И', true},
    {57, u'т', u'Т', true},  {58, u'ь', u'Ь', true},  {59, u'б', u'Б', true},
    {60, u'ю', u'Ю', true},  {61, u'.', u',', false},
}};

} // namespace

QString russianKeyText(std::uint32_t keycode, bool shift, bool capsLock) {
    for (const RussianKey& key : Keys) {
        if (key.keycode != keycode)
            continue;
        const bool upper = key.letter ? shift != capsLock : shift;
        return QString(QChar(upper ? key.shifted : key.plain));
    }
    return {};
}

} // namespace vzp
