// The chart's own deflater, decoded by zlib: every byte back for pictures
// and for data it was not made for, its limits, and its prefix codes.

#include "huffmancode.h"
#include "rowdeflater.h"

#include <QRandomGenerator>
#include <QTest>

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace graphd;

namespace {

using Bytes = std::vector<unsigned char>;

// zlib's own decoder: the bytes, or why it refused them.
QString inflated(const std::string &stream, Bytes &out, std::size_t expected)
{
    out.assign(expected + 16, 0xAA);
    uLongf size = static_cast<uLongf>(out.size());
    const int status = uncompress(out.data(), &size, reinterpret_cast<const Bytef *>(stream.data()),
                                  static_cast<uLong>(stream.size()));
    out.resize(size);
    return status == Z_OK ? QString() : QString("zlib refused the stream: %1").arg(status);
}

// Rows of a picture as the PNG encoder hands them over: a filter byte, then
// RGB. White with lines, a dot of text-like noise and runs of every length.
Bytes chartLikeRows(int width, int height)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3 + 1;
    Bytes rows(rowBytes * static_cast<std::size_t>(height), 0xff);
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        unsigned char *row = rows.data() + rowBytes * static_cast<std::size_t>(y);
        row[0] = 0;
        for (int x = 0; x < width; ++x) {
            unsigned char *pixel = row + 1 + 3 * x;
            if (y % 17 == 0 || x % 23 == 0) // a grid
                pixel[0] = pixel[1] = pixel[2] = 0xd4;
            if (std::abs(x - (y * 3) % width) < 2) // a slanted line
                pixel[0] = 0x1f, pixel[1] = 0x77, pixel[2] = static_cast<unsigned char>(0xb4 - x % 7);
            if (x > width / 2 && x < width / 2 + 9 && y > 3 && y < 12) // text-like detail
                pixel[random.bounded(3)] = static_cast<unsigned char>(random.bounded(256));
        }
    }
    return rows;
}

// `rows` rows of `rowBytes` bytes, the first from `source`, each next one the
// row above with a byte changed every `every` bytes (none for 0), from a
// place that moves along by a byte a row.
Bytes rowsAlike(const Bytes &source, std::size_t rowBytes, int rows, std::size_t every)
{
    Bytes out(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(rowBytes));
    for (int y = 1; y < rows; ++y) {
        const std::size_t at = out.size();
        out.resize(at + rowBytes);
        std::copy_n(out.data() + at - rowBytes, rowBytes, out.data() + at);
        if (every == 0)
            continue;
        unsigned char *row = out.data() + at;
        for (std::size_t x = static_cast<std::size_t>(y) % rowBytes; x < rowBytes; x += every)
            row[x] = static_cast<unsigned char>(row[x] + 1);
    }
    return out;
}

} // namespace

class TestRowDeflater : public QObject
{
    Q_OBJECT

private slots:
    void decodesToEveryByte_data();
    void decodesToEveryByte();
    void rowsFollowedAsWrittenGiveTheSameStream_data();
    void rowsFollowedAsWrittenGiveTheSameStream();
    void picturesShrink();
    void rowsBeyondReachAreRefused();
    void codesAreCompleteAndWithinTheirLimit_data();
    void codesAreCompleteAndWithinTheirLimit();
};

void TestRowDeflater::decodesToEveryByte_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("rowBytes");
    const auto bytes = [](const Bytes &b) {
        return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
    };
    QRandomGenerator random(5);
    Bytes noise(100000);
    for (unsigned char &byte : noise)
        byte = static_cast<unsigned char>(random.bounded(256));
    Bytes fewSymbols(5000);
    for (std::size_t i = 0; i < fewSymbols.size(); ++i)
        fewSymbols[i] = static_cast<unsigned char>("ab"[random.bounded(2)]);
    QTest::newRow("nothing") << QByteArray() << 1;
    QTest::newRow("one byte") << QByteArray("x") << 1;
    QTest::newRow("three bytes") << QByteArray("xyz") << 7;
    QTest::newRow("a run longer than a match") << QByteArray(100000, '\xff') << 1921;
    QTest::newRow("runs of every length") << [] {
        QByteArray runs;
        for (int length = 1; length < 300; ++length)
            runs += QByteArray(length, char(length));
        return runs;
    }() << 97;
    QTest::newRow("noise") << bytes(noise) << 301;
    QTest::newRow("two symbols only") << bytes(fewSymbols) << 40;
    QTest::newRow("default chart's size") << bytes(chartLikeRows(640, 480)) << 640 * 3 + 1;
    QTest::newRow("odd width") << bytes(chartLikeRows(121, 97)) << 121 * 3 + 1;
    QTest::newRow("widest row in reach") << bytes(chartLikeRows(10922, 4)) << 10922 * 3 + 1;
    QTest::newRow("a row as long as the window") << QByteArray(3 * 32768, 'q') << 32768;
    QTest::newRow("rows of one pixel") << bytes(chartLikeRows(1, 300)) << 4;
    QTest::newRow("the first row only") << bytes(chartLikeRows(640, 1)) << 640 * 3 + 1;
    QTest::newRow("every row the one above") << bytes(rowsAlike(noise, 331, 40, 0)) << 331;
    QTest::newRow("each row one byte off the one above") << bytes(rowsAlike(noise, 331, 400, 1)) << 331;
    QTest::newRow("each row off the one above every 17 bytes") << bytes(rowsAlike(noise, 331, 60, 17)) << 331;
    // From the second row on, repeats of the row above in pieces of 258
    // bytes, the last `tail` bytes long: one that ends at the last byte, or
    // the last byte off, after compares of 16, 8 and single bytes.
    for (const int tail : {1, 2, 3, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 257, 258}) {
        Bytes rows = rowsAlike(noise, 301, 4, 0);
        rows.resize(301 + 258 + static_cast<std::size_t>(tail));
        QTest::addRow("a match to the end, the last %d bytes long", tail) << bytes(rows) << 301;
        rows.back() ^= 1;
        QTest::addRow("the last byte off, in a match %d bytes long", tail) << bytes(rows) << 301;
    }
}

void TestRowDeflater::decodesToEveryByte()
{
    QFETCH(QByteArray, data);
    QFETCH(int, rowBytes);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const std::string stream = deflateRows(bytes, static_cast<std::size_t>(data.size()), rowBytes);
    Bytes back;
    const QString problem = inflated(stream, back, static_cast<std::size_t>(data.size()));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(back.size(), static_cast<std::size_t>(data.size()));
    QVERIFY(std::equal(back.begin(), back.end(), bytes));
}

void TestRowDeflater::rowsFollowedAsWrittenGiveTheSameStream_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("a byte at a time") << 1;
    QTest::newRow("less than a match reaches") << 200;
    QTest::newRow("a row and a bit") << 1925;
    QTest::newRow("16 KiB") << 16384;
    QTest::newRow("all at once") << (1 << 30);
}

void TestRowDeflater::rowsFollowedAsWrittenGiveTheSameStream()
{
    QFETCH(int, step);
    const Bytes rows = chartLikeRows(640, 48);
    const std::size_t rowBytes = 640 * 3 + 1;
    const std::string whole = deflateRows(rows.data(), rows.size(), rowBytes);
    // Written into a buffer as it goes, the bytes past the ones told of
    // still unwritten, as the PNG encoder does.
    Bytes growing(rows.size(), 0xAA);
    RowDeflater following(growing.data(), growing.size(), rowBytes);
    for (std::size_t told = 0; told < rows.size();) {
        const std::size_t next = std::min(rows.size(), told + static_cast<std::size_t>(step));
        std::copy(rows.begin() + static_cast<std::ptrdiff_t>(told), rows.begin() + static_cast<std::ptrdiff_t>(next),
                  growing.begin() + static_cast<std::ptrdiff_t>(told));
        following.written(told = next);
    }
    const std::string stream = following.finish();
    QCOMPARE(stream.size(), whole.size());
    QVERIFY(stream == whole);
    Bytes back;
    const QString problem = inflated(stream, back, rows.size());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(back == rows);
}

void TestRowDeflater::picturesShrink()
{
    // A chart's rows: the row above and the pixel to the left carry most of it.
    const Bytes rows = chartLikeRows(640, 480);
    const std::string stream = deflateRows(rows.data(), rows.size(), 640 * 3 + 1);
    QVERIFY2(stream.size() < rows.size() / 20, qPrintable(QString::number(stream.size())));
    // Near zlib's best, which also finds repeats far apart: at most half again.
    uLongf best = compressBound(static_cast<uLong>(rows.size()));
    Bytes zlibOut(best);
    QCOMPARE(compress2(zlibOut.data(), &best, rows.data(), static_cast<uLong>(rows.size()), 9), Z_OK);
    QVERIFY2(stream.size() < best * 3 / 2, qPrintable(QString("%1 against %2").arg(stream.size()).arg(best)));
}

void TestRowDeflater::rowsBeyondReachAreRefused()
{
    const Bytes rows(2 * (kLongestRow + 1), 0);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, deflateRows(rows.data(), rows.size(), kLongestRow + 1));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, deflateRows(rows.data(), rows.size(), 0));
    QVERIFY(!deflateRows(rows.data(), rows.size(), kLongestRow).empty());
}

void TestRowDeflater::codesAreCompleteAndWithinTheirLimit_data()
{
    QTest::addColumn<QList<quint32>>("frequencies");
    QTest::addColumn<int>("longest");
    QList<quint32> fibonacci{1, 1};
    while (fibonacci.size() < 30)
        fibonacci.append(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    QTest::newRow("deeper than 15 bits unlimited") << fibonacci << 15;
    QTest::newRow("code-length code, 7 bits") << fibonacci.mid(0, 19) << 7;
    QTest::newRow("one symbol used") << QList<quint32>{0, 0, 9, 0} << 15;
    QTest::newRow("none used") << QList<quint32>(30, 0) << 15;
    QTest::newRow("equal") << QList<quint32>(286, 4) << 15;
}

void TestRowDeflater::codesAreCompleteAndWithinTheirLimit()
{
    QFETCH(QList<quint32>, frequencies);
    QFETCH(int, longest);
    const HuffmanCode code =
        HuffmanCode::forFrequencies(std::vector<std::uint32_t>(frequencies.begin(), frequencies.end()), longest);
    double kraft = 0;
    int used = 0;
    for (std::size_t symbol = 0; symbol < code.lengths.size(); ++symbol) {
        QVERIFY(code.lengths[symbol] <= longest);
        if (frequencies[static_cast<int>(symbol)] > 0)
            QVERIFY2(code.lengths[symbol] > 0, "a used symbol without a code");
        if (code.lengths[symbol] > 0) {
            kraft += std::ldexp(1.0, -code.lengths[symbol]);
            ++used;
        }
    }
    QVERIFY(used >= 2);
    QCOMPARE(kraft, 1.0);
    // No code is the start of another (checked on the bits as written, lowest first).
    for (std::size_t a = 0; a < code.lengths.size(); ++a)
        for (std::size_t b = 0; b < code.lengths.size(); ++b)
            if (a != b && code.lengths[a] && code.lengths[b] && code.lengths[a] <= code.lengths[b])
                QVERIFY((code.bits[b] & ((1u << code.lengths[a]) - 1)) != code.bits[a]);
}

QTEST_MAIN(TestRowDeflater)
#include "tst_rowdeflater.moc"
