/*
 * Runs runServiceHost with different command lines against FakeServiceApi and checks what it
 * records: control codes sent, access rights asked of the service manager and of the service, and
 * the number of status queries. It also checks that every handle opened during a run was closed
 * again. runServiceHost returns 0 in every case here, even when a stop fails.
 */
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
  QTest::addColumn<QList<DWORD>>("managerAccess");
  QTest::addColumn<QList<DWORD>>("serviceAccess");

  using Rights = QList<DWORD>;
  const DWORD running = SERVICE_RUNNING;
  const DWORD connect = SC_MANAGER_CONNECT;
  const DWORD user = SERVICE_USER_DEFINED_CONTROL;
  const DWORD query = SERVICE_QUERY_STATUS;
  // The command is sent only to a running service, which is asked first.
  const Rights commandManager{0, connect};
  const Rights commandService{query, user};
  // Stop, pause and resume each open the manager once with connect rights; -t also asks for query
  // rights, which slowStopGivesUpAfterTenPolls shows it uses to poll.
  QTest::newRow("-t") << QStringList{"-t"} << running << QList<DWORD>{1} << Rights{connect}
                      << Rights{SERVICE_STOP | SERVICE_QUERY_STATUS};
  QTest::newRow("-p") << QStringList{"-p"} << running << QList<DWORD>{2} << Rights{connect}
                      << Rights{SERVICE_PAUSE_CONTINUE};
  QTest::newRow("-resume") << QStringList{"-resume"} << running << QList<DWORD>{3}
                           << Rights{connect} << Rights{SERVICE_PAUSE_CONTINUE};
  // -c sends 128 plus its number. No number or "abc" counts as 0, so 1 gives 129, 7 gives 135 and
  // 127 gives 255; 128 and -1 fall outside, and then nothing is opened or sent.
  QTest::newRow("-c without code")
      << QStringList{"-c"} << running << QList<DWORD>{128} << commandManager << commandService;
  QTest::newRow("-c 127") << QStringList{"-c", "127"} << running << QList<DWORD>{255}
                          << commandManager << commandService;
  QTest::newRow("-command 7") << QStringList{"-command", "7"} << running << QList<DWORD>{135}
                              << commandManager << commandService;
  QTest::newRow("-c not a number") << QStringList{"-c", "abc"} << running << QList<DWORD>{128}
                                   << commandManager << commandService;
  // A paused service still takes the command; only a stopped one ends the attempt after the status
  // query, with no control sent.
  QTest::newRow("-c paused service") << QStringList{"-c", "1"} << DWORD(SERVICE_PAUSED)
                                     << QList<DWORD>{129} << commandManager << commandService;
  QTest::newRow("-c 128") << QStringList{"-c", "128"} << running << QList<DWORD>() << Rights()
                          << Rights();
  QTest::newRow("-c -1") << QStringList{"-c", "-1"} << running << QList<DWORD>() << Rights()
                         << Rights();
  QTest::newRow("-c stopped service") << QStringList{"-c", "1"} << DWORD(SERVICE_STOPPED)
                                      << QList<DWORD>() << Rights{0} << Rights{query};
  // -v opens the manager twice with no rights and reads the configuration, then the status; -u
  // asks for full manager access and delete rights on its second opening.
  QTest::newRow("-v") << QStringList{"-v"} << running << QList<DWORD>() << Rights{0, 0}
                      << Rights{SERVICE_QUERY_CONFIG, query};
  QTest::newRow("-u") << QStringList{"-u"} << running << QList<DWORD>()
                      << Rights{0, SC_MANAGER_ALL_ACCESS} << Rights{SERVICE_QUERY_CONFIG, DELETE};
}

void TestServiceController::sendsControls()
{
  QFETCH(QStringList, arguments);
  QFETCH(DWORD, state);
  QFETCH(QList<DWORD>, controls);
  QFETCH(QList<DWORD>, managerAccess);
  QFETCH(QList<DWORD>, serviceAccess);
  FakeServiceApi api;
  api.installed = true;
  api.serviceState = state;
  api.controlState = SERVICE_STOPPED;
  QCOMPARE(runServiceHost(arguments), 0);
  QCOMPARE(api.controls, controls);
  QCOMPARE(api.managerAccess, managerAccess);
  QCOMPARE(api.serviceAccess, serviceAccess);
  QCOMPARE(api.openHandles, 0);
}

void TestServiceController::failedStopIsLogged()
{
  FakeServiceApi api;
  api.installed = true;
  // The stop control fails, so the failure is logged twice and no status query follows.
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
  // The state never leaves stop pending, so the controller polls ten times and then gives up,
  // logging error 0.
  api.serviceState = SERVICE_STOP_PENDING;
  QTest::ignoreMessage(QtCriticalMsg, "The service could not be stopped. (fake error 0)");
  QCOMPARE(runServiceHost({QStringLiteral("-t")}), 0);
  QCOMPARE(api.controls, QList<DWORD>{SERVICE_CONTROL_STOP});
  QCOMPARE(api.queries, 10);
}

QTEST_GUILESS_MAIN(TestServiceController)
#include "tst_servicecontroller.moc"
