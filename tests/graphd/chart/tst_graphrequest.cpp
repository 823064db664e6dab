// Reading /graph queries: every spelling the viewer or a person may send,
// and every kind of bad input with the status and words it is answered with.

#include "day.h"
#include "graphrequest.h"

#include <QTest>

#include <set>

using namespace graphd;

namespace {

// Turns the parsed domains into a QStringList so QCOMPARE can print both sides on a mismatch.
// fromStdString reads each std::string as UTF-8, and the non-ASCII domain row relies on that.
QStringList toQt(const std::vector<std::string> &domains)
{
    QStringList list;
    for (const std::string &d : domains)
        list << QString::fromStdString(d);
    return list;
}

// Counts bytes, not characters. A std::string holding UTF-8 gives two units for each two-byte
// character, so 200 such characters count as 400. The cast to int lets QCOMPARE match it against
// an int literal.
int codeUnits(const std::string &text)
{
    return static_cast<int>(text.size());
}

// Joins piece to itself times times, and a count of zero or less gives an empty string. It builds
// queries that sit at or just past the domain, byte and title limits.
std::string repeated(const std::string &piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// QtTest runs each private slot as a test. A slot named X_data supplies the table rows that QFETCH
// reads in X, and X runs once per row.
class TestGraphRequest : public QObject
{
    Q_OBJECT

private slots:
    void validRequests_data();
    void validRequests();
    void badRequests_data();
    void badRequests();
    void splitQueryDecodes();
    void spellingsShareOneKey();
    void differentChartsHaveDifferentKeys();
    void answerFormat_data();
    void answerFormat();
    void fixedRanges_data();
    void fixedRanges();
    void rangesInTheKey();
    void problemsKeepTheAskedFormat_data();
    void problemsKeepTheAskedFormat();
    void styleKeys();
    void textFormatsNeedNoSize();
    void formatTable();
};

// Each row is a query that must parse. It carries the width, the height, the period count, whether
// the unit is years, and the domains in the order the request keeps them.
void TestGraphRequest::validRequests_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("years");
    QTest::addColumn<QStringList>("domains");

    // The domains of the viewer's default address, in the order the parsed request must keep them.
    const QStringList four{"google.com", "yahoo.com", "msn.com", "baidu.com"};
    QTest::newRow("the viewer's default address")
        << "w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com" << 640 << 480 << 10 << false << four;
    // These are the same values as the row above with the keys shuffled. The result must not
    // depend on key order, only on the order of the u keys among themselves.
    QTest::newRow("keys in another order")
        << "u=google.com&y=r&r=10m&u=yahoo.com&h=480&u=msn.com&w=640&u=baidu.com" << 640 << 480 << 10 << false << four;
    QTest::newRow("years") << "w=800&h=600&r=2y&y=r&u=google.com" << 800 << 600 << 2 << true
                           << QStringList{"google.com"};
    // Unit and kind letters are case-insensitive: 3M is three months and R is rank.
    QTest::newRow("upper-case unit and kind")
        << "w=640&h=480&r=3M&y=R&u=google.com" << 640 << 480 << 3 << false << QStringList{"google.com"};
    // title, theme, legend, scale, ymin and ymax are accepted alongside w, h, r, y and u. Here
    // r=1y yields a count of 1 in years.
    QTest::newRow("style keys beside the viewer's")
        << "title=Mine&w=640&theme=dark&legend=right&scale=log&ymin=1&ymax=100&h=480&r=1y&y=r&u=google.com" << 640
        << 480 << 1 << true << QStringList{"google.com"};
    QTest::newRow("no y means rank") << "w=640&h=480&r=10m&u=google.com" << 640 << 480 << 10 << false
                                     << QStringList{"google.com"};
    QTest::newRow("domain spellings set aside")
        << "w=640&h=480&r=10m&y=r&u=%20HTTPS://www.Google.COM/%20&u=+yahoo.com+&u=Http://MSN.com" << 640 << 480 << 10
        << false << QStringList{"google.com", "yahoo.com", "msn.com"};
    // Unencoded spaces in a value are trimmed the same way as encoded ones.
    QTest::newRow("spaces sent raw by the viewer")
        << "w=640&h=480&r=10m&y=r&u=  google.com  " << 640 << 480 << 10 << false << QStringList{"google.com"};
    // Values that are empty, only spaces, or only a scheme reduce to nothing. They are dropped
    // rather than reported, and one real domain is enough.
    QTest::newRow("empty domain values skipped") << "w=640&h=480&r=10m&y=r&u=&u=google.com&u=%20%20&u=&u=http://" << 640
                                                 << 480 << 10 << false << QStringList{"google.com"};
    // Leading zeros are read as decimal: 0640 is 640 and 010m is ten months.
    QTest::newRow("leading zeros") << "w=0640&h=0480&r=010m&y=r&u=a.com" << 640 << 480 << 10 << false
                                   << QStringList{"a.com"};
    // The lower bounds are inclusive: width 120, height 90 and a one-month period all pass. The
    // matching bad rows use 119 and 89.
    QTest::newRow("smallest bounds") << "w=120&h=90&r=1m&y=r&u=a.com" << 120 << 90 << 1 << false
                                     << QStringList{"a.com"};
    // 240 months and 20 years are the same upper limit written in each unit. Both pass, while 241m
    // and 21y are refused.
    QTest::newRow("largest bounds in months")
        << "w=4000&h=4000&r=240m&y=r&u=a.com" << 4000 << 4000 << 240 << false << QStringList{"a.com"};
    QTest::newRow("largest bounds in years")
        << "w=4000&h=4000&r=20y&y=r&u=a.com" << 4000 << 4000 << 20 << true << QStringList{"a.com"};
    // Ten equal domains are kept as ten entries, so duplicates are not merged, and ten is the
    // largest count accepted.
    QTest::newRow("ten domains") << QString::fromStdString("w=640&h=480&r=10m&y=r" + repeated("&u=a.com", 10)) << 640
                                 << 480 << 10 << false << QStringList(10, "a.com");
    // repeated("&u=a.com&u=", 10) sends twenty u keys, ten of them empty. Only the ten non-empty
    // ones count against the limit.
    QTest::newRow("empty values do not count towards ten")
        << QString::fromStdString("w=640&h=480&r=10m&y=r" + repeated("&u=a.com&u=", 10)) << 640 << 480 << 10 << false
        << QStringList(10, "a.com");
    // The ASCII B is lowered to b, while the percent-decoded two-byte sequence passes through
    // unchanged as UTF-8.
    QTest::newRow("non-ASCII domain kept") << "w=640&h=480&r=10m&y=r&u=B%C3%BCcher.DE" << 640 << 480 << 10 << false
                                           << QStringList{QString::fromUtf8("b\xc3\xbc"
                                                                            "cher.de")};
    // The decoded value is lower-cased and kept as plain text, quote, equals sign and semicolon
    // included.
    QTest::newRow("a quote and SQL are just a domain")
        << "w=640&h=480&r=10m&y=r&u=x'%20OR%201=1;--" << 640 << 480 << 10 << false << QStringList{"x' or 1=1;--"};
    // 249 x's plus ".com" make 253 characters, the longest accepted. The 254-character row in
    // badRequests is one more.
    QTest::newRow("domain of exactly 253 characters")
        << QString::fromStdString("w=640&h=480&r=10m&u=" + std::string(249, 'x') + ".com") << 640 << 480 << 10 << false
        << QStringList{QString::fromStdString(std::string(249, 'x') + ".com")};
    QTest::newRow("253 characters once the address around the name is set aside")
        << QString::fromStdString("w=640&h=480&r=10m&u=https://www." + std::string(249, 'x') + ".com:443/path/") << 640
        << 480 << 10 << false << QStringList{QString::fromStdString(std::string(249, 'x') + ".com")};
    // 8192 bytes exactly (25 + 2040 * 4 + 7): repeated keys and a blank domain fill what the chart's keys leave.
    QTest::newRow("query of exactly 8192 bytes")
        << QString::fromStdString("w=640&h=480&r=10m&u=a.com" + repeated("&y=r", 2040) + "&u=" + std::string(4, '+'))
        << 640 << 480 << 10 << false << QStringList{"a.com"};
    // Only the first w is used. The later 9999 would fail the range check, yet the request is
    // accepted.
    QTest::newRow("first of repeated w wins")
        << "w=640&w=9999&h=480&r=10m&u=a.com" << 640 << 480 << 10 << false << QStringList{"a.com"};
}

// Fails with the parser's own message when a row is refused, and otherwise compares every field of
// the accepted request.
void TestGraphRequest::validRequests()
{
    QFETCH(QString, query);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, count);
    QFETCH(bool, years);
    QFETCH(QStringList, domains);

    // parseGraphQuery takes the raw query part and returns a variant holding either a GraphRequest
    // or a RequestProblem.
    const GraphQueryResult result = parseGraphQuery(query.toStdString());
    const auto *problem = std::get_if<RequestProblem>(&result);
    // On failure QVERIFY2 prints the problem's message, so the log shows why the row was refused.
    // The empty string is only used when there is no problem.
    QVERIFY2(!problem, problem ? problem->message.c_str() : "");
    const auto &request = std::get<GraphRequest>(result);
    QCOMPARE(request.width, width);
    QCOMPARE(request.height, height);
    QCOMPARE(request.periodCount, count);
    // The unit is compared as a bool, so these rows only tell Years apart from every other unit.
    QCOMPARE(request.periodUnit == PeriodUnit::Years, years);
    QCOMPARE(toQt(request.domains), domains);
}

// Each row is a query that must be refused. It carries the status, the exact message, and the size
// of the picture the problem carries.
void TestGraphRequest::badRequests_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("pictureWidth");
    QTest::addColumn<int>("pictureHeight");

    // One message is shared by every width that is out of range, including values too large for an
    // int.
    const QString between = "width must be between 120 and 4000 pixels";
    // A bad format is reported even though the size is fine, so the picture keeps 640x480. The
    // message lists the format names in the order formatNames gives them.
    QTest::newRow("unknown format") << "w=640&h=480&r=10m&format=gif&u=a.com" << 400
                                    << "unknown format 'gif': use png, svg, pdf, csv or json" << 640 << 480;
    // An empty format value is refused like an unknown name. It is not read as absent, unlike
    // blank from and until.
    QTest::newRow("empty format") << "w=640&h=480&r=10m&format=&u=a.com" << 400
                                  << "unknown format '': use png, svg, pdf, csv or json" << 640 << 480;
    // A missing width and an empty one get the same message. With no usable size, the problem
    // picture falls back to 400x200.
    QTest::newRow("width missing") << "h=480&r=10m&y=r&u=a.com" << 400 << "width (w) is missing" << 400 << 200;
    QTest::newRow("width empty") << "w=&h=480&r=10m&y=r&u=a.com" << 400 << "width (w) is missing" << 400 << 200;
    // Only plain decimal digits count as a whole number. A minus sign, a decimal point or letters
    // are refused, and the value is quoted back.
    QTest::newRow("width not a number") << "w=abc&h=480&r=10m&y=r&u=a.com" << 400
                                        << "width must be a whole number of pixels, not 'abc'" << 400 << 200;
    QTest::newRow("width negative") << "w=-640&h=480&r=10m&y=r&u=a.com" << 400
                                    << "width must be a whole number of pixels, not '-640'" << 400 << 200;
    QTest::newRow("width with a fraction") << "w=640.5&h=480&r=10m&y=r&u=a.com" << 400
                                           << "width must be a whole number of pixels, not '640.5'" << 400 << 200;
    // Width 1 is numeric, so it reaches the range check and gets the range message rather than the
    // whole-number one.
    QTest::newRow("width 1, the viewer's reading of bad text")
        << "w=1&h=480&r=10m&y=r&u=a.com" << 400 << between << 400 << 200;
    QTest::newRow("width just too small") << "w=119&h=480&r=10m&y=r&u=a.com" << 400 << between << 400 << 200;
    QTest::newRow("width just too large") << "w=4001&h=480&r=10m&y=r&u=a.com" << 400 << between << 400 << 200;
    // Twenty digits overflow any int, yet the answer is the range message. A value made only of
    // digits is judged out of range, not non-numeric.
    QTest::newRow("width beyond any integer")
        << "w=99999999999999999999&h=480&r=10m&y=r&u=a.com" << 400 << between << 400 << 200;
    QTest::newRow("height missing") << "w=640&r=10m&y=r&u=a.com" << 400 << "height (h) is missing" << 400 << 200;
    QTest::newRow("height not a number") << "w=640&h=4x3&r=10m&y=r&u=a.com" << 400
                                         << "height must be a whole number of pixels, not '4x3'" << 400 << 200;
    // Height has its own bounds, 90 to 4000, and its own message. A bad height also leaves the
    // picture at 400x200 even though the width is valid.
    QTest::newRow("height too small") << "w=640&h=89&r=10m&y=r&u=a.com" << 400
                                      << "height must be between 90 and 4000 pixels" << 400 << 200;
    QTest::newRow("height too large") << "w=640&h=999999&r=10m&y=r&u=a.com" << 400
                                      << "height must be between 90 and 4000 pixels" << 400 << 200;
    QTest::newRow("height just too large")
        << "w=640&h=4001&r=10m&y=r&u=a.com" << 400 << "height must be between 90 and 4000 pixels" << 400 << 200;
    // From here on the size is sane, so the picture takes it.
    QTest::newRow("period missing") << "w=640&h=480&y=r&u=a.com" << 400 << "period (r) is missing" << 640 << 480;
    // A bare count is refused with a message naming both units. It is not read as months.
    QTest::newRow("period without unit") << "w=640&h=480&r=10&y=r&u=a.com" << 400
                                         << "period '10' needs a unit: m (months) or y (years)" << 640 << 480;
    // Width 300 and height 200 are sane, so the problem picture takes them. This shows the
    // fallback is the asked size, not a fixed one.
    QTest::newRow("period unit q") << "w=300&h=200&r=10q&y=r&u=a.com" << 400
                                   << "unknown period unit 'q': use m (months) or y (years)" << 300 << 200;
    QTest::newRow("period unit d") << "w=640&h=480&r=7d&y=r&u=a.com" << 400
                                   << "unknown period unit 'd': use m (months) or y (years)" << 640 << 480;
    // A unit with no digits, or letters where the count belongs, gets the count-and-unit message
    // quoting the whole value.
    QTest::newRow("period without count")
        << "w=640&h=480&r=m&y=r&u=a.com" << 400 << "period must be a count and a unit such as 10m or 2y, not 'm'" << 640
        << 480;
    QTest::newRow("period count not a number")
        << "w=640&h=480&r=tenm&y=r&u=a.com" << 400 << "period must be a count and a unit such as 10m or 2y, not 'tenm'"
        << 640 << 480;
    // All period range failures share one message. Zero is below one month, and 241m and 21y are
    // each one past 240 months.
    QTest::newRow("period zero") << "w=640&h=480&r=0m&y=r&u=a.com" << 400
                                 << "period must be from 1 month to 20 years (240m)" << 640 << 480;
    QTest::newRow("period 241 months") << "w=640&h=480&r=241m&y=r&u=a.com" << 400
                                       << "period must be from 1 month to 20 years (240m)" << 640 << 480;
    QTest::newRow("period 21 years") << "w=640&h=480&r=21y&y=r&u=a.com" << 400
                                     << "period must be from 1 month to 20 years (240m)" << 640 << 480;
    QTest::newRow("kind other than rank")
        << "w=640&h=480&r=10m&y=v&u=a.com" << 400 << "unknown graph kind 'v': only y=r (rank) is drawn" << 640 << 480;
    // An empty y is refused, whereas an absent y is read as rank.
    QTest::newRow("kind empty") << "w=640&h=480&r=10m&y=&u=a.com" << 400
                                << "unknown graph kind '': only y=r (rank) is drawn" << 640 << 480;
    // A query with no u key and one whose u values all reduce to nothing get the same message.
    QTest::newRow("no domain") << "w=640&h=480&r=10m&y=r" << 400 << "no domain given: add one or more u=site.com" << 640
                               << 480;
    QTest::newRow("only empty domains") << "w=640&h=480&r=10m&y=r&u=&u=%20&u=+&u=www." << 400
                                        << "no domain given: add one or more u=site.com" << 640 << 480;
    // Eleven non-empty domains exceed ten, and the message reports how many were given.
    QTest::newRow("eleven domains") << QString::fromStdString("w=640&h=480&r=10m&y=r" + repeated("&u=a.com", 11)) << 400
                                    << "too many domains: 11 given, at most 10" << 640 << 480;
    // The message quotes only the first 24 characters of the value as sent, then three dots. The
    // 258-character value is cut to 24 x's.
    QTest::newRow("domain too long") << QString::fromStdString("w=640&h=480&r=10m&y=r&u=" + std::string(254, 'x') +
                                                               ".com")
                                     << 400
                                     << "domain 'xxxxxxxxxxxxxxxxxxxxxxxx...' is too long (at most 253 characters)"
                                     << 640 << 480;
    QTest::newRow("domain of 254 characters")
        << QString::fromStdString("w=640&h=480&r=10m&y=r&u=" + std::string(250, 'x') + ".com") << 400
        << "domain 'xxxxxxxxxxxxxxxxxxxxxxxx...' is too long (at most 253 characters)" << 640 << 480;
    QTest::newRow("254 characters once the address around the name is set aside")
        << QString::fromStdString("w=640&h=480&r=10m&y=r&u=https://www." + std::string(250, 'x') + ".com/") << 400
        << "domain 'https://www.xxxxxxxxxxxx...' is too long (at most 253 characters)" << 640 << 480;
    // The prefix is 30 bytes, so 8163 p's make 8193, one past the limit. The answer is 414 rather
    // than 400, and the picture is 400x200 although w and h are fine, so length is judged before
    // any key, pad included.
    QTest::newRow("query of 8193 bytes") << QString::fromStdString("w=640&h=480&r=10m&u=a.com&pad=" +
                                                                   std::string(8193 - 30, 'p'))
                                         << 414 << "request address is too long (at most 8192 characters)" << 400
                                         << 200;
    // Dates must be YYYY-MM-DD and must exist. A word, February 29 in a non-leap year, and a date
    // without leading zeros are each refused with the value quoted.
    QTest::newRow("from not a date") << "w=640&h=480&from=yesterday&u=a.com" << 400
                                     << "from must be a date as YYYY-MM-DD, not 'yesterday'" << 640 << 480;
    QTest::newRow("from on a day the calendar lacks")
        << "w=640&h=480&from=2023-02-29&u=a.com" << 400 << "from must be a date as YYYY-MM-DD, not '2023-02-29'" << 640
        << 480;
    QTest::newRow("until without leading zeros") << "w=640&h=480&from=2024-01-01&until=2024-6-1&u=a.com" << 400
                                                 << "until must be a date as YYYY-MM-DD, not '2024-6-1'" << 640 << 480;
    // Equal from and until make a one-day range, as fixedRanges shows. Only a from later than
    // until is refused.
    QTest::newRow("from after until") << "w=640&h=480&from=2024-06-02&until=2024-06-01&u=a.com" << 400
                                      << "from 2024-06-02 is after until 2024-06-01" << 640 << 480;
    // Both ends count. 2004-07-01 to 2024-06-30 is exactly 20 years and passes, and starting one
    // day earlier fails.
    QTest::newRow("range a day over 20 years")
        << "w=640&h=480&from=2004-06-30&until=2024-06-30&u=a.com" << 400
        << "the range 2004-06-30 to 2024-06-30 is longer than 20 years" << 640 << 480;
    // until alone leaves the start of the range open, so it needs either r or from.
    QTest::newRow("until without a period") << "w=640&h=480&until=2024-06-30&u=a.com" << 400
                                            << "until needs a period r (such as 10m) or a from date" << 640 << 480;
    // When until relies on r, r goes through the usual period check and gives its usual message.
    QTest::newRow("until with a bad period") << "w=640&h=480&until=2024-06-30&r=21y&u=a.com" << 400
                                             << "period must be from 1 month to 20 years (240m)" << 640 << 480;
    // Unknown keys are refused rather than ignored, and the message lists all fourteen accepted
    // keys.
    QTest::newRow("unknown key") << "w=640&h=480&r=10m&u=a.com&lang=en" << 400
                                 << "unknown key 'lang': the keys are w, h, r, from, until, u, y, format, title, "
                                    "legend, theme, scale, ymin and ymax"
                                 << 640 << 480;
    // A bare key with no '=' is still judged by its name. The unknown name, not the missing value,
    // is the reason given.
    QTest::newRow("a key without a value") << "w=640&h=480&r=10m&u=a.com&x" << 400
                                           << "unknown key 'x': the keys are w, h, r, from, until, u, y, format, "
                                              "title, legend, theme, scale, ymin and ymax"
                                           << 640 << 480;
    // Style words outside their short lists are refused, and the allowed words are named.
    QTest::newRow("bad legend") << "w=640&h=480&r=10m&u=a.com&legend=top" << 400
                                << "legend must be bottom, right or off, not 'top'" << 640 << 480;
    QTest::newRow("bad theme") << "w=640&h=480&r=10m&u=a.com&theme=blue" << 400
                               << "theme must be light or dark, not 'blue'" << 640 << 480;
    QTest::newRow("bad scale") << "w=640&h=480&r=10m&u=a.com&scale=sqrt" << 400
                               << "scale must be log or linear, not 'sqrt'" << 640 << 480;
    // Ranks run from 1 to 2147483647. Both 0 and one past the top are refused, the latter quoted
    // as sent rather than wrapped round.
    QTest::newRow("ymin 0") << "w=640&h=480&r=10m&u=a.com&ymin=0" << 400
                            << "ymin must be a rank from 1 to 2147483647, not '0'" << 640 << 480;
    QTest::newRow("ymax one past the largest rank")
        << "w=640&h=480&r=10m&u=a.com&ymax=2147483648" << 400
        << "ymax must be a rank from 1 to 2147483647, not '2147483648'" << 640 << 480;
    // ymin must be strictly smaller than ymax, so equal values fail.
    QTest::newRow("ymin not above ymax") << "w=640&h=480&r=10m&u=a.com&ymin=50&ymax=50" << 400
                                         << "ymin 50 must be a better (smaller) rank than ymax 50" << 640 << 480;
    // Each %C3%A9 decodes to two bytes that form one character, so 201 of them are 402 bytes but
    // 201 characters. The limit counts characters, and styleKeys shows 200 passing.
    QTest::newRow("title one character too long")
        << QString::fromStdString("w=640&h=480&r=10m&u=a.com&title=" + repeated("%C3%A9", 201)) << 400
        << "title is too long (at most 200 characters)" << 640 << 480;
    // A lone %FF byte is not valid UTF-8, so the title is refused rather than stored.
    QTest::newRow("title not UTF-8") << "w=640&h=480&r=10m&u=a.com&title=%FF" << 400 << "title must be UTF-8 text"
                                     << 640 << 480;
    // csv needs no size, but a width that is sent is still checked, and its problem picture falls
    // back to 400x200.
    QTest::newRow("csv with a bad width")
        << "w=5&r=10m&u=a.com&format=csv" << 400 << "width must be between 120 and 4000 pixels" << 400 << 200;
    // A 9000-character title pushes the whole query past 8192, so the length answer comes first,
    // not the title one.
    QTest::newRow("very long target") << QString::fromStdString("w=640&h=480&r=10m&y=r&u=a.com&title=" +
                                                                std::string(9000, 'p'))
                                      << 414 << "request address is too long (at most 8192 characters)" << 400 << 200;
}

// Checks that the query was refused, then compares the status, the exact message and the size of
// the problem picture.
void TestGraphRequest::badRequests()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, pictureWidth);
    QFETCH(int, pictureHeight);

    const GraphQueryResult result = parseGraphQuery(query.toStdString());
    const auto *problem = std::get_if<RequestProblem>(&result);
    // Stops the row before problem is dereferenced when the parse unexpectedly succeeds.
    QVERIFY2(problem, "the request was accepted");
    QCOMPARE(problem->status, status);
    QCOMPARE(QString::fromStdString(problem->message), message);
    QCOMPARE(problem->width, pictureWidth);
    QCOMPARE(problem->height, pictureHeight);
}

// splitQuery on its own: it splits pairs on '&' and the first '=', turns '+' into a space, and
// decodes %XX escapes.
void TestGraphRequest::splitQueryDecodes()
{
    // The input covers an empty segment between "&&", a key with no '=', malformed escapes, a
    // multi-byte escape and an empty key.
    const auto pairs = splitQuery("a=1&&b=x+y%2Bz&c&d=%zz%4&e=%E2%82%AC&=v");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", "x y+z"}, {"c", ""}, {"d", "%zz%4"}, {"e", "\xe2\x82\xac"}, {"", "v"}};
    // Sizes are compared first, so a missing or extra pair is reported before the loop indexes
    // either list.
    QCOMPARE(pairs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(pairs[i].first, expected[i].first);
        QCOMPARE(pairs[i].second, expected[i].second);
    }
}

// Several spellings of one chart must give one cache key, so the chart is stored and found once.
void TestGraphRequest::spellingsShareOneKey()
{
    // std::get throws if the query is refused, so every query passed here must be valid.
    const auto keyOf = [](const char *query) {
        return canonicalRequestKey(std::get<GraphRequest>(parseGraphQuery(query)));
    };
    const std::string plain = keyOf("w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com");
    // Shuffled keys and an absent y match the plain spelling.
    QCOMPARE(keyOf("u=google.com&h=480&u=yahoo.com&r=10m&w=640"), plain);
    QCOMPARE(keyOf("w=640&h=480&r=10M&y=R&u=%20WWW.Google.com/&u=HTTP://yahoo.COM&format=PNG"), plain);
    // A leading zero, an empty u and '+'-padded domains match as well.
    QCOMPARE(keyOf("w=0640&h=480&r=10m&y=r&u=&u=google.com&u=+yahoo.com+"), plain);
}

// Every value that changes the drawing must change the key.
void TestGraphRequest::differentChartsHaveDifferentKeys()
{
    const auto keyOf = [](const char *query) {
        return canonicalRequestKey(std::get<GraphRequest>(parseGraphQuery(query)));
    };
    const std::string base = keyOf("w=640&h=480&r=10m&u=a.com&u=b.com");
    // One pixel more in either dimension is a different picture.
    QVERIFY(keyOf("w=641&h=480&r=10m&u=a.com&u=b.com") != base);
    QVERIFY(keyOf("w=640&h=481&r=10m&u=a.com&u=b.com") != base);
    // 10y shares its count with 10m but not its unit, while 11m differs only in count.
    QVERIFY(keyOf("w=640&h=480&r=10y&u=a.com&u=b.com") != base);
    QVERIFY(keyOf("w=640&h=480&r=11m&u=a.com&u=b.com") != base);
    // Line order decides the colours, so it is part of the chart.
    QVERIFY(keyOf("w=640&h=480&r=10m&u=b.com&u=a.com") != base);
    // A decoded '&' inside a domain cannot pass for two domains.
    QVERIFY(keyOf("w=640&h=480&r=10m&u=a.com%26u%3Db.com") != base);
}

// Rows pair a format value with the AnswerFormat expected and the text the cache key must contain.
void TestGraphRequest::answerFormat_data()
{
    QTest::addColumn<QString>("format");  // "-" for no format key
    QTest::addColumn<int>("expected");    // AnswerFormat
    QTest::addColumn<QString>("keyPart"); // what the cache key adds

    // Png adds nothing to the key, so a picture request keeps the key it would have with no format
    // key.
    QTest::newRow("absent: the picture") << "-" << int(AnswerFormat::Png) << "";
    QTest::newRow("png") << "png" << int(AnswerFormat::Png) << "";
    QTest::newRow("PNG") << "PNG" << int(AnswerFormat::Png) << "";
    // Every other format is written into the key in lower case, whatever case was sent.
    QTest::newRow("csv") << "csv" << int(AnswerFormat::Csv) << "&format=csv";
    QTest::newRow("Json") << "Json" << int(AnswerFormat::Json) << "&format=json";
    QTest::newRow("svg") << "svg" << int(AnswerFormat::Svg) << "&format=svg";
    QTest::newRow("PDF") << "PDF" << int(AnswerFormat::Pdf) << "&format=pdf";
}

void TestGraphRequest::answerFormat()
{
    QFETCH(QString, format);
    QFETCH(int, expected);
    QFETCH(QString, keyPart);
    // "-" means no format key is sent. Otherwise the value is appended exactly as given.
    const std::string query =
        "w=640&h=480&r=10m&u=a.com" + (format == "-" ? std::string() : "&format=" + format.toStdString());
    const GraphQueryResult result = parseGraphQuery(query);
    const auto *request = std::get_if<GraphRequest>(&result);
    QVERIFY2(request, query.c_str());
    QCOMPARE(int(request->format), expected);
    // The key of the same chart with no format key, used as the baseline.
    const std::string pictureKey =
        canonicalRequestKey(std::get<GraphRequest>(parseGraphQuery("w=640&h=480&r=10m&u=a.com")));
    const std::string key = canonicalRequestKey(*request);
    // The data and the picture of one chart are different answers.
    QCOMPARE(key == pictureKey, keyPart.isEmpty());
    // For png rows keyPart is empty, and find of an empty string always succeeds. Only the
    // equality check above tests those rows.
    QVERIFY(key.find(keyPart.toStdString()) != std::string::npos);
}

// Rows give the query part that sets the days, and the first and last day expected on the request
// as ISO dates. An empty value means the day is left unset.
void TestGraphRequest::fixedRanges_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("first"); // "" for none
    QTest::addColumn<QString>("last");

    // With only r given, both days are left unset on the request.
    QTest::newRow("no range: the period ends on the newest day") << "r=10m"
                                                                 << ""
                                                                 << "";
    QTest::newRow("from and until") << "from=2020-01-01&until=2020-12-31"
                                    << "2020-01-01"
                                    << "2020-12-31";
    // A range may be a single day, here February 29 of a leap year.
    QTest::newRow("one day") << "from=2024-02-29&until=2024-02-29"
                             << "2024-02-29"
                             << "2024-02-29";
    // With both ends counted, this is the longest range accepted. The bad row that starts a day
    // earlier is refused.
    QTest::newRow("exactly 20 years") << "from=2004-07-01&until=2024-06-30"
                                      << "2004-07-01"
                                      << "2024-06-30";
    // from alone sets firstDay and leaves lastDay unset.
    QTest::newRow("from alone runs to the newest day") << "from=2023-01-01"
                                                       << "2023-01-01"
                                                       << "";
    // When from is present, r is not checked at all, so even an invalid r passes.
    QTest::newRow("from sets r aside") << "from=2023-01-01&r=garbage"
                                       << "2023-01-01"
                                       << "";
    // until with r sets firstDay so the range spans exactly r. One month ending 2024-03-31 starts
    // 2024-03-01, and 20 years ending 2024-06-30 start 2004-07-01, as the from/until row above
    // does.
    QTest::newRow("until counts r back") << "until=2024-03-31&r=1m"
                                         << "2024-03-01"
                                         << "2024-03-31";
    QTest::newRow("until counts 20 years back") << "until=2024-06-30&r=20y"
                                                << "2004-07-01"
                                                << "2024-06-30";
    // With until present, from wins over r. r=1y would reach further back, yet the range is
    // 2024-03-10 to 2024-03-31.
    QTest::newRow("until with from sets r aside") << "until=2024-03-31&from=2024-03-10&r=1y"
                                                  << "2024-03-10"
                                                  << "2024-03-31";
    // Empty from and until count as absent, so r decides and no day is fixed.
    QTest::newRow("a plain form's blank dates") << "from=&until=&r=2y"
                                                << ""
                                                << "";
}

void TestGraphRequest::fixedRanges()
{
    QFETCH(QString, query);
    QFETCH(QString, first);
    QFETCH(QString, last);
    // The fixed prefix supplies the size and a domain, so each row only adds what sets the days.
    const GraphQueryResult result = parseGraphQuery("w=640&h=480&u=a.com&" + query.toStdString());
    const auto *problem = std::get_if<RequestProblem>(&result);
    QVERIFY2(!problem, problem ? problem->message.c_str() : "");
    const auto &request = std::get<GraphRequest>(result);
    // An unset day becomes a null QString, which compares equal to the empty expected text.
    const auto iso = [](const std::optional<int> &day) {
        return day ? QString::fromStdString(isoDay(*day)) : QString();
    };
    QCOMPARE(iso(request.firstDay), first);
    QCOMPARE(iso(request.lastDay), last);
}

// Pins the exact key text. Each domain is prefixed with its length and a colon (10 for google.com,
// 9 for yahoo.com, 5 for a.com), which is why a decoded '&' cannot split one domain into two.
void TestGraphRequest::rangesInTheKey()
{
    const auto keyOf = [](const char *query) {
        return canonicalRequestKey(std::get<GraphRequest>(parseGraphQuery(query)));
    };
    // The viewer's key is spelled as it always was.
    QCOMPARE(keyOf("w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com"),
             std::string("w=640&h=480&r=10m&y=r&u=10:google.com&u=9:yahoo.com"));
    const std::string range = keyOf("w=640&h=480&from=2024-03-01&until=2024-03-31&u=a.com");
    // A range key writes from and until in place of r, and adds y=r even though the query had no
    // y.
    QCOMPARE(range, std::string("w=640&h=480&from=2024-03-01&until=2024-03-31&y=r&u=5:a.com"));
    // until with r names the same days as from..until, and is the same chart.
    QCOMPARE(keyOf("w=640&h=480&until=2024-03-31&r=1m&u=a.com"), range);
    // r is left out once from and until are both known, so a 7y beside them, and any key order,
    // give the same key.
    QCOMPARE(keyOf("u=a.com&until=2024-03-31&from=2024-03-01&r=7y&h=480&w=640"), range);
    // An open-ended from, either end moved by a day, and r=1m without until each give a different
    // key.
    QVERIFY(keyOf("w=640&h=480&from=2024-03-01&u=a.com") != range);
    QVERIFY(keyOf("w=640&h=480&from=2024-03-02&until=2024-03-31&u=a.com") != range);
    QVERIFY(keyOf("w=640&h=480&from=2024-03-01&until=2024-03-30&u=a.com") != range);
    QVERIFY(keyOf("w=640&h=480&r=1m&u=a.com") != range);
    // The format suffix applies to range keys too, and svg and pdf give different keys.
    QVERIFY(keyOf("w=640&h=480&from=2024-03-01&until=2024-03-31&u=a.com&format=svg") != range);
    QVERIFY(keyOf("w=640&h=480&from=2024-03-01&until=2024-03-31&u=a.com&format=svg") !=
            keyOf("w=640&h=480&from=2024-03-01&until=2024-03-31&u=a.com&format=pdf"));
}

// Covers the style keys: how they are parsed into ChartStyle, their defaults, and their share in
// the cache key.
void TestGraphRequest::styleKeys()
{
    const auto parsed = [](const std::string &query) {
        const GraphQueryResult result = parseGraphQuery("w=640&h=480&r=10m&u=a.com" + query);
        return std::get<GraphRequest>(result);
    };
    // The defaults are no title, legend at the bottom, light theme, log scale and no rank bounds.
    const ChartStyle plain = parsed("").style;
    QVERIFY(plain.title.empty() && plain.legend == LegendPlace::Bottom && plain.theme == ChartTheme::Light &&
            plain.scale == RankScale::Log && !plain.topRank && !plain.bottomRank);
    // Spaces around the title are trimmed while the inner '+' become spaces. Style words are
    // case-insensitive, and ymax accepts 2147483647.
    const ChartStyle style =
        parsed("&title=%20Ranks+of+mine%20&legend=OFF&theme=Dark&scale=linear&ymin=3&ymax=2147483647").style;
    QCOMPARE(style.title, std::string("Ranks of mine"));
    QVERIFY(style.legend == LegendPlace::Off && style.theme == ChartTheme::Dark && style.scale == RankScale::Linear);
    QCOMPARE(*style.topRank, 3);
    QCOMPARE(*style.bottomRank, 2147483647);
    QVERIFY(parsed("&legend=right").style.legend == LegendPlace::Right);
    // 200 two-byte characters pass as 400 bytes, the counterpart of the 201-character row that
    // fails.
    QCOMPARE(codeUnits(parsed("&title=" + repeated("%C3%A9", 200)).style.title), 400);

    // Every key is part of the chart's cache key; the defaults spelled out share the plain one.
    const std::string base = canonicalRequestKey(parsed(""));
    // The defaults written out, an empty title included, give the plain key. The key records
    // values, not which keys were sent.
    QCOMPARE(canonicalRequestKey(parsed("&legend=bottom&theme=light&scale=log&title=")), base);
    // set::insert returns false for a key already present, so each variant must differ from the
    // plain key and from every variant before it.
    std::set<std::string> keys{base};
    for (const char *query : {"&title=a", "&title=b", "&legend=off", "&legend=right", "&theme=dark", "&scale=linear",
                              "&ymin=2", "&ymax=500", "&ymin=2&ymax=500"})
        QVERIFY2(keys.insert(canonicalRequestKey(parsed(query))).second, query);
}

// For csv and json, a query without w and h is accepted.
void TestGraphRequest::textFormatsNeedNoSize()
{
    for (const char *format : {"csv", "json"}) {
        const GraphQueryResult result = parseGraphQuery(std::string("r=10m&u=a.com&format=") + format);
        const auto *request = std::get_if<GraphRequest>(&result);
        QVERIFY2(request, format);
        // The same data whatever size is asked: one cache entry.
        const auto sized =
            std::get<GraphRequest>(parseGraphQuery(std::string("w=640&h=480&r=10m&u=a.com&format=") + format));
        // A key with w and h equals one without, so the size is left out of text keys.
        QCOMPARE(canonicalRequestKey(*request), canonicalRequestKey(sized));
    }
    // The picture formats still need a size, and without it they are refused.
    for (const char *format : {"png", "svg", "pdf"}) {
        const GraphQueryResult result = parseGraphQuery(std::string("r=10m&u=a.com&format=") + format);
        QVERIFY2(std::holds_alternative<RequestProblem>(result), format);
    }
}

// Checks the format table against itself. Each entry names its own format, looking up its name
// returns that same entry, its content type is set, and only png, svg and pdf are marked as
// pictures.
void TestGraphRequest::formatTable()
{
    for (AnswerFormat format :
         {AnswerFormat::Png, AnswerFormat::Svg, AnswerFormat::Pdf, AnswerFormat::Csv, AnswerFormat::Json}) {
        const FormatInfo &info = formatInfo(format);
        QVERIFY(info.format == format);
        // Compares addresses, so formatNamed must return the table's own entry.
        QCOMPARE(formatNamed(info.name), &info);
        QVERIFY(!info.contentType.empty());
        QCOMPARE(info.picture,
                 format == AnswerFormat::Png || format == AnswerFormat::Svg || format == AnswerFormat::Pdf);
    }
    // An unknown name gives nullptr rather than a default entry.
    QCOMPARE(formatNamed("gif"), nullptr);
    // Lists the names in table order, the same text the unknown-format message quotes.
    QCOMPARE(formatNames(), std::string("png, svg, pdf, csv or json"));
}

// Each row is a refused query and the AnswerFormat its problem must carry. With no format, or an
// unknown one, the problem carries Png.
void TestGraphRequest::problemsKeepTheAskedFormat_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("format");
    // svg without w and h is refused, yet the problem still records Svg.
    QTest::newRow("svg, no size") << "r=10m&u=a.com&format=svg" << int(AnswerFormat::Svg);
    QTest::newRow("pdf, bad period") << "w=640&h=480&r=10q&u=a.com&format=pdf" << int(AnswerFormat::Pdf);
    QTest::newRow("csv, no domain") << "w=640&h=480&r=10m&format=csv" << int(AnswerFormat::Csv);
    // JSON is matched case-insensitively even in a refused request, where the nonexistent date
    // 2024-02-30 is the fault.
    QTest::newRow("json, bad date") << "w=640&h=480&from=2024-02-30&format=JSON&u=a.com" << int(AnswerFormat::Json);
    QTest::newRow("no format: a picture") << "w=640&h=480&r=10m" << int(AnswerFormat::Png);
    // An unrecognised format name leaves Png on the problem.
    QTest::newRow("an unknown format: a picture") << "w=640&h=480&r=10m&u=a.com&format=gif" << int(AnswerFormat::Png);
}

// Only the problem's format is compared here, since badRequests covers its status and message.
void TestGraphRequest::problemsKeepTheAskedFormat()
{
    QFETCH(QString, query);
    QFETCH(int, format);
    const GraphQueryResult result = parseGraphQuery(query.toStdString());
    const auto *problem = std::get_if<RequestProblem>(&result);
    QVERIFY2(problem, "the request was accepted");
    QCOMPARE(int(problem->format), format);
}

// Expands to a main that runs every slot without creating an application object. The .moc include
// below is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_APPLESS_MAIN(TestGraphRequest)
#include "tst_graphrequest.moc"
