// SPDX-License-Identifier: GPL-3.0-or-later
// The program's sounds, picture and icon, as linked into it.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <QtEndian>
#include <cstdint>
#include <cstring>

// The resources must reach the program through nothing but linking vzp_resources.
class TestResources : public QObject {
    Q_OBJECT

private slots:
    void soundIsMonoPcmClip_data();
    void soundIsMonoPcmClip();
    void pictureHasItsDesignSize_data();
    void pictureHasItsDesignSize();
    void iconFileCarriesEverySize();
};

namespace {

struct WavInfo {
    bool valid = false;
    quint16 format = 0;
    quint16 channels = 0;
    quint16 bitsPerSample = 0;
    quint32 rate = 0;
    QByteArray samples;
};

template <typename T> T readLe(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return qFromLittleEndian(value);
}

WavInfo parseWav(const QByteArray& bytes) {
    WavInfo info;
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return info;
    qsizetype pos = 12;
    bool haveFormat = false;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const auto size = readLe<quint32>(bytes.constData() + pos + 4);
        const qsizetype body = pos + 8;
        if (body + qsizetype(size) > bytes.size())
            return info;
        if (id == "fmt " && size >= 16) {
            info.format = readLe<quint16>(bytes.constData() + body);
            info.channels = readLe<quint16>(bytes.constData() + body + 2);
            info.rate = readLe<quint32>(bytes.constData() + body + 4);
            info.bitsPerSample = readLe<quint16>(bytes.constData() + body + 14);
            haveFormat = true;
        } else if (id == "data") {
            info.samples = bytes.mid(body, size);
        }
        pos = body + size + (size & 1);
    }
    info.valid = haveFormat && !info.samples.isEmpty();
    return info;
}

qint16 sampleAt(const QByteArray& samples, qsizetype index) {
    return readLe<qint16>(samples.constData() + 2 * index);
}

} // namespace

void TestResources::soundIsMonoPcmClip_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("start sound") << QStringLiteral(":/sounds/ID_start.wav");
    QTest::newRow("finish sound") << QStringLiteral(":/sounds/ID_Finish.wav");
}

void TestResources::soundIsMonoPcmClip() {
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path + " is not in the binary"));
    const WavInfo wav = parseWav(file.readAll());
    QVERIFY(wav.valid);
    QCOMPARE(wav.format, quint16(1)); // PCM
    QCOMPARE(wav.channels, quint16(1));
    QCOMPARE(wav.bitsPerSample, quint16(16));
    const double seconds = double(wav.samples.size() / 2) / wav.rate;
    QVERIFY2(seconds > 0.1 && seconds < 1.0, qPrintable(QString::number(seconds)));
    // A clip that starts or stops away from silence clicks.
    const qsizetype count = wav.samples.size() / 2;
    QVERIFY(qAbs(sampleAt(wav.samples, 0)) < 64);
    QVERIFY(qAbs(sampleAt(wav.samples, count - 1)) < 64);
}

void TestResources::pictureHasItsDesignSize_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("program icon") << QStringLiteral(":/icons/delk-vzp5.png") << QSize(256, 256);
    for (const int px : {16, 32, 48, 64, 128, 256}) {
        const QByteArray name = "icon " + QByteArray::number(px) + " px";
        QTest::newRow(name.constData())
            << QStringLiteral(":/icons/delk-vzp5-%1.png").arg(px) << QSize(px, px);
    }
    QTest::newRow("arrow keys picture")
        << QStringLiteral(":/pictures/left-right-keys.png") << QSize(48, 22);
    for (const char* glyph :
         {"check-green", "check-green-disabled", "check-red", "check-red-disabled"}) {
        QTest::newRow(glyph) << QStringLiteral(":/glyphs/%1.png").arg(QLatin1String(glyph))
                             << QSize(16, 16);
    }
}

void TestResources::pictureHasItsDesignSize() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path + " is missing or unreadable"));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void TestResources::iconFileCarriesEverySize() {
    QImageReader reader(QStringLiteral(":/icons/delk-vzp5.ico"));
    if (!QImageReader::supportedImageFormats().contains("ico"))
        QSKIP("Qt's ico image plugin is not installed");
    QCOMPARE(reader.imageCount(), 6);
    QList<int> widths;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        widths << reader.read().width();
    }
    std::sort(widths.begin(), widths.end());
    QCOMPARE(widths, (QList<int>{16, 32, 48, 64, 128, 256}));
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
