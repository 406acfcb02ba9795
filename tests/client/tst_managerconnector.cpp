/*
 * Checks that a ManagerConnector attempt ends exactly once, with connected or failed, whether the
 * port has an accepting server, no listener at all, or a FullListener that never accepts. Jobs
 * queued with whenConnected run only on success, and a failed attempt drops them.
 */
#include "fulllistener.h"
#include "managerconnector.h"
#include "managerlink.h"
#include "testpaths.h"

#include <QTcpServer>
#include <QtTest>

class TestManagerConnector : public QObject {
  Q_OBJECT

 private slots:
  void attemptEnds_data();
  void attemptEnds();
};

void TestManagerConnector::attemptEnds_data()
{
  QTest::addColumn<QString>("listener");
  QTest::addColumn<bool>("connects");
  QTest::addColumn<QString>("error");

  QTest::newRow("accepting") << "accepting" << true << QString();
  QTest::newRow("nobody listening") << "none" << false << QStringLiteral("Connection refused");
  QTest::newRow("never accepting")
      << "full" << false << QStringLiteral("Socket operation timed out");
}

void TestManagerConnector::attemptEnds()
{
  QFETCH(QString, listener);
  QFETCH(bool, connects);
  QFETCH(QString, error);

  QTcpServer accepting;
  FullListener full;
  // A port with nothing on it serves the "none" row; the other two rows replace it.
  quint16 port = TestPaths::freePort();
  if (listener == QLatin1String("accepting")) {
    QVERIFY(accepting.listen(QHostAddress::LocalHost));
    port = accepting.serverPort();
  } else if (listener == QLatin1String("full")) {
    QVERIFY(full.isValid());
    port = full.port();
  }
  ManagerLink link;
  ManagerConnector connector(&link, 500);
  QSignalSpy connected(&connector, &ManagerConnector::connected);
  QSignalSpy failed(&connector, &ManagerConnector::failed);
  int jobsRun = 0;

  connector.connectToManager(port);
  // The job is queued after the attempt has begun but before it ends.
  connector.whenConnected([&jobsRun] { ++jobsRun; });
  QVERIFY(connector.isConnecting());
  // Exactly one of the two signals fires for one attempt.
  QTRY_COMPARE(connected.count() + failed.count(), 1);

  QVERIFY(!connector.isConnecting());
  QCOMPARE(link.isConnected(), connects);
  QCOMPARE(jobsRun, connects ? 1 : 0);
  // The error text comes from the first argument of the failed signal.
  QCOMPARE(failed.isEmpty() ? QString() : failed.first().first().toString(), error);
  // A failed attempt leaves nothing waiting for the next one.
  if (!connects) {
    // A second attempt fails again and still runs nothing, so the job queued for the first attempt
    // was dropped.
    connector.connectToManager(port);
    QTRY_COMPARE(failed.count(), 2);
    QCOMPARE(jobsRun, 0);
  }
}

QTEST_GUILESS_MAIN(TestManagerConnector)
#include "tst_managerconnector.moc"
