/*
 * Feeds RestartBackoff a series of run lengths in milliseconds and compares each delay it returns
 * with a table. The rows fix its rules. The first delay is 1 s, and runs under a minute double it
 * up to 60 s. Runs of one to under five minutes repeat the last delay. A run of five minutes or
 * more resets it to 1 s, after which doubling starts again.
 */
#include "restartbackoff.h"

#include <QtTest>

using Durations = QList<qint64>;
using Delays = QList<int>;

namespace {

const qint64 Second = 1000;
const qint64 Minute = 60 * Second;

}  // namespace

class TestRestartBackoff : public QObject {
  Q_OBJECT
 private slots:
  void schedule_data();
  void schedule();
};

void TestRestartBackoff::schedule_data()
{
  QTest::addColumn<Durations>("runs");
  QTest::addColumn<Delays>("delays");
  QTest::newRow("first restart after 1 s") << Durations{0} << Delays{1000};
  QTest::newRow("short runs double the wait up to 60 s")
      << Durations{0, Second, 2 * Second, 0, 0, 0, 0, 0, 59 * Second}
      << Delays{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  QTest::newRow("a run of a minute or more keeps the wait")
      << Durations{0, 0, Minute, 4 * Minute, 0} << Delays{1000, 2000, 2000, 2000, 4000};
  QTest::newRow("five minutes up starts over at 1 s")
      << Durations{0, 0, 0, 5 * Minute, 0, 0} << Delays{1000, 2000, 4000, 1000, 2000, 4000};
  QTest::newRow("healthy runs keep 1 s")
      << Durations{10 * Minute, 6 * Minute, 5 * Minute} << Delays{1000, 1000, 1000};
}

void TestRestartBackoff::schedule()
{
  QFETCH(Durations, runs);
  QFETCH(Delays, delays);
  RestartBackoff backoff;
  Delays actual;
  for (qint64 run : runs)
    actual.append(backoff.delayAfterRun(run));
  QCOMPARE(actual, delays);
}

QTEST_GUILESS_MAIN(TestRestartBackoff)
#include "tst_restartbackoff.moc"
