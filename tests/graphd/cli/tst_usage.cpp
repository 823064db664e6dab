// Every subcommand of the real program words a mistake on its command line
// the same way, ends with the pointer to its help and exit status 2, and
// leaves nothing behind; a value at the edge of its range is taken.

#include "graphdprocess.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using graphdtest::runToEnd;

// Data-driven QtTest case: each row runs the built program to its end and checks the exit status,
// the output streams and, for a refused command line, that no store file was made.
class TestUsage : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every row of every test function, so each row gets a new temporary
    // directory, no store, and a fresh list file.
    void init();
    void commandLines_data();
    void commandLines();
    void readmeShowsEachUsageLine_data();
    void readmeShowsEachUsageLine();

private:
    // Held by pointer so init can replace it. Assigning the new object destroys the old one, and
    // with it the previous row's directory and its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the store in the temporary directory. init never creates it, so if it is still
    // missing after a run, that run wrote nothing there.
    QString m_db;
    // The list's file name carries a YYYY-MM-DD day; the import rows that give no --date expect
    // that day in the output.
    QString m_list;
};

void TestUsage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // If this fails, init returns early and QtTest does not run the row.
    QVERIFY(m_dir->isValid());
    m_db = m_dir->filePath("store.sqlite");
    m_list = m_dir->filePath("top-2024-05-01.csv");
    QFile list(m_list);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // Two "rank,domain" lines of 12 bytes each, 24 bytes in all. The --max-bytes and --max-lines
    // rows depend on these sizes. The file is flushed and closed when `list` goes out of scope.
    list.write("1,a.example\n2,b.example\n");
}

void TestUsage::commandLines_data()
{
    QTest::addColumn<QString>("command"); // empty: the program without a subcommand
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    // Status 2: the reason, the whole first line after "sitegauge-graphd CMD: ".
    // Status 0: the start of stdout. Status 1: a part of stderr.
    QTest::addColumn<QString>("says");

    // The row name is "command: name", so rows made in the subcommand loop stay apart. The @DB@
    // and @LIST@ placeholders stay unfilled here because the data function runs before init has
    // set m_db and m_list.
    const auto row = [](const QString &command, const QString &name, const QStringList &args, int status,
                        const QString &says) {
        QTest::newRow(qPrintable(command + ": " + name)) << command << args << status << says;
    };

    // The same mistakes on every subcommand. `import` needs a file to get as
    // far as the mistake.
    for (const QString command : {"serve", "import", "sample", "migrate", "snapshot", "remove"}) {
        // What a subcommand needs before parsing reaches the mistake under test: import needs a
        // file and remove needs a day. Most rows add this after their own words. In "missing
        // value" it comes first, so that --db is the last word and has nothing after it.
        const QStringList file = command == "import"   ? QStringList{"@LIST@"}
                                 : command == "remove" ? QStringList{"--date", "2024-05-01"}
                                                       : QStringList{};
        // The unknown option follows a valid --db, so the check does not stop at the first word.
        row(command, "unknown option", QStringList{"--db", "@DB@", "--colour"} + file, 2, "unknown option '--colour'");
        row(command, "unknown option, --name=value", QStringList{"--db=@DB@", "--colour=red"} + file, 2,
            "unknown option '--colour'");
        // The short option comes before a valid --db and is still reported, by name.
        row(command, "unknown short option", QStringList{"-c", "--db", "@DB@"} + file, 2, "unknown option '-c'");
        row(command, "missing value", file + QStringList{"--db"}, 2, "option '--db' needs a value");
        // An empty value after "=" counts as missing and gets the same message as a bare --db at
        // the end.
        row(command, "empty value, --name=value", QStringList{"--db="} + file, 2, "option '--db' needs a value");
        // Only the subcommand's own needs are given, so the missing --db is the one mistake.
        row(command, "missing --db", file, 2, "option '--db' is required");
        // No file is added, even for import: the expected message shows that the bad --help value
        // is reported ahead of the missing FILE.
        row(command, "help given a value", {"--db", "@DB@", "--help=yes"}, 2, "option '--help' takes no value");
        // -h placed after other options still prints the usage on stdout and exits 0. For import
        // this works without a FILE argument.
        row(command, "help after options", {"--db", "@DB@", "-h"}, 0, "Usage: sitegauge-graphd " + command + " --db ");
        // Import is left out because a stray word is a file to it, not an unexpected argument.
        if (command != "import") {
            row(command, "unexpected argument", {"--db", "@DB@", "extra"}, 2, "unexpected argument 'extra'");
            // After "--", the word "--help" is a plain argument, so it is refused instead of
            // printing help.
            row(command, "after --, an option is an argument", {"--db", "@DB@", "--", "--help"}, 2,
                "unexpected argument '--help'");
        }
    }

    // import: the file and the day.
    row("import", "no file", {"--db", "@DB@"}, 2, "missing argument FILE");
    // Import takes the word after "--" as a file name. That name holds no day and no --date is
    // given, so the missing day is the mistake reported.
    row("import", "after --, an option is a file", {"--db", "@DB@", "--", "--top"}, 2,
        "--top: no YYYY-MM-DD date in the file name; give the day with --date");
    // A single --date cannot belong to two files; the message gives the count of files, 2.
    row("import", "--date with two files", {"--db", "@DB@", "--date", "2024-01-01", "@LIST@", "@LIST@"}, 2,
        "--date gives the day of one file, but 2 files were given (put the date in each file's name instead)");
    // Keeping one rank of the two lines, the output reports both counts: 2 lines, 1 rank.
    row("import", "--top at 1", {"--db", "@DB@", "--top", "1", "@LIST@"}, 0, "@LIST@: 2024-05-01, 2 lines, 1 rank");
    row("import", "--top at 0", {"--db", "@DB@", "--top", "0", "@LIST@"}, 2,
        "option '--top' needs a whole number of ranks from 1 to 999999999, not '0'");
    // The maximum, in the --name=value form, is more ranks than the list has, so both ranks are
    // kept.
    row("import", "--top at its maximum", {"--db", "@DB@", "--top=999999999", "@LIST@"}, 0,
        "@LIST@: 2024-05-01, 2 lines, 2 ranks");
    // One past the maximum gets the same message as 0 and as text that is not a number.
    row("import", "--top one past", {"--db", "@DB@", "--top=1000000000", "@LIST@"}, 2,
        "option '--top' needs a whole number of ranks from 1 to 999999999, not '1000000000'");
    row("import", "--top not a number", {"--db", "@DB@", "--top", "abc", "@LIST@"}, 2,
        "option '--top' needs a whole number of ranks from 1 to 999999999, not 'abc'");
    // The given day replaces the day in the file name, as the output line shows.
    row("import", "--date on a leap day", {"--db", "@DB@", "--date", "2024-02-29", "@LIST@"}, 0,
        "@LIST@: 2024-02-29, 2 lines");
    // A leap day in a year that is not a leap year is refused while the options are parsed, not
    // while the file is read.
    row("import", "--date not a day", {"--db", "@DB@", "--date", "2023-02-29", "@LIST@"}, 2,
        "option '--date' needs a day as YYYY-MM-DD, not '2023-02-29'");
    row("import", "first importable day", {"--db", "@DB@", "--date", "1990-01-01", "@LIST@"}, 0,
        "@LIST@: 1990-01-01, 2 lines");
    // The 1990–2100 bound is still a command-line mistake (status 2), but the message starts with
    // the file's path rather than an option name.
    row("import", "day before 1990", {"--db", "@DB@", "--date", "1989-12-31", "@LIST@"}, 2,
        "@LIST@: the day 1989-12-31 is outside the years 1990 to 2100");
    // --allow-future is needed here only because this day is later than tomorrow; the year bound
    // is tested apart from it.
    row("import", "last importable day", {"--db", "@DB@", "--allow-future", "--date", "2100-12-31", "@LIST@"}, 0,
        "@LIST@: 2100-12-31, 2 lines");
    row("import", "day after 2100", {"--db", "@DB@", "--allow-future", "--date", "2101-01-01", "@LIST@"}, 2,
        "@LIST@: the day 2101-01-01 is outside the years 1990 to 2100");

    // import: a day later than tomorrow (UTC) needs --allow-future.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QString tomorrow = today.addDays(1).toString(Qt::ISODate);
    const QString dayAfter = today.addDays(2).toString(Qt::ISODate);
    // Tomorrow is the latest day accepted without --allow-future.
    row("import", "tomorrow", {"--db", "@DB@", "--date", tomorrow, "@LIST@"}, 0, "@LIST@: " + tomorrow + ", 2 lines");
    row("import", "the day after tomorrow", {"--db", "@DB@", "--date", dayAfter, "@LIST@"}, 2,
        "@LIST@: the day " + dayAfter + " is later than tomorrow (" + tomorrow +
            ", UTC); give --allow-future to import it");
    row("import", "the day after tomorrow, allowed", {"--db", "@DB@", "--allow-future", "--date", dayAfter, "@LIST@"},
        0, "@LIST@: " + dayAfter + ", 2 lines");
    // --allow-future is a flag, so a value for it is refused, like --help=yes.
    row("import", "--allow-future given a value", {"--db", "@DB@", "--allow-future=yes", "@LIST@"}, 2,
        "option '--allow-future' takes no value");

    // import: the list limits (the list is 24 bytes in 2 lines).
    row("import", "--max-bytes at the file's size", {"--db", "@DB@", "--max-bytes", "24", "@LIST@"}, 0,
        "@LIST@: 2024-05-01, 2 lines, 2 ranks");
    // One byte under the file's 24 is an import failure, not a command-line mistake: status 1, no
    // help hint, and the whole file is refused.
    row("import", "--max-bytes one short", {"--db", "@DB@", "--max-bytes", "23", "@LIST@"}, 1,
        "more than 23 bytes once decompressed, the limit --max-bytes sets; refused whole");
    row("import", "--max-lines at the file's lines", {"--db", "@DB@", "--max-lines=2", "@LIST@"}, 0,
        "@LIST@: 2024-05-01, 2 lines, 2 ranks");
    // One line fewer than the list's two.
    row("import", "--max-lines one short", {"--db", "@DB@", "--max-lines=1", "@LIST@"}, 1,
        "more than 1 lines, the limit --max-lines sets; refused whole");
    // The upper bound, 2147483647, is the largest 32-bit signed int.
    row("import", "--max-bytes at 0", {"--db", "@DB@", "--max-bytes", "0", "@LIST@"}, 2,
        "option '--max-bytes' needs a whole number of bytes from 1 to 2147483647, not '0'");
    // One past that bound is refused by name, not wrapped around to a small number.
    row("import", "--max-lines one past its maximum", {"--db", "@DB@", "--max-lines", "2147483648", "@LIST@"}, 2,
        "option '--max-lines' needs a whole number of lines from 1 to 2147483647, not '2147483648'");

    // remove: its days.
    row("remove", "no day", {"--db", "@DB@"}, 2, "option '--date' is required");
    // Every --date is checked: the first is valid, and the second, invalid one is the one named.
    row("remove", "--date not a day", {"--db", "@DB@", "--date", "2024-05-01", "--date", "2024-02-30"}, 2,
        "option '--date' needs a day as YYYY-MM-DD, not '2024-02-30'");
    // A correct command line with no store at the path: remove fails with status 1 and names the
    // path. init never creates the store.
    row("remove", "a missing store", {"--db", "@DB@", "--date", "2024-05-01"}, 1,
        "sitegauge-graphd remove: @DB@: cannot open the store");

    // sample: its day.
    row("sample", "--end on a leap day", {"--db", "@DB@", "--end=2024-02-29"}, 0, "@DB@: sample data for 40 domains");
    row("sample", "--end not a day", {"--db", "@DB@", "--end", "2024-02-30"}, 2,
        "option '--end' needs a day as YYYY-MM-DD, not '2024-02-30'");

    // serve: each number at the edge of its range is taken (the missing store
    // then ends the command), one past it is refused.
    struct Edge
    {
        // The option that takes a whole number.
        const char *option;
        // A value at the edge of the option's range. Parsing accepts it, and the run then fails
        // with status 1 when it opens the missing store.
        const char *taken;
        // One step outside the range, refused with status 2.
        const char *refused;
        // The text placed between "whole number of " and ", not" in the refusal message.
        const char *range;
    };
    // Some options list both edges, others only one.
    const Edge edges[] = {
        {"--max-age", "0", "-1", "seconds from 0 to 31536000"},
        {"--max-age", "31536000", "31536001", "seconds from 0 to 31536000"},
        {"--cache-mb", "0", "-1", "MiB from 0 to 65536"},
        {"--cache-mb", "65536", "65537", "MiB from 0 to 65536"},
        {"--threads", "1", "0", "threads from 1 to 1024"},
        {"--threads", "1024", "1025", "threads from 1 to 1024"},
        {"--render-threads", "1", "0", "threads from 1 to 1024"},
        {"--max-connections", "1000000", "1000001", "connections from 1 to 1000000"},
        {"--head-timeout", "3600", "3601", "seconds from 1 to 3600"},
        {"--idle-timeout", "1", "0", "seconds from 1 to 3600"},
        {"--max-header-kib", "1024", "1025", "KiB from 1 to 1024"},
        {"--max-target-kib", "1", "0", "KiB from 1 to 1024"},
        {"--render-wait", "3600", "3601", "seconds from 1 to 3600"},
        {"--max-per-address", "0", "-1", "connections from 0 to 1000000"},
        {"--max-per-address", "1000000", "1000001", "connections from 0 to 1000000"},
        {"--max-body-kib", "0", "-1", "KiB from 0 to 1024"},
        {"--max-body-kib", "1024", "1025", "KiB from 0 to 1024"},
        {"--send-timeout", "1", "0", "seconds from 1 to 3600"},
        {"--send-timeout", "3600", "3601", "seconds from 1 to 3600"},
    };
    for (const Edge &edge : edges) {
        const QString option = edge.option;
        // The accepted value is passed as a separate word and the refused one as --name=value, so
        // both ways of writing an option are used.
        row("serve", option + " " + edge.taken, {"--db", "@DB@", option, edge.taken}, 1,
            "sitegauge-graphd serve: @DB@: cannot open the store");
        // For example, --threads with 0 gives: "option '--threads' needs a whole number of threads
        // from 1 to 1024, not '0'".
        row("serve", option + " " + edge.refused, {"--db", "@DB@", option + "=" + edge.refused}, 2,
            "option '" + option + "' needs a whole number of " + edge.range + ", not '" + edge.refused + "'");
    }
    row("serve", "--max-age not a number", {"--db", "@DB@", "--max-age", "soon"}, 2,
        "option '--max-age' needs a whole number of seconds from 0 to 31536000, not 'soon'");
    // Port 65535 passes parsing, so the run reaches the missing store and stops there.
    row("serve", "--listen on the top port", {"--db", "@DB@", "--listen", "127.0.0.1:65535"}, 1,
        "sitegauge-graphd serve: @DB@: cannot open the store");
    row("serve", "--listen one past the top port", {"--db", "@DB@", "--listen", "127.0.0.1:65536"}, 2,
        "option '--listen' needs HOST:PORT or [IPv6]:PORT with a port from 0 to 65535, not '127.0.0.1:65536'");
    // An address with no colon and no port gets the same message as a port that is out of range.
    row("serve", "--listen without a port", {"--db", "@DB@", "--listen", "nowhere"}, 2,
        "option '--listen' needs HOST:PORT or [IPv6]:PORT with a port from 0 to 65535, not 'nowhere'");

    // The program itself.
    row("", "no command", {}, 2, "Usage: sitegauge-graphd COMMAND [OPTIONS]");
    // A mistake made before any subcommand has no command in its prefix. It falls into the branch
    // that only checks stderr contains the text.
    row("", "unknown command", {"draw"}, 2, "sitegauge-graphd: unknown command 'draw'");
}

void TestUsage::commandLines()
{
    QFETCH(QString, command);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, says);
    // Fills in this row's paths, which init set after the data function ran. Both the words passed
    // to the program and the expected text are filled, so messages that name the paths compare
    // exactly.
    const auto filled = [this](QString text) { return text.replace("@DB@", m_db).replace("@LIST@", m_list); };
    QStringList words;
    // Program-level rows pass no subcommand word.
    if (!command.isEmpty())
        words << command;
    for (const QString &arg : args)
        words << filled(arg);
    says = filled(says);

    const graphdtest::Finished run = runToEnd(words);
    // A run that did not finish fails here and prints its stderr.
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, status);
    // A subcommand's refused command line has a fixed form: one "PROGRAM CMD: reason" line, then
    // the line pointing to --help, and nothing on stdout.
    if (status == 2 && !command.isEmpty()) {
        QCOMPARE(run.err,
                 "sitegauge-graphd " + command + ": " + says + "\nTry 'sitegauge-graphd " + command + " --help'.\n");
        QCOMPARE(run.out, QString());
    } else if (status == 2) {
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
    } else if (status == 0) {
        QVERIFY2(run.out.startsWith(says), qPrintable(run.out));
    } else {
        // Status 1 is a failure after parsing. Its message is on stderr, without the help hint
        // that only command-line mistakes get.
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
        QVERIFY2(!run.err.contains("Try '"), qPrintable(run.err));
    }
    // A refused command line writes nothing.
    if (status == 2)
        QVERIFY2(!QFile::exists(m_db), qPrintable(m_db + " was made"));
}

void TestUsage::readmeShowsEachUsageLine_data()
{
    QTest::addColumn<QString>("command");
    // The same six subcommands as the command-line rows, in a different order.
    for (const char *command : {"serve", "sample", "import", "remove", "migrate", "snapshot"})
        QTest::newRow(command) << command;
}

void TestUsage::readmeShowsEachUsageLine()
{
    QFETCH(QString, command);
    const graphdtest::Finished help = runToEnd({command, "--help"});
    QVERIFY2(help.ended && help.exitCode == 0, qPrintable(help.err));
    // The usage runs up to the first blank line; the README has it on one line.
    const QString usage = help.out.left(help.out.indexOf("\n\n")).simplified();
    // Checks that the text cut out really is this command's usage line before looking for it in
    // the README.
    QVERIFY2(usage.startsWith("Usage: sitegauge-graphd " + command + " "), qPrintable(help.out));

    // The macro holds the path of the README file.
    QFile readme(QStringLiteral(SITEGAUGE_README));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    // The README shows the usage without "Usage: ", indented four spaces, as a whole line. Both
    // newlines are needed, so a longer line that only starts the same way does not match.
    const QString line = "\n    " + usage.mid(int(qstrlen("Usage: "))) + "\n";
    QVERIFY2(text.contains(line), qPrintable("README.md lacks the line" + line));
}

// Makes a QCoreApplication and runs the test object, with no GUI.
QTEST_GUILESS_MAIN(TestUsage)
#include "tst_usage.moc"
