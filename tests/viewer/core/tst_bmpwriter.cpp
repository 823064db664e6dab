// saveBitmapAsBmp on real files: a BMP Qt reads back pixel for pixel, and
// every failed write named with its reason, the file it replaces left whole
// and the disk as free as before. As root it mounts a small disk to fill.

#include "bmpwriter.h"
#include "errors.h"
#include "smalldisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace viewer;

namespace {

QImage patterned(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
    return picture;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

} // namespace

class BmpWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void writesWhatQtReadsBack();
    void fullDiskIsNamedWithItsReason_data();
    void fullDiskIsNamedWithItsReason();
};

void BmpWriterTest::writesWhatQtReadsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("graph.png")); // the name's extension is not looked at
    const QImage picture = patterned(37, 23);
    saveBitmapAsBmp(picture, path);
    QVERIFY(readAll(path).startsWith("BM"));
    QImage back(path, "bmp");
    QCOMPARE(back.convertToFormat(QImage::Format_RGB32), picture);
}

void BmpWriterTest::fullDiskIsNamedWithItsReason_data()
{
    QTest::addColumn<int>("rowsPast");   // rows more than the free space holds
    QTest::addColumn<bool>("replacing"); // an older file stands at the name

    QTest::newRow("one row past the free space") << 1 << false;
    QTest::newRow("many times the disk") << 2000 << false;
    QTest::newRow("replacing a file") << 2000 << true;
}

void BmpWriterTest::fullDiskIsNamedWithItsReason()
{
    QFETCH(int, rowsPast);
    QFETCH(bool, replacing);

    QTemporaryDir dir;
    // The BMP's header and row size, measured on an ordinary disk.
    constexpr int kWidth = 100;
    saveBitmapAsBmp(patterned(kWidth, 1), dir.filePath(QStringLiteral("one.bmp")));
    saveBitmapAsBmp(patterned(kWidth, 2), dir.filePath(QStringLiteral("two.bmp")));
    const qint64 rowBytes = QFileInfo(dir.filePath(QStringLiteral("two.bmp"))).size() -
                            QFileInfo(dir.filePath(QStringLiteral("one.bmp"))).size();
    const qint64 headerBytes = QFileInfo(dir.filePath(QStringLiteral("one.bmp"))).size() - rowBytes;

    const QString folder = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(folder));
    SmallDisk disk(folder, 64 * 1024);
    if (!disk.isMounted())
        QSKIP("cannot mount a small disk here (needs root and mount(8))");
    const QString path = QDir(folder).filePath(QStringLiteral("x.bmp"));
    const QByteArray older(1000, 'o');
    if (replacing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(older), older.size());
    }
    const qint64 freeBefore = disk.freeBytes();
    const int rows = int((freeBefore - headerBytes) / rowBytes) + rowsPast;

    try {
        saveBitmapAsBmp(patterned(kWidth, rows), path);
        QFAIL("the save did not fail");
    } catch (const InOutError &error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Cannot write file \"%1\": No space left on device").arg(path));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             replacing ? QStringList{QStringLiteral("x.bmp")} : QStringList());
    if (replacing)
        QCOMPARE(readAll(path), older);
    QCOMPARE(disk.freeBytes(), freeBefore);

    // A picture that fits is written there afterwards.
    saveBitmapAsBmp(patterned(20, 20), path);
    QCOMPARE(QImage(path, "bmp").convertToFormat(QImage::Format_RGB32), patterned(20, 20));
}

QTEST_MAIN(BmpWriterTest)
#include "tst_bmpwriter.moc"
