// The option table every subcommand declares its options in: what it parses
// into the settings, the words of its usage errors, and the help it writes.

#include "day.h"
#include "listenaddress.h"
#include "optiontable.h"

#include <QTest>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using graphd::OptionTable;

namespace {

// One setting of each kind an option can fill, with defaults to show.
struct Settings
{
    // Tests the graphd OptionTable by declaring one table over a Settings value that has a field
    // of each kind an option can fill, then feeding it lists of words and checking what it writes
    // into those fields, the outcome, the error words and the help text. Each data-driven check
    // pairs a _data slot that adds rows with a slot that fetches them. Parsed settings are
    // compared as one line from described, and settingsWith builds the expected line by replacing
    // parts of the default line, so a row names only what it changed and any other change makes
    // the comparison fail. The table fills, and shows as help defaults, the very objects passed to
    // tableFor, so those must still exist when parse or help is called.
    std::string path;
    std::string host = "127.0.0.1";
    int port = 8808;
    int count = 7;
    // Unset by default, so the help line for --top shows its range with no default.
    std::optional<int> top;
    // Held in bytes while --kib counts KiB through byteCount(…, 1024): "--kib 64" stores 65536,
    // and the default 16384 shows as "default 16".
    std::size_t bytes = 16 * 1024;
    // Held in milliseconds while --wait takes whole seconds: 3600 becomes 3600000 ms, and the
    // default 10000 ms shows as "default 10".
    std::chrono::milliseconds wait{10'000};
    unsigned limit = 16'384;
    // Zero is below the option's range of 1 to 1024, and the help shows the text from
    // defaultShownAs in place of a number.
    int threads = 0;
    // An int day number, turned back into YYYY-MM-DD by isoDay for comparison and help.
    std::optional<int> day;
    bool verbose = false;
    // Filled only when tableFor declares plain arguments.
    std::vector<std::string> files;
};

// Calls chain because each returns the table. required() acts on --db and defaultShownAs() on
// --threads, the options declared just before them, as the parsing rows and help text show.
// Options after section("Limits") go under that heading in the help and fold into [LIMITS...] on
// the usage line.
OptionTable tableFor(Settings &settings, bool withArguments)
{
    OptionTable table("try");
    table.text("--db", "PATH", settings.path, "the store")
        .required()
        .listenAddress("--listen", settings.host, settings.port, "where to listen")
        .number("--count", "N", graphd::wholeNumber(settings.count), {1, 100, "widgets"}, "how many widgets")
        .number("--top", "N", graphd::wholeNumber(settings.top), {1, 999'999'999, "ranks"}, "keep the top N")
        .day("--day", settings.day, "the day")
        .flag("--verbose", settings.verbose, "say more")
        .section("Limits")
        .number("--kib", "N", graphd::byteCount(settings.bytes, 1024), {1, 64, "KiB"}, "a byte limit")
        .number("--wait", "SECONDS", graphd::wholeSeconds(settings.wait), {0, 3600, "seconds"}, "a time limit")
        .number("--limit", "N", graphd::wholeNumber(settings.limit), {1, 1'000'000, "connections"}, "a count limit")
        .number("--threads", "N", graphd::wholeNumber(settings.threads), {1, 1024, "threads"}, "threads")
        .defaultShownAs("the core count");
    // Without arguments any plain word is refused as "unexpected argument"; with them at least one
    // FILE is needed ("missing argument FILE").
    if (withArguments)
        table.arguments("FILE", settings.files);
    return table;
}

// Every setting in one line, so that a row shows what else an option changed.
QString described(const Settings &s)
{
    // Files are joined with '|' so the list stays one part without spaces, which settingsWith
    // needs because it splits the line on spaces.
    QStringList files;
    for (const std::string &file : s.files)
        files << QString::fromStdString(file);
    // Each .arg fills the lowest-numbered marker still left, so the calls must follow %1 to %12 in
    // order; the first call fills %1 and %2 at once.
    return QStringLiteral("db=%1 listen=%2:%3 count=%4 top=%5 bytes=%6 waitMs=%7 limit=%8 threads=%9 day=%10 "
                          "verbose=%11 files=%12")
        .arg(QString::fromStdString(s.path), QString::fromStdString(s.host))
        .arg(s.port)
        .arg(s.count)
        .arg(s.top ? QString::number(*s.top) : QStringLiteral("none"))
        .arg(qulonglong(s.bytes))
        .arg(qlonglong(s.wait.count()))
        .arg(s.limit)
        .arg(s.threads)
        .arg(s.day ? QString::fromStdString(graphd::isoDay(*s.day)) : QStringLiteral("none"))
        .arg(s.verbose ? 1 : 0)
        .arg(files.join('|'));
}

// `described` of default settings with the given parts replaced.
QString settingsWith(const QStringList &changes)
{
    // Fresh defaults, matching the Settings that each parsing row starts from.
    Settings defaults;
    QStringList parts = described(defaults).split(' ');
    for (const QString &change : changes) {
        // The key is the text up to the first '=', plus '=': for "db=a=b" it is "db=", and the
        // whole change replaces that part. A change whose key matches no part is dropped.
        const QString key = change.section('=', 0, 0) + '=';
        for (QString &part : parts)
            if (part.startsWith(key))
                part = change;
    }
    // For {"db=p", "count=4"} this yields the default line with "db=p" and "count=4" in place of
    // the empty db and count=7.
    return parts.join(' ');
}

// Converts each QString to std::string through toStdString, the form that parse and parseOrExit
// take.
std::vector<std::string> words(const QStringList &args)
{
    std::vector<std::string> out;
    for (const QString &arg : args)
        out.push_back(arg.toStdString());
    return out;
}

} // namespace

// Each private slot runs as one QtTest test; a slot ending in _data supplies the rows of the slot
// with the same name without the suffix.
class TestOptionTable : public QObject
{
    Q_OBJECT

private slots:
    void parsing_data();
    void parsing();
    void exitsWithHelpOrUsageError_data();
    void exitsWithHelpOrUsageError();
    void helpText();
    void helpShowsTheDefaultsTheSettingsHold();
    void helpLinesStayAlignedAndWrapped();
    void listenAddresses_data();
    void listenAddresses();
    void repeatedDays_data();
    void repeatedDays();
    void usageLineOfARepeatedOption();
    void wideCountsKeepTheirDefault();
};

void TestOptionTable::parsing_data()
{
    QTest::addColumn<bool>("withArguments");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");    // empty: parsed; "help": help asked for
    QTest::addColumn<QString>("settings"); // when parsed

    // An accepted row has an empty error and a full expected settings line; a refused row leaves
    // settings empty, since parsing never reads it then.
    const auto ok = [](const char *name, QStringList args, QStringList changes, bool withArguments = false) {
        QTest::newRow(name) << withArguments << args << QString() << settingsWith(changes);
    };
    const auto refused = [](const char *name, QStringList args, const char *error, bool withArguments = false) {
        QTest::newRow(name) << withArguments << args << QString(error) << QString();
    };

    ok("text", {"--db", "a.sqlite"}, {"db=a.sqlite"});
    ok("text, --name=value", {"--db=a.sqlite"}, {"db=a.sqlite"});
    ok("value holding '='", {"--db=a=b"}, {"db=a=b"});
    // A repeated option overwrites the earlier value, whether it is given as two words or as
    // --name=value.
    ok("last one counts", {"--db", "a", "--count", "3", "--count=4", "--db", "b"}, {"db=b", "count=4"});
    // The required check comes after all words, so it fails both with no words and with only other
    // options.
    refused("required option missing", {}, "option '--db' is required");
    refused("required option, only others", {"--count", "3"}, "option '--db' is required");
    // An empty value counts as a missing one, in both the --name= form and the next-word form.
    refused("value missing at the end", {"--count", "3", "--db"}, "option '--db' needs a value");
    refused("empty value, --name=", {"--db="}, "option '--db' needs a value");
    refused("empty value, next word", {"--db", ""}, "option '--db' needs a value");

    ok("number at its minimum", {"--db", "p", "--count", "1"}, {"db=p", "count=1"});
    ok("number at its maximum", {"--db", "p", "--count=100"}, {"db=p", "count=100"});
    refused("number below its minimum", {"--db", "p", "--count", "0"},
            "option '--count' needs a whole number of widgets from 1 to 100, not '0'");
    refused("number above its maximum", {"--db", "p", "--count", "101"},
            "option '--count' needs a whole number of widgets from 1 to 100, not '101'");
    refused("negative number", {"--db", "p", "--count", "-1"},
            "option '--count' needs a whole number of widgets from 1 to 100, not '-1'");
    // Only bare digits are taken: a leading '+', a '-' or a unit suffix all get the same range
    // message as an out-of-range number.
    refused("number with a sign", {"--db", "p", "--count", "+5"},
            "option '--count' needs a whole number of widgets from 1 to 100, not '+5'");
    refused("number with a unit", {"--db", "p", "--count=5k"},
            "option '--count' needs a whole number of widgets from 1 to 100, not '5k'");
    // A value beyond any integer type is refused with the range message, not wrapped or clamped.
    refused("number too large for any integer", {"--db", "p", "--count", "99999999999999999999"},
            "option '--count' needs a whole number of widgets from 1 to 100, not '99999999999999999999'");
    // An optional number takes the value and keeps it, up to the range's top.
    ok("number into an optional", {"--db", "p", "--top", "999999999"}, {"db=p", "top=999999999"});
    refused("optional number one past", {"--db", "p", "--top", "1000000000"},
            "option '--top' needs a whole number of ranks from 1 to 999999999, not '1000000000'");
    ok("KiB into bytes", {"--db", "p", "--kib", "64"}, {"db=p", "bytes=65536"});
    refused("KiB one past", {"--db", "p", "--kib", "65"},
            "option '--kib' needs a whole number of KiB from 1 to 64, not '65'");
    ok("seconds into a duration", {"--db", "p", "--wait", "0"}, {"db=p", "waitMs=0"});
    ok("seconds at the maximum", {"--db", "p", "--wait", "3600"}, {"db=p", "waitMs=3600000"});
    ok("unsigned count", {"--db", "p", "--limit", "1000000"}, {"db=p", "limit=1000000"});
    ok("threads given", {"--db", "p", "--threads", "1"}, {"db=p", "threads=1"});

    // The brackets around an IPv6 host are not stored, so described writes the host as "::1".
    ok("listen address", {"--db", "p", "--listen", "[::1]:0"}, {"db=p", "listen=::1:0"});
    refused("listen address without a port", {"--db", "p", "--listen", "nowhere"},
            "option '--listen' needs HOST:PORT or [IPv6]:PORT with a port from 0 to 65535, not 'nowhere'");
    refused("listen port one past", {"--db", "p", "--listen=127.0.0.1:65536"},
            "option '--listen' needs HOST:PORT or [IPv6]:PORT with a port from 0 to 65535, not '127.0.0.1:65536'");
    ok("day", {"--db", "p", "--day", "2024-02-29"}, {"db=p", "day=2024-02-29"});
    // 2024 is a leap year and 2023 is not, so only the first February 29 is a real day.
    refused("day that does not exist", {"--db", "p", "--day", "2023-02-29"},
            "option '--day' needs a day as YYYY-MM-DD, not '2023-02-29'");
    ok("flag", {"--verbose", "--db", "p"}, {"db=p", "verbose=1"});
    refused("flag given a value", {"--db", "p", "--verbose=yes"}, "option '--verbose' takes no value");

    refused("unknown option", {"--db", "p", "--colour"}, "unknown option '--colour'");
    refused("unknown option, --name=value", {"--db", "p", "--colour=red"}, "unknown option '--colour'");
    refused("unknown short option", {"--db", "p", "-x"}, "unknown option '-x'");
    refused("a prefix is not the option", {"--d", "p"}, "unknown option '--d'");
    // A control byte in an unknown option is written into the message as the escape \x01, not as
    // the raw byte.
    refused("control bytes shown escaped", {"--db", "p", "--\x01"}, "unknown option '--\\x01'");
    QTest::newRow("help") << false << QStringList{"--help"} << "help" << QString();
    QTest::newRow("-h") << false << QStringList{"-h"} << "help" << QString();
    // Words are read in order and reading stops at help, so the required --db is never checked
    // here; a mistake that comes before help is reported instead, as the next row shows.
    QTest::newRow("help after options, --db still missing")
        << false << QStringList{"--count", "3", "-h"} << "help" << QString();
    refused("a mistake before help", {"--colour", "--help"}, "unknown option '--colour'");
    refused("help given a value", {"--help=yes"}, "option '--help' takes no value");

    refused("plain argument where none is taken", {"--db", "p", "extra"}, "unexpected argument 'extra'");
    // A lone "-" is a plain argument, and after "--" every word is one, even "--count"; a trailing
    // "--" with nothing after it is accepted.
    refused("a lone dash is a plain argument", {"--db", "p", "-"}, "unexpected argument '-'");
    refused("after --, an option is a plain argument", {"--db", "p", "--", "--count"}, "unexpected argument '--count'");
    ok("nothing after --", {"--db", "p", "--"}, {"db=p"});

    // Plain arguments may come before and after options, and are kept in the order given.
    ok("plain arguments", {"a", "--db", "p", "b"}, {"db=p", "files=a|b"}, true);
    ok("after --, everything is an argument", {"--db", "p", "--", "--count", "-x", "--"},
       {"db=p", "files=--count|-x|--"}, true);
    refused("plain argument missing", {"--db", "p"}, "missing argument FILE", true);
    // With one FILE given, the missing required --db is what gets reported.
    refused("required option before arguments", {"a"}, "option '--db' is required", true);
}

// Each row parses into its own default Settings, so the described line differs from the defaults
// only by what parsing wrote.
void TestOptionTable::parsing()
{
    QFETCH(bool, withArguments);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, settings);
    Settings parsed;
    const OptionTable table = tableFor(parsed, withArguments);
    const OptionTable::Result result = table.parse(words(args));
    // Help rows check only the outcome: no settings are expected, and the error text is not
    // compared.
    if (error == "help") {
        QCOMPARE(result.outcome, OptionTable::Outcome::Help);
    } else if (!error.isEmpty()) {
        QCOMPARE(QString::fromStdString(result.error), error);
        QCOMPARE(result.outcome, OptionTable::Outcome::UsageError);
    } else {
        // On success the error must be empty as well as the outcome Run.
        QCOMPARE(QString::fromStdString(result.error), QString());
        QCOMPARE(result.outcome, OptionTable::Outcome::Run);
        QCOMPARE(described(parsed), settings);
    }
}

void TestOptionTable::exitsWithHelpOrUsageError_data()
{
    QTest::addColumn<QStringList>("args");
    // Also -1 stands for the empty optional that parseOrExit returns when the command should go
    // on.
    QTest::addColumn<int>("status"); // -1: the command runs
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("runs") << QStringList{"--db", "p"} << -1 << ""
                          << "";
    // Help goes to the out stream with status 0; a usage error goes only to the err stream, with
    // status 2, the program and subcommand prefix, and a hint line.
    QTest::newRow("help on stdout") << QStringList{"-h"} << 0 << "Usage: sitegauge-graphd try"
                                    << "";
    QTest::newRow("usage error on stderr") << QStringList{"--colour"} << 2 << ""
                                           << "sitegauge-graphd try: unknown option '--colour'\n"
                                              "Try 'sitegauge-graphd try --help'.\n";
}

void TestOptionTable::exitsWithHelpOrUsageError()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    Settings settings;
    const OptionTable table = tableFor(settings, false);
    std::ostringstream outStream, errStream;
    // The "About.\n" text becomes part of the help; this test checks only that help starts with
    // the usage line.
    const std::optional<int> exit = table.parseOrExit(words(args), outStream, errStream, "About.\n");
    QCOMPARE(exit.value_or(-1), status);
    // out is checked as a prefix only, and the next line adds that an empty expectation means
    // nothing was written, since startsWith("") is true for any text.
    QVERIFY2(QString::fromStdString(outStream.str()).startsWith(out), outStream.str().c_str());
    QCOMPARE(out.isEmpty(), outStream.str().empty());
    QCOMPARE(QString::fromStdString(errStream.str()), err);

    // A mistake found after parsing reads the same way.
    std::ostringstream later;
    // usageError writes the same two-line form as a parse error and returns the same status 2.
    QCOMPARE(table.usageError(later, "two files were given"), 2);
    QCOMPARE(QString::fromStdString(later.str()),
             "sitegauge-graphd try: two files were given\nTry 'sitegauge-graphd try --help'.\n");
}

// The usage line wraps, and its second line lines up under the first option, after "Usage:
// sitegauge-graphd try ". Help texts start at the column after the longest "name METAVAR" plus two
// spaces. --db, --top and --day show no default because their settings are empty or unset, and
// --help is listed at the end of the first section.
void TestOptionTable::helpText()
{
    Settings settings;
    const OptionTable table = tableFor(settings, true);
    const std::string expected =
        "Usage: sitegauge-graphd try --db PATH [--listen HOST:PORT] [--count N] [--top N] [--day YYYY-MM-DD]\n"
        "                            [--verbose] [LIMITS...] FILE...\n"
        "\n"
        "About the command.\n"
        "\n"
        "Options:\n"
        "  --db PATH           the store\n"
        "  --listen HOST:PORT  where to listen (default 127.0.0.1:8808)\n"
        "  --count N           how many widgets (1 to 100 widgets, default 7)\n"
        "  --top N             keep the top N (1 to 999999999 ranks)\n"
        "  --day YYYY-MM-DD    the day\n"
        "  --verbose           say more\n"
        "  --help              show this text\n"
        "\n"
        "Limits:\n"
        "  --kib N             a byte limit (1 to 64 KiB, default 16)\n"
        "  --wait SECONDS      a time limit (0 to 3600 seconds, default 10)\n"
        "  --limit N           a count limit (1 to 1000000 connections, default 16384)\n"
        "  --threads N         threads (1 to 1024 threads, default: the core count)\n"
        "\n"
        "The end.\n";
    // The first text goes after the usage line and a blank line; the second goes after the last
    // section.
    QCOMPARE(QString::fromStdString(table.helpText("About the command.\n", "The end.\n")),
             QString::fromStdString(expected));
}

void TestOptionTable::helpShowsTheDefaultsTheSettingsHold()
{
    // Declared on other settings, the table shows their values: the help
    // never states a default of its own.
    Settings settings;
    // These are set before tableFor, and the help must show exactly these values as the defaults.
    settings.path = "ranks.sqlite";
    // An IPv6 host shows with brackets, as "[::1]:9", while a name or IPv4 host shows without
    // them.
    settings.host = "::1";
    settings.port = 9;
    settings.count = 42;
    settings.top = 1000;
    settings.bytes = 32 * 1024;
    settings.wait = std::chrono::milliseconds(2000);
    settings.limit = 5;
    settings.day = *graphd::parseIsoDay("2024-06-30");
    // optionList is the option sections alone, without the usage line or the surrounding texts.
    const QString help = QString::fromStdString(tableFor(settings, false).optionList());
    for (const char *line : {"  --db PATH           the store (default ranks.sqlite)\n",
                             "  --listen HOST:PORT  where to listen (default [::1]:9)\n",
                             "  --count N           how many widgets (1 to 100 widgets, default 42)\n",
                             "  --top N             keep the top N (1 to 999999999 ranks, default 1000)\n",
                             "  --day YYYY-MM-DD    the day (default 2024-06-30)\n",
                             "  --kib N             a byte limit (1 to 64 KiB, default 32)\n",
                             "  --wait SECONDS      a time limit (0 to 3600 seconds, default 2)\n",
                             "  --limit N           a count limit (1 to 1000000 connections, default 5)\n"})
        QVERIFY2(help.contains(QString::fromUtf8(line)), qPrintable(line + ("not in:\n" + help)));
}

void TestOptionTable::helpLinesStayAlignedAndWrapped()
{
    std::string path;
    int count = 3;
    // Table named "long", holding only the two options below, whose help texts are too long for
    // one line.
    OptionTable table("long");
    const std::string words = "a help line long enough that it cannot stay on one line of the option list, "
                              "so it goes on under its own column";
    table.text("--a-rather-long-option-name", "VALUE", path, words)
        .number("--n", "N", graphd::wholeNumber(count), {0, 1'000'000'000, "widgets of some kind"}, words);
    const QStringList lines = QString::fromStdString(table.optionList()).split('\n', Qt::SkipEmptyParts);
    // The long option sets the column: 2 spaces, 27 characters of name, a space, 5 of VALUE and 2
    // spaces make 37.
    const int column = int(std::string("  --a-rather-long-option-name VALUE  ").size());
    QString joined;
    for (const QString &line : lines) {
        // No line of the option list may be longer than 100 characters.
        QVERIFY2(line.size() <= 100, qPrintable(line));
        if (line == "Options:")
            continue;
        // Each option line and each wrapped line has two spaces just before the column and text
        // starting right at it.
        QVERIFY2(line.mid(column - 2, 2) == "  " && line.at(column) != ' ', qPrintable(line));
        // A wrapped line must be blank up to the column.
        if (!line.startsWith("  --"))
            QCOMPARE(line.left(column), QString(column, ' '));
        // Rejoining with one space per line break gives back the original text if the wrapping
        // only broke at spaces.
        joined += line.mid(column) + ' ';
    }
    // Nothing lost in the wrapping, and the range with the default stays on one line.
    QVERIFY2(joined.contains(QString::fromStdString(words) + " (0 to 1000000000 widgets of some kind, default 3)"),
             qPrintable(joined));
    // The parenthesized range and default must never be split across two lines.
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QString &line) {
                             return line.contains("(0 to 1000000000 widgets of some kind, default 3)");
                         }),
             qPrintable(lines.join('\n')));
}

void TestOptionTable::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("written"); // listenAddressText of what parsed
    // The written column shows that listenAddressText puts the brackets back around an IPv6 host,
    // and leaves a name or IPv4 host bare.
    QTest::newRow("IPv4") << "127.0.0.1:8808" << true << "127.0.0.1" << 8808 << "127.0.0.1:8808";
    QTest::newRow("name, any port") << "localhost:0" << true << "localhost" << 0 << "localhost:0";
    QTest::newRow("IPv6 loopback, any port") << "[::1]:0" << true << "::1" << 0 << "[::1]:0";
    QTest::newRow("IPv6 any address, top port") << "[::]:65535" << true << "::" << 65535 << "[::]:65535";
    // Each refused form must leave the address as it was; the host and port columns are unused
    // here.
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0 << "";
    QTest::newRow("empty port") << "127.0.0.1:" << false << "" << 0 << "";
    QTest::newRow("no host") << ":8808" << false << "" << 0 << "";
    QTest::newRow("empty brackets") << "[]:8808" << false << "" << 0 << "";
    QTest::newRow("unclosed bracket") << "[::1:8808" << false << "" << 0 << "";
    QTest::newRow("port one past") << "127.0.0.1:65536" << false << "" << 0 << "";
    QTest::newRow("port not a number") << "127.0.0.1:http" << false << "" << 0 << "";
}

void TestOptionTable::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, written);
    // Seeded with values no parse produces, so a refused text can be shown to change nothing.
    graphd::ListenAddress address{"unchanged", -1};
    QCOMPARE(graphd::parseListenAddress(text.toStdString(), address), parses);
    if (parses) {
        QCOMPARE(QString::fromStdString(address.host), host);
        QCOMPARE(address.port, port);
        // Writing back what was parsed gives the expected text, which for the accepted rows is the
        // text that was parsed.
        QCOMPARE(QString::fromStdString(graphd::listenAddressText(address.host, address.port)), written);
    } else {
        QCOMPARE(address.host, std::string("unchanged"));
        QCOMPARE(address.port, -1);
    }
}

// days() appends every day given, in order, keeping repeats; one bad day refuses the whole parse.
void TestOptionTable::repeatedDays_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("days"); // as given, in order
    QTest::addColumn<QString>("error");
    QTest::newRow("one day") << QStringList{"--date", "2024-05-01"} << QStringList{"2024-05-01"} << "";
    QTest::newRow("three days, in the order given, a repeat kept")
        << QStringList{"--date=2024-05-03", "--date", "2024-02-29", "--date", "2024-05-03"}
        << QStringList{"2024-05-03", "2024-02-29", "2024-05-03"} << "";
    QTest::newRow("a day that is none among good ones")
        << QStringList{"--date", "2024-05-01", "--date", "2023-02-29"} << QStringList{}
        << "option '--date' needs a day as YYYY-MM-DD, not '2023-02-29'";
    // required() on a repeated option needs at least one occurrence.
    QTest::newRow("no day") << QStringList{} << QStringList{} << "option '--date' is required";
}

void TestOptionTable::repeatedDays()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, days);
    QFETCH(QString, error);
    std::vector<int> given;
    OptionTable table("try");
    table.days("--date", given, "a day").required();
    const OptionTable::Result result = table.parse(words(args));
    // Compared on every row, so an accepted row must report an empty error.
    QCOMPARE(QString::fromStdString(result.error), error);
    if (!error.isEmpty())
        return;
    QStringList parsed;
    // Days are turned back into YYYY-MM-DD text to compare with the expected list.
    for (int day : given)
        parsed << QString::fromStdString(graphd::isoDay(day));
    QCOMPARE(parsed, days);
}

void TestOptionTable::usageLineOfARepeatedOption()
{
    std::vector<int> required, optional;
    OptionTable table("try");
    // The required repeated option shows once bare and then as a bracketed, repeatable part; the
    // optional one shows only in the bracketed form.
    table.days("--date", required, "a day").required().days("--also", optional, "another day");
    QCOMPARE(QString::fromStdString(table.usageLine()),
             "Usage: sitegauge-graphd try --date YYYY-MM-DD [--date YYYY-MM-DD]... [--also YYYY-MM-DD]...\n");
}

// The default 1 << 30 is 1073741824, and the top of the range is 2147483647.
void TestOptionTable::wideCountsKeepTheirDefault()
{
    // A 64-bit setting shows its default and takes the range's edge, not one past.
    std::uint64_t bytes = std::uint64_t{1} << 30;
    OptionTable table("try");
    table.number("--max-bytes", "N", graphd::wholeNumber(bytes), {1, 2'147'483'647, "bytes"}, "a limit");
    QVERIFY2(table.optionList().find("(1 to 2147483647 bytes, default 1073741824)") != std::string::npos,
             table.optionList().c_str());
    // The top value parses with no error and is stored in full, and the next value up is refused
    // with the range message.
    QCOMPARE(QString::fromStdString(table.parse(words({"--max-bytes", "2147483647"})).error), QString());
    QCOMPARE(bytes, std::uint64_t{2'147'483'647});
    QCOMPARE(QString::fromStdString(table.parse(words({"--max-bytes", "2147483648"})).error),
             QString("option '--max-bytes' needs a whole number of bytes from 1 to 2147483647, not '2147483648'"));
}

// Runs the slots without creating a Qt application object; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_APPLESS_MAIN(TestOptionTable)
#include "tst_optiontable.moc"
