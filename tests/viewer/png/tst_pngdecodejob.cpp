// Decoding on a worker thread: the asking thread's events go on while a large
// picture decodes, the picture or the decoder's error comes back on that
// thread, and a cancelled decoding reports nothing.

#include "errors.h"
#include "pngdecodejob.h"
#include "pngfixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

class TestPngDecodeJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void eventsGoOnWhileALargePictureDecodes();
    void errorsComeBack_data();
    void errorsComeBack();
    void cancelledDecodingReportsNothing();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
    QString m_large;   // 8192 x 8192: 256 MiB decoded
};

QString TestPngDecodeJob::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

void TestPngDecodeJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_large = writeFile(QStringLiteral("large.png"), PngBytes::plainGreyFile(8192, 8192, 0x5a));
}

void TestPngDecodeJob::eventsGoOnWhileALargePictureDecodes()
{
    PngDecodeJob job(m_large);
    QSignalSpy finished(&job, &PngDecodeJob::finished);

    // Ticks of the asking thread's own timer while the picture decodes: a
    // decoding on this thread would let none of them through.
    int ticks = 0;
    int ticksAtEnd = -1;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    connect(&job, &PngDecodeJob::finished, this, [&] {
        ticksAtEnd = ticks;
        QCOMPARE(QThread::currentThread(), thread());   // handed back to the asking thread
    });
    ticker.start(1);

    job.start();
    QVERIFY(job.isRunning());
    QVERIFY(finished.wait(120000));
    QVERIFY2(ticksAtEnd >= 2, qPrintable(QString::number(ticksAtEnd)));
    QVERIFY(!job.isRunning());
    QVERIFY(job.succeeded());

    const PngImage picture = job.takePicture();
    QCOMPARE(picture.width(), 8192);
    QCOMPARE(picture.height(), 8192);
    const QImage bitmap = picture.toBitmap();
    QCOMPARE(bitmap.format(), QImage::Format_RGB32);
    QCOMPARE(bitmap.pixel(0, 0), qRgb(0x5a, 0x5a, 0x5a));
    QCOMPARE(bitmap.pixel(8191, 8191), qRgb(0x5a, 0x5a, 0x5a));
}

void TestPngDecodeJob::errorsComeBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");       // null: no file at all
    QTest::addColumn<bool>("fileError");         // InOutError rather than PngError
    QTest::addColumn<QString>("reason");

    QTest::newRow("not a PNG") << QStringLiteral("page.png") << QByteArray("<html>Service unavailable</html>")
                               << false << QString();
    QTest::newRow("too large") << QStringLiteral("huge.png")
                               << PngBytes::signature() + PngBytes::chunk("IHDR", PngBytes::header(16385, 16384, 1, 0, 0))
                               << false << QStringLiteral("too large");
    QTest::newRow("missing file") << QStringLiteral("missing.png") << QByteArray() << true << QString();
}

void TestPngDecodeJob::errorsComeBack()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fileError);
    QFETCH(QString, reason);

    const QString path = bytes.isNull() ? m_dir.filePath(name) : writeFile(name, bytes);
    PngDecodeJob job(path);
    QSignalSpy finished(&job, &PngDecodeJob::finished);
    job.start();
    QVERIFY(finished.wait(30000));
    QVERIFY(!job.succeeded());
    QVERIFY(job.error());
    try {
        std::rethrow_exception(job.error());
    } catch (const PngError &error) {
        QVERIFY2(!fileError, error.what());
        QCOMPARE(error.path(), path);
        QVERIFY2(error.reason().contains(reason), error.what());
        QVERIFY2(!QString::fromUtf8(error.what()).contains(QLatin1String("out of memory")), error.what());
    } catch (const InOutError &error) {
        QVERIFY2(fileError, error.what());
        QCOMPARE(error.path(), path);
    }
    QVERIFY(job.takePicture().isEmpty());
}

void TestPngDecodeJob::cancelledDecodingReportsNothing()
{
    int reports = 0;
    {
        PngDecodeJob job(m_large);
        connect(&job, &PngDecodeJob::finished, this, [&] { ++reports; });
        job.start();
        QTest::qWait(20);   // well under way
        job.cancel();
        QVERIFY(!job.isRunning());
    }   // waits for the thread, which stops between two rows
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);

    // The decoder itself stops at the flag, interlaced or not, and keeps
    // what it held.
    const QString interlaced = writeFile(QStringLiteral("adam7.png"),
                                         PngBytes::file(PngPicture::pattern(64, 48, 2, 8, true)));
    for (const QString &path : {m_large, interlaced}) {
        PngImage png;
        const std::atomic_bool stop{true};
        try {
            png.loadFromFile(path, &stop);
            QFAIL("a cancelled decoding went on");
        } catch (const PngError &error) {
            QVERIFY2(error.reason().contains(QLatin1String("cancelled")), error.what());
        }
        QVERIFY(png.isEmpty());
        const std::atomic_bool go{false};
        png.loadFromFile(path, &go);
        QVERIFY(!png.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestPngDecodeJob)
#include "tst_pngdecodejob.moc"
