// The PNG decoder against files written byte by byte: every format of the
// PNG standard decoded to its stored colours, and every kind of damage
// refused with the library's message, the file's name and the earlier
// picture kept.

#include "errors.h"
#include "pngfixture.h"
#include "pngimage.h"
#include "standingnodes.h"
#if defined(Q_OS_WIN)
#include "windowsfile.h"

#include <windows.h>
#endif

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <spng.h>

using namespace viewer;

namespace {

// Every colour type of the standard with every bit depth it allows.
struct PngFormat
{
    // The colour type code a PNG header carries: 0 grey, 2 rgb, 3 palette, 4 grey+alpha, 6 rgba,
    // with `depths` the bit depths the standard allows for it.
    int colourType;
    QList<int> depths;
    const char *name;
};
// Five types giving 5 + 2 + 4 + 2 + 2 = 15 type and depth pairs; decodesEveryFormat_data and
// decodesEveryFilter_data each walk every pair, with and without Adam7, giving 30 rows apiece.
const QList<PngFormat> kPngFormats = {
    {0, {1, 2, 4, 8, 16}, "grey"}, {2, {8, 16}, "rgb"},  {3, {1, 2, 4, 8}, "palette"},
    {4, {8, 16}, "grey+alpha"},    {6, {8, 16}, "rgba"},
};

} // namespace

// Each test writes its file into a fresh temporary folder, loads it through PngImage, and then
// compares the pixels, or the thrown error's path and reason, against what the fixture built.
class PngImageTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before each data row, so every row
    // gets a new, empty folder.
    void init();

    void decodesEveryFormat_data();
    void decodesEveryFormat();
    void decodesEveryFilter_data();
    void decodesEveryFilter();
    void acceptsOddButSoundFiles_data();
    void acceptsOddButSoundFiles();
    void ignoresTransparency_data();
    void ignoresTransparency();
    void secondLoadReplacesFirst_data();
    void secondLoadReplacesFirst();

    void rejectsInvalidFile_data();
    void rejectsInvalidFile();
    void rejectsDamagedData_data();
    void rejectsDamagedData();
    void reportsUnreadableFile_data();
    void reportsUnreadableFile();

private:
    // Aborts the whole run on failure, because QVERIFY's bare return cannot stand in a function
    // that returns a QString.
    QString writeFile(const QString &name, const QByteArray &bytes);
    // Checks run inside these helpers mark the current test failed and leave only the helper, so
    // the caller goes on afterwards.
    static void compareToPicture(const PngImage &png, const PngPicture &picture);
    static void compareToPicture(const QImage &bitmap, const PngPicture &picture);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void PngImageTest::init()
{
    // Replacing the pointer deletes the previous row's folder. Names can therefore be reused, and
    // reportsUnreadableFile's mkdir of "folder.png" succeeds on every row.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString PngImageTest::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // An empty array writes 0 of 0 bytes and still leaves an empty file, which the "empty file"
    // row needs.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

void PngImageTest::compareToPicture(const PngImage &png, const PngPicture &picture)
{
    QVERIFY(!png.isEmpty());
    QCOMPARE(png.width(), picture.width);
    QCOMPARE(png.height(), picture.height);
    compareToPicture(png.toBitmap(), picture);
}

void PngImageTest::compareToPicture(const QImage &bitmap, const PngPicture &picture)
{
    // The scan below reads each line as 32-bit QRgb values, so the format must be settled before
    // any pixel is read.
    QCOMPARE(bitmap.format(), QImage::Format_RGB32);
    // QCOMPARE returns on a size mismatch, so the loop never reads scan lines past a smaller
    // bitmap's end.
    QCOMPARE(bitmap.size(), QSize(picture.width, picture.height));
    const QVector<QRgb> expected = picture.expectedColours();
    for (int y = 0; y < picture.height; ++y) {
        // Reads through the scan line of each row rather than assuming rows sit back to back in
        // memory.
        const auto *row = reinterpret_cast<const QRgb *>(bitmap.constScanLine(y));
        for (int x = 0; x < picture.width; ++x) {
            // Expected colours are row-major: in a 13 x 11 picture, pixel (2, 1) is entry 1 * 13 +
            // 2 = 15.
            const QRgb want = expected.at(y * picture.width + x);
            // Stops at the first wrong pixel, so a 1200 x 1000 picture reports one message instead
            // of up to a million; colours print as eight hex digits.
            if (row[x] != want) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(row[x], 8, 16, QLatin1Char('0'))
                                     .arg(want, 8, 16, QLatin1Char('0'))));
            }
        }
    }
}

// 30 rows from the loops plus 6 hand-picked ones below, 36 in all.
void PngImageTest::decodesEveryFormat_data()
{
    QTest::addColumn<PngPicture>("picture");

    // 13 x 11: rows that end inside a byte at low depths, and Adam7 passes
    // of uneven size.
    for (const PngFormat &format : kPngFormats) {
        for (int depth : format.depths) {
            for (bool interlaced : {false, true}) {
                // Row names such as "grey 1-bit Adam7" or "rgb 16-bit" name the type, depth and
                // interlacing.
                QTest::addRow("%s %d-bit%s", format.name, depth, interlaced ? " Adam7" : "")
                    << PngPicture::pattern(13, 11, format.colourType, depth, interlaced);
            }
        }
    }
    // Images smaller than the Adam7 grid leave passes empty.
    QTest::newRow("rgb 8-bit Adam7 1x1") << PngPicture::pattern(1, 1, 2, 8, true);
    // Adam7 passes 2 and 4 begin at columns 4 and 2, so a 2-pixel width leaves both empty; a 1 x 1
    // picture fills only pass 1.
    QTest::newRow("grey 1-bit Adam7 2x9") << PngPicture::pattern(2, 9, 0, 1, true);
    // Pass 3 begins at row 4, so 3 rows leave it empty.
    QTest::newRow("palette 4-bit Adam7 9x3") << PngPicture::pattern(9, 3, 3, 4, true);
    QTest::newRow("rgba 16-bit 1x1") << PngPicture::pattern(1, 1, 6, 16, false);
    // Bitmaps of several MiB are allocated apart (in huge pages).
    QTest::newRow("rgb 8-bit 1200x1000") << PngPicture::pattern(1200, 1000, 2, 8, false);
    // At 2 bits a pixel, each 1100-pixel row packs into 275 bytes; the bitmap holds 1100 * 1000 *
    // 4 bytes.
    QTest::newRow("palette 2-bit Adam7 1100x1000") << PngPicture::pattern(1100, 1000, 3, 2, true);
}

void PngImageTest::decodesEveryFormat()
{
    QFETCH(PngPicture, picture);
    // One name serves every row, since each row writes into its own folder.
    const QString path = writeFile(QStringLiteral("picture.png"), PngBytes::file(picture));

    PngImage png;
    QVERIFY(png.isEmpty());
    png.loadFromFile(path);
    compareToPicture(png, picture);
}

// 30 rows of mixed filters, 4 filters * 5 formats * 4 widths = 80 rows of a single filter, and one
// large picture: 111 in all.
void PngImageTest::decodesEveryFilter_data()
{
    QTest::addColumn<PngPicture>("picture");

    // Every format with its rows taking the five filter types in turn.
    for (const PngFormat &format : kPngFormats) {
        for (int depth : format.depths) {
            for (bool interlaced : {false, true}) {
                PngPicture picture = PngPicture::pattern(13, 11, format.colourType, depth, interlaced);
                picture.rowFilters = {0, 1, 2, 3, 4};
                QTest::addRow("%s %d-bit%s, filters in turn", format.name, depth, interlaced ? " Adam7" : "")
                    << picture;
            }
        }
    }
    // Each filter throughout, so that every row leans on one rebuilt the same
    // way, for pixels of 1, 2, 3 and 4 bytes: rows too short for a whole step
    // of the pixel-wise forms, rows with a tail after them, and longer rows.
    const char *const filterNames[] = {"None", "Sub", "Up", "Average", "Paeth"};
    // Starts at Sub, since None was already used in the mixed rows; filterNames keeps index 0 so
    // that the filter code indexes it directly.
    for (int filter = 1; filter <= 4; ++filter) {
        for (const PngFormat &format : kPngFormats) {
            // At 8 bits, pixels are 1 byte for grey and palette, 2 for grey+alpha, 3 for rgb and 4
            // for rgba; an rgba row of 37 pixels is 148 bytes.
            for (int width : {1, 2, 5, 37}) {
                PngPicture picture = PngPicture::pattern(width, 6, format.colourType, 8, false);
                picture.rowFilters = {filter};
                QTest::addRow("%s 8-bit %dx6, %s throughout", format.name, width, filterNames[filter]) << picture;
            }
        }
    }
    PngPicture large = PngPicture::pattern(1200, 1000, 2, 8, false);
    // Paeth on two rows of every five, with Up, Sub and Average in between.
    large.rowFilters = {4, 4, 2, 1, 3};
    QTest::newRow("rgb 8-bit 1200x1000, Paeth mostly") << large;
}

void PngImageTest::decodesEveryFilter()
{
    QFETCH(PngPicture, picture);
    PngImage png;
    png.loadFromFile(writeFile(QStringLiteral("filtered.png"), PngBytes::file(picture)));
    compareToPicture(png, picture);
}

void PngImageTest::acceptsOddButSoundFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PngPicture>("picture");

    using namespace PngBytes;
    // An rgb 8-bit row is 1 filter byte plus 13 * 3 samples = 40 bytes, so the rows come to 11 *
    // 40 = 440 bytes.
    const PngPicture picture = PngPicture::pattern(13, 11, 2, 8, false);
    const QByteArray start = signature() + chunk("IHDR", header(13, 11, 8, 2, 0));
    const QByteArray rows = scanlines(picture);
    const QByteArray compressed = deflate(rows);
    const QByteArray iend = chunk("IEND", {});

    // One empty IDAT first, then one chunk per compressed byte, so the decoder must join the
    // stream across many chunks.
    QByteArray bytewise = start + chunk("IDAT", {});
    for (char byte : compressed)
        bytewise += chunk("IDAT", QByteArray(1, byte));
    QTest::newRow("image data in one-byte chunks and an empty one") << bytewise + iend << picture;

    // The padding after the zlib stream is never inflated, only held.
    const qsizetype most = qsizetype(PngImage::mostImageDataBytes(size_t(rows.size())));
    QTest::newRow("image data of exactly the most allowed")
        << start + chunk("IDAT", compressed) + chunk("IDAT", QByteArray(most - compressed.size(), '\0')) + iend
        << picture;

    // 500 surplus bytes inside the stream itself, after the last row, must be passed over.
    QTest::newRow("data past the picture's last row")
        << start + chunk("IDAT", deflate(rows + QByteArray(500, '\x07'))) + iend << picture;

    QByteArray brokenText = chunk("tEXt", QByteArray("Comment\0made by hand"));
    // Flipping bits in the final byte, which belongs to the CRC, changes it whatever its value;
    // unlike the critical chunks in the rejecting tests, this one must only be dropped.
    brokenText[brokenText.size() - 1] = char(brokenText.at(brokenText.size() - 1) ^ 0x33);
    QTest::newRow("ancillary chunk with a wrong CRC, dropped")
        << start + brokenText + chunk("IDAT", compressed) + iend << picture;
    // A lower-case first letter marks a chunk as ancillary under the PNG naming rule, so unknown
    // chunks of 100000 and 40000 bytes must be skipped.
    QTest::newRow("large unknown ancillary chunks before and after the data")
        << start + chunk("zzZz", QByteArray(100000, 'z')) + chunk("IDAT", compressed) +
               chunk("zzZz", QByteArray(40000, 'y')) + iend
        << picture;

    const PngPicture palette = PngPicture::pattern(13, 11, 3, 8, false);
    // The 9-byte PLTE after the data holds 3 entries; the expected colours come from the first
    // palette, so any use of the second one fails the comparison.
    QTest::newRow("a second palette after the image data, not used")
        << signature() + chunk("IHDR", header(13, 11, 8, 3, 0)) + chunk("PLTE", paletteBody(palette.palette)) +
               chunk("IDAT", deflate(scanlines(palette))) + chunk("PLTE", QByteArray(9, '\x10')) + iend
        << palette;
}

void PngImageTest::acceptsOddButSoundFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PngPicture, picture);
    PngImage png;
    png.loadFromFile(writeFile(QStringLiteral("odd.png"), bytes));
    compareToPicture(png, picture);
}

// The expected colours ignore transparency, so each row passes only if the decoder drops the alpha
// or tRNS data and keeps the stored colour.
void PngImageTest::ignoresTransparency_data()
{
    QTest::addColumn<PngPicture>("picture");

    PngPicture palette = PngPicture::pattern(13, 11, 3, 8, false);
    palette.transparency = QByteArray(256, '\0'); // every entry fully transparent
    QTest::newRow("palette with tRNS") << palette;

    PngPicture palette2 = PngPicture::pattern(13, 11, 3, 2, true);
    palette2.transparency = QByteArray("\x00\x80", 2); // shorter than the palette
    QTest::newRow("palette 2-bit Adam7 with short tRNS") << palette2;

    PngPicture grey = PngPicture::pattern(13, 11, 0, 8, false);
    grey.transparency = QByteArray("\x00\x00", 2); // grey 0 is the transparent colour
    QTest::newRow("grey with tRNS") << grey;

    PngPicture rgb = PngPicture::pattern(13, 11, 2, 16, false);
    // A 16-bit rgb tRNS is three 2-byte samples, high byte first; the first three samples are the
    // first pixel's red, green and blue.
    const quint16 *first = rgb.samples.constData();
    for (int c = 0; c < 3; ++c) { // the first pixel's colour
        rgb.transparency.append(char(first[c] >> 8));
        rgb.transparency.append(char(first[c] & 0xFF));
    }
    QTest::newRow("rgb 16-bit with tRNS") << rgb;

    // rgba is interlaced only at 16 bits; each format's alpha sample is the last of its pixel,
    // index 3 of 4 for rgba and 1 of 2 for grey+alpha.
    for (int depth : {8, 16}) {
        PngPicture rgba = PngPicture::pattern(13, 11, 6, depth, depth == 16);
        PngPicture greyAlpha = PngPicture::pattern(13, 11, 4, depth, false);
        for (int i = 3; i < rgba.samples.size(); i += 4)
            rgba.samples[i] = 0;
        for (int i = 1; i < greyAlpha.samples.size(); i += 2)
            greyAlpha.samples[i] = 0;
        QTest::addRow("rgba %d-bit, alpha 0 everywhere", depth) << rgba;
        QTest::addRow("grey+alpha %d-bit, alpha 0 everywhere", depth) << greyAlpha;
    }
}

void PngImageTest::ignoresTransparency()
{
    QFETCH(PngPicture, picture);
    const QString path = writeFile(QStringLiteral("transparent.png"), PngBytes::file(picture));

    PngImage png;
    png.loadFromFile(path);
    compareToPicture(png, picture);
}

void PngImageTest::secondLoadReplacesFirst_data()
{
    QTest::addColumn<PngPicture>("first");
    QTest::addColumn<PngPicture>("second");

    // The two pictures differ in size, colour type, depth and interlacing, so nothing of the first
    // can pass for the second.
    QTest::newRow("small") << PngPicture::pattern(13, 11, 2, 8, false) << PngPicture::pattern(5, 7, 3, 4, true);
    QTest::newRow("large") << PngPicture::pattern(1200, 1000, 2, 8, false)
                           << PngPicture::pattern(1100, 1000, 3, 8, false);
}

void PngImageTest::secondLoadReplacesFirst()
{
    QFETCH(PngPicture, first);
    QFETCH(PngPicture, second);
    PngImage png;
    png.loadFromFile(writeFile(QStringLiteral("first.png"), PngBytes::file(first)));
    compareToPicture(png, first);
    // A bitmap handed out earlier stays whole after the next load.
    const QImage handedOut = png.toBitmap();
    png.loadFromFile(writeFile(QStringLiteral("second.png"), PngBytes::file(second)));
    compareToPicture(png, second);
    compareToPicture(handedOut, first);
}

void PngImageTest::rejectsInvalidFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // what the message must contain

    using namespace PngBytes;
    // Reasons are taken from libspng's own message for each code, so the rows follow the library's
    // wording.
    auto library = [](int code) { return QString::fromUtf8(spng_strerror(code)); };

    const PngPicture picture = PngPicture::pattern(13, 11, 2, 8, false);
    const QByteArray ihdr = chunk("IHDR", header(13, 11, 8, 2, 0));
    const QByteArray compressed = deflate(scanlines(picture));
    const QByteArray idat = chunk("IDAT", compressed);
    const QByteArray iend = chunk("IEND", {});
    const QByteArray valid = signature() + ihdr + idat + iend;

    // The last four bytes of a chunk are its CRC; XOR with 0x5A always changes the last of them.
    auto withCrcBroken = [](QByteArray chunkBytes) {
        chunkBytes[chunkBytes.size() - 1] = char(chunkBytes.at(chunkBytes.size() - 1) ^ 0x5A);
        return chunkBytes;
    };

    // No byte at all: the read ends before the signature.
    QTest::newRow("empty file") << QByteArray() << library(SPNG_IO_EOF);
    QTest::newRow("HTML page") << QByteArray("<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
                                             "<body><h1>Not Found</h1></body></html>\n")
                               << library(SPNG_ESIGNATURE);
    QTest::newRow("signature only") << signature() << library(SPNG_IO_EOF);
    // The standard allows only depths 8 and 16 for rgb, and no type allows 3.
    QTest::newRow("header: bit depth 3") << signature() + chunk("IHDR", header(13, 11, 3, 2, 0)) + idat + iend
                                         << library(SPNG_EBIT_DEPTH);
    QTest::newRow("header: width 0") << signature() + chunk("IHDR", header(0, 11, 8, 2, 0)) + idat + iend
                                     << library(SPNG_EWIDTH);
    QTest::newRow("header: colour type 5")
        << signature() + chunk("IHDR", header(13, 11, 8, 5, 0)) + idat + iend << library(SPNG_ECOLOR_TYPE);
    QTest::newRow("CRC mismatch in IHDR")
        << signature() + withCrcBroken(ihdr) + idat + iend << library(SPNG_ECHUNK_CRC);
    QTest::newRow("CRC mismatch in IDAT")
        << signature() + ihdr + withCrcBroken(idat) + iend << library(SPNG_ECHUNK_CRC);
    // The stream ends halfway inside a whole, well-formed chunk, so the data runs short rather
    // than the file.
    QTest::newRow("image data cut short")
        << signature() + ihdr + chunk("IDAT", compressed.left(compressed.size() / 2)) + iend
        << library(SPNG_EIDAT_TOO_SHORT);
    // Here the file itself stops halfway through the IDAT chunk.
    QTest::newRow("file cut off inside IDAT")
        << valid.left(signature().size() + ihdr.size() + idat.size() / 2) << library(SPNG_IO_EOF);
    QTest::newRow("missing IDAT") << signature() + ihdr + iend << library(SPNG_ECHUNK_POS);
    QTest::newRow("file cut off after IDAT") << signature() + ihdr + idat << library(SPNG_IO_EOF);
    // An upper-case first letter marks a chunk as critical, so an unknown one cannot be skipped.
    QTest::newRow("unknown critical chunk") << signature() + ihdr + chunk("QXYZ", QByteArray("data")) + idat + iend
                                            << library(SPNG_ECHUNK_UNKNOWN_CRITICAL);
    // Colour type 3 cannot be decoded without a palette.
    QTest::newRow("palette image without PLTE")
        << signature() + chunk("IHDR", header(13, 11, 8, 3, 0)) + idat + iend << library(SPNG_ENOPLTE);
    // Tiny files claiming huge pictures: refused before any pixel memory.
    QTest::newRow("header claiming 100000 x 100000")
        << signature() + chunk("IHDR", header(100000, 100000, 8, 2, 0)) + idat + iend
        << QStringLiteral("100000 x 100000 pixels is too large");
    // At 8 bytes a pixel, 2147483647 pixels would need about 16 GiB; the expected reason pairs the
    // size message with the library's overflow text.
    QTest::newRow("header claiming 2147483647 x 1, 16-bit RGBA")
        << signature() + chunk("IHDR", header(0x7FFFFFFF, 1, 16, 6, 0)) + idat + iend
        << QStringLiteral("too large: larger than the 1024 MiB allowed (%1)").arg(library(SPNG_EOVERFLOW));
    // At four bytes a bitmap pixel, 16384 x 16384 is exactly 1024 MiB, and one more column adds 64
    // KiB; the file's 1-bit depth does not enter into it.
    QTest::newRow("header claiming 16385 x 16384 (just over 1 GiB)")
        << signature() + chunk("IHDR", header(16385, 16384, 1, 0, 0)) + idat + iend
        << QStringLiteral("16385 x 16384 pixels is too large: larger than the 1024 MiB allowed");
    // Exactly 1 GiB is within the limit: the picture is taken on, and only its
    // image data, made for 13 x 11 pixels, falls short.
    QTest::newRow("header claiming 16384 x 16384 (exactly 1 GiB)")
        << signature() + chunk("IHDR", header(16384, 16384, 1, 0, 0)) + idat + iend << library(SPNG_EIDAT_TOO_SHORT);
    // Within the memory limit, but wider than Qt's images can be.
    QTest::newRow("header claiming 268435456 x 1 (1 GiB in one row)")
        << signature() + chunk("IHDR", header(268435456, 1, 1, 0, 0)) + idat + iend
        << QStringLiteral("the image of 268435456 x 1 pixels is larger than this program can show");
    QTest::newRow("header claiming 67108864 x 1, one past Qt's widest")
        << signature() + chunk("IHDR", header(67108864, 1, 1, 0, 0)) + idat + iend
        << QStringLiteral("the image of 67108864 x 1 pixels is larger than this program can show");
    // One pixel narrower than the row above: accepted, and then refused only when the data runs
    // short.
    QTest::newRow("header claiming 67108863 x 1, Qt's widest")
        << signature() + chunk("IHDR", header(67108863, 1, 1, 0, 0)) + idat + iend << library(SPNG_EIDAT_TOO_SHORT);
}

void PngImageTest::rejectsInvalidFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    // A good picture first: a failed load must leave it in place.
    const PngPicture earlier = PngPicture::pattern(6, 4, 6, 8, false);
    PngImage png;
    png.loadFromFile(writeFile(QStringLiteral("earlier.png"), PngBytes::file(earlier)));
    const QImage before = png.toBitmap();

    // The name contains a space, and the message must show the whole path between double quotes.
    const QString path = writeFile(QStringLiteral("bad answer.png"), bytes);
    try {
        png.loadFromFile(path);
        QFAIL("the file was accepted");
    } catch (const PngError &error) {
        QCOMPARE(error.path(), path);
        QVERIFY2(error.reason().contains(reason), qPrintable(error.reason()));
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(QLatin1Char('"') + path + QLatin1Char('"')), error.what());
        QVERIFY2(message.contains(error.reason()), error.what());
        // A picture refused for its size was never going to be allocated.
        QVERIFY2(!message.contains(QLatin1String("out of memory")), error.what());
        if (!reason.contains(QLatin1String("too large")))
            QVERIFY2(!message.contains(QLatin1String("too large")), error.what());
    }
    // A refused load leaves bitmap, width and height exactly as the earlier picture left them.
    QCOMPARE(png.toBitmap(), before);
    QCOMPARE(png.width(), earlier.width);
    QCOMPARE(png.height(), earlier.height);
}

void PngImageTest::rejectsDamagedData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    using namespace PngBytes;
    auto library = [](int code) { return QString::fromUtf8(spng_strerror(code)); };
    auto withCrcBroken = [](QByteArray chunkBytes) {
        chunkBytes[chunkBytes.size() - 1] = char(chunkBytes.at(chunkBytes.size() - 1) ^ 0x5A);
        return chunkBytes;
    };
    const PngPicture picture = PngPicture::pattern(13, 11, 2, 8, false);
    const QByteArray ihdr = chunk("IHDR", header(13, 11, 8, 2, 0));
    const QByteArray compressed = deflate(scanlines(picture));
    const QByteArray idat = chunk("IDAT", compressed);
    const QByteArray iend = chunk("IEND", {});

    QByteArray filteredRows = scanlines(picture);
    // Byte 0 is the first row's filter byte; the standard defines only types 0 to 4.
    filteredRows[0] = 5;
    QTest::newRow("filter type 5 in the first row")
        << signature() + ihdr + chunk("IDAT", deflate(filteredRows)) + iend << library(SPNG_EFILTER);
    filteredRows = scanlines(picture);
    // Rows are 40 bytes each, so size - 40 is the filter byte of the last row.
    filteredRows[filteredRows.size() - 40] = char(0xFF);
    QTest::newRow("filter type 255 in the last row")
        << signature() + ihdr + chunk("IDAT", deflate(filteredRows)) + iend << library(SPNG_EFILTER);
    QByteArray badMethod = compressed;
    // The low nibble of a zlib stream's first byte is its compression method, and deflate is 8.
    badMethod[0] = 0x07; // compression method 7
    QTest::newRow("image data not deflated")
        << signature() + ihdr + chunk("IDAT", badMethod) + iend << library(SPNG_EIDAT_STREAM);
    QByteArray badChecksum = compressed;
    // The stream ends with its Adler-32 checksum, so flipping the low bit of the final byte breaks
    // that checksum alone.
    badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 0x01);
    QTest::newRow("image data checksum wrong")
        << signature() + ihdr + chunk("IDAT", badChecksum) + iend << library(SPNG_EIDAT_STREAM);
    // The standard requires IDAT chunks to follow one another, so a tEXt between two of them is
    // out of place.
    QTest::newRow("image data in two runs")
        << signature() + ihdr + chunk("IDAT", compressed.left(20)) + chunk("tEXt", QByteArray("a\0b")) +
               chunk("IDAT", compressed.mid(20)) + iend
        << library(SPNG_ECHUNK_POS);
    // Zero padding makes the image data one byte more than the cap computed for this picture's
    // rows.
    const qsizetype most = qsizetype(PngImage::mostImageDataBytes(size_t(scanlines(picture).size())));
    QTest::newRow("image data one byte over the most allowed")
        << signature() + ihdr + chunk("IDAT", compressed) +
               chunk("IDAT", QByteArray(most + 1 - compressed.size(), '\0')) + iend
        << QStringLiteral("image data is larger than an image of its size can need");
    // The length field reads 2^31, one past the standard's 2^31 - 1, followed by only 64 bytes.
    QTest::newRow("chunk length over 2^31 - 1")
        << signature() + ihdr + QByteArray("\x80\x00\x00\x00tEXt", 8) + QByteArray(64, 'x')
        << library(SPNG_ECHUNK_STDLEN);
    QTest::newRow("CRC mismatch in IEND")
        << signature() + ihdr + idat + withCrcBroken(iend) << library(SPNG_ECHUNK_CRC);
    // IEND must be empty; one byte of data is a size error.
    QTest::newRow("IEND with data") << signature() + ihdr + idat + chunk("IEND", QByteArray("x"))
                                    << library(SPNG_ECHUNK_SIZE);
    QTest::newRow("a second header") << signature() + ihdr + ihdr + idat + iend << library(SPNG_ECHUNK_POS);

    const PngPicture palettePicture = PngPicture::pattern(13, 11, 3, 2, false);
    const QByteArray paletteHeader = chunk("IHDR", header(13, 11, 2, 3, 0));
    const QByteArray paletteData = chunk("IDAT", deflate(scanlines(palettePicture)));
    const QByteArray paletteChunk = chunk("PLTE", paletteBody(palettePicture.palette));
    QTest::newRow("CRC mismatch in PLTE")
        << signature() + paletteHeader + withCrcBroken(paletteChunk) + paletteData + iend << library(SPNG_ECHUNK_CRC);
    // A palette holds 3 bytes per entry, so 4 bytes cannot be a whole palette.
    QTest::newRow("PLTE of 4 bytes") << signature() + paletteHeader + chunk("PLTE", QByteArray(4, '\x01')) +
                                            paletteData + iend
                                     << library(SPNG_ECHUNK_SIZE);
    // 15 bytes are 5 entries, but a 2-bit index reaches only 4.
    QTest::newRow("PLTE of 5 entries for a 2-bit picture")
        << signature() + paletteHeader + chunk("PLTE", QByteArray(15, '\x01')) + paletteData + iend
        << library(SPNG_ECHUNK_SIZE);
    // 771 bytes are 257 entries, one more than 8-bit indices can address; the palette is refused
    // before the 2-bit data behind it is read.
    QTest::newRow("PLTE of 257 entries") << signature() + chunk("IHDR", header(13, 11, 8, 3, 0)) +
                                                chunk("PLTE", QByteArray(771, '\x01')) + paletteData + iend
                                         << library(SPNG_ECHUNK_SIZE);
}

// QFETCH reads this test's own rows, whose columns carry the same names and types, so the shared
// body checks them unchanged.
void PngImageTest::rejectsDamagedData()
{
    rejectsInvalidFile();
}

void PngImageTest::reportsUnreadableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

#if defined(Q_OS_WIN)
    // The expected text is the system's message for the error code, whatever the language of the
    // system.
    QTest::newRow("missing file") << QStringLiteral("no such file.png") << windowsErrorMessage(ERROR_FILE_NOT_FOUND);
    QTest::newRow("a folder") << QStringLiteral("folder.png") << QStringLiteral("a folder, not a file");
    // A device's name opens the device in whatever folder it is named.
    QTest::newRow("the null device") << QStringLiteral("NUL") << QStringLiteral("not a regular file");
#else
    // The system's text for a missing file.
    QTest::newRow("missing file") << QStringLiteral("no such file.png") << QStringLiteral("No such file or directory");
    QTest::newRow("a folder") << QStringLiteral("folder.png") << QStringLiteral("directory");
    // Opened for reading the usual way, a pipe without a writer never answers.
    QTest::newRow("a named pipe") << QStringLiteral("pipe.png") << QStringLiteral("not a regular file");
#endif
}

void PngImageTest::reportsUnreadableFile()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // Made for every row, so each row's folder holds the folder these cases need; only the rows
    // that name it use it.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.png")));
#if defined(Q_OS_UNIX)
    // Only Unix builds plant a pipe; the Windows rows do not name one.
    QVERIFY(StandingNodes::plantPipe(m_dir->filePath(QStringLiteral("pipe.png"))));
#endif
    const QString path = m_dir->filePath(name);

    PngImage png;
    try {
        png.loadFromFile(path);
        QFAIL("the file was read");
    } catch (const InOutError &error) {
        QCOMPARE(error.path(), path);
        QVERIFY2(error.reason().contains(reason), qPrintable(error.reason()));
        QVERIFY2(QString::fromUtf8(error.what()).contains(path), error.what());
    }
    // A fresh PngImage stays empty after a read fails.
    QVERIFY(png.isEmpty());
}

// Runs without a GUI application; the QImage bitmaps are only built and compared, never shown.
QTEST_GUILESS_MAIN(PngImageTest)
#include "tst_pngimage.moc"
