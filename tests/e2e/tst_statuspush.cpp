#include "frameclient.h"
#include "managerprocess.h"

#include <QtTest>

namespace {

const QString Setup = QStringLiteral(
    "{\"action\":\"update\",\"hub\":\"operator-vpn\",\"login\":\"79001234567\",\"msg_id\":1,"
    "\"pwd\":\"s3cret\"}");

}  // namespace

// A real velmovpnman and the simulated VPN client: the change that follows a connect reaches
// every connected peer in a status frame of its own, without anyone asking.
class TestStatusPush : public QObject {
  Q_OBJECT

 private slots:
  void connectPushedToEveryPeer_data();
  void connectPushedToEveryPeer();
};

void TestStatusPush::connectPushedToEveryPeer_data()
{
  QTest::addColumn<int>("id");
  QTest::addColumn<QString>("replied");
  QTest::addColumn<QString>("pushed");
  QTest::newRow("connection 1")
      << 1
      << "{\"action\":\"status\",\"msg_id\":2,\"status1\":\"Connecting\",\"status2\":\"Offline\"}"
      << "{\"action\":\"status\",\"msg_id\":0,\"status1\":\"Connected\",\"status2\":\"Offline\"}";
  QTest::newRow("connection 2")
      << 2
      << "{\"action\":\"status\",\"msg_id\":2,\"status1\":\"Offline\",\"status2\":\"Connecting\"}"
      << "{\"action\":\"status\",\"msg_id\":0,\"status1\":\"Offline\",\"status2\":\"Connected\"}";
}

void TestStatusPush::connectPushedToEveryPeer()
{
  QFETCH(int, id);
  QFETCH(QString, replied);
  QFETCH(QString, pushed);

  ManagerProcess manager;
  // Long enough that the reply to the connect still reads "Connecting" under a sanitizer.
  manager.environment().insert("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS", "1500");
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  FrameClient asking;
  FrameClient listening;
  QVERIFY(asking.connectTo(manager.port()));
  QVERIFY(listening.connectTo(manager.port()));
  QTRY_COMPARE_WITH_TIMEOUT(manager.logCount(QStringLiteral("INFO :: Client connected")), 2, 30000);

  asking.send(Setup);
  QVERIFY(asking.takeMessage().contains("\"msg_id\":1"));
  QVERIFY(listening.takeMessage().contains("\"msg_id\":1"));

  asking.send(
      QStringLiteral("{\"action\":\"connect\",\"hub\":\"operator-vpn\",\"id\":%1,\"msg_id\":2}")
          .arg(id));
  QCOMPARE(asking.takeMessage(), replied);
  QCOMPARE(listening.takeMessage(), replied);
  QCOMPARE(asking.takeMessage(), pushed);
  QCOMPARE(listening.takeMessage(), pushed);
  QCOMPARE(manager.logCount(QStringLiteral(" :: CMD ")), 2);
  QCOMPARE(manager.logCount(QStringLiteral("== status pushed: ")), 1);
  QVERIFY(manager.waitForLog(QStringLiteral("== status watch ended: settled ==")));

  // A disconnect settles at once: its reply is the last word, and no watch starts.
  listening.send(QStringLiteral("{\"action\":\"disconnect\",\"msg_id\":3}"));
  const QString offline = QStringLiteral(
      "{\"action\":\"status\",\"msg_id\":3,\"status1\":\"Offline\",\"status2\":\"Offline\"}");
  QCOMPARE(listening.takeMessage(), offline);
  QCOMPARE(asking.takeMessage(), offline);
  QCOMPARE(manager.logCount(QStringLiteral("== status watch started ==")), 1);
  QVERIFY2(manager.stop(), qPrintable(manager.errorOutput()));
}

QTEST_GUILESS_MAIN(TestStatusPush)
#include "tst_statuspush.moc"
