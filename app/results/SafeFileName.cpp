// SPDX-License-Identifier: GPL-3.0-or-later
// Replaces, character by character, what would take a name out of the folder or be refused.
#include "SafeFileName.h"

#include <QList>
#include <QStringView>

namespace vzp {

namespace {

constexpr QChar Replacement = u'_';

bool isForbidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
        return true;
    default:
        break;
    }
    // Invisible format characters (bidirectional overrides among them) would make a name that
    // reads differently from what it is.
    return QChar::category(c) == QChar::Other_Format;
}

// Windows refuses these as names with any extension, whatever the case.
bool isDeviceName(QStringView name) {
    const QStringView stem = name.left(name.indexOf(u'.')).trimmed();
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices) {
        if (stem.compare(QLatin1String(device), Qt::CaseInsensitive) == 0)
            return true;
    }
    if (stem.size() == 4 && (stem.left(3).compare(u"COM", Qt::CaseInsensitive) == 0 ||
                             stem.left(3).compare(u"LPT", Qt::CaseInsensitive) == 0)) {
        const QChar digit = stem.at(3);
        return (digit >= u'0' && digit <= u'9') || digit == u'¹' || digit == u'²' || digit == u'³';
    }
    return false;
}

// Cuts at a code point boundary so that no character is split.
QString truncatedToBytes(const QString& text, int maxBytes) {
    QString result;
    int bytes = 0;
    for (const char32_t c : text.toUcs4()) {
        const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        result += QString::fromUcs4(&c, 1);
    }
    return result;
}

// Windows drops trailing blanks and dots from a name: the file would get another one.
void replaceDroppedEnd(QString& name) {
    for (qsizetype i = name.size() - 1; i >= 0 && (name.at(i) == u'.' || name.at(i).isSpace()); --i)
        name[i] = Replacement;
}

} // namespace

QString safeFileNamePart(const QString& text, int maxBytes) {
    QString name;
    for (const char32_t c : text.toUcs4()) {
        if (isForbidden(c) || c > 0x10FFFF)
            name += Replacement;
        else
            name += QString::fromUcs4(&c, 1);
    }
    name.replace(QStringLiteral(".."), QStringLiteral("__"));
    name = truncatedToBytes(name, maxBytes);

    for (qsizetype i = 0; i < name.size() && name.at(i) == u'.'; ++i)
        name[i] = Replacement;
    replaceDroppedEnd(name);

    if (isDeviceName(name)) {
        name.prepend(Replacement);
        // The cut may now end the name on a blank or a dot: "CON .X" in six bytes.
        name = truncatedToBytes(name, maxBytes);
        replaceDroppedEnd(name);
    }
    if (name.isEmpty())
        return QStringLiteral("без-кода");
    return name;
}

} // namespace vzp
