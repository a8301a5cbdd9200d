// SPDX-License-Identifier: GPL-3.0-or-later
// The INI file looked at before QSettings reads it, the operator's PBKDF2 hash, private saving.
#include "AppSettings.h"

#include "DurableFile.h"
#include "SettingsFileOs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <optional>

namespace vzp {

namespace {

using settingsfile::Lookup;
using settingsfile::lookUp;
using settingsfile::Presence;
using settingsfile::Reservation;
using settingsfile::reservePrivateFile;

// The readers and setters below share these constants. Renaming a key's text leaves the value in
// existing files unread, so the setting falls back to its default, or the operator pair looks
// absent or broken.
const QString UserKey = QStringLiteral("OperatorUser");
const QString PasswordKey = QStringLiteral("OperatorPassword");
const QString ResultsFolderKey = QStringLiteral("ResultsFolder");
const QString PlacementKey = QStringLiteral("Placement");
const QString StoreNamesKey = QStringLiteral("StoreNames");
const QString SharedFolderKey = QStringLiteral("ResultsFolderShared");
// First of the four fields in a stored password. hashPassword writes it and the OperatorSettings
// constructor compares it exactly, so changing it makes each stored password count as damaged.
const QString Scheme = QStringLiteral("pbkdf2-sha256");

// Used only when a new hash is made. The constructor takes a salt of any length but zero, so this
// can change without invalidating stored passwords.
constexpr int SaltBytes = 16;
// Both the length asked of PBKDF2 and the length a stored hash must have after decoding. A change
// makes existing stored hashes count as damaged.
constexpr int HashBytes = 32;
// Far above anything the program writes; a bigger file is not read.
constexpr qint64 MaxSettingsBytes = 64 * 1024;

const QString RepairHint =
    QStringLiteral("Исправьте или удалите файл, затем задайте вход: DELKVisualMemory "
                   "--set-operator.");

// hashPassword and accepts both derive through here, so the same password, salt and iteration
// count give the same bytes when storing and when checking.
QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, HashBytes);
}

// Takes the same time wherever the first difference lies.
bool equalConstantTime(const QByteArray& a, const QByteArray& b) {
    // Unequal lengths count as a difference from the start. The loop pads the shorter array with
    // zeros, so without this "a" would equal "a" followed by a zero byte.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a.at(i) : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b.at(i) : 0);
        // Differences only accumulate and nothing leaves the loop early. Equal bytes add 0, while
        // 0x41 against 0x43 adds 0x02, which no later byte can clear.
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

// Decoding stops at the first invalid character instead of skipping it, so a damaged salt or hash
// is reported rather than turned into other bytes. Empty text is refused too, because Qt decodes
// it successfully to an empty array.
std::optional<QByteArray> strictBase64(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

QString shown(const QString& path) {
    return u'«' + QDir::toNativeSeparators(path) + u'»';
}

// What the program's own INI file looks like: whole lines, only the [General] section, and
// every other line a comment or "key=value" with a key as QSettings writes it. A flipped bit or
// a cut in the file shows up here even where QSettings would quietly read something else. A
// failure names the line and what is wrong with it.
Result<> checkIniShape(QByteArray bytes) {
    // Line numbers in messages start at 1, so the loop below passes i + 1.
    const auto atLine = [](qsizetype line, const QString& what) {
        return Failure{QStringLiteral("строка %1: %2").arg(line).arg(what)};
    };
    if (bytes.isEmpty())
        return success(); // what clearing the last setting leaves
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // A complete file ends in a newline, so the last element is empty: "a=1\nb=2\n" gives three
    // elements, and the loop leaves out the third. For the cut "a=1\nb=" the list has two, which
    // is also the number of the broken line.
    const QList<QByteArray> lines = bytes.split('\n');
    if (!bytes.endsWith('\n'))
        return atLine(lines.size(), QStringLiteral("файл обрывается посреди строки"));
    // The percent sign is allowed because QSettings writes other characters in a key as %XX. A
    // backslash, its separator for nested groups, does not match.
    static const QRegularExpression keyPattern(QStringLiteral("^[A-Za-z0-9_.%-]+$"));
    bool anyKey = false;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        // Only a semicolon starts a comment here. A line such as "#a=1" goes on to the key check
        // and fails on its name.
        if (trimmed.isEmpty() || trimmed.startsWith(';'))
            continue;
        if (trimmed.startsWith('[')) {
            if (trimmed != "[General]")
                return atLine(i + 1, QStringLiteral("раздел, которого программа не пишет"));
            continue;
        }
        // The first equals sign ends the key, and later ones belong to the value. Base64 padding
        // puts such signs at the end of a stored salt or hash.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            return atLine(i + 1, QStringLiteral("строка без знака «=»"));
        if (!keyPattern.match(QString::fromLatin1(line.left(equals).trimmed())).hasMatch())
            return atLine(i + 1, QStringLiteral("недопустимое имя параметра"));
        anyKey = true;
    }
    // A file with only comments or a bare [General] is refused, unlike an entirely empty one,
    // which was accepted at the top.
    if (!anyKey)
        return atLine(1, QStringLiteral("в файле нет ни одного параметра"));
    return success();
}

// The folders of this path that do not exist yet, outermost first, and the nearest that does.
QStringList missingFolders(const QString& folder, QString& nearestExisting) {
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // With /home/a present, /home/a/x/y gives the list /home/a/x, /home/a/x/y and the nearest
    // folder /home/a. exists() follows links, so a dangling link looks absent; the isSymLink test
    // stops the walk there, and save() then refuses it as not a folder.
    while (!QFileInfo::exists(current) && !QFileInfo(current).isSymLink()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        // A root is its own parent. Without this stop the loop would never end when the root
        // itself is absent, such as a drive that is not there.
        if (parent == current)
            break;
        current = parent;
    }
    nearestExisting = current;
    return missing;
}

QString lookupProblem(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на просмотр папки, в которой он лежит");
    case ENOENT:
        return QStringLiteral("путь к нему ведёт через ссылку в никуда");
    case ENOTDIR:
        return QStringLiteral("часть пути к нему — не папка");
    default:
        return durable::reason(error);
    }
}

// Goes from the innermost folder outwards, because rmdir removes only empty folders. One that was
// never created, or that has gained other contents, makes rmdir fail and stays as it is; the
// result is ignored, so this also suits a half-finished mkpath.
void removeFolders(const QStringList& outermostFirst) {
    for (qsizetype i = outermostFirst.size() - 1; i >= 0; --i)
        QDir().rmdir(outermostFirst.at(i));
}

} // namespace

// The password is hashed as UTF-8, and accepts uses its bytes as given, so callers there must pass
// UTF-8 as well. Neither the scheme, the number nor Base64 can contain a dollar sign, so splitting
// on it gives back exactly four parts.
QString hashPassword(const QString& password, int iterations) {
    QByteArray salt(SaltBytes, Qt::Uninitialized);
    // Fills every byte that the line above left uninitialised, from the system's random source.
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray hash = derive(password.toUtf8(), salt, iterations);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(Scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(hash.toBase64()));
}

// The pair counts as configured before the hash is checked. A damaged hash therefore leads to
// refusal in accepts, not to the branch that lets the empty user and password in.
OperatorSettings::OperatorSettings(const QString& user, const QString& storedHash)
    : m_configured(true)
    , m_user(user.toUtf8()) {
    const QStringList parts = storedHash.split(u'$');
    bool numeric = false;
    // The count of parts is tested before each at(), which must not be given an index outside the
    // list.
    const int iterations = parts.size() == 4 ? parts.at(1).toInt(&numeric) : 0;
    const auto salt = parts.size() == 4 ? strictBase64(parts.at(2)) : std::nullopt;
    const auto hash = parts.size() == 4 ? strictBase64(parts.at(3)) : std::nullopt;
    // Everything is checked before anything is stored. On failure the salt and hash stay empty,
    // and accepts tests m_problem before it would derive from them.
    if (parts.size() != 4 || parts.at(0) != Scheme || !numeric ||
        iterations < MinPasswordIterations || iterations > MaxPasswordIterations || !salt ||
        salt->isEmpty() || !hash || hash->size() != HashBytes) {
        m_problem = QStringLiteral("Пароль оператора в настройках повреждён; вход невозможен. "
                                   "Задайте его заново: DELKVisualMemory --set-operator.");
        return;
    }
    m_iterations = iterations;
    m_salt = *salt;
    m_hash = *hash;
}

// The default object lets the empty pair in, so both fields are needed: m_configured closes that
// way and m_problem refuses the rest. The text must not be empty, since accepts and usable read an
// empty one as no problem.
OperatorSettings OperatorSettings::refusing(const QString& problem) {
    OperatorSettings refused;
    refused.m_configured = true;
    refused.m_problem = problem;
    return refused;
}

Result<> OperatorSettings::usable() const {
    if (!m_problem.isEmpty())
        return Failure{m_problem};
    return success();
}

bool OperatorSettings::accepts(const std::string& user, const std::string& password) const {
    if (!m_configured)
        return user.empty() && password.empty();
    if (!m_problem.isEmpty())
        return false;
    // Both checks run every time, so the answer's timing tells nothing about which one failed.
    const bool userMatches = equalConstantTime(QByteArray::fromStdString(user), m_user);
    const bool passwordMatches = equalConstantTime(
        derive(QByteArray::fromStdString(password), m_salt, m_iterations), m_hash);
    // Both results are already known, so a plain & joins them without skipping either.
    return userMatches & passwordMatches;
}

// On the two early returns m_settings stays null and m_unusable holds the reason. The other
// methods test for that null and give a default, do nothing or report the reason.
AppSettings::AppSettings(const QString& filePath)
    : m_path(filePath.isEmpty() ? defaultFilePath() : filePath) {
    // Only a regular file is given to QSettings: it would wait forever on a named pipe.
    const Lookup lookup = lookUp(m_path);
    if (lookup.presence == Presence::OtherKind) {
        m_unusable = QStringLiteral("Файл настроек %1 — не обычный файл (папка, устройство, "
                                    "канал или ссылка в никуда).")
                         .arg(shown(m_path));
        return;
    }
    if (lookup.presence == Presence::Unknown) {
        m_unusable = QStringLiteral("Файл настроек %1 не удаётся проверить: %2.")
                         .arg(shown(m_path), lookupProblem(lookup.error));
        return;
    }
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
}

QString AppSettings::defaultFilePath() {
    // The application's config folder, built from our own names so that it does not depend on
    // what the running application object was called.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           QLatin1String(OrganizationName) + u'/' + QLatin1String(ApplicationName) + u'/' +
           QLatin1String(ApplicationName) + QStringLiteral(".ini");
}

QString AppSettings::filePath() const {
    return m_path;
}

// The file's bytes are read afresh and checked here, while m_settings holds what QSettings loaded
// by itself. Both have to pass: the shape check finds damage that QSettings tolerates, and its
// status reports errors of its own.
Result<> AppSettings::readable() const {
    if (!m_settings)
        return Failure{m_unusable};
    const QFileInfo info(m_path);
    if (!info.exists())
        return success();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure{QStringLiteral("Файл настроек %1 не удаётся прочитать: %2.")
                           .arg(shown(m_path), info.isReadable()
                                                   ? QStringLiteral("ошибка открытия")
                                                   : QStringLiteral("нет прав на чтение"))};
    }
    // Asks for one byte over the limit, so a file of exactly 65536 bytes passes while a longer one
    // yields 65537 and is refused without being read whole.
    const QByteArray bytes = file.read(MaxSettingsBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure{
            QStringLiteral("Файл настроек %1 не удаётся прочитать до конца.").arg(shown(m_path))};
    if (bytes.size() > MaxSettingsBytes)
        return Failure{
            QStringLiteral("Файл настроек %1 повреждён: слишком большой.").arg(shown(m_path))};
    if (const Result<> shape = checkIniShape(bytes); !shape) {
        return Failure{
            QStringLiteral("Файл настроек %1 повреждён (%2).").arg(shown(m_path), shape.failure())};
    }
    if (m_settings->status() != QSettings::NoError) {
        return Failure{QStringLiteral("Файл настроек %1 не удаётся прочитать: %2.")
                           .arg(shown(m_path), m_settings->status() == QSettings::FormatError
                                                   ? QStringLiteral("файл повреждён")
                                                   : QStringLiteral("нет доступа"))};
    }
    return success();
}

// Only a file that passes readable() and has neither key gives the object without a pair. A failed
// check or half a pair gives one that refuses everyone, so damage cannot switch sign-in off.
OperatorSettings AppSettings::operatorSettings() const {
    if (const Result<> check = readable(); !check.ok()) {
        return OperatorSettings::refusing(check.failure() + QStringLiteral(" Вход невозможен. ") +
                                          RepairHint);
    }
    const bool hasUser = m_settings->contains(UserKey);
    const bool hasPassword = m_settings->contains(PasswordKey);
    if (!hasUser && !hasPassword)
        return OperatorSettings();
    // A value QSettings reads as a list or a number was not written by the program.
    const QVariant user = m_settings->value(UserKey);
    const QVariant password = m_settings->value(PasswordKey);
    // A user without a password ends here too: value() returns an invalid QVariant for the absent
    // key, and its type is not QString. So does an unquoted "a, b", which QSettings reads as a
    // list.
    if (!hasUser || user.typeId() != QMetaType::QString ||
        password.typeId() != QMetaType::QString) {
        return OperatorSettings::refusing(
            QStringLiteral("Вход оператора в файле настроек %1 повреждён; вход невозможен. ")
                .arg(shown(m_path)) +
            RepairHint);
    }
    return OperatorSettings(user.toString(), password.toString());
}

// Changes the values held by QSettings; save() forces them to the file and tells whether that
// worked. With no usable file this does nothing, and save() reports why.
void AppSettings::setOperator(const QString& user, const QString& password, int iterations) {
    if (!m_settings)
        return;
    m_settings->setValue(UserKey, user);
    m_settings->setValue(PasswordKey, hashPassword(password, iterations));
}

// Both keys go together, because operatorSettings() treats one left alone as damage and refuses
// everyone.
void AppSettings::clearOperator() {
    if (!m_settings)
        return;
    m_settings->remove(UserKey);
    m_settings->remove(PasswordKey);
}

QString AppSettings::resultsFolder() const {
    return m_settings ? m_settings->value(ResultsFolderKey).toString() : QString();
}

// Case and surrounding spaces do not matter. Any other value, or none, means false.
bool AppSettings::designPlacement() const {
    if (!m_settings)
        return false;
    return m_settings->value(PlacementKey)
               .toString()
               .trimmed()
               .compare(QStringLiteral("design"), Qt::CaseInsensitive) == 0;
}

QString AppSettings::databaseConnection() const {
    return m_settings ? m_settings->value(QStringLiteral("Database")).toString().trimmed()
                      : QString();
}

int AppSettings::databaseTimeoutSeconds() const {
    constexpr int Default = 10;
    if (!m_settings)
        return Default;
    bool ok = false;
    const int seconds = m_settings->value(QStringLiteral("DatabaseTimeout")).toInt(&ok);
    // A value that is missing, not a number or out of range gives the default, not the nearest
    // bound: 0 and 601 both become 10.
    return ok && seconds >= 1 && seconds <= 600 ? seconds : Default;
}

bool AppSettings::namesInProtocolOnly() const {
    // A missing value, or no usable file, becomes an empty string and so means names in every
    // file. "ALL" does too after lowering, while "al" limits them to the protocol.
    const QString value =
        m_settings ? m_settings->value(StoreNamesKey).toString().trimmed().toLower() : QString();
    // A value misspelt is taken for the one that writes fewer names.
    return !value.isEmpty() && value != u"all";
}

bool AppSettings::resultsFolderShared() const {
    const QString value =
        m_settings ? m_settings->value(SharedFolderKey).toString().trimmed().toLower() : QString();
    // Anything but these three words, a misspelling included, keeps the files to the user alone.
    return value == u"true" || value == u"yes" || value == u"1";
}

void AppSettings::setResultsFolder(const QString& folder) {
    if (m_settings)
        m_settings->setValue(ResultsFolderKey, folder);
}

Result<> AppSettings::save() {
    if (!m_settings)
        return Failure{m_unusable + QStringLiteral(" Настройки не записаны.")};
    const QString folder = QFileInfo(m_path).absolutePath();
    QString nearest;
    // Has to be worked out before mkpath, after which nothing would be missing. The list is what
    // the failure paths may remove again, so folders that were there before are not touched.
    const QStringList missing = missingFolders(folder, nearest);
    const QFileInfo nearestInfo(nearest);
    // The nearest existing entry can be a regular file or a dangling link, under which no folder
    // can be made.
    if (!nearestInfo.isDir()) {
        return Failure{QStringLiteral("Не удалось записать файл настроек %1: %2 — не папка.")
                           .arg(shown(m_path), shown(nearest))};
    }
    if (!nearestInfo.isWritable()) {
        return Failure{
            QStringLiteral("Не удалось записать файл настроек %1: нет прав на запись в папку %2.")
                .arg(shown(m_path), shown(nearest))};
    }
    // mkpath may have made some of the folders before failing, so those are taken away again.
    if (!QDir().mkpath(folder)) {
        removeFolders(missing);
        return Failure{
            QStringLiteral("Не удалось создать папку %1 для файла настроек.").arg(shown(folder))};
    }
    // Needs the folder to exist, so it follows mkpath, and it comes before sync() so that the
    // file's access is settled before the password hash is written.
    const Reservation reservation = reservePrivateFile(m_path);
    // A file already there is narrowed to its owner before new contents go in.
    if ((reservation == Reservation::Existed || reservation == Reservation::Failed) &&
        QFileInfo::exists(m_path))
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Removes only a file that this call reserved and that is still empty. An empty file that
    // existed earlier is kept, as is one that has received settings.
    const auto dropReservation = [&] {
        if (reservation == Reservation::Reserved && QFileInfo(m_path).size() == 0)
            QFile::remove(m_path);
    };
    // sync() returns nothing, so success or failure is known only from status() afterwards.
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status != QSettings::NoError) {
        dropReservation();
        removeFolders(missing);
        return Failure{QStringLiteral("Не удалось записать файл настроек %1%2.")
                           .arg(shown(m_path), status == QSettings::FormatError
                                                   ? QStringLiteral(": файл повреждён")
                                                   : QStringLiteral(": нет доступа к файлу"))};
    }
    dropReservation(); // when nothing needed writing
    // With nothing written and the reservation dropped, the file may not exist, and the folders
    // made for it go too. In the AfterWriting case the permissions can be set only now that sync()
    // has made the file.
    if (!QFileInfo::exists(m_path))
        removeFolders(missing);
    else if (reservation == Reservation::AfterWriting)
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return success();
}

} // namespace vzp
