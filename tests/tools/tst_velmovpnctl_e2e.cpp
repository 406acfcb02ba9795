/*
 * Starts the manager once with a simulated VPN client told to delay its connects by 500 ms, and
 * stores the test account through one framed "update" request. It then runs velmovpnctl as a
 * separate process for each data row and checks its exit and printed state. The rows share the one
 * manager and run in order, so each starts from the state the row before left: connecting 2
 * follows connecting 1, and disconnect follows both.
 */
#include "frameclient.h"
#include "managerprocess.h"
#include "testpaths.h"

#include <QProcess>
#include <QtTest>

// velmovpnctl against the real manager and the simulated VPN client: --wait reaches the state
// whether or not the manager pushes its changes, since velmovpnctl also asks for the status.
class TestVelmovpnctlEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void waitReachesTheState_data();
  void waitReachesTheState();

 private:
  ManagerProcess manager;
};

void TestVelmovpnctlEndToEnd::initTestCase()
{
  qRegisterMetaType<QProcess::ExitStatus>();
  // The 500 ms connect delay keeps Connected from being what the manager reports right away, so
  // the rows depend on --wait going on past the first reply.
  manager.environment().insert(QStringLiteral("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS"),
                               QStringLiteral("500"));
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  // The adapter and accounts, set up as the desktop client's credentials dialog does.
  FrameClient setup;
  QVERIFY(setup.connectTo(manager.port()));
  setup.send(QStringLiteral(
      R"({"action":"update","hub":"operator-vpn","login":"ctl-test","msg_id":1,"pwd":"pw"})"));
  // takeMessage waits up to 60 s; the check below needs the first frame to be a status reply to
  // msg_id 1, with action and msg_id as its first keys in that order.
  const QString reply = setup.takeMessage(60000);
  QVERIFY2(reply.startsWith(QLatin1String(R"({"action":"status","msg_id":1,)")), qPrintable(reply));
}

void TestVelmovpnctlEndToEnd::cleanupTestCase()
{
  QVERIFY2(manager.stop(), qPrintable(manager.errorOutput()));
}

void TestVelmovpnctlEndToEnd::waitReachesTheState_data()
{
  QTest::addColumn<QStringList>("command");
  QTest::addColumn<QString>("out");

  QTest::newRow("connect 1") << QStringList{"connect", "1", "--wait"}
                             << "vpn 1: Connected\nvpn 2: Offline\n";
  QTest::newRow("connect 2 drops 1")
      << QStringList{"connect", "2", "--wait"} << "vpn 1: Offline\nvpn 2: Connected\n";
  QTest::newRow("disconnect") << QStringList{"disconnect", "--wait"}
                              << "vpn 1: Offline\nvpn 2: Offline\n";
}

void TestVelmovpnctlEndToEnd::waitReachesTheState()
{
  QFETCH(QStringList, command);
  QFETCH(QString, out);

  QProcess ctl;
  // The spy is made before start() so an early exit is not missed; 90 s covers velmovpnctl's 60 s
  // default --wait time-out plus its connect and first reply.
  QSignalSpy finished(&ctl, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
  ctl.start(TestPaths::program(QStringLiteral("velmovpnctl")),
            QStringList{"--port", QString::number(manager.port())} + command);
  QVERIFY(finished.wait(90000));
  const QString err = QString::fromUtf8(ctl.readAllStandardError());
  QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);
  // The manager's log is added to velmovpnctl's error output so a failure shows both sides.
  QVERIFY2(ctl.exitCode() == 0, qPrintable(err + manager.log()));
  // Plain output, not --json, compared exactly, trailing newline included.
  QCOMPARE(QString::fromUtf8(ctl.readAllStandardOutput()), out);
}

QTEST_GUILESS_MAIN(TestVelmovpnctlEndToEnd)
#include "tst_velmovpnctl_e2e.moc"
