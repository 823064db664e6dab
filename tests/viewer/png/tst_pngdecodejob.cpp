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

#include <spng.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace viewer;

namespace {

// A file's bytes handed out up to a gate and no further until the gate
// opens: the decoder has then demonstrably begun, and cannot have finished.
class GatedSource : public QIODevice
{
public:
    // `handedOut` counts the bytes read; it outlives the source.
    GatedSource(QByteArray bytes, qint64 gate, std::atomic<qint64> &handedOut)
        : m_bytes(std::move(bytes)), m_gate(gate), m_handedOut(handedOut)
    {
        open(QIODevice::ReadOnly);
    }

    bool reachedGate() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    void openGate()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

protected:
    qint64 readData(char *data, qint64 most) override
    {
        std::unique_lock lock(m_mutex);
        if (m_position >= m_gate && !m_open) {
            m_waiting = true;
            m_opened.wait(lock, [this] { return m_open; });
        }
        const qint64 end = m_open ? m_bytes.size() : m_gate;
        const qint64 count = qMin(most, end - m_position);
        std::memcpy(data, m_bytes.constData() + m_position, size_t(count));
        m_position += count;
        m_handedOut = m_position;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    bool isSequential() const override { return true; }

private:
    const QByteArray m_bytes;
    const qint64 m_gate;
    qint64 m_position = 0;
    std::atomic<qint64> &m_handedOut;
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_waiting = false;
    bool m_open = false;
};

} // namespace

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
    QString m_large; // 8192 x 8192: 256 MiB decoded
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
        QCOMPARE(QThread::currentThread(), thread()); // handed back to the asking thread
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
    QTest::addColumn<QByteArray>("bytes"); // null: no file at all
    QTest::addColumn<bool>("fileError");   // InOutError rather than PngError
    QTest::addColumn<QString>("reason");

    QTest::newRow("not a PNG") << QStringLiteral("page.png") << QByteArray("<html>Service unavailable</html>") << false
                               << QString();
    QTest::newRow("one past the limit: 16385 x 16384")
        << QStringLiteral("huge.png")
        << PngBytes::signature() + PngBytes::chunk("IHDR", PngBytes::header(16385, 16384, 1, 0, 0)) << false
        << QStringLiteral("16385 x 16384 pixels is too large");
    // Exactly 1 GiB is taken on; the file then ends where its image data
    // should begin.
    QTest::newRow("at the limit: 16384 x 16384")
        << QStringLiteral("limit.png")
        << PngBytes::signature() + PngBytes::chunk("IHDR", PngBytes::header(16384, 16384, 1, 0, 0)) << false
        << QString::fromUtf8(spng_strerror(SPNG_IO_EOF));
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
        if (!reason.contains(QLatin1String("too large")))
            QVERIFY2(!QString::fromUtf8(error.what()).contains(QLatin1String("too large")), error.what());
    } catch (const InOutError &error) {
        QVERIFY2(fileError, error.what());
        QCOMPARE(error.path(), path);
    }
    QVERIFY(job.takePicture().isEmpty());
}

void TestPngDecodeJob::cancelledDecodingReportsNothing()
{
    int reports = 0;
    QFile file(m_large);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::atomic<qint64> handedOut{0};
    {
        // Held at half of the file: the decoding is under way when cancelled.
        auto source = std::make_unique<GatedSource>(bytes, bytes.size() / 2, handedOut);
        GatedSource *gate = source.get();
        PngDecodeJob job(std::move(source), m_large);
        connect(&job, &PngDecodeJob::finished, this, [&] { ++reports; });
        job.start();
        QTRY_VERIFY(gate->reachedGate());
        job.cancel();
        QVERIFY(!job.isRunning());
        gate->openGate();
    } // waits for the thread, which stops between two rows
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
    // It stopped soon after the gate, not at the end of the file.
    QVERIFY2(handedOut < bytes.size(),
             qPrintable(QStringLiteral("%1 of %2 bytes read").arg(handedOut).arg(bytes.size())));

    // The decoder itself stops at the flag, interlaced or not, and keeps
    // what it held.
    const QString interlaced =
        writeFile(QStringLiteral("adam7.png"), PngBytes::file(PngPicture::pattern(64, 48, 2, 8, true)));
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
