// The import's progress line: its bar, share and sizes at the edges.

#include "progressbar.h"

#include <QTest>

#include <optional>

using namespace graphd;

class TestProgressBar : public QObject
{
    Q_OBJECT

private slots:
    void progressBarText_data();
    void progressBarText();
};

void TestProgressBar::progressBarText_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<qulonglong>("done");
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");

    QTest::newRow("start") << "a.csv" << 0ull << 2'000'000ull << 10 << "a.csv [----------]   0%  0.0 of 2.0 MB";
    QTest::newRow("half") << "a.csv" << 1'000'000ull << 2'000'000ull << 10 << "a.csv [#####-----]  50%  1.0 of 2.0 MB";
    // The bytes read can run ahead of the size while a decoder buffers; never past 100%.
    QTest::newRow("ahead of the size") << "a.csv" << 3'000'000ull << 2'000'000ull << 10
                                       << "a.csv [##########] 100%  2.0 of 2.0 MB";
    QTest::newRow("empty file") << "empty.csv" << 0ull << 0ull << 4 << "empty.csv [####] 100%  0.0 of 0.0 MB";
}

void TestProgressBar::progressBarText()
{
    QFETCH(QString, label);
    QFETCH(qulonglong, done);
    QFETCH(qulonglong, total);
    QFETCH(int, width);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(ProgressBar::render(label.toStdString(), done, total, width)), line);
}

QTEST_APPLESS_MAIN(TestProgressBar)
#include "tst_progressbar.moc"
