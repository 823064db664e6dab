/*
 * Tests how the CPU budget is worked out: cgroup v2 "cpu.max" lines turned into a CPU count, the
 * tightest quota found along the process's cgroup path, the limit set by the calling thread's
 * affinity mask, and the text a budget gives of itself. readCpuBudget takes a cgroup root and the
 * path of a file that names the process's cgroup, so the tests point it at a small hierarchy they
 * write into a temporary directory. usable() joins the two limits by rounding the quota up and
 * capping it at the affinity CPUs; for example, a quota of 1.5 on 8 CPUs gives 2, and a quota of
 * 0.01 gives 1.
 */
#include "cpubudget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>

using namespace graphd;

class TestCpuBudget : public QObject
{
    Q_OBJECT

private slots:
    void quotaLines_data();
    void quotaLines();
    void tightestQuotaOfTheGroupAndItsParents();
    void affinityMaskBoundsTheBudget();
    void budgetsDescribeThemselves();
};

void TestCpuBudget::quotaLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("cpus"); // 0: no quota
    // "max" means no limit, which counts as no quota.
    QTest::newRow("unlimited") << "max 100000" << 0.0;
    // The quota divided by the period: 150000 / 100000 = 1.5 CPUs.
    QTest::newRow("one and a half") << "150000 100000" << 1.5;
    QTest::newRow("exactly two") << "200000 100000" << 2.0;
    QTest::newRow("tiny") << "1000 100000" << 0.01;
    // A zero period is refused rather than divided by.
    QTest::newRow("zero period") << "1000 0" << 0.0;
    QTest::newRow("negative quota") << "-1 100000" << 0.0;
    QTest::newRow("garbage") << "lots 100000" << 0.0;
    // The quota field must be a number in full; trailing letters make the whole line rejected.
    QTest::newRow("trailing letters") << "150000x 100000" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
}

void TestCpuBudget::quotaLines()
{
    QFETCH(QString, line);
    QFETCH(double, cpus);
    const auto quota = quotaOfCpuMax(line.toStdString());
    // A quota is present exactly when the expected count is above zero.
    QCOMPARE(quota.has_value(), cpus > 0);
    if (quota)
        QCOMPARE(*quota, cpus);
}

namespace {

// Creates the parent directories first. A failing QVERIFY returns from this helper only, but
// QtTest still records the failure.
void writeFile(const QString &path, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

// Each ancestor's limit applies, so the smallest one counts, whatever its depth.
void TestCpuBudget::tightestQuotaOfTheGroupAndItsParents()
{
    QTemporaryDir root;
    const QString base = root.path();
    // Stands in for /proc/self/cgroup: the "0::" line names the unified-hierarchy path, and each
    // level of that path under the root has its own cpu.max.
    writeFile(base + "/self", "0::/system.slice/graphd.service\n");
    writeFile(base + "/cg/cpu.max", "max 100000\n");
    writeFile(base + "/cg/system.slice/cpu.max", "150000 100000\n");
    // The service's own level allows 4 CPUs, but its parent allows 1.5, and 1.5 is the quota read.
    writeFile(base + "/cg/system.slice/graphd.service/cpu.max", "400000 100000\n");
    const CpuBudget budget = readCpuBudget((base + "/cg").toStdString(), (base + "/self").toStdString());
    QVERIFY(budget.quotaCpus.has_value());
    QCOMPARE(*budget.quotaCpus, 1.5);
    // The 1.5 quota rounds up to 2, capped by the CPUs the affinity mask allows.
    QCOMPARE(budget.usable(), std::min(2, budget.affinityCpus));

    // No unified hierarchy line (cgroup v1 only): no quota is read.
    writeFile(base + "/self", "4:cpu,cpuacct:/x\n");
    QVERIFY(!readCpuBudget((base + "/cg").toStdString(), (base + "/self").toStdString()).quotaCpus);
}

// The affinity mask of the asking thread is the one read; pinned to one CPU
// the budget is one, whatever the machine has.
void TestCpuBudget::affinityMaskBoundsTheBudget()
{
    cpu_set_t before;
    // pid 0 is the calling thread.
    QCOMPARE(::sched_getaffinity(0, sizeof before, &before), 0);
    const int allowed = CPU_COUNT(&before);
    // Paths that do not exist leave only the affinity mask to count.
    QCOMPARE(readCpuBudget("/nonexistent", "/nonexistent").affinityCpus, allowed);
    int first = 0;
    // Finds the lowest allowed CPU; the mask allowed is non-empty, so the loop ends.
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
    const CpuBudget pinned = readCpuBudget("/nonexistent", "/nonexistent");
    // Restores the mask before checking, so a failing QCOMPARE does not leave the thread pinned
    // for the later tests.
    QCOMPARE(::sched_setaffinity(0, sizeof before, &before), 0);
    QCOMPARE(pinned.affinityCpus, 1);
    QCOMPARE(pinned.usable(), 1);
}

void TestCpuBudget::budgetsDescribeThemselves()
{
    // One CPU is described in the singular. The quota is mentioned only when it is the limit that
    // decides the count.
    QCOMPARE((CpuBudget{1, std::nullopt}.describe()), std::string("1 CPU usable"));
    QCOMPARE((CpuBudget{8, std::nullopt}.describe()), std::string("8 CPUs usable"));
    QCOMPARE((CpuBudget{8, 1.5}.describe()), std::string("2 CPUs usable (quota 1.5 of 8)"));
    QCOMPARE((CpuBudget{2, 4.0}.describe()), std::string("2 CPUs usable"));
    QCOMPARE((CpuBudget{4, 0.01}.usable()), 1);
}

QTEST_GUILESS_MAIN(TestCpuBudget)
#include "tst_cpubudget.moc"
