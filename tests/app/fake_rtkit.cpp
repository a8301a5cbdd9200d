// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for rtkit-daemon on a private bus: answers org.freedesktop.RealtimeKit1's
// properties, grants or refuses its two requests as told, and records every call with what
// rtkit itself checks about the caller (its RLIMIT_RTTIME, whether the thread is its own) and
// the thread's name. Says "ready" once it owns the name.
//   fake_rtkit ADDRESS RECORD_FILE [--max-realtime N] [--min-nice N] [--rttime-max US]
//              [--refuse-realtime] [--refuse-high-priority] [--silent]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

namespace {

const QString Path = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString Interface = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString AccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString InvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

struct Answers {
    int maxRealtime = 20;
    int minNice = -15;
    qint64 rttimeMax = 200'000;
    bool refuseRealtime = false;
    bool refuseHighPriority = false;
    bool silent = false;
};

QString readProc(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("-");
    return QString::fromUtf8(file.readAll()).trimmed();
}

// "soft/hard" in microseconds, as /proc tells rtkit.
QString realtimeCpuLimit(quint32 pid) {
    const QString limits = readProc(QStringLiteral("/proc/%1/limits").arg(pid));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Max realtime timeout\\s+(\\S+)\\s+(\\S+)"),
                           QRegularExpression::MultilineOption)
            .match(limits);
    return match.hasMatch() ? match.captured(1) + QLatin1Char('/') + match.captured(2)
                            : QStringLiteral("-");
}

class FakeRtkit final : public QDBusVirtualObject {
public:
    FakeRtkit(Answers answers, const QString& recordFile)
        : m_answers(answers)
        , m_record(recordFile) {
        if (!m_record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            std::fprintf(stderr, "fake_rtkit: cannot write %s\n", qPrintable(recordFile));
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.path() != Path)
            return false;
        QStringList args;
        for (const QVariant& argument : message.arguments())
            args << argument.toString();
        const quint32 pid = connection.interface()->servicePid(message.service()).value();
        QString line = message.interface() + QLatin1Char(' ') + message.member() +
                       QLatin1Char(' ') + message.signature() + QLatin1Char(' ') +
                       args.join(QLatin1Char(' '));
        const bool request = message.interface() == Interface;
        bool ownThread = false;
        if (request) {
            const QString tid = args.value(0);
            ownThread = QFile::exists(QStringLiteral("/proc/%1/task/%2").arg(pid).arg(tid));
            line += QStringLiteral(" rttime=%1 own=%2 comm=%3")
                        .arg(realtimeCpuLimit(pid), ownThread ? "yes" : "no",
                             readProc(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid)));
        }
        QTextStream(&m_record) << line << '\n';
        m_record.flush();

        if (m_answers.silent) {
            message.setDelayedReply(true); // and never answered
            return true;
        }
        if (message.interface() == Properties && message.member() == QLatin1String("Get"))
            connection.send(property(message, args.value(1)));
        else if (request)
            connection.send(answer(message, pid, ownThread));
        else
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
        return true;
    }

private:
    QDBusMessage property(const QDBusMessage& message, const QString& name) const {
        QVariant value;
        if (name == QLatin1String("MaxRealtimePriority"))
            value = QVariant::fromValue<int>(m_answers.maxRealtime);
        else if (name == QLatin1String("MinNiceLevel"))
            value = QVariant::fromValue<int>(m_answers.minNice);
        else if (name == QLatin1String("RTTimeUSecMax"))
            value = QVariant::fromValue<qlonglong>(m_answers.rttimeMax);
        else
            return message.createErrorReply(InvalidArgs, QStringLiteral("no property ") + name);
        return message.createReply(QVariant::fromValue(QDBusVariant(value)));
    }

    QDBusMessage answer(const QDBusMessage& message, quint32 pid, bool ownThread) const {
        const bool realtime = message.member() == QLatin1String("MakeThreadRealtime");
        if (message.signature() != QLatin1String(realtime ? "tu" : "ti") ||
            (!realtime && message.member() != QLatin1String("MakeThreadHighPriority")))
            return message.createErrorReply(InvalidArgs, message.signature());
        if (!ownThread)
            return message.createErrorReply(AccessDenied, QStringLiteral("not its thread"));
        if (realtime) {
            // rtkit's own condition: the hard limit no higher than it allows.
            const QString hard = realtimeCpuLimit(pid).section(QLatin1Char('/'), 1);
            bool limited = false;
            const qint64 hardUs = hard.toLongLong(&limited);
            if (!limited || hardUs > m_answers.rttimeMax)
                return message.createErrorReply(AccessDenied,
                                                QStringLiteral("RLIMIT_RTTIME too high"));
            if (m_answers.refuseRealtime)
                return message.createErrorReply(AccessDenied,
                                                QStringLiteral("Operation not permitted"));
        } else if (m_answers.refuseHighPriority) {
            return message.createErrorReply(AccessDenied,
                                            QStringLiteral("Operation not permitted"));
        }
        return message.createReply();
    }

    Answers m_answers;
    QFile m_record;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("address"), QStringLiteral("the bus"));
    parser.addPositionalArgument(QStringLiteral("record"), QStringLiteral("file of the calls"));
    const QCommandLineOption maxRealtime(QStringLiteral("max-realtime"), {}, QStringLiteral("n"));
    const QCommandLineOption minNice(QStringLiteral("min-nice"), {}, QStringLiteral("n"));
    const QCommandLineOption rttimeMax(QStringLiteral("rttime-max"), {}, QStringLiteral("us"));
    const QCommandLineOption refuseRealtime(QStringLiteral("refuse-realtime"));
    const QCommandLineOption refuseHighPriority(QStringLiteral("refuse-high-priority"));
    const QCommandLineOption silent(QStringLiteral("silent"));
    parser.addOptions(
        {maxRealtime, minNice, rttimeMax, refuseRealtime, refuseHighPriority, silent});
    parser.process(app);
    if (parser.positionalArguments().size() != 2) {
        std::fprintf(stderr, "usage: fake_rtkit ADDRESS RECORD_FILE [options]\n");
        return 2;
    }
    Answers answers;
    if (parser.isSet(maxRealtime))
        answers.maxRealtime = parser.value(maxRealtime).toInt();
    if (parser.isSet(minNice))
        answers.minNice = parser.value(minNice).toInt();
    if (parser.isSet(rttimeMax))
        answers.rttimeMax = parser.value(rttimeMax).toLongLong();
    answers.refuseRealtime = parser.isSet(refuseRealtime);
    answers.refuseHighPriority = parser.isSet(refuseHighPriority);
    answers.silent = parser.isSet(silent);

    QDBusConnection bus = QDBusConnection::connectToBus(parser.positionalArguments().at(0),
                                                        QStringLiteral("fake-rtkit"));
    FakeRtkit rtkit(answers, parser.positionalArguments().at(1));
    if (!bus.isConnected() || !bus.registerVirtualObject(Path, &rtkit) ||
        !bus.registerService(Interface)) {
        std::fprintf(stderr, "fake_rtkit: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
