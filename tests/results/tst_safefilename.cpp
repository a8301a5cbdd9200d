// SPDX-License-Identifier: GPL-3.0-or-later
// The subject's code made into a file-name part: what each rule replaces, and what no input can
// get past it (a separator, a leading dot, a device name, too many bytes).
#include "SafeFileName.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

using namespace vzp;

namespace {

// One code point as a string (QString::fromUcs4 would take U+FEFF for a byte-order mark).
QString u32(char32_t c) {
    // The temporary from fromUcs4() holds one or two UTF-16 units, and toString() copies them, so
    // the returned string does not point into it.
    return QStringView(QChar::fromUcs4(c)).toString();
}

// Windows' device names, whatever follows the first dot.
bool windowsDevice(const QString& name) {
    // Compiled once, because the random test asks this up to 80,000 times. The anchors make the
    // pattern cover the whole base name, so CONSOLE and COM10 do not match.
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9¹²³]|LPT[0-9¹²³])$"),
        QRegularExpression::CaseInsensitiveOption);
    // Trimming after the split matters: "aux .csv" gives "aux ", which matches only once the blank
    // is gone.
    return device.match(name.section(u'.', 0, 0).trimmed()).hasMatch();
}

// What every result must be, whatever the input: one name inside the folder that every common
// file system takes.
QString brokenRule(const QString& name, int maxBytes) {
    // Has to come first, since back() further down needs at least one character.
    if (name.isEmpty())
        return QStringLiteral("empty");
    // The placeholder is exempt from the limit. It takes 15 bytes itself (seven Cyrillic letters
    // of two bytes and a hyphen), yet it is the expected answer even for a limit of 3.
    if (name.toUtf8().size() > maxBytes && name != QStringLiteral("без-кода"))
        return QStringLiteral("longer than %1 bytes").arg(maxBytes);
    if (name == u"." || name == u".." || name.contains(QStringLiteral("..")))
        return QStringLiteral("two dots");
    if (name.startsWith(u'.'))
        return QStringLiteral("hidden");
    if (name.endsWith(u'.') || name.back().isSpace())
        return QStringLiteral("dropped end");
    // Walks code points rather than UTF-16 units, so a character outside the BMP is judged once
    // and as a whole, not as two surrogates.
    for (const char32_t c : name.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || QStringLiteral("<>:\"/\\|?*").contains(u32(c)))
            return QStringLiteral("forbidden U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'));
        // The format category takes in U+200D, U+202E and U+FEFF, which change how a name reads
        // without being seen.
        if (QChar::category(c) == QChar::Other_Format)
            return QStringLiteral("invisible U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'));
    }
    if (windowsDevice(name))
        return QStringLiteral("device name");
    // An empty string means that no rule is broken; the tests compare against QString() for that
    // reason.
    return {};
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot's _data() partner first to fill its
// table. As Q_OBJECT stands in a .cpp file, the .moc include at the end is needed to link.
class SafeFileNameTest : public QObject {
    Q_OBJECT

private slots:
    void eachRule_data();
    void eachRule();
    void lengthIsCountedInUtf8Bytes_data();
    void lengthIsCountedInUtf8Bytes();
    void noInputGetsPastTheRules();
};

void SafeFileNameTest::eachRule_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a plain code is kept") << "A-17_b"
                                          << "A-17_b";
    QTest::newRow("Cyrillic is kept") << "Иванов-01"
                                      << "Иванов-01";
    QTest::newRow("inner blanks and dots are kept") << "Петров И. 3"
                                                    << "Петров И. 3";
    QTest::newRow("nothing becomes the placeholder") << ""
                                                     << "без-кода";

    QTest::newRow("slash") << "a/b"
                           << "a_b";
    QTest::newRow("backslash") << "a\\b"
                               << "a_b";
    QTest::newRow("climbing out of the folder") << "Петров/../../etc"
                                                << "Петров_______etc"; // / .. / .. /
    // One underscore for each character, not one for the run: seven in, seven out.
    QTest::newRow("Windows' reserved characters") << "<>:\"|?*"
                                                  << "_______";
    QTest::newRow("drive letter") << "C:x"
                                  << "C_x";

    QTest::newRow("tab and line end") << "a\tb\nc"
                                      << "a_b_c";
    // The literal is in two pieces because b is a hex digit: written together, \x7Fb would be read
    // as a single escape.
    QTest::newRow("DEL") << "a\x7F"
                            "b"
                         << "a_b";
    QTest::newRow("C1 control (NEL)") << "a" + u32(0x85) + "b"
                                      << "a_b";
    QTest::newRow("right-to-left override") << "abc" + u32(0x202E) + "txt.exe"
                                            << "abc_txt.exe";
    QTest::newRow("zero-width joiner") << "a" + u32(0x200D) + "b"
                                       << "a_b";
    QTest::newRow("outside the BMP is kept") << "x" + u32(0x1F600) << "x" + u32(0x1F600);

    QTest::newRow("two dots") << ".."
                              << "__";
    QTest::newRow("three dots") << "..."
                                << "___";
    QTest::newRow("one dot") << "."
                             << "_";
    QTest::newRow("leading dot (hidden)") << ".hidden"
                                          << "_hidden";
    QTest::newRow("trailing dot") << "name."
                                  << "name_";
    QTest::newRow("trailing blanks") << "name  "
                                     << "name__";
    QTest::newRow("trailing blanks and dots") << "name . "
                                              << "name___";
    // U+00A0 counts as a blank here because isSpace() is true for it, though it is not the ASCII
    // space.
    QTest::newRow("trailing no-break space") << "name" + u32(0xA0) << "name_";

    QTest::newRow("device") << "CON"
                            << "_CON";
    QTest::newRow("device in lower case") << "nul"
                                          << "_nul";
    QTest::newRow("device with an extension") << "con.txt"
                                              << "_con.txt";
    QTest::newRow("device with a blank before the extension") << "aux .csv"
                                                              << "_aux .csv";
    QTest::newRow("numbered device") << "Com1"
                                     << "_Com1";
    QTest::newRow("numbered printer") << "LPT9"
                                      << "_LPT9";
    QTest::newRow("device numbered in superscript") << "COM" + u32(0xB9) << "_COM" + u32(0xB9);
    QTest::newRow("console input") << "CONIN$"
                                   << "_CONIN$";
    QTest::newRow("two-digit number is no device") << "COM10"
                                                   << "COM10";
    QTest::newRow("longer word is no device") << "CONSOLE"
                                              << "CONSOLE";
    QTest::newRow("device name inside a code") << "XCON"
                                               << "XCON";
}

void SafeFileNameTest::eachRule() {
    QFETCH(QString, code);
    QFETCH(QString, expected);
    const QString name = safeFileNamePart(code);
    QCOMPARE(name, expected);
    // Also checks the table itself: an expected value that breaks a rule fails here even when the
    // function returns it.
    QCOMPARE(brokenRule(name, SafeNameMaxBytes), QString());
}

void SafeFileNameTest::lengthIsCountedInUtf8Bytes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("expected");

    // Shows a cut only while SafeNameMaxBytes is below 100. The next row depends on the same
    // bound, as its 50 letters take 100 bytes.
    QTest::newRow("ASCII cut at the limit")
        << QString(100, u'a') << SafeNameMaxBytes << QString(SafeNameMaxBytes, u'a');
    QTest::newRow("Cyrillic: two bytes each")
        << QString(50, u'я') << SafeNameMaxBytes << QString(SafeNameMaxBytes / 2, u'я');
    // Two letters take 4 bytes and the third would need 6, so the fifth byte stays unused.
    QTest::newRow("no letter is split") << "яяя" << 5 << "яя";
    QTest::newRow("no surrogate pair is split") << u32(0x1F600) + u32(0x1F600) << 7 << u32(0x1F600);
    QTest::newRow("a letter that does not fit at all") << u32(0x1F600) << 3 << "без-кода";
    // The first four bytes are "abc.", so the rule for the end has to hold after the cut, not just
    // before it.
    QTest::newRow("the cut leaves a trailing dot") << "abc.def" << 4 << "abc_";
    // Cutting to 3 bytes makes "CON", a device that was not in the input. The mark makes it four
    // bytes, "_CON", and so a second cut is needed.
    QTest::newRow("the cut leaves a device") << "CONSOLE" << 3 << "_CO";
    // The input fits in 6 bytes, but the mark makes it 7. Cutting "_CON .X" leaves "_CON .", whose
    // last two characters are then replaced.
    QTest::newRow("the device's mark pushes a dot to the end") << "CON .X" << 6 << "_CON__";
    QTest::newRow("exactly at the limit") << "abcd" << 4 << "abcd";
}

void SafeFileNameTest::lengthIsCountedInUtf8Bytes() {
    QFETCH(QString, code);
    QFETCH(int, maxBytes);
    QFETCH(QString, expected);
    const QString name = safeFileNamePart(code, maxBytes);
    QCOMPARE(name, expected);
    QCOMPARE(brokenRule(name, maxBytes), QString());
}

// Codes made from the characters the rules are about, mixed with ordinary ones: whatever the
// mix, the result keeps every rule.
void SafeFileNameTest::noInputGetsPastTheRules() {
    // The letters can spell CON, LPT1 and LPT¹, and the characters take from one to four bytes in
    // UTF-8, so cuts fall at uneven places.
    const QList<char32_t> alphabet{
        U'a', U'Z', U'7', U'я',  U'Ё',  U' ', U'.', U'/', U'\\',  U':',   U'*',   U'?',
        U'"', U'<', U'|', U'\t', U'\n', 0x7F, 0x85, 0xA0, 0x200D, 0x202E, 0xFEFF, 0x1F600,
        U'C', U'O', U'N', U'L',  U'P',  U'T', U'1', 0xB9, U'$',   U'-',   U'_',   0x3000};
    // A fixed seed gives the same codes on each run, so a failure can be repeated.
    QRandomGenerator random(20);
    int placeholders = 0;
    for (int i = 0; i < 20000; ++i) {
        QString code;
        // The upper bound is excluded: 1 to 59 characters, never an empty code.
        const int length = random.bounded(1, 60);
        for (int j = 0; j < length; ++j)
            code += u32(alphabet.at(random.bounded(int(alphabet.size()))));
        // No limit is below 4, the longest a code point gets in UTF-8, so the first character
        // always fits. With 3, a code starting with U+1F600 could leave nothing and upset the
        // placeholder count.
        for (const int maxBytes : {SafeNameMaxBytes, 12, 6, 4}) {
            const QString name = safeFileNamePart(code, maxBytes);
            const QString broken = brokenRule(name, maxBytes);
            if (!broken.isEmpty())
                QFAIL(qPrintable(QStringLiteral("«%1» (%2 bytes) became «%3»: %4")
                                     .arg(code)
                                     .arg(maxBytes)
                                     .arg(name, broken)));
            // Counted separately because brokenRule() accepts the placeholder at any length and
            // would not notice it replacing a usable code.
            placeholders += name == u"без-кода";
        }
    }
    // Only a code with nothing left at all comes out as the placeholder.
    QCOMPARE(placeholders, 0);
}

QTEST_GUILESS_MAIN(SafeFileNameTest)
#include "tst_safefilename.moc"
