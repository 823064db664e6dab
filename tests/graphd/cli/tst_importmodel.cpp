// A model of the naming rule against the whole path: generated daily lists
// that spell each site in every way the rule folds together (and with names
// it refuses), imported in shuffled runs with re-imports by the import
// command, then read back through the service's real request path
// (GraphService::answer with format=csv) and compared with what a small
// model of the rules says each site's history is.

#include "day.h"
#include "graphservice.h"
#include "importcommand.h"
#include "splitmix64.h"
#include "storereader.h"
#include "storetestsupport.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <map>
#include <set>

using namespace graphd;
using storetest::str;

namespace {

// One site: the name it is stored under and the ways lists spell it.
struct Site
{
    std::string stored;
    std::vector<std::string> spellings;
};

std::string upper(const std::string &text)
{
    return QString::fromStdString(text).toUpper().toStdString();
}

// The ACE form by Qt's own IDNA code, not the library the rule uses.
std::string ace(const std::string &unicode)
{
    return QUrl::toAce(QString::fromStdString(unicode)).toStdString();
}

std::vector<Site> makeSites(int count)
{
    static const char *const suffixes[] = {"com", "co.uk", "com.br", "github.io",    "org",
                                           "net", "de",    "co.jp",  "blogspot.com", "io"};
    std::vector<Site> sites;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        Site site;
        switch (i % 6) {
        case 0: // ASCII, with every part a URL may add
            site.stored = "site" + n + ".example";
            site.spellings = {site.stored,
                              upper(site.stored),
                              "https://www." + site.stored + ":443/",
                              site.stored + ".",
                              "http://user:pw@" + site.stored + "/path/?q=1#top",
                              "WWW." + site.stored};
            break;
        case 1: // under a two-label public suffix
            site.stored = "shop" + n + ".com.br";
            site.spellings = {site.stored, "https://www." + site.stored + ":443/", "www." + site.stored + "."};
            break;
        case 2: { // international
            const std::string unicode = "k\xc3\xb6ln" + n + ".de";
            site.stored = ace(unicode);
            site.spellings = {unicode, upper(unicode), site.stored, upper(site.stored) + ":8080",
                              "https://www." + unicode + ":443/"};
            break;
        }
        case 3: // underscores, as DNS lists carry them
            site.stored = "_srv" + n + ".mail_x.example";
            site.spellings = {site.stored, upper(site.stored)};
            break;
        case 4: { // "www." before a public suffix stays
            site.stored = std::string("www.") + suffixes[(i / 6) % std::size(suffixes)];
            site.spellings = {site.stored, "https://" + upper(site.stored) + ":443/", site.stored + "."};
            break;
        }
        default: { // 253 bytes, the longest name
            const std::string tail = std::string(61 - n.size(), 'd') + n;
            site.stored = std::string(63, 'a') + '.' + std::string(63, 'b') + '.' + std::string(63, 'c') + '.' + tail;
            site.spellings = {site.stored, upper(site.stored), site.stored + ".", "www." + site.stored};
            break;
        }
        }
        sites.push_back(std::move(site));
    }
    // Suffixes repeat past ten "www." sites: one site per stored name.
    std::set<std::string> seen;
    std::erase_if(sites, [&](const Site &site) { return !seen.insert(site.stored).second; });
    return sites;
}

// Names the rule refuses: the line is skipped, the name never stored.
std::string refusedName(SplitMix64 &random, int n)
{
    const std::string k = std::to_string(n);
    switch (random.next() % 8) {
    case 0:
        return "*.wild" + k + ".example";
    case 1:
        return "-bad" + k + "-.com";
    case 2:
        return "x\"y" + k + ".example";
    case 3:
        return std::string(300, 'q') + k + ".example";
    case 4:
        return std::string(64, 'l') + ".x" + k + ".com";
    case 5:
        return std::string(63, 'a') + '.' + std::string(63, 'b') + '.' + std::string(63, 'c') + '.' +
               std::string(62 - k.size(), 'e') + k;
    case 6:
        return "a..b" + k + ".example";
    default:
        return "\xf0\x9f\x98\x80" + k + ".com";
    }
}

using DayModel = std::map<std::string, int>; // stored name -> best rank of the day

} // namespace

class TestImportModel : public QObject
{
    Q_OBJECT

private slots:
    void shuffledRunsMatchTheModel();

private:
    QByteArray makeList(SplitMix64 &random, DayModel &model);
    void compareWithModel(const QString &when);

    std::vector<Site> m_sites;
    std::map<int, DayModel> m_days;     // the model: each day's last imported list
    std::set<std::string> m_everStored; // names of every list imported so far
    QTemporaryDir m_dir;
    std::string m_db;
};

QByteArray TestImportModel::makeList(SplitMix64 &random, DayModel &model)
{
    model.clear();
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < m_sites.size(); ++i)
        if (random.next() % 10 < 7)
            chosen.push_back(i);
    std::vector<std::pair<int, std::string>> lines; // rank, spelling
    int rank = 0;
    for (const std::size_t i : chosen) {
        const Site &site = m_sites[i];
        ++rank;
        lines.emplace_back(rank, site.spellings[random.next() % site.spellings.size()]);
        model[site.stored] = rank;
    }
    // The same site again in another spelling, further down: the best rank stays.
    for (const std::size_t i : chosen) {
        if (random.next() % 5 != 0)
            continue;
        const Site &site = m_sites[i];
        lines.emplace_back(rank + 1 + int(random.next() % 50), site.spellings[random.next() % site.spellings.size()]);
    }
    for (int k = 0; k < 12; ++k)
        lines.emplace_back(1 + int(random.next() % 100), refusedName(random, k));
    // Lists are not always in rank order.
    for (std::size_t i = lines.size(); i > 1; --i)
        std::swap(lines[i - 1], lines[random.next() % i]);
    QByteArray text = "rank,domain\n";
    for (const auto &[r, spelling] : lines)
        text += QByteArray::number(r) + ',' + QByteArray::fromStdString(spelling) + '\n';
    return text;
}

void TestImportModel::compareWithModel(const QString &when)
{
    ServiceSettings settings;
    settings.storePath = m_db;
    GraphService service(settings);
    SplitMix64 random(static_cast<std::uint64_t>(qHash(when)));
    for (const Site &site : m_sites) {
        // Any spelling a query may use (a query holds at most 253 bytes of name).
        std::vector<std::string> usable;
        for (const std::string &spelling : site.spellings)
            if (spelling.size() <= 253)
                usable.push_back(spelling);
        const std::string typed = usable[random.next() % usable.size()];
        const std::string query =
            "w=640&h=480&r=1y&format=csv&u=" + QUrl::toPercentEncoding(QString::fromStdString(typed)).toStdString();
        const GraphAnswer answer = service.answer(query);
        QVERIFY2(answer.status == 200, qPrintable(when + ": " + QString::fromStdString(typed + ": " + answer.problem)));

        std::map<int, int> got; // day -> rank
        const QList<QByteArray> rows = QByteArray::fromStdString(answer.content->body).split('\n');
        QCOMPARE(rows.first(), QByteArray("day,domain,rank"));
        for (qsizetype r = 1; r < rows.size(); ++r) {
            if (rows[r].isEmpty())
                continue;
            const QList<QByteArray> cells = rows[r].split(',');
            QCOMPARE(cells.size(), 3);
            got[*parseIsoDay(cells[0].toStdString())] = cells[2].toInt();
        }
        std::map<int, int> expected;
        for (const auto &[day, model] : m_days)
            if (auto it = model.find(site.stored); it != model.end())
                expected[day] = it->second;
        if (got != expected) {
            QString shown;
            for (const auto &[day, r] : expected)
                shown += QString::fromStdString(isoDay(day)) + "=" + QString::number(r) + " ";
            shown += "| got ";
            for (const auto &[day, r] : got)
                shown += QString::fromStdString(isoDay(day)) + "=" + QString::number(r) + " ";
            QFAIL(qPrintable(when + ": " + QString::fromStdString(site.stored) + " asked as " +
                             QString::fromStdString(typed) + ": " + shown));
        }
    }
    // Every spelling landed on its site's one name; no refused name went in.
    QCOMPARE(StoreReader::open(m_db).domainCount(), std::int64_t(m_everStored.size()));
}

void TestImportModel::shuffledRunsMatchTheModel()
{
    QVERIFY(m_dir.isValid());
    m_db = str(m_dir.filePath("ranks.db"));
    m_sites = makeSites(60);
    SplitMix64 random(20240131);
    std::vector<int> days;
    for (int d = *parseIsoDay("2024-01-26"); d <= *parseIsoDay("2024-02-04"); ++d)
        days.push_back(d);

    for (int run = 1; run <= 6; ++run) {
        // The first run brings every day; later ones re-import some of them.
        std::vector<int> these;
        for (const int day : days)
            if (run == 1 || random.next() % 3 == 0)
                these.push_back(day);
        for (std::size_t i = these.size(); i > 1; --i)
            std::swap(these[i - 1], these[random.next() % i]);

        std::vector<std::string> args = {"--db", m_db};
        for (const int day : these) {
            DayModel model;
            const QByteArray list = makeList(random, model);
            const QString path =
                m_dir.filePath(QString("run%1-%2.csv").arg(run).arg(QString::fromStdString(isoDay(day))));
            storetest::writePlain(path, list);
            args.push_back(str(path));
            m_days[day] = model;
            for (const auto &[name, rank] : model)
                m_everStored.insert(name);
        }
        // Odd runs in one command, even ones a command a file.
        if (run % 2 == 1) {
            const auto result = storetest::run(
                [](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err, false); }, args);
            QVERIFY2(result.status == 0, result.err.c_str());
        } else {
            for (std::size_t f = 2; f < args.size(); ++f) {
                const auto result = storetest::run(
                    [](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err, false); },
                    {"--db", m_db, args[f]});
                QVERIFY2(result.status == 0, result.err.c_str());
                QVERIFY2(result.err.find("lines skipped: ") != std::string::npos, result.err.c_str());
            }
        }
        compareWithModel(QString("after run %1").arg(run));
        if (QTest::currentTestFailed())
            return;
    }
}

QTEST_GUILESS_MAIN(TestImportModel)
#include "tst_importmodel.moc"
