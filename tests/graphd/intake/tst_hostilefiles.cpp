// Damaged, cut, oversized and oddly encoded list files through the real
// importer into a real store: each is refused whole, naming its fault, with
// the day it names left as it was, or imported with a word about it.

#include "day.h"
#include "listfilereader.h"
#include "listimporter.h"
#include "rankline.h"
#include "smalldisk.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storewriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <sstream>

using namespace graphd;
using storetest::str;

namespace {

// Builds damaged, cut, oversized and oddly encoded list files in memory (gzip members, libarchive
// zips and tars, UTF-16, CR line ends, repeated text) and runs them through ListImporter or
// ListFileReader against a store in a fresh temporary folder. Each data row gives the file, the
// rank count the day must hold afterwards (0 meaning refusal) and the text, after the file's path,
// that the refusal or the import messages must hold. Before each refused file, a three-rank day is
// imported so the test can check that the day is unchanged. Further tests cover the reader's byte
// and line limits, the malformed-line thresholds, the share of ranks a re-imported day keeps, and
// a disk that fills up. kDay is the one day every import names; the literal is dereferenced
// unchecked.
const int kDay = *parseIsoDay("2024-05-01");

// gzip in memory, one member; level 0 writes stored blocks, where the text
// itself can be damaged.
QByteArray gzipBytes(const QByteArray &content, int level = 6)
{
    // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream z{};
    // A window of 15 + 16 makes deflate write a gzip header and a CRC-32 and length trailer rather
    // than a zlib wrapper. If setup fails, the caller gets an empty array and writes it as the
    // file.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound covers all output of one Z_FINISH call over the whole input, so a single
    // deflate call is enough and the buffer is trimmed afterwards.
    QByteArray out(qsizetype(deflateBound(&z, uLong(content.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // With all input and a bound-sized buffer, anything but Z_STREAM_END yields an empty array.
    // Appending two results gives a two-member gzip.
    const int code = deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return code == Z_STREAM_END ? out : QByteArray();
}

// An archive holding one file, written by libarchive: a zip, its file
// stored (uncompressed) or deflated, or a tar.
enum class Archive { StoredZip, DeflatedZip, Tar };

// libarchive writes to a file in a temporary folder; the file is read back before `dir` goes out
// of scope and removes it.
QByteArray archiveBytes(const QByteArray &content, Archive kind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list.archive");
    archive *zip = archive_write_new();
    if (kind == Archive::Tar) {
        // pax_restricted writes a ustar-style tar, so it needs no compression option.
        archive_write_set_format_pax_restricted(zip);
    } else {
        archive_write_set_format_zip(zip);
        // A stored entry keeps the list text readable inside the zip bytes, which lets
        // withBitFlipped find "site2500.example"; "deflate" compresses it.
        archive_write_set_format_option(zip, "zip", "compression", kind == Archive::StoredZip ? "store" : "deflate");
    }
    archive_write_open_filename(zip, path.toLocal8Bit().constData());
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, "top-1m.csv");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size goes into the entry before the header is written, because the header records it.
    archive_entry_set_size(entry, content.size());
    archive_write_header(zip, entry);
    archive_write_data(zip, content.constData(), size_t(content.size()));
    archive_entry_free(entry);
    archive_write_close(zip);
    archive_write_free(zip);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray zipBytes(const QByteArray &content)
{
    return archiveBytes(content, Archive::StoredZip);
}

// The byte in the middle flipped: deflated data that no longer inflates.
QByteArray withMiddleFlipped(QByteArray bytes)
{
    // XOR with 0xFF inverts all eight bits of the middle byte. It is used on a deflated zip, so
    // the compressed data is what gets damaged.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0xFF);
    return bytes;
}

// One bit of the first `text` in `bytes` flipped: '5' (0x35) becomes '7'.
QByteArray withBitFlipped(QByteArray bytes, const QByteArray &text)
{
    // If the text is not found, the result is empty, and the row then holds an empty file.
    const qsizetype at = bytes.indexOf(text);
    if (at < 0)
        return {};
    // Flips bit 1 of the first '5' in the text: 0x35 ^ 0x02 = 0x37. For example,
    // "site2500.example" becomes "site2700.example" and "site15" becomes "site17". In stored
    // blocks the checksum stays as it was, so only the CRC check can catch the change.
    const qsizetype digit = at + text.indexOf('5');
    bytes[digit] = char(bytes[digit] ^ 0x02);
    return bytes;
}

// Lines "i,<stem>i.example\n" for i from 1 to count, with no header. For example, numberedList(2)
// is "1,site1.example\n2,site2.example\n"; a count of 0 gives an empty array.
QByteArray numberedList(int count, const char *stem = "site")
{
    QByteArray content;
    for (int i = 1; i <= count; ++i)
        content += QByteArray::number(i) + ',' + stem + QByteArray::number(i) + ".example\n";
    return content;
}

// Each byte is paired with a zero byte, the zero first for big-endian. `mark` prepends the
// byte-order mark. For example, "1\n" as unmarked little-endian is 31 00 0A 00.
QByteArray utf16(const QByteArray &ascii, bool bigEndian, bool mark)
{
    QByteArray out;
    if (mark)
        out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

// "1,bomb.example\n" over and over, to `bytes` bytes.
QByteArray bombText(qsizetype bytes)
{
    // Each line is 15 bytes. Whole lines are added while they fit, and the rest is padded with
    // 'x', so the result is exactly `bytes` long. For example, 150'000 bytes is 10'000 whole lines
    // with no padding, and 32 << 20 is 2'236'962 lines plus 2 'x'.
    const QByteArray line = "1,bomb.example\n";
    QByteArray text;
    text.reserve(bytes);
    while (text.size() + line.size() <= bytes)
        text += line;
    return text + QByteArray(bytes - text.size(), 'x');
}

} // namespace

class TestHostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void eachIsRefusedWholeOrImported_data();
    void eachIsRefusedWholeOrImported();
    void readerStopsAtTheLimit_data();
    void readerStopsAtTheLimit();
    void mostlyMalformedFileIsRefused_data();
    void mostlyMalformedFileIsRefused();
    void dayImportedAgainKeepsItsShare_data();
    void dayImportedAgainKeepsItsShare();
    void fullDiskNamesTheListAndTheDay();

private:
    // init recreates it before every test function and every data row, so each row starts on an
    // empty store.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::string db() const { return str(m_dir->filePath("ranks.db")); }
};

// Called by QTest before each row, so the store and files of one row never reach the next.
void TestHostileFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestHostileFiles::eachIsRefusedWholeOrImported_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("ranks");       // stored for the day; 0: refused whole
    QTest::addColumn<QString>("message"); // in the refusal, or in the messages of an import
    QTest::addColumn<qulonglong>("maxBytes");
    QTest::addColumn<qulonglong>("maxLines");
    // The default limits, for rows that test something else.
    const qulonglong bytes = kDefaultMaxListBytes, lines = kDefaultMaxListLines;

    QTest::newRow("blank first line") << QByteArray("\n1,a.example\n2,b.example\n") << 2 << ":1: blank line" << bytes
                                      << lines;
    QTest::newRow("blank lines before the header")
        << QByteArray("\n \r\nrank,domain\n1,a.example\n2,b.example\n") << 2 << ":2: blank line" << bytes << lines;
    QTest::newRow("empty") << QByteArray() << 0 << ": empty file" << bytes << lines;
    QTest::newRow("empty gzip") << gzipBytes("") << 0 << ": empty once decompressed" << bytes << lines;
    const QByteArray list = numberedList(3000);
    // Level 0 writes stored blocks of the 3000-line list.
    QTest::newRow("gzip, whole") << gzipBytes(list, 0) << 3000 << "" << bytes << lines;
    QTest::newRow("gzip, two members") << gzipBytes(numberedList(10)) + gzipBytes("11,eleven.example\n") << 11 << ""
                                       << bytes << lines;
    // A damaged later member is refused as the first would be.
    const QByteArray twoMembers = gzipBytes(numberedList(10)) + gzipBytes("15,site15.example\n", 0);
    QTest::newRow("gzip, a flipped bit in the second member")
        << withBitFlipped(twoMembers, "site15") << 0
        << ": cannot read: the gzip CRC-32 check fails: the file is damaged" << bytes << lines;
    // chopped(4) removes the second member's length field, the last 4 bytes of its trailer.
    QTest::newRow("gzip, the second member cut short")
        << twoMembers.chopped(4) << 0 << ": cannot read: the compressed data ends early" << bytes << lines;
    // 512 zero bytes after the gzip data are accepted, unlike the "trailing" text below.
    QTest::newRow("gzip, zero padding") << gzipBytes(list) + QByteArray(512, '\0') << 3000 << "" << bytes << lines;
    QTest::newRow("gzip, a flipped bit in a stored block")
        << withBitFlipped(gzipBytes(list, 0), "site2500.example") << 0
        << ": cannot read: the gzip CRC-32 check fails: the file is damaged" << bytes << lines;
    // The last 4 bytes of a gzip are the input length, little-endian. size() - 2 is its third
    // byte, so flipping bit 0 changes the recorded length by 65536 while the CRC-32 still matches.
    QTest::newRow("gzip, flipped bit in its length") <<
        [&] {
            QByteArray damaged = gzipBytes(list);
            damaged[damaged.size() - 2] = char(damaged[damaged.size() - 2] ^ 0x01);
            return damaged;
        }() << 0 << ": cannot read: the gzip length check fails"
                                                     << bytes << lines;
    QTest::newRow("gzip without its last 4 bytes")
        << gzipBytes(list).chopped(4) << 0 << ": cannot read: the compressed data ends early" << bytes << lines;
    // Keeps the first half of the compressed bytes, so inflation runs out mid-stream.
    QTest::newRow("gzip cut in half") << gzipBytes(list).left(gzipBytes(list).size() / 2) << 0
                                      << ": cannot read: the compressed data ends early" << bytes << lines;
    QTest::newRow("gzip, then other bytes")
        << gzipBytes(list) + "trailing" << 0 << ": cannot read: bytes after the end of the gzip data" << bytes << lines;
    QTest::newRow("zip, whole") << zipBytes(list) << 3000 << "" << bytes << lines;
    QTest::newRow("zip, a flipped bit") << withBitFlipped(zipBytes(list), "site2500.example") << 0
                                        << ": cannot read: the zip's CRC-32 check fails: the file is damaged" << bytes
                                        << lines;
    QTest::newRow("zip, deflated data damaged")
        << withMiddleFlipped(archiveBytes(list, Archive::DeflatedZip)) << 0
        << ": cannot read: the zip's compressed data is damaged: it does not unpack" << bytes << lines;
    // Nested containers are refused, each with advice on what to give instead.
    QTest::newRow("zip inside a zip") << zipBytes(zipBytes(list)) << 0
                                      << ": a zip inside a zip: give the list itself, compressed once" << bytes
                                      << lines;
    QTest::newRow("gzip inside a zip") << zipBytes(gzipBytes(list)) << 0 << ": a gzip file inside a zip" << bytes
                                       << lines;
    QTest::newRow("tar") << archiveBytes(list, Archive::Tar) << 0 << ": a tar archive: take the list out of it first"
                         << bytes << lines;
    QTest::newRow("tar, gzip-compressed") << gzipBytes(archiveBytes(list + list, Archive::Tar)) << 0
                                          << ": a tar archive: take the list out of it first" << bytes << lines;
    // The byte count 14 is given because the literal holds a zero byte, which would otherwise end
    // the array early.
    QTest::newRow("zstd") << QByteArray("\x28\xB5\x2F\xFD\x24\x0D\x69\x00\r1,a\r\n", 14) << 0
                          << ": zstd-compressed: decompress it first" << bytes << lines;
    // The lone CR joins ranks 2 and 3 into one line, so 4 ranks become 3 lines and 2 ranks are
    // stored. The CR is the 12th byte of "2,b.example\r3,c.example", counting from 1.
    QTest::newRow("a CR alone inside") << QByteArray("1,a.example\n2,b.example\r3,c.example\n4,d.example\n") << 2
                                       << ":2: a CR alone at byte 12 (a line end of CR alone, without LF?)" << bytes
                                       << lines;
    QTest::newRow("UTF-16, little-endian") << utf16("1,a.example\n2,b.example\n", false, true) << 0
                                           << ": UTF-16 text: convert it to UTF-8" << bytes << lines;
    QTest::newRow("UTF-16, big-endian") << utf16("1,a.example\n2,b.example\n", true, true) << 0
                                        << ": UTF-16 text: convert it to UTF-8" << bytes << lines;
    // Detected even without a byte-order mark.
    QTest::newRow("UTF-16 without a mark") << utf16("1,a.example\n2,b.example\n", false, false) << 0
                                           << ": UTF-16 text: convert it to UTF-8" << bytes << lines;
    // Line ends of CR alone throughout refuse the file whole, unlike the single CR above.
    QTest::newRow("CR-only line ends") << QByteArray("1,a.example\r2,b.example\r") << 0
                                       << ": its lines end in CR alone, not LF or CR LF" << bytes << lines;
    QTest::newRow("CR-only line ends, long") << QByteArray(list).replace('\n', '\r') << 0
                                             << ": its lines end in CR alone, not LF or CR LF" << bytes << lines;
    QTest::newRow("CR LF line ends") << QByteArray(list).replace("\n", "\r\n") << 3000 << "" << bytes << lines;
    // The unended line "2,half-writ" is still stored as rank 2, with a message.
    QTest::newRow("last line without a line end")
        << QByteArray("1,a.example\n2,half-writ") << 2 << ":2: the last line has no line end" << bytes << lines;
    // Here the cut line is not stored, so 1 rank remains, and the same message names it.
    QTest::newRow("bad last line without a line end")
        << QByteArray("1,a.example\n2,half wr") << 1 << ":2: the last line has no line end" << bytes << lines;
    // The limits, at their edge and one past it.
    const QByteArray bomb = bombText(150'000);
    // The bomb is exactly 150'000 bytes of 10'000 identical lines. A limit equal to its size takes
    // it, and the day holds 1 rank.
    QTest::newRow("bytes: at the limit") << gzipBytes(bomb) << 1 << "" << qulonglong(bomb.size()) << lines;
    // One byte less refuses it, and the message shows the limit that was passed.
    QTest::newRow("bytes: one past the limit")
        << gzipBytes(bomb) << 0 << ": more than 149999 bytes once decompressed, the limit --max-bytes sets"
        << qulonglong(bomb.size() - 1) << lines;
    // 10'000 lines under a 10'000-line limit go in; a limit of 9'999 refuses them.
    QTest::newRow("lines: at the limit") << gzipBytes(bomb) << 1 << "" << bytes << qulonglong(10'000);
    QTest::newRow("lines: one past the limit")
        << gzipBytes(bomb) << 0 << ": more than 9999 lines, the limit --max-lines sets" << bytes << qulonglong(9'999);
    // 32 MiB compressed at level 9 is refused on lines once the 1'000'000-line limit is passed.
    QTest::newRow("bomb far past the limits")
        << gzipBytes(bombText(32 << 20), 9) << 0 << ": more than 1000000 lines, the limit --max-lines sets" << bytes
        << qulonglong(1'000'000);
    // 32 MiB with no line end is refused on bytes past 16 << 20 = 16'777'216.
    QTest::newRow("no line ends past the byte limit")
        << gzipBytes(QByteArray(32 << 20, 'x'), 9) << 0 << ": more than 16777216 bytes once decompressed"
        << qulonglong(16 << 20) << lines;
}

void TestHostileFiles::eachIsRefusedWholeOrImported()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, ranks);
    QFETCH(QString, message);
    QFETCH(qulonglong, maxBytes);
    QFETCH(qulonglong, maxLines);

    // The day as it was before the file came.
    const QString before = m_dir->filePath("before-2024-05-01.csv");
    // Three ranks stored first, so a refusal can be checked against them: still 3 ranks, with
    // kept.example at rank 2.
    storetest::writePlain(before, "1,before.example\n2,kept.example\n3,third.example\n");
    StoreWriter store = StoreWriter::open(db());
    std::ostringstream messages;
    ImportSettings settings;
    settings.limits = {maxBytes, maxLines};
    settings.replace = true; // the share of its ranks a day keeps has a test of its own
    ListImporter importer(store, settings, messages);
    importer.importFile(str(before), kDay);
    const QString path = m_dir->filePath("list-2024-05-01.csv");
    storetest::writePlain(path, bytes);
    // Cleared so only the second import's messages are checked.
    messages.str("");

    // A row with 0 ranks expects ImportError, and the text must begin with the path followed by
    // the row's message.
    if (ranks == 0) {
        try {
            importer.importFile(str(path), kDay);
            QFAIL("the file was imported");
        } catch (const ImportError &error) {
            const QString what = QString::fromStdString(error.what());
            QVERIFY2(what.startsWith(path + message), qPrintable(what));
            QVERIFY2(what.endsWith("; day 2024-05-01 left as it was"), qPrintable(what));
        }
        QCOMPARE(storetest::rankCountOnDay(store, kDay), 3);
        QCOMPARE(store.history("kept.example", kDay, kDay), (std::optional<std::vector<RankPoint>>({{kDay, 2}})));
        return;
    }
    FileImportResult result;
    try {
        result = importer.importFile(str(path), kDay);
    } catch (const ImportError &error) {
        QFAIL(error.what());
    }
    QCOMPARE(storetest::rankCountOnDay(store, kDay), ranks);
    QCOMPARE(result.ranks, std::uint64_t(ranks));
    // With replace set, the earlier day's ranks are gone once the new file is imported.
    QCOMPARE(store.history("kept.example", kDay, kDay), std::nullopt); // the day was replaced
    const QString said = QString::fromStdString(messages.str());
    // An empty message means the import must write nothing at all.
    if (message.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(path + message), qPrintable(said));
}

// Past a limit, the reader stops reading: never more than one byte past it.
void TestHostileFiles::readerStopsAtTheLimit_data()
{
    QTest::addColumn<qulonglong>("maxBytes");
    QTest::addColumn<qulonglong>("maxLines");
    QTest::newRow("bytes") << qulonglong(5 << 20) << qulonglong(kDefaultMaxListLines);
    QTest::newRow("lines") << qulonglong(kDefaultMaxListBytes) << qulonglong(100'000);
}

void TestHostileFiles::readerStopsAtTheLimit()
{
    QFETCH(qulonglong, maxBytes);
    QFETCH(qulonglong, maxLines);
    const QString path = m_dir->filePath("bomb.csv.gz");
    // 64 MiB of bomb text at level 9, far more than either row's limit.
    storetest::writePlain(path, gzipBytes(bombText(64 << 20), 9));

    // kMaxRankLineBytes bounds each line; the row sets the byte and line limits.
    ListFileReader reader(str(path), kMaxRankLineBytes, ListLimits{maxBytes, maxLines});
    ListFileReader::Line line;
    std::uint64_t lines = 0;
    try {
        // The reader must throw before the end of the file; reaching it fails the test.
        while (reader.next(line))
            ++lines;
        QFAIL("read to the end");
    } catch (const ImportError &) {
    }
    QVERIFY2(lines <= maxLines, qPrintable(QString::number(lines)));
    // Whole lines of 15 bytes up to the line limit, and one buffer more at most.
    const std::uint64_t bound = std::min<std::uint64_t>(maxBytes + 1, maxLines * 15 + (2 << 20));
    QVERIFY2(reader.textBytesRead() <= bound, qPrintable(QString::number(reader.textBytesRead())));
    // The compressed input is not read to its end.
    QVERIFY(reader.bytesRead() < reader.fileSize());
}

// Past both limits, a file is refused whole; at either edge it goes in.
void TestHostileFiles::mostlyMalformedFileIsRefused_data()
{
    QTest::addColumn<int>("good");
    QTest::addColumn<int>("bad");
    QTest::addColumn<qulonglong>("maxLines");
    QTest::addColumn<qulonglong>("maxPercent");
    QTest::addColumn<bool>("refused");
    // 2000 bad of 2001 passes both 1000 lines and 1%, so the file is refused.
    QTest::newRow("2000 bad, 1 good, by default") << 1 << 2000 << qulonglong(1000) << qulonglong(1) << true;
    // 1000 bad of 201'000 sits exactly on the count, so the file goes in.
    QTest::newRow("1000 bad of many, by default") << 200'000 << 1000 << qulonglong(1000) << qulonglong(1) << false;
    QTest::newRow("1001 bad, over 1%, by default") << 1000 << 1001 << qulonglong(1000) << qulonglong(1) << true;
    QTest::newRow("count at its edge") << 1000 << 10 << qulonglong(10) << qulonglong(1) << false;
    QTest::newRow("count one past") << 1000 << 11 << qulonglong(10) << qulonglong(1) << true;
    // With a count of 0, 10 bad of 1000 is exactly 1%, so it goes in; 11 of 1000 is refused.
    QTest::newRow("share at its edge") << 990 << 10 << qulonglong(0) << qulonglong(1) << false;
    QTest::newRow("share one past") << 989 << 11 << qulonglong(0) << qulonglong(1) << true;
    // 1999 bad is over the count but under 1% of 201'999, so the file goes in. Refusal needs both
    // limits passed.
    QTest::newRow("many bad, under the share") << 200'000 << 1999 << qulonglong(1000) << qulonglong(1) << false;
}

void TestHostileFiles::mostlyMalformedFileIsRefused()
{
    QFETCH(int, good);
    QFETCH(int, bad);
    QFETCH(qulonglong, maxLines);
    QFETCH(qulonglong, maxPercent);
    QFETCH(bool, refused);
    // Bad lines follow the good ones, so ranks 1 to `good` are all valid.
    QByteArray content = numberedList(good);
    for (int i = 0; i < bad; ++i)
        content += "not a rank line\n";
    const QString path = m_dir->filePath("list-2024-05-01.csv");
    storetest::writePlain(path, content);
    StoreWriter store = StoreWriter::open(db());
    std::ostringstream messages;
    ImportSettings settings;
    settings.malformed = {maxLines, maxPercent};
    ListImporter importer(store, settings, messages);
    try {
        const FileImportResult result = importer.importFile(str(path), kDay);
        QVERIFY2(!refused, "imported");
        QCOMPARE(result.ranks, std::uint64_t(good));
        QCOMPARE(result.skipped, std::uint64_t(bad));
        // The first ten named, the rest counted.
        const QString said = QString::fromStdString(messages.str());
        // Only the first ten bad lines are named; the rest appear as one count.
        QCOMPARE(said.count(": no comma between rank and domain\n"), std::min(bad, 10));
        if (bad > 10)
            QVERIFY2(said.contains(QString("the first 10 named above, %1 not shown\n").arg(bad - 10)),
                     qPrintable(said));
    } catch (const ImportError &error) {
        QVERIFY2(refused, error.what());
        const QString expected = QString("%1: %2 malformed lines of %3, more than %4 (--max-malformed) and %5% "
                                         "(--max-malformed-percent)")
                                     .arg(path)
                                     .arg(bad)
                                     .arg(good + bad)
                                     .arg(maxLines)
                                     .arg(maxPercent);
        QVERIFY2(QString(error.what()).startsWith(expected), error.what());
        QVERIFY(QString(error.what()).endsWith("; day 2024-05-01 left as it was"));
        // The store was empty, and a refused file adds no day.
        QCOMPARE(store.days(), std::vector<int>{});
    }
}

// A day of 20 ranks imported again: half of them kept is the edge.
void TestHostileFiles::dayImportedAgainKeepsItsShare_data()
{
    QTest::addColumn<int>("ranks"); // whole lines; the cut line makes one rank more
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("refused");
    // 19 whole lines plus the cut one make 20 of 20 ranks.
    QTest::newRow("all of them") << 19 << false << false;
    // 9 + 1 = 10 of 20 is exactly 50%, so the file is imported.
    QTest::newRow("half") << 9 << false << false;
    // 8 + 1 = 9 of 20 is under 50%, so the file is refused.
    QTest::newRow("one less than half") << 8 << false << true;
    // Only "1,sit", one rank, and replace lets it through.
    QTest::newRow("one, with --replace") << 0 << true << false;
}

void TestHostileFiles::dayImportedAgainKeepsItsShare()
{
    QFETCH(int, ranks);
    QFETCH(bool, replace);
    QFETCH(bool, refused);
    StoreWriter store = StoreWriter::open(db());
    std::ostringstream messages;
    ImportSettings settings;
    settings.replace = replace;
    ListImporter importer(store, settings, messages);
    const QString first = m_dir->filePath("full-2024-05-01.csv");
    storetest::writePlain(first, numberedList(20));
    importer.importFile(str(first), kDay);
    // A list cut short, its last line cut too ("9,site" for "9,site9.example").
    const QString cut = m_dir->filePath("cut-2024-05-01.csv");
    // The stem "again" gives domains unlike the first import's. The cut last line has no line end
    // and is still stored, hence ranks + 1.
    storetest::writePlain(cut, numberedList(ranks, "again") + QByteArray::number(ranks + 1) + ",sit");
    try {
        const FileImportResult result = importer.importFile(str(cut), kDay);
        QVERIFY2(!refused, "imported");
        QCOMPARE(result.ranks, std::uint64_t(ranks + 1));
        QCOMPARE(storetest::rankCountOnDay(store, kDay), ranks + 1);
    } catch (const ImportError &error) {
        QVERIFY2(refused, error.what());
        QCOMPARE(QString(error.what()),
                 QString("%1: would keep %2 ranks of the 20 day 2024-05-01 holds, less than 50% (--min-kept-percent; "
                         "is the list cut short?); give --replace to replace the day anyway; day 2024-05-01 left as it "
                         "was")
                     .arg(cut)
                     .arg(ranks + 1));
        QCOMPARE(storetest::rankCountOnDay(store, kDay), 20);
        // After a refusal, site20.example is still at rank 20.
        QCOMPARE(store.history("site20.example", kDay, kDay), (std::optional<std::vector<RankPoint>>({{kDay, 20}})));
    }
}

// A store on a disk too small for the next list: the failure names the list
// and the day, and the day keeps what it had.
void TestHostileFiles::fullDiskNamesTheListAndTheDay()
{
    const QString folder = m_dir->filePath("small");
    QVERIFY(QDir().mkpath(folder));
    // A 1 MiB (1 << 20) disk mounted on the folder; without root the test is skipped.
    SmallDisk disk(folder, 1 << 20);
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root and mount(8)");
    const std::string path = str(folder + "/ranks.db");
    std::ostringstream messages;
    const QString first = m_dir->filePath("small-2024-05-01.csv");
    storetest::writePlain(first, numberedList(50));
    const QString big = m_dir->filePath("big-2024-05-01.csv");
    // 200'000 long names, meant to overflow the 1 MiB disk.
    storetest::writePlain(big, numberedList(200'000, "a-rather-long-site-name-to-fill-the-disk-"));
    {
        // The writer lives in this block and is closed before the reader below opens the same
        // file.
        StoreWriter store = StoreWriter::open(path);
        ListImporter importer(store, ImportSettings{}, messages);
        importer.importFile(str(first), kDay);
        try {
            importer.importFile(str(big), kDay);
            QFAIL("a full disk took the list");
        } catch (const StoreError &error) {
            const QString what = QString::fromStdString(error.what());
            QVERIFY2(what.startsWith(big + ": day 2024-05-01 not stored: "), qPrintable(what));
            QVERIFY2(what.contains("full"), qPrintable(what));
            QVERIFY2(what.endsWith("; day 2024-05-01 left as it was"), qPrintable(what));
        }
    }
    // Opened after the writer's scope ends, so it reads what was committed.
    const StoreReader store = StoreReader::open(path);
    // The 50 ranks of the first list remain.
    QCOMPARE(storetest::rankCountOnDay(store, kDay), 50);
}

// No GUI application is needed, so the core application is used.
QTEST_GUILESS_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
