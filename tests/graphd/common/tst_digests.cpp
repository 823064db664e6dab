// The service's two digests against their published vectors: FNV-1a (64
// bits; tags and cache keys) and SHA-256 with base64 (the home page's
// Content-Security-Policy hashes), at the padding's block edges too.

#include "fnv1a.h"
#include "sha256.h"

#include <QTest>

#include <cstdio>

namespace {

// Writes two lowercase hex digits per byte, 64 characters in all. The buffer holds two digits and
// the terminating null.
std::string hex(const std::array<std::uint8_t, 32> &digest)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace

class TestDigests : public QObject
{
    Q_OBJECT

private slots:
    void fnv1aMatchesPublishedVectors_data();
    void fnv1aMatchesPublishedVectors();
    void fnv1aGoesOnOverPieces();
    void sha256MatchesPublishedVectors_data();
    void sha256MatchesPublishedVectors();
    void base64MatchesPublishedVectors_data();
    void base64MatchesPublishedVectors();
};

void TestDigests::fnv1aMatchesPublishedVectors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("hash");
    // With no bytes folded in, the hash is the offset basis itself.
    QTest::newRow("empty: the offset basis") << QByteArray() << quint64(0xcbf29ce484222325ull);
    QTest::newRow("a") << QByteArray("a") << quint64(0xaf63dc4c8601ec8cull);
    QTest::newRow("foobar") << QByteArray("foobar") << quint64(0x85944171f73967e8ull);
}

void TestDigests::fnv1aMatchesPublishedVectors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, hash);
    QCOMPARE(quint64(graphd::fnv1a(std::string_view(bytes.constData(), bytes.size()))), hash);
    // The decimal literal is the same number as the empty row's hex value.
    QCOMPARE(graphd::kFnv1aOffsetBasis, 14695981039346656037ull);
}

void TestDigests::fnv1aGoesOnOverPieces()
{
    // The second argument starts the hash from an earlier result, so hashing in pieces gives the
    // same value as hashing the whole.
    QCOMPARE(graphd::fnv1a("bar", graphd::fnv1a("foo")), graphd::fnv1a("foobar"));
}

void TestDigests::sha256MatchesPublishedVectors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("448 bits") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                              << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    // A million bytes cover many 64-byte blocks.
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    // 55 bytes leave room for the length in one block, 56 need a second.
    QTest::newRow("55 a") << QByteArray(55, 'a') << "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318";
    QTest::newRow("56 a") << QByteArray(56, 'a') << "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a";
    // 63 bytes still need a second block. At exactly 64 bytes the data fills one block and all the
    // padding goes into the next; 65 starts a second block with data.
    QTest::newRow("63 a") << QByteArray(63, 'a') << "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34";
    QTest::newRow("64 a") << QByteArray(64, 'a') << "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb";
    QTest::newRow("65 a") << QByteArray(65, 'a') << "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0";
}

void TestDigests::sha256MatchesPublishedVectors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, digest);
    QCOMPARE(QString::fromStdString(hex(graphd::sha256(std::string_view(bytes.constData(), bytes.size())))), digest);
}

void TestDigests::base64MatchesPublishedVectors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << "";
    // One or two bytes left over are padded with "==" or "=".
    QTest::newRow("f") << QByteArray("f") << "Zg==";
    QTest::newRow("fo") << QByteArray("fo") << "Zm8=";
    QTest::newRow("foo") << QByteArray("foo") << "Zm9v";
    QTest::newRow("foob") << QByteArray("foob") << "Zm9vYg==";
    QTest::newRow("fooba") << QByteArray("fooba") << "Zm9vYmE=";
    QTest::newRow("foobar") << QByteArray("foobar") << "Zm9vYmFy";
    // Bytes above 0x7f must count as unsigned values.
    QTest::newRow("high bits") << QByteArray("\xff\xfe\xfd") << "//79";
}

void TestDigests::base64MatchesPublishedVectors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // QByteArray holds char, so its data is reinterpreted as unsigned bytes for base64.
    QCOMPARE(
        QString::fromStdString(graphd::base64(reinterpret_cast<const std::uint8_t *>(bytes.constData()), bytes.size())),
        text);
}

QTEST_MAIN(TestDigests)
#include "tst_digests.moc"
