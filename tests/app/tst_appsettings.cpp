// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: the operator's hash and sign-in, damaged or unusable files, private saving.
#include "AppSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vzp;

namespace {

// Fewer rounds than the real ones keep the table fast; one test uses the real count.
constexpr int QuickIterations = MinPasswordIterations;

// An unopenable file and an empty one both give an empty array, so a caller that cares must check
// for emptiness itself, as passwordIsNeverStoredInTheClear does before it looks for what is
// absent.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so earlier content is replaced. A short write counts as
// failure, and the file is closed when the local object goes out of scope, before a caller hands
// the path to AppSettings.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A settings file as the program writes it, with an operator and a results folder.
QByteArray configuredFile(const QTemporaryDir& dir) {
    // The sample is saved as good.ini, beside the settings.ini the tests use, so a caller can
    // build it in its own folder without touching the file under test. If saving fails the result
    // is empty, which the checks at the start of damagedFileRefusesEveryone_data turn into a
    // failure.
    const QString path = dir.filePath(QStringLiteral("good.ini"));
    AppSettings settings(path);
    settings.setOperator(QStringLiteral("op"), QStringLiteral("pw"), QuickIterations);
    settings.setResultsFolder(QStringLiteral("/data/results"));
    if (!settings.save().ok())
        return {};
    return readAll(path);
}

// The array is taken by value, so the caller's good sample stays intact for the next row. When the
// searched text is absent the bytes come back unchanged, and the row would then test a valid file.
QByteArray replaced(QByteArray bytes, const QByteArray& from, const QByteArray& to) {
    return bytes.replace(from, to);
}

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data, and
// once if there is none. Tests share no members: each works in its own temporary folder or purely
// in memory, so their order does not matter.
class AppSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void passwordIsNeverStoredInTheClear();
    void signIn_data();
    void signIn();
    void sameSecretGetsAnotherSalt();
    void damagedStoredPairRefusesEveryone_data();
    void damagedStoredPairRefusesEveryone();
    void clearingReturnsToTheEmptyPair();
    void unwritableFileIsReported();
    void damagedFileRefusesEveryone_data();
    void damagedFileRefusesEveryone();
    void fileThatIsNotAFileRefusesEveryone_data();
    void fileThatIsNotAFileRefusesEveryone();
    void folderThatCannotBeSearchedRefusesEveryone();
    void fileIsPrivateFromItsFirstByte_data();
    void fileIsPrivateFromItsFirstByte();
    void absentConfigurationKeepsTheEmptyPair_data();
    void absentConfigurationKeepsTheEmptyPair();
    void iterationCountOutsideTheRangeIsDamage_data();
    void iterationCountOutsideTheRangeIsDamage();
    void savingWhereNothingCanBeWrittenCreatesNothing();
    void placementSetting_data();
    void placementSetting();
};

void AppSettingsTest::passwordIsNeverStoredInTheClear() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // Cyrillic and ASCII are mixed on purpose for the two searches below: if the file held the
    // Cyrillic part in some escaped form, the UTF-8 search would miss it, but the ASCII tail "42
    // pass" would still be found.
    const QString password = QStringLiteral("Секрет-42 pass");
    {
        AppSettings settings(path);
        settings.setOperator(QStringLiteral("Оператор"), password);
        QCOMPARE(settings.save().failure(), QString());
    }
    // The writing object has gone out of scope by now, so these checks see what is on disk. The
    // emptiness check comes first because an unreadable file would pass every "does not contain"
    // check.
    const QByteArray stored = readAll(path);
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(password.toUtf8()));
    QVERIFY(!stored.contains("42 pass"));
    QVERIFY(stored.contains("OperatorUser=Оператор"));
    // setOperator was called without a count here, so this pins the default of 100000 rounds as
    // well as the scheme name at the front of the stored text.
    QVERIFY(stored.contains("pbkdf2-sha256$100000$"));
    // Only the read bits of group and others are masked out and compared with none;
    // fileIsPrivateFromItsFirstByte checks the complete mode.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    // A second AppSettings reads the file again, so acceptance proves the round trip through the
    // disk and not just the values held in memory.
    const OperatorSettings check = AppSettings(path).operatorSettings();
    QVERIFY(check.configured());
    QVERIFY(check.accepts("Оператор", password.toStdString()));
    QVERIFY(!check.accepts("Оператор", "Секрет-42 pas"));
}

// With configured set to false no file is written at all, and the user and password columns are
// ignored. The typed columns are what someone enters at sign-in.
void AppSettingsTest::signIn_data() {
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typedUser");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("default: both fields empty pass") << false << ""
                                                     << ""
                                                     << ""
                                                     << "" << true;
    QTest::newRow("default: a blank counts as text") << false << ""
                                                     << ""
                                                     << ""
                                                     << " " << false;
    QTest::newRow("default: a user name is refused") << false << ""
                                                     << ""
                                                     << "op"
                                                     << "" << false;
    QTest::newRow("configured: the pair passes") << true << "op"
                                                 << "pw"
                                                 << "op"
                                                 << "pw" << true;
    // Only the case of one letter differs, "pW" against "pw". The rows below do the same for the
    // user name and for a trailing blank: nothing is trimmed or folded before comparing.
    QTest::newRow("configured: wrong password") << true << "op"
                                                << "pw"
                                                << "op"
                                                << "pW" << false;
    QTest::newRow("configured: wrong user") << true << "op"
                                            << "pw"
                                            << "OP"
                                            << "pw" << false;
    QTest::newRow("configured: trailing blank matters") << true << "op"
                                                        << "pw"
                                                        << "op"
                                                        << "pw " << false;
    QTest::newRow("configured: empty fields refused") << true << "op"
                                                      << "pw"
                                                      << ""
                                                      << "" << false;
    QTest::newRow("configured: password alone refused") << true << "op"
                                                        << "pw"
                                                        << ""
                                                        << "pw" << false;
    QTest::newRow("configured: Cyrillic pair") << true << "Оператор"
                                               << "пароль"
                                               << "Оператор"
                                               << "пароль" << true;
    // An empty user name with a password is still a configured operator. The state therefore
    // cannot be judged from the user name alone, or this pair would fall back to the empty one.
    QTest::newRow("configured: empty user name") << true << ""
                                                 << "pw"
                                                 << ""
                                                 << "pw" << true;
}

void AppSettingsTest::signIn() {
    QFETCH(bool, configured);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, typedUser);
    QFETCH(QString, typedPassword);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    if (configured) {
        AppSettings settings(path);
        settings.setOperator(user, password, QuickIterations);
        QCOMPARE(settings.save().failure(), QString());
    }
    const OperatorSettings check = AppSettings(path).operatorSettings();
    QCOMPARE(check.configured(), configured);
    // usable() must succeed in both states: having no operator is a valid configuration, and only
    // a damaged or unreadable one gives a failure.
    QCOMPARE(check.usable().failure(), QString());
    QCOMPARE(check.accepts(typedUser.toStdString(), typedPassword.toStdString()), accepted);
}

void AppSettingsTest::sameSecretGetsAnotherSalt() {
    const QString first = hashPassword(QStringLiteral("pw"), QuickIterations);
    const QString second = hashPassword(QStringLiteral("pw"), QuickIterations);
    // Password and rounds are equal, so the salt must make the difference. Both texts must still
    // accept the password, because the check takes the salt from the stored text and not from a
    // fresh draw.
    QVERIFY(first != second);
    QVERIFY(OperatorSettings(QString(), first).accepts("", "pw"));
    QVERIFY(OperatorSettings(QString(), second).accepts("", "pw"));
}

void AppSettingsTest::damagedStoredPairRefusesEveryone_data() {
    QTest::addColumn<QString>("stored");
    const QString good = hashPassword(QStringLiteral("pw"), QuickIterations);
    // The stored text has four parts joined by "$": scheme at index 0, rounds at 1, salt at 2 and
    // hash at 3. The rows below rely on these positions.
    const QStringList parts = good.split(u'$');
    // The list is copied on each call, so a row damages exactly one part and leaves the other
    // three as hashPassword made them.
    auto with = [&parts](int index, const QString& value) {
        QStringList changed = parts;
        changed[index] = value;
        return changed.join(u'$');
    };
    QTest::newRow("password in the clear") << "pw";
    // The password key exists but has no value. Together with the user name written by the test
    // this must count as damage, not as an absent operator.
    QTest::newRow("empty") << "";
    QTest::newRow("other scheme") << with(0, QStringLiteral("pbkdf2-sha1"));
    QTest::newRow("iterations not a number") << with(1, QStringLiteral("many"));
    QTest::newRow("zero iterations") << with(1, QStringLiteral("0"));
    // Two billion still fits a 32-bit int, whose maximum is 2147483647, so parsing the number is
    // not enough to refuse it; the range has to be checked too.
    QTest::newRow("iterations that would stall the sign-in")
        << with(1, QStringLiteral("2000000000"));
    QTest::newRow("salt not Base64") << with(2, QStringLiteral("!!!"));
    QTest::newRow("hash cut short") << with(3, parts.at(3).left(20));
    // Parts 0 to 2 are kept and the hash is dropped along with its separator, so splitting gives
    // three parts instead of four.
    QTest::newRow("missing part") << QStringList(parts.mid(0, 3)).join(u'$');
}

void AppSettingsTest::damagedStoredPairRefusesEveryone() {
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        // QSettings writes the keys directly because setOperator would hash whatever it was given.
        // The inner scope matters: the destructor flushes the values to disk before AppSettings
        // reads them.
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue(QStringLiteral("OperatorUser"), QStringLiteral("op"));
        raw.setValue(QStringLiteral("OperatorPassword"), stored);
    }
    const OperatorSettings check = AppSettings(path).operatorSettings();
    // A damaged pair must still report itself as configured. If it counted as "no operator", the
    // empty user name and password would open the program.
    QVERIFY(check.configured());
    QVERIFY(!check.usable().ok());
    QVERIFY(!check.accepts("op", "pw"));
    // Typing the stored text itself as the password must not work either, which would happen if an
    // unparsable value were compared as plain text.
    QVERIFY(!check.accepts("op", stored.toStdString()));
    QVERIFY(!check.accepts("", ""));
}

void AppSettingsTest::clearingReturnsToTheEmptyPair() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    AppSettings settings(path);
    settings.setOperator(QStringLiteral("op"), QStringLiteral("pw"), QuickIterations);
    settings.setResultsFolder(QStringLiteral("/data/results"));
    QCOMPARE(settings.save().failure(), QString());
    // The same object is saved twice, first with the operator and then without. The second save
    // has to remove the operator from the existing file and keep the results folder, which the
    // last comparison checks.
    settings.clearOperator();
    QCOMPARE(settings.save().failure(), QString());

    const AppSettings reread(path);
    QVERIFY(!reread.operatorSettings().configured());
    QVERIFY(reread.operatorSettings().accepts("", ""));
    QVERIFY(!reread.operatorSettings().accepts("op", "pw"));
    QCOMPARE(reread.resultsFolder(), QStringLiteral("/data/results"));
}

void AppSettingsTest::placementSetting_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("design");
    QTest::newRow("not set: centred") << QByteArray() << false;
    QTest::newRow("design") << QByteArray("Placement=design\n") << true;
    // Case and surrounding blanks are ignored, so " Design " means the same as "design". An
    // unknown word such as "left" quietly gives the centred default.
    QTest::newRow("Design, spaced") << QByteArray("Placement= Design \n") << true;
    QTest::newRow("anything else: centred") << QByteArray("Placement=left\n") << false;
}

void AppSettingsTest::placementSetting() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, design);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The header is always written, so the "not set" row leaves a file with nothing but the
    // header. Only the placement is checked here; for the operator the same ten bytes count as
    // damage, as the row "cut after the header" shows.
    file.write("[General]\n" + ini);
    file.close();
    QCOMPARE(AppSettings(path).designPlacement(), design);
}

void AppSettingsTest::unwritableFileIsReported() {
    QTemporaryDir dir;
    // A regular file stands where the path needs a folder. Opening anything below it fails for
    // root as well, so unlike a test based on permissions this one needs no skip.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = blocker.fileName() + QStringLiteral("/settings.ini");
    AppSettings settings(path);
    settings.setOperator(QStringLiteral("op"), QStringLiteral("pw"), QuickIterations);
    const QString failure = settings.save().failure();
    QVERIFY2(failure.contains(QStringLiteral("«%1»").arg(path)), qPrintable(failure));
}

void AppSettingsTest::damagedFileRefusesEveryone_data() {
    QTest::addColumn<QByteArray>("content");
    // The folder lives only while the rows are built. Each row carries its own copy of the bytes,
    // and the test writes them into a folder of its own.
    QTemporaryDir dir;
    const QByteArray good = configuredFile(dir);
    // The rows below depend on this exact layout: the header, then the password key, with the user
    // key on a later line. If saving changed the order, the fixed cuts would land elsewhere, so
    // the data function stops here instead.
    QVERIFY(good.startsWith("[General]\nOperatorPassword="));
    QVERIFY(good.contains("\nOperatorUser=op\n"));
    // "G" and "F" differ in the lowest bit only (0x47 and 0x46). The file is still well-formed
    // INI, just without the expected section, so a plain key lookup would find no operator and let
    // the empty pair in.
    QTest::newRow("section name with a flipped bit") << replaced(good, "[General]", "[Feneral]");
    QTest::newRow("section header broken") << replaced(good, "[General]", "[General}");
    QTest::newRow("a second section") << good + "[Extra]\nOperatorUser=other\n";
    // The header with its line end takes 10 bytes and "OperatorPassword=" another 17, so 27 bytes
    // end right after the equals sign: the key is there, its value and the user name are gone.
    QTest::newRow("cut to 27 bytes") << good.left(27);
    QTest::newRow("cut inside a key") << good.left(20);
    // Ten bytes are exactly "[General]" and its line end. A header with no key below it is damage,
    // whereas a file of zero bytes counts as no configuration.
    QTest::newRow("cut after the header") << good.left(10);
    QTest::newRow("cut inside the header") << good.left(5);
    // The search finds the line end that closes the password line, so taking five off removes the
    // last five characters of the hash and everything after them.
    QTest::newRow("cut inside the hash") << good.left(good.indexOf("\nOperatorUser") - 5);
    // All values are complete here and only the final line end is missing. That is still refused,
    // because a file cut in the middle of its last value would look the same.
    QTest::newRow("cut before the last line end") << good.left(good.size() - 1);
    QTest::newRow("equals sign lost") << replaced(good, "OperatorUser=", "OperatorUser");
    QTest::newRow("user key misspelt") << replaced(good, "OperatorUser=", "OperatorUsdr=");
    // The hex escape ends before "U", which is not a hex digit, so a single byte of value 1 is
    // inserted into the key name.
    QTest::newRow("user key with a control character")
        << replaced(good, "OperatorUser=", "Operator\x01User=");
    // QSettings reads an unquoted comma as a list separator, so this value comes back as a list of
    // two strings and not as a user name.
    QTest::newRow("user read as a list") << replaced(good, "OperatorUser=op", "OperatorUser=o, p");
    QTest::newRow("password key misspelt")
        << replaced(good, "OperatorPassword=", "OperatorPasswore=");
    QTest::newRow("UTF-16 byte-order mark") << "\xFF\xFE" + good;
}

void AppSettingsTest::damagedFileRefusesEveryone() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QVERIFY(writeFile(path, content));
    const OperatorSettings check = AppSettings(path).operatorSettings();
    QVERIFY(check.configured());
    QVERIFY2(check.usable().failure().contains(QStringLiteral("«%1»").arg(path)),
             qPrintable(check.usable().failure()));
    // The text must say "damaged". A folder without search permission gets different wording, "нет
    // прав", so the operator can tell the two causes apart.
    QVERIFY(check.usable().failure().contains(QStringLiteral("повреждён")));
    QVERIFY(!check.accepts("", ""));
    QVERIFY(!check.accepts("op", "pw"));
}

void AppSettingsTest::fileThatIsNotAFileRefusesEveryone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("unreadable file") << "unreadable";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a named pipe") << "pipe";
    QTest::newRow("a link to nowhere") << "dangling link";
    QTest::newRow("a link to a device") << "device link";
    QTest::newRow("beyond a link to an unmounted share") << "through dangling link";
    QTest::newRow("beyond a file") << "through file";
}

void AppSettingsTest::fileThatIsNotAFileRefusesEveryone() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("settings.ini"));
    // Each branch prepares one kind of path and some of them move the path itself. The final else
    // handles "through file", so a new row needs its own branch before it.
    if (kind == u"unreadable") {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(writeFile(path, configuredFile(dir)));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == u"pipe") {
        // Opening a pipe for reading blocks until someone opens it for writing. Nobody does here,
        // so code that simply opened the path would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"dangling link") {
        // QFile::link takes the target first and the link name second. The target gone.ini is
        // never created.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.ini")), path));
    } else if (kind == u"device link") {
        // Reading /dev/zero never reaches an end, so the kind of file has to be judged on the
        // link's target, before any reading.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == u"through dangling link") {
        // The link "share" points to a folder that does not exist, and the settings path lies
        // below it. A plain existence test would report no file, the same answer as for a fresh
        // installation, yet sign-in must be refused.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("unmounted")),
                            dir.filePath(QStringLiteral("share"))));
        path = dir.filePath(QStringLiteral("share/settings.ini"));
    } else {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("plain")), "x"));
        path = dir.filePath(QStringLiteral("plain/settings.ini"));
    }
    // A pipe must not block: nothing is opened that is not a regular file.
    const AppSettings settings(path);
    // What the window reads at start-up must not need the file either.
    QVERIFY(!settings.designPlacement());
    QCOMPARE(settings.resultsFolder(), QString());
    const OperatorSettings check = settings.operatorSettings();
    QVERIFY(check.configured());
    QVERIFY2(check.usable().failure().contains(QStringLiteral("«%1»").arg(path)),
             qPrintable(check.usable().failure()));
    QVERIFY(!check.accepts("", ""));
    QVERIFY(!settings.readable().ok());
}

// A valid file in a folder its user cannot search: whether it exists cannot be told, and that
// must never pass for "no operator". Root searches every folder, so the check runs in a child
// that has become an ordinary user.
void AppSettingsTest::folderThatCannotBeSearchedRefusesEveryone() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("conf"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/settings.ini");
    // The file has to be written before the rights are taken away below, since afterwards an
    // ordinary user could not create it.
    QVERIFY(writeFile(path, configuredFile(dir)));
    // A temporary folder is private to its owner. Search permission for everyone lets the child
    // pass this level, so what stops it is the folder "conf" and nothing above it.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                  QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
    constexpr uid_t Nobody = 65534;
    const bool root = ::geteuid() == 0;

    // 0: refused with a reason naming the file; 1: let in; 2: refused without saying so;
    // 3: could not become the ordinary user.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child leaves through _exit on every path. A normal return would run the destructor of
    // the temporary folder and delete files the parent still uses, and would go on to run the
    // remaining tests a second time.
    if (child == 0) {
        // The order matters: supplementary groups and the group id go first, because after setuid
        // the process no longer has the right to change them. The access call then confirms that
        // the file really is out of reach; if it is not, the check would prove nothing and the
        // code is 3.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 ||
                     ::setuid(Nobody) != 0 || ::access(path.toLocal8Bit().constData(), F_OK) == 0))
            ::_exit(3);
        const AppSettings settings(path);
        const OperatorSettings check = settings.operatorSettings();
        if (check.accepts("", ""))
            ::_exit(1);
        const QString failure = check.usable().failure();
        ::_exit(failure.contains(QStringLiteral("«%1»").arg(path)) &&
                        failure.contains(QStringLiteral("нет прав"))
                    ? 0
                    : 2);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Rights are given back before the remaining checks, because a failing check returns at once
    // and the temporary folder could then not be cleaned up by an ordinary user.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A child killed by a signal has no exit code, so this has to hold before WEXITSTATUS means
    // anything.
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        QSKIP("the check could not run as an ordinary user (uid 65534)");
    QCOMPARE(WEXITSTATUS(status), 0);
}

void AppSettingsTest::fileIsPrivateFromItsFirstByte_data() {
    QTest::addColumn<bool>("existsBefore");
    QTest::newRow("a new file") << false;
    QTest::newRow("a file an older version left readable") << true;
}

// Under the loosest umask the file must never be seen under its name with any right for others:
// permissions changed after it appeared there would have left a moment to read the hash in.
void AppSettingsTest::fileIsPrivateFromItsFirstByte() {
    QFETCH(bool, existsBefore);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    if (existsBefore) {
        QVERIFY(writeFile(path, "[General]\nResultsFolder=/data\n"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    // Non-blocking mode ends the read loop below: once the queue is empty, read returns -1 instead
    // of waiting. The watch starts after the old file has been prepared, so the events of that
    // preparation are not recorded.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // The folder is watched rather than the file, because the file may not exist yet; events for
    // entries in a watched folder carry the entry's name.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                                IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE) >= 0);
    // The mask belongs to the whole process. It is restored right after save and before the result
    // is compared, since a failing comparison returns and would leave it at 0 for later tests.
    const mode_t previous = ::umask(0);
    {
        AppSettings settings(path);
        settings.setOperator(QStringLiteral("op"), QStringLiteral("pw"), QuickIterations);
        const Result<> saved = settings.save();
        ::umask(previous);
        QCOMPARE(saved.failure(), QString());
    }
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    // Every time the name was made or its rights changed, whoever could open it then: the
    // events are read after the fact, so the rights seen must be the final ones throughout.
    alignas(inotify_event) char buffer[16384];
    QStringList changes;
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The length is 0 for events about the folder itself, which carry no name. Events for
            // other names in the folder are passed over.
            if (event->len > 0 && QByteArray(event->name) == "settings.ini" &&
                (event->mask & IN_ATTRIB))
                changes << QStringLiteral("rights changed under the name");
            // Records vary in length: a 16-byte header, then the name padded with zeros.
            // "settings.ini" needs 13 bytes with its terminator and is padded to 16, so the next
            // record starts 32 bytes further on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    // With an old file one change of rights is allowed, and removeFirst needs that entry to be
    // there. A second change stays in the list and fails the comparison.
    if (existsBefore) // the old file was readable anyway: only its new content matters
        changes.removeFirst();
    QCOMPARE(changes, QStringList());
}

void AppSettingsTest::absentConfigurationKeepsTheEmptyPair_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no file") << false << QByteArray();
    QTest::newRow("empty file, as clearing leaves it") << true << QByteArray();
    QTest::newRow("only a results folder")
        << true << QByteArray("[General]\nResultsFolder=/data/results\n");
    // The C++ literal puts two backslashes into the file, which INI escaping reads as one, giving
    // C:\data. Carriage returns and a comment line before the header must not count as damage.
    QTest::newRow("Windows line ends and a comment")
        << true << QByteArray("; DELK\r\n[General]\r\nResultsFolder=C:\\\\data\r\n");
}

void AppSettingsTest::absentConfigurationKeepsTheEmptyPair() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    if (exists)
        QVERIFY(writeFile(path, content));
    const AppSettings settings(path);
    QVERIFY2(settings.readable().ok(), qPrintable(settings.readable().failure()));
    const OperatorSettings check = settings.operatorSettings();
    // This is the opposite of the damaged files: there the empty pair is refused, here it must
    // pass, and readable() and usable() must both report success.
    QVERIFY(!check.configured());
    QCOMPARE(check.usable().failure(), QString());
    QVERIFY(check.accepts("", ""));
    QVERIFY(!check.accepts("op", "pw"));
}

void AppSettingsTest::iterationCountOutsideTheRangeIsDamage_data() {
    QTest::addColumn<int>("iterations");
    QTest::addColumn<bool>("damaged");
    // Both limits are inclusive, and the rows one below and one above them pin the exact edges.
    QTest::newRow("the default") << PasswordIterations << false;
    QTest::newRow("lowest accepted") << MinPasswordIterations << false;
    QTest::newRow("highest accepted") << MaxPasswordIterations << false;
    QTest::newRow("just below") << MinPasswordIterations - 1 << true;
    QTest::newRow("just above") << MaxPasswordIterations + 1 << true;
    QTest::newRow("ten million, seconds per attempt") << 10'000'000 << true;
    QTest::newRow("one") << 1 << true;
}

void AppSettingsTest::iterationCountOutsideTheRangeIsDamage() {
    QFETCH(int, iterations);
    QFETCH(bool, damaged);
    // The count is checked when the pair is read, before any hashing: no attempt is slow.
    QStringList parts = hashPassword(QStringLiteral("pw"), QuickIterations).split(u'$');
    // Only the count is replaced; the hash still comes from the quick count. In the accepted rows
    // with another count "pw" would no longer match, so only usable() is compared there, and
    // accepts is called for damaged rows alone.
    parts[1] = QString::number(iterations);
    const OperatorSettings check(QStringLiteral("op"), parts.join(u'$'));
    QCOMPARE(!check.usable().ok(), damaged);
    if (damaged)
        QVERIFY(!check.accepts("op", "pw"));
}

void AppSettingsTest::savingWhereNothingCanBeWrittenCreatesNothing() {
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("blocker")), "x"));
    // A regular file blocks the path at its first level, so none of the folders below it can be
    // made. Clearing an operator that was never set must still report this failure and not pass as
    // nothing to do.
    const QString path = dir.filePath(QStringLiteral("blocker/sub/deeper/settings.ini"));
    AppSettings settings(path);
    settings.clearOperator();
    const Result<> saved = settings.save();
    QVERIFY(!saved.ok());
    QVERIFY2(saved.failure().contains(QStringLiteral("«%1»").arg(path)),
             qPrintable(saved.failure()));

    // A path that can be written but needs nothing: the folders made for it go again.
    const QString fresh = dir.filePath(QStringLiteral("new/a/settings.ini"));
    // Nothing is set and no file exists, so save succeeds without leaving one. Checking the
    // topmost folder "new" is enough, because "a" could only exist inside it.
    AppSettings nothingToWrite(fresh);
    nothingToWrite.clearOperator();
    QVERIFY(nothingToWrite.save().ok());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
}

// The guiless variant creates a QCoreApplication, so no display is needed. The moc include below
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
