/*
 * Drives the service runtime through Service<QCoreApplication>, with a FakeServiceApi that plays
 * scripted controls and records every status report, manager call and event-log entry.
 * RecordingService logs each callback and the thread it ran on, copies the statuses reported
 * before start() and can change flags or quit from inside start(). managedRun checks whole control
 * scripts against the exact sequence of reported states. The other tests cover late controls after
 * stop, the race between the stop report and the handler's return, how start arguments reach the
 * application, flag changes while running, console starts that ask the manager to start the
 * service, dispatcher failures, foreground runs and the host's shutdown handling.
 */
#include "argumentvector.h"
#include "fakeserviceapi.h"
#include "windowmessage.h"
#include "service.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QtTest>

namespace {

// True when the event dispatcher of this thread swallows a user's logoff.
bool logoffConsumed()
{
  // Builds a logoff WM_ENDSESSION and offers it to the thread's native event filters. It counts as
  // consumed only when a filter claims it and sets the result to 1. With no dispatcher, as when no
  // application exists, the answer is false.
  MSG message = {};
  message.message = WM_ENDSESSION;
  message.lParam = ENDSESSION_LOGOFF;
  long result = 0;
  QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
  return dispatcher && dispatcher->filterNativeEvent("windows_generic_MSG", &message, &result) &&
         result == 1;
}

// Records every operation the runtime calls, and on which thread.
class RecordingService : public Service<QCoreApplication> {
 public:
  // Passes on the ArgumentVector's argc/argv, which must outlive the application, and keeps the
  // constructing thread so record() can detect callbacks that run elsewhere.
  RecordingService(ArgumentVector &arguments, ServiceFlags flags, bool quitOnStart = false)
      : Service<QCoreApplication>(arguments.argc(), arguments.argv(), QStringLiteral("Velmo VPN")),
        mainThread(QThread::currentThread()),
        quitOnStart(quitOnStart)
  {
    setServiceFlags(flags);
  }

  QStringList calls;
  QStringList applicationArguments;
  // Cleared by record() the first time any callback runs off the constructing thread, and never
  // set back.
  bool allInMainThread = true;
  bool filterInstalled = false;
  // Current states of the status reports made before start() ran, copied inside start().
  QList<DWORD> statesAtStart;
  // Flags that start() sets, twice, once it has looked at the statuses reported so far.
  bool changeFlagsOnStart = false;
  ServiceFlags flagsOnStart;

 protected:
  void start() override
  {
    record(QStringLiteral("start"));
    applicationArguments = QCoreApplication::arguments();
    filterInstalled = logoffConsumed();
    // current() is null when no fake exists, as in the foreground run. The status list is read
    // under the fake's mutex, which guards it while reports can still arrive.
    if (FakeServiceApi *api = FakeServiceApi::current()) {
      std::lock_guard<std::mutex> locker(api->mutex);
      for (const SERVICE_STATUS &status : api->statuses)
        statesAtStart.append(status.dwCurrentState);
    }
    if (changeFlagsOnStart) {
      // Setting the same flags a second time lets the test show that unchanged flags cause no
      // extra status report.
      setServiceFlags(flagsOnStart);
      setServiceFlags(flagsOnStart);
    }
    // Only the foreground test sets this; without a control script, nothing else would end its
    // event loop.
    if (quitOnStart)
      QCoreApplication::quit();
  }
  void stop() override { record(QStringLiteral("stop")); }
  void shutdown() override { record(QStringLiteral("shutdown")); }
  void pause() override { record(QStringLiteral("pause")); }
  void resume() override { record(QStringLiteral("resume")); }
  void processCommand(int code) override { record(QStringLiteral("command %1").arg(code)); }

 private:
  void record(const QString &call)
  {
    calls.append(call);
    if (QThread::currentThread() != mainThread)
      allInMainThread = false;
  }

  QThread *mainThread;
  bool quitOnStart;
};

}  // namespace

class TestServiceRuntime : public QObject {
  Q_OBJECT
 private slots:
  void managedRun_data();
  void managedRun();
  void controlAfterStopIsNotCarriedOut_data();
  void controlAfterStopIsNotCarriedOut();
  void stopIsReportedWhileHandlerReturns();
  void serviceArgumentsReachApplication();
  void flagsChangedWhileRunningAreReportedAtOnce();
  void consoleStartAsksManager_data();
  void consoleStartAsksManager();
  void otherDispatcherFailureIsReported();
  void foregroundRunStartsInsideLoopWithoutFilter();
  void vpnManSrvStopsAtShutdown();
};

void TestServiceRuntime::managedRun_data()
{
  QTest::addColumn<int>("flags");
  QTest::addColumn<QList<DWORD>>("script");
  QTest::addColumn<QStringList>("calls");
  QTest::addColumn<QList<DWORD>>("states");
  QTest::addColumn<DWORD>("accepted");

  // Script values are raw control codes and expected states are raw SERVICE_STATUS states. The
  // stop row reads start-pending, running twice, stop-pending twice, stopped.
  QTest::newRow("stop") << 0 << QList<DWORD>{1} << QStringList{"start", "stop"}
                        << QList<DWORD>{2, 4, 4, 3, 3, 1} << DWORD(SERVICE_ACCEPT_STOP);
  // Each of the three extra controls adds one running report. Code 130 is expected to reach
  // processCommand as 2, and 99 triggers no callback.
  QTest::newRow("interrogate, command, unknown control")
      << 0 << QList<DWORD>{4, 130, 99, 1} << QStringList{"start", "command 2", "stop"}
      << QList<DWORD>{2, 4, 4, 4, 4, 4, 3, 3, 1} << DWORD(SERVICE_ACCEPT_STOP);
  // Every transition shows a pending state, then its end state twice, e.g. pause gives 6, 7, 7 and
  // continue gives 5, 4, 4.
  QTest::newRow("pause and continue") << int(ServiceBase::CanBeSuspended) << QList<DWORD>{2, 3, 1}
                                      << QStringList{"start", "pause", "resume", "stop"}
                                      << QList<DWORD>{2, 4, 4, 6, 7, 7, 5, 4, 4, 3, 3, 1}
                                      << DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);
  // CannotBeStopped removes stop from the accepted controls, leaving only shutdown. After the
  // shutdown comes one running report, then stopped, with no stop-pending state.
  QTest::newRow("shutdown") << int(ServiceBase::NeedsStopOnShutdown | ServiceBase::CannotBeStopped)
                            << QList<DWORD>{5} << QStringList{"start", "shutdown"}
                            << QList<DWORD>{2, 4, 4, 4, 1} << DWORD(SERVICE_ACCEPT_SHUTDOWN);
}

void TestServiceRuntime::managedRun()
{
  QFETCH(int, flags);
  QFETCH(QList<DWORD>, script);
  QFETCH(QStringList, calls);
  QFETCH(QList<DWORD>, states);
  QFETCH(DWORD, accepted);
  FakeServiceApi api;
  api.script = script;
  // With no switch after the program name, exec() goes through the fake dispatcher.
  ArgumentVector arguments(QStringList{QStringLiteral("velmovpnmansrv")});
  RecordingService service(arguments, ServiceBase::ServiceFlags(flags));

  QCOMPARE(service.exec(), 0);
  QCOMPARE(service.calls, calls);
  QVERIFY(service.allInMainThread);
  // SERVICE_RUNNING is reported only once start() has returned.
  QCOMPARE(service.statesAtStart, QList<DWORD>{SERVICE_START_PENDING});
  // The logoff filter is present while start() runs; the final check shows it is removed again
  // after exec().
  QVERIFY(service.filterInstalled);
  QList<DWORD> reported;
  for (const SERVICE_STATUS &status : api.statuses) {
    reported.append(status.dwCurrentState);
    // Every report carries the same type and accepted controls, and zero exit code, checkpoint and
    // wait hint.
    QCOMPARE(status.dwServiceType, DWORD(0x110));
    QCOMPARE(status.dwControlsAccepted, accepted);
    QCOMPARE(status.dwWin32ExitCode, DWORD(0));
    QCOMPARE(status.dwCheckPoint, DWORD(0));
    QCOMPARE(status.dwWaitHint, DWORD(0));
  }
  // The handler repeats the status after the stop control unless the main thread has reported
  // SERVICE_STOPPED first; either order is right.
  if (reported.size() == states.size() - 1)
    states.removeAt(states.size() - 2);
  QCOMPARE(reported, states);
  QVERIFY(!api.stopReportBlocked);
  // exec() must destroy its application before returning.
  QVERIFY(!QCoreApplication::instance());
  QVERIFY(!logoffConsumed());
}

void TestServiceRuntime::controlAfterStopIsNotCarriedOut_data()
{
  QTest::addColumn<int>("flags");
  QTest::addColumn<QList<DWORD>>("script");
  // The first control ends the service. The second arrives after the loop has ended and must
  // produce no callback.
  QTest::newRow("command after stop") << 0 << QList<DWORD>{1, 130};
  QTest::newRow("stop after stop") << 0 << QList<DWORD>{1, 1};
  QTest::newRow("command after shutdown")
      << int(ServiceBase::NeedsStopOnShutdown) << QList<DWORD>{5, 130};
}

void TestServiceRuntime::controlAfterStopIsNotCarriedOut()
{
  QFETCH(int, flags);
  QFETCH(QList<DWORD>, script);
  FakeServiceApi api;
  api.script = script;
  ArgumentVector arguments(QStringList{QStringLiteral("velmovpnmansrv")});
  RecordingService service(arguments, ServiceBase::ServiceFlags(flags));

  QCOMPARE(service.exec(), 0);
  // The ending callback follows the first scripted control: shutdown for SERVICE_CONTROL_SHUTDOWN,
  // stop otherwise.
  const QString ending = script.first() == SERVICE_CONTROL_SHUTDOWN ? QStringLiteral("shutdown")
                                                                    : QStringLiteral("stop");
  QCOMPARE(service.calls, QStringList({QStringLiteral("start"), ending}));
  // The late control came back without waiting for an event loop that has ended, so the
  // dispatcher could return.
  QTRY_VERIFY(api.dispatcherReturned);
  // Even with a late control, the last report is still stopped.
  QCOMPARE(api.statuses.last().dwCurrentState, SERVICE_STOPPED);
}

// The main thread reports SERVICE_STOPPED while the stop's handler may still be on its way
// back; which of the two goes first is up to the scheduler, so the stop is run many times.
void TestServiceRuntime::stopIsReportedWhileHandlerReturns()
{
  // Forty fresh runs give the scheduler many chances to order the two threads either way. Each run
  // needs its own fake and service.
  for (int run = 0; run < 40; ++run) {
    FakeServiceApi api;
    api.script = {SERVICE_CONTROL_STOP};
    ArgumentVector arguments(QStringList{QStringLiteral("velmovpnmansrv")});
    RecordingService service(arguments, ServiceBase::ServiceFlags());
    QCOMPARE(service.exec(), 0);
    // The run number in the message shows which attempt blocked.
    QVERIFY2(!api.stopReportBlocked, qPrintable(QStringLiteral("run %1").arg(run)));
    // QTRY_VERIFY polls because the fake's dispatcher may finish after exec() has returned.
    QTRY_VERIFY(api.dispatcherReturned);
  }
}

void TestServiceRuntime::serviceArgumentsReachApplication()
{
  FakeServiceApi api;
  api.script = {SERVICE_CONTROL_STOP};
  // The dispatcher's start arguments replace the command line after the program name. The
  // application sees the service name, then alpha and beta gamma; -x is gone, and beta gamma stays
  // one argument despite its space.
  api.dispatcherArguments = QStringList{QStringLiteral("alpha"), QStringLiteral("beta gamma")};
  ArgumentVector arguments(QStringList{QStringLiteral("velmovpnmansrv"), QStringLiteral("-x")});
  RecordingService service(arguments, ServiceBase::ServiceFlags());
  QCOMPARE(service.exec(), 0);
  QCOMPARE(service.applicationArguments,
           QStringList({QStringLiteral("Velmo VPN"), QStringLiteral("alpha"),
                        QStringLiteral("beta gamma")}));
}

void TestServiceRuntime::flagsChangedWhileRunningAreReportedAtOnce()
{
  FakeServiceApi api;
  api.script = {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_STOP};
  ArgumentVector arguments(QStringList{QStringLiteral("velmovpnmansrv")});
  RecordingService service(arguments, ServiceBase::ServiceFlags());
  // start() switches to CanBeSuspended, so the pause control in the script is accepted and reaches
  // pause().
  service.changeFlagsOnStart = true;
  service.flagsOnStart = ServiceBase::CanBeSuspended;
  QCOMPARE(service.exec(), 0);
  QCOMPARE(service.serviceFlags(), ServiceBase::ServiceFlags(ServiceBase::CanBeSuspended));
  QCOMPARE(service.calls, QStringList({"start", "pause", "stop"}));

  const DWORD stopOnly = SERVICE_ACCEPT_STOP;
  const DWORD suspendable = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  QList<QPair<DWORD, DWORD>> reported;
  for (const SERVICE_STATUS &status : api.statuses)
    reported.append({status.dwCurrentState, status.dwControlsAccepted});
  // One report for the change, none for setting the same flags again; every later report keeps
  // the new controls.
  QCOMPARE(reported.mid(0, 4), (QList<QPair<DWORD, DWORD>>{{SERVICE_START_PENDING, stopOnly},
                                                           {SERVICE_START_PENDING, suspendable},
                                                           {SERVICE_RUNNING, suspendable},
                                                           {SERVICE_RUNNING, suspendable}}));
  QCOMPARE(reported.mid(4, 2), (QList<QPair<DWORD, DWORD>>{{SERVICE_PAUSE_PENDING, suspendable},
                                                           {SERVICE_PAUSED, suspendable}}));
  // The final stopped report still carries the pause and continue acceptance.
  QCOMPARE(reported.last(), (QPair<DWORD, DWORD>{SERVICE_STOPPED, suspendable}));
}

void TestServiceRuntime::consoleStartAsksManager_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("started");
  QTest::addColumn<int>("exitCode");
  QTest::newRow("no arguments") << QStringList() << true << 0;
  QTest::newRow("start parameters") << QStringList{"-X", "two words"} << true << 0;
  QTest::newRow("manager refuses") << QStringList() << false << -4;
}

void TestServiceRuntime::consoleStartAsksManager()
{
  QFETCH(QStringList, arguments);
  QFETCH(bool, started);
  QFETCH(int, exitCode);
  FakeServiceApi api;
  api.installed = true;
  // This connection error is treated as a console start: the runtime asks the manager to start the
  // installed service, and startResult decides whether the manager agrees.
  api.dispatcherError = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  api.startResult = started;
  ArgumentVector vector(QStringList{QStringLiteral("velmovpnmansrv")} + arguments);
  RecordingService service(vector, ServiceBase::ServiceFlags());
  QCOMPARE(service.exec(), exitCode);
  // The start request carries exactly the arguments after the program name, and the handles are
  // opened with only connect and start access. When the manager refuses, exec() returns -4.
  QCOMPARE(api.starts, QList<QStringList>{arguments});
  QCOMPARE(api.serviceAccess, QList<DWORD>{SERVICE_START});
  QCOMPARE(api.managerAccess, QList<DWORD>{SC_MANAGER_CONNECT});
  // No callback runs, nothing is logged and no application remains, whether or not the manager
  // agreed.
  QVERIFY(service.calls.isEmpty());
  QVERIFY(api.events.isEmpty());
  QVERIFY(!QCoreApplication::instance());
}

void TestServiceRuntime::otherDispatcherFailureIsReported()
{
  FakeServiceApi api;
  api.installed = true;
  // Any other dispatcher error is logged as one error event built from the fake's error text.
  // exec() returns -4 and no start request is made.
  api.dispatcherError = ERROR_ACCESS_DENIED;
  ArgumentVector arguments(QStringList{QStringLiteral("velmovpnmansrv")});
  RecordingService service(arguments, ServiceBase::ServiceFlags());
  QCOMPARE(service.exec(), -4);
  QCOMPARE(api.events, QStringList{QStringLiteral("The Service failed to start [fake error 5]")});
  QCOMPARE(api.eventTypes, QList<WORD>{EVENTLOG_ERROR_TYPE});
  QVERIFY(api.starts.isEmpty());
  QVERIFY(service.calls.isEmpty());
}

void TestServiceRuntime::foregroundRunStartsInsideLoopWithoutFilter()
{
  // -e runs the service in the foreground without the dispatcher or a fake. -e is removed from the
  // arguments, start() runs inside the event loop so its quit() ends exec() with 0, and the logoff
  // filter is not installed.
  ArgumentVector arguments(
      QStringList{QStringLiteral("velmovpnmansrv"), QStringLiteral("-e"), QStringLiteral("one")});
  RecordingService service(arguments, ServiceBase::ServiceFlags(), true);
  QCOMPARE(service.exec(), 0);
  QCOMPARE(service.calls, QStringList{QStringLiteral("start")});
  QCOMPARE(service.applicationArguments,
           QStringList({QStringLiteral("velmovpnmansrv"), QStringLiteral("one")}));
  QVERIFY(!service.filterInstalled);
  QVERIFY(!QCoreApplication::instance());
}

// The system's shutdown reaches the product's service, which says it accepts it and stops.
void TestServiceRuntime::vpnManSrvStopsAtShutdown()
{
  // runServiceHost runs the real host rather than RecordingService. A single shutdown control must
  // end it, every report must accept both stop and shutdown, and the final report must be stopped
  // with exit code 0.
  FakeServiceApi api;
  api.script = {SERVICE_CONTROL_SHUTDOWN};
  QCOMPARE(runServiceHost({}), 0);
  QVERIFY(!api.statuses.isEmpty());
  for (const SERVICE_STATUS &status : api.statuses)
    QCOMPARE(status.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  QCOMPARE(api.statuses.last().dwCurrentState, SERVICE_STOPPED);
  QCOMPARE(api.statuses.last().dwWin32ExitCode, DWORD(0));
}

QTEST_APPLESS_MAIN(TestServiceRuntime)
#include "tst_serviceruntime.moc"
