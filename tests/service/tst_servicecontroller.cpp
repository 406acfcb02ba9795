#include "fakeserviceapi.h"

#include <QtTest>

class TestServiceController : public QObject {
  Q_OBJECT
 private slots:
  void sendsControls_data();
  void sendsControls();
  void failedStopIsLogged();
  void slowStopGivesUpAfterTenPolls();
};

void TestServiceController::sendsControls_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<DWORD>("state");
  QTest::addColumn<QList<DWORD>>("controls");
  QTest::addColumn<DWORD>("access");

  const DWORD running = SERVICE_RUNNING;
  const DWORD user = SERVICE_USER_DEFINED_CONTROL;
  QTest::newRow("-t") << QStringList{"-t"} << running << QList<DWORD>{1}
                      << DWORD(SERVICE_STOP | SERVICE_QUERY_STATUS);
  QTest::newRow("-p") << QStringList{"-p"} << running << QList<DWORD>{2} << SERVICE_PAUSE_CONTINUE;
  QTest::newRow("-resume") << QStringList{"-resume"} << running << QList<DWORD>{3}
                           << SERVICE_PAUSE_CONTINUE;
  QTest::newRow("-c without code") << QStringList{"-c"} << running << QList<DWORD>{128} << user;
  QTest::newRow("-c 127") << QStringList{"-c", "127"} << running << QList<DWORD>{255} << user;
  QTest::newRow("-command 7") << QStringList{"-command", "7"} << running << QList<DWORD>{135}
                              << user;
  QTest::newRow("-c not a number") << QStringList{"-c", "abc"} << running << QList<DWORD>{128}
                                   << user;
  QTest::newRow("-c paused service") << QStringList{"-c", "1"} << DWORD(SERVICE_PAUSED)
                                     << QList<DWORD>{129} << user;
  QTest::newRow("-c 128") << QStringList{"-c", "128"} << running << QList<DWORD>() << DWORD(0);
  QTest::newRow("-c -1") << QStringList{"-c", "-1"} << running << QList<DWORD>() << DWORD(0);
  QTest::newRow("-c stopped service") << QStringList{"-c", "1"} << DWORD(SERVICE_STOPPED)
                                      << QList<DWORD>() << DWORD(0);
}

void TestServiceController::sendsControls()
{
  QFETCH(QStringList, arguments);
  QFETCH(DWORD, state);
  QFETCH(QList<DWORD>, controls);
  QFETCH(DWORD, access);
  FakeServiceApi api;
  api.installed = true;
  api.serviceState = state;
  api.controlState = SERVICE_STOPPED;
  QCOMPARE(runServiceHost(arguments), 0);
  QCOMPARE(api.controls, controls);
  if (access)
    QCOMPARE(api.serviceAccess.last(), access);
  QCOMPARE(api.openHandles, 0);
}

void TestServiceController::failedStopIsLogged()
{
  FakeServiceApi api;
  api.installed = true;
  api.controlResult = FALSE;
  QTest::ignoreMessage(QtCriticalMsg, "stopping (fake error 1052)");
  QTest::ignoreMessage(QtCriticalMsg, "The service could not be stopped. (fake error 1052)");
  QCOMPARE(runServiceHost({QStringLiteral("-terminate")}), 0);
  QCOMPARE(api.queries, 0);
}

void TestServiceController::slowStopGivesUpAfterTenPolls()
{
  FakeServiceApi api;
  api.installed = true;
  api.serviceState = SERVICE_STOP_PENDING;
  QTest::ignoreMessage(QtCriticalMsg, "The service could not be stopped. (fake error 0)");
  QCOMPARE(runServiceHost({QStringLiteral("-t")}), 0);
  QCOMPARE(api.controls, QList<DWORD>{SERVICE_CONTROL_STOP});
  QCOMPARE(api.queries, 10);
}

QTEST_GUILESS_MAIN(TestServiceController)
#include "tst_servicecontroller.moc"
