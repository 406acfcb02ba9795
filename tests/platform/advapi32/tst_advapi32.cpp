/*
 * Exercises the service-manager functions of advapi32.h end to end: a service named "Probe",
 * running the scmprobeservice helper, is created, opened, configured, started, controlled, stopped
 * and deleted; event-log entries, handle checks, per-thread last errors and message texts are
 * tested as well. In init, each test gets a fresh temporary state directory through the
 * state-directory environment variable. Cleanup stops any probe still running, killing it after
 * five seconds, before that directory is removed, so no test sees another's services. Files
 * written there (the ".run" record, the probe's captured standard error, the JSON-lines event log)
 * are read back directly. Rights per caller are checked by running the scmcaller helper as another
 * user through callAs.
 */
#include "advapi32.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const char16_t ProbeName[] = u"Probe";

// Lets Handle release manager and service handles through CloseServiceHandle when it goes out of
// scope.
struct HandleCloser {
  void operator()(SC_HANDLE__ *handle) const { CloseServiceHandle(handle); }
};
using Handle = std::unique_ptr<SC_HANDLE__, HandleCloser>;

// Defaults to full rights; tests of access checks pass a narrower mask.
Handle openManager(DWORD access = SC_MANAGER_ALL_ACCESS)
{
  return Handle(OpenSCManagerW(nullptr, nullptr, access));
}

// The manager handle is closed when this returns, after the service open. A null result means the
// open failed.
Handle openProbe(DWORD access = SERVICE_ALL_ACCESS)
{
  Handle manager = openManager(SC_MANAGER_CONNECT);
  return Handle(OpenServiceW(manager.get(), ProbeName, access));
}

// The probe's program is expected next to the test binary.
QString probeProgram()
{
  return QCoreApplication::applicationDirPath() + QStringLiteral("/scmprobeservice");
}

// A record of the service "Probe" in the state directory, by its suffix.
QString probeRecord(const char *suffix)
{
  // The record name is "probe" hex-encoded followed by the suffix, the same naming scmprobeservice
  // uses to find its run record.
  return qEnvironmentVariable("VELMOVPN_SCM_DIR") + QLatin1Char('/') +
         QString::fromLatin1(QByteArray("probe").toHex()) + QLatin1String(suffix);
}

// A connection to the probe's control channel that never sends anything.
int connectIdle()
{
  // The service manager writes this record when it launches the probe; without the record there is
  // no channel to reach, so -1 is returned.
  QFile record(probeRecord(".run"));
  if (!record.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray name = QJsonDocument::fromJson(record.readAll())
                              .object()
                              .value(QStringLiteral("socket"))
                              .toString()
                              .toLatin1();
  // The name goes after a leading zero byte, which is the Linux abstract socket namespace. The
  // address length counts only that byte and the name, with no terminator.
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
  // A failed socket leaves fd at -1, which is returned as is; a failed connect closes the socket
  // first.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs one call of the stand-in as `caller`: the test's own user, who owns the state, or an
// unprivileged one. As root that is the user nobody; otherwise the state directory is made
// unwritable for the call, which is what sets the two apart for the stand-in.
QString callAs(const QString &caller, const QString &action)
{
  const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/scmcaller");
  const QString state = qEnvironmentVariable("VELMOVPN_SCM_DIR");
  const bool other = caller == QLatin1String("other");
  const bool root = ::geteuid() == 0;
  QProcess process;
  // As root, setpriv drops to user and group 65534 with no supplementary groups before it runs the
  // helper.
  if (other && root)
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                   QStringLiteral("--clear-groups"), helper, action});
  else
    process.start(helper, {action});
  // The permissions are read once so they can be restored exactly after the call.
  const QFileDevice::Permissions permissions = QFile::permissions(state);
  // Only the owner's write bits are removed. The restore below runs whether or not the helper
  // finished in time.
  if (other && !root)
    QFile::setPermissions(state, permissions & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser));
  // Each call gets thirty seconds; a helper still running after that is killed, and whatever it
  // printed is returned.
  const bool finished = process.waitForFinished(30000);
  if (other && !root)
    QFile::setPermissions(state, permissions);
  if (!finished)
    process.kill();
  // Both streams are joined and trimmed, so a result compares as "ok" or "error N".
  return QString::fromLatin1(process.readAllStandardOutput() + process.readAllStandardError())
      .trimmed();
}

// Creates "Probe" as a demand-start, own-process service running `program`. A null Handle means
// creation failed, and the tests then read GetLastError.
Handle createProbe(const QString &program = probeProgram())
{
  Handle manager = openManager();
  return Handle(CreateServiceW(manager.get(), ProbeName, u"Probe display", SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                               SERVICE_ERROR_NORMAL, reinterpret_cast<LPCWSTR>(program.utf16()),
                               nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The status starts zeroed, so a failed query reads as all-zero fields.
SERVICE_STATUS queryStatus(SC_HANDLE service)
{
  SERVICE_STATUS status = {};
  QueryServiceStatus(service, &status);
  return status;
}

// The structure starts zeroed and the query's result is not checked, so the id is meaningful only
// when the service has a process.
qint64 processId(SC_HANDLE service)
{
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                       sizeof(status), &needed);
  return status.dwProcessId;
}

// A process counts as gone when its /proc stat file cannot be opened or shows state Z, a zombie
// not yet reaped.
bool processGone(qint64 pid)
{
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

// An empty argument list is passed as a null pointer with a count of 0.
BOOL start(SC_HANDLE service, const std::vector<LPCWSTR> &args = {})
{
  std::vector<LPCWSTR> vector = args;
  return StartServiceW(service, DWORD(vector.size()), vector.empty() ? nullptr : vector.data());
}

// Reads the JSON-lines event log from the state directory. A missing file gives an empty list, and
// blank lines, such as the one after the last newline, are skipped.
QList<QJsonObject> eventLog()
{
  QList<QJsonObject> entries;
  QFile file(qEnvironmentVariable("VELMOVPN_SCM_DIR") + QStringLiteral("/eventlog.jsonl"));
  if (file.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : file.readAll().split('\n')) {
      if (!line.isEmpty())
        entries.append(QJsonDocument::fromJson(line).object());
    }
  }
  return entries;
}

// Takes the first insertion string of each entry, or an empty string when an entry has none.
QStringList eventTexts()
{
  QStringList texts;
  for (const QJsonObject &entry : eventLog())
    texts.append(entry.value(QStringLiteral("strings")).toArray().at(0).toString());
  return texts;
}

}  // namespace

// Each private slot is one test; Qt Test runs init before and cleanup after every test, and after
// every data row.
class TestAdvapi32 : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void openingUnknownServiceFails();
  void creatingKnownServiceFails();
  void configIsReturnedInPlatformLayout();
  void descriptionIsSetAndQueried();
  void failureActionsAreSetAndQueried();
  void failureActionsAreChecked_data();
  void failureActionsAreChecked();
  void accessRightsAreEnforced_data();
  void accessRightsAreEnforced();
  void rightsFollowTheCaller_data();
  void rightsFollowTheCaller();
  void queryNeverCreatesStateDirectory();
  void tokenRecordIsOwnerOnly();
  void idlePeerDelaysNoControl();
  void controlUnansweredByDyingServiceIsNotActive();
  void dispatcherSetupFailureIsReportedAsItself();
  void accountsAreRefusedUnlessHonoured_data();
  void accountsAreRefusedUnlessHonoured();
  void serviceLivesThroughStartControlAndStop();
  void pauseAndContinueWhenAccepted();
  void dispatcherOutsideLaunchFails();
  void deadServiceReadsStoppedAndStartsAgain();
  void deletingRunningServiceWaitsForStop();
  void missingProgramFailsStart();
  void eventSourceAppendsEntries();
  void closedHandlesAreRejected();
  void lastErrorIsPerThread();
  void errorTexts_data();
  void errorTexts();

 private:
  // Owns the per-test state directory. Resetting it deletes the directory along with everything
  // the service manager wrote there.
  std::unique_ptr<QTemporaryDir> scmDir;
};

void TestAdvapi32::init()
{
  // A new directory per test keeps services, records and the event log from carrying over between
  // tests.
  scmDir = std::make_unique<QTemporaryDir>();
  QVERIFY(scmDir->isValid());
  qputenv("VELMOVPN_SCM_DIR", scmDir->path().toLocal8Bit());
}

void TestAdvapi32::cleanup()
{
  Handle probe = openProbe();
  // Only a probe that exists and is not stopped needs ending. Its process id is taken before the
  // stop so the wait below can watch that process.
  if (probe && queryStatus(probe.get()).dwCurrentState != SERVICE_STOPPED) {
    const qint64 pid = processId(probe.get());
    SERVICE_STATUS status;
    ControlService(probe.get(), SERVICE_CONTROL_STOP, &status);
    // If the probe has not exited within five seconds, it is killed so it cannot outlive the test
    // and its directory.
    if (!QTest::qWaitFor([&] { return processGone(pid); }, 5000))
      ::kill(pid_t(pid), SIGKILL);
  }
  scmDir.reset();
}

void TestAdvapi32::openingUnknownServiceFails()
{
  Handle manager = openManager();
  QVERIFY(manager);
  // The last error is cleared first, so the comparison shows that the failed open set it.
  SetLastError(0);
  QVERIFY(!OpenServiceW(manager.get(), u"Nobody", SERVICE_QUERY_STATUS));
  QCOMPARE(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

void TestAdvapi32::creatingKnownServiceFails()
{
  QVERIFY(createProbe());
  // The first Handle is a temporary already closed here, so this also shows that the service
  // outlives its handles.
  QVERIFY(!createProbe());
  QCOMPARE(GetLastError(), ERROR_SERVICE_EXISTS);
}

void TestAdvapi32::configIsReturnedInPlatformLayout()
{
  QVERIFY(createProbe());
  Handle probe = openProbe(SERVICE_QUERY_CONFIG);
  DWORD needed = 0;
  // A null buffer of size 0 must fail and report the size needed. That size exceeds the fixed
  // structure because the strings follow it.
  QVERIFY(!QueryServiceConfigW(probe.get(), nullptr, 0, &needed));
  QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  QVERIFY(needed > sizeof(QUERY_SERVICE_CONFIGW));

  // quint64 storage keeps the structure 8-byte aligned and rounds up to whole words; for example,
  // needed 150 gives 19 words, 152 bytes.
  std::vector<quint64> storage(needed / 8 + 1);
  auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(storage.data());
  // A buffer one byte short of `needed` must still fail.
  QVERIFY(!QueryServiceConfigW(probe.get(), config, needed - 1, &needed));
  QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  QVERIFY(QueryServiceConfigW(probe.get(), config, needed, &needed));
  QCOMPARE(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  QCOMPARE(config->dwStartType, SERVICE_DEMAND_START);
  QCOMPARE(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  QCOMPARE(QString::fromUtf16(config->lpBinaryPathName), probeProgram());
  QCOMPARE(QString::fromUtf16(config->lpDisplayName), QStringLiteral("Probe display"));
  // With no account given at creation, the start name reads back as LocalSystem.
  QCOMPARE(QString::fromUtf16(config->lpServiceStartName), QStringLiteral("LocalSystem"));
  // The display name must point before the end of the first `needed` bytes of the caller's buffer,
  // showing the strings are packed after the structure.
  const auto *end = reinterpret_cast<const char *>(storage.data()) + needed;
  QVERIFY(reinterpret_cast<const char *>(config->lpDisplayName) < end);
}

void TestAdvapi32::descriptionIsSetAndQueried()
{
  Handle probe = createProbe();
  QVERIFY(probe);
  // 64 words give 512 bytes, the size passed as the buffer length below.
  std::vector<quint64> storage(64);
  auto *buffer = reinterpret_cast<LPBYTE>(storage.data());
  DWORD needed = 0;
  // Before any description is set, the query succeeds with a null description pointer.
  QVERIFY(QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_DESCRIPTION, buffer, 512, &needed));
  QVERIFY(!reinterpret_cast<SERVICE_DESCRIPTIONW *>(buffer)->lpDescription);

  std::u16string text = u"Пробный сервис";
  SERVICE_DESCRIPTIONW description = {&text[0]};
  QVERIFY(ChangeServiceConfig2W(probe.get(), SERVICE_CONFIG_DESCRIPTION, &description));
  QVERIFY(!QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_DESCRIPTION, buffer, 8, &needed));
  QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The size counts the structure plus the UTF-16 text and its terminator: 14 characters give
  // sizeof(SERVICE_DESCRIPTIONW) + 30 bytes.
  QCOMPARE(needed, DWORD(sizeof(SERVICE_DESCRIPTIONW) + (text.size() + 1) * 2));
  QVERIFY(QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_DESCRIPTION, buffer, 512, &needed));
  QCOMPARE(QString::fromUtf16(reinterpret_cast<SERVICE_DESCRIPTIONW *>(buffer)->lpDescription),
           QStringLiteral("Пробный сервис"));
  // An unknown info level is rejected with ERROR_INVALID_LEVEL.
  QVERIFY(!QueryServiceConfig2W(probe.get(), 99, buffer, 512, &needed));
  QCOMPARE(GetLastError(), ERROR_INVALID_LEVEL);
}

void TestAdvapi32::failureActionsAreSetAndQueried()
{
  Handle probe = createProbe();
  QVERIFY(probe);
  std::vector<quint64> storage(64);
  auto *buffer = reinterpret_cast<LPBYTE>(storage.data());
  const auto *read = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW *>(buffer);
  DWORD needed = 0;
  QVERIFY(QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer, 512, &needed));
  // With nothing set, only the fixed structure is needed, and all three pointers are null.
  QCOMPARE(needed, DWORD(sizeof(SERVICE_FAILURE_ACTIONSW)));
  QCOMPARE(read->dwResetPeriod, DWORD(0));
  QCOMPARE(read->cActions, DWORD(0));
  QVERIFY(!read->lpsaActions && !read->lpRebootMsg && !read->lpCommand);

  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000},
                         {SC_ACTION_RESTART, 5000},
                         {SC_ACTION_RESTART, 60000}};
  std::u16string command = u"C:\\notify.exe";
  SERVICE_FAILURE_ACTIONSW change = {86400, nullptr, &command[0], 3, actions};
  QVERIFY(ChangeServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &change));
  // The full size is the structure, the three actions, and the command in UTF-16 with its
  // terminator. The command has 13 characters, so it takes 28 bytes.
  const DWORD full =
      sizeof(SERVICE_FAILURE_ACTIONSW) + 3 * sizeof(SC_ACTION) + DWORD(command.size() + 1) * 2;
  QVERIFY(!QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer, full - 1,
                                &needed));
  QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  QCOMPARE(needed, full);
  QVERIFY(QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer, 512, &needed));
  QCOMPARE(read->dwResetPeriod, DWORD(86400));
  QCOMPARE(read->cActions, DWORD(3));
  for (int i = 0; i < 3; ++i) {
    QCOMPARE(read->lpsaActions[i].Type, actions[i].Type);
    QCOMPARE(read->lpsaActions[i].Delay, actions[i].Delay);
  }
  QVERIFY(!read->lpRebootMsg);
  QCOMPARE(QString::fromUtf16(read->lpCommand), QStringLiteral("C:\\notify.exe"));

  // No action list leaves the actions and the reset period; an empty text removes the command.
  std::u16string empty;
  // The reset period of 1 passed here is not stored, as the check for 86400 below shows.
  SERVICE_FAILURE_ACTIONSW keep = {1, nullptr, &empty[0], 0, nullptr};
  QVERIFY(ChangeServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &keep));
  QVERIFY(QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer, 512, &needed));
  QCOMPARE(read->dwResetPeriod, DWORD(86400));
  QCOMPARE(read->cActions, DWORD(3));
  QVERIFY(!read->lpCommand);

  // An empty action list removes the actions and the reset period.
  SERVICE_FAILURE_ACTIONSW clear = {86400, nullptr, nullptr, 0, actions};
  // Here the list pointer is non-null but the count is 0, and this clears the actions. The null
  // list above kept them, so the pointer decides between keeping and clearing.
  QVERIFY(ChangeServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &clear));
  QVERIFY(QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer, 512, &needed));
  QCOMPARE(read->dwResetPeriod, DWORD(0));
  QCOMPARE(read->cActions, DWORD(0));
  QVERIFY(!read->lpsaActions);
}

void TestAdvapi32::failureActionsAreChecked_data()
{
  QTest::addColumn<DWORD>("access");
  QTest::addColumn<int>("type");
  QTest::addColumn<DWORD>("error");
  // Every row but the last grants both configuration rights, so each row varies only the start
  // right or the action type.
  const DWORD change = SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG;
  QTest::newRow("restart with the right to start")
      << (change | SERVICE_START) << int(SC_ACTION_RESTART) << ERROR_SUCCESS;
  QTest::newRow("restart needs the right to start")
      << change << int(SC_ACTION_RESTART) << ERROR_ACCESS_DENIED;
  QTest::newRow("no action needs no right to start")
      << change << int(SC_ACTION_NONE) << ERROR_SUCCESS;
  // 7 is not one of the action types the service manager accepts.
  QTest::newRow("unknown action") << (change | SERVICE_START) << 7 << ERROR_INVALID_PARAMETER;
  QTest::newRow("configuration needs its right")
      << (SERVICE_QUERY_CONFIG | SERVICE_START) << int(SC_ACTION_RESTART) << ERROR_ACCESS_DENIED;
}

void TestAdvapi32::failureActionsAreChecked()
{
  QFETCH(DWORD, access);
  QFETCH(int, type);
  QFETCH(DWORD, error);
  QVERIFY(createProbe());
  Handle probe = openProbe(access);
  SC_ACTION action = {SC_ACTION_TYPE(type), 5000};
  SERVICE_FAILURE_ACTIONSW change = {86400, nullptr, nullptr, 1, &action};
  // The last error is cleared so that a successful change can be shown to leave it at
  // ERROR_SUCCESS.
  SetLastError(ERROR_SUCCESS);
  QCOMPARE(bool(ChangeServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &change)),
           error == ERROR_SUCCESS);
  QCOMPARE(GetLastError(), error);
  std::vector<quint64> storage(64);
  DWORD needed = 0;
  // The query succeeds in every row because SERVICE_QUERY_CONFIG is granted in all of them. A
  // refused change must leave no actions stored.
  QVERIFY(QueryServiceConfig2W(probe.get(), SERVICE_CONFIG_FAILURE_ACTIONS,
                               reinterpret_cast<LPBYTE>(storage.data()), 512, &needed));
  QCOMPARE(reinterpret_cast<SERVICE_FAILURE_ACTIONSW *>(storage.data())->cActions,
           DWORD(error == ERROR_SUCCESS ? 1 : 0));
}

void TestAdvapi32::accessRightsAreEnforced_data()
{
  QTest::addColumn<DWORD>("granted");
  QTest::addColumn<int>("operation");
  // Each row opens the service with a right other than the one the operation needs; `operation`
  // selects the call in the test's switch.
  QTest::newRow("delete needs DELETE") << SERVICE_QUERY_CONFIG << 0;
  QTest::newRow("start needs SERVICE_START") << SERVICE_QUERY_STATUS << 1;
  QTest::newRow("stop needs SERVICE_STOP") << SERVICE_QUERY_STATUS << 2;
  QTest::newRow("status needs SERVICE_QUERY_STATUS") << SERVICE_QUERY_CONFIG << 3;
  QTest::newRow("user control needs its right") << SERVICE_STOP << 4;
}

void TestAdvapi32::accessRightsAreEnforced()
{
  QFETCH(DWORD, granted);
  QFETCH(int, operation);
  QVERIFY(createProbe());
  Handle probe = openProbe(granted);
  QVERIFY(probe);
  SERVICE_STATUS status;
  BOOL result = TRUE;
  switch (operation) {
  case 0: result = DeleteService(probe.get()); break;
  case 1: result = start(probe.get()); break;
  case 2: result = ControlService(probe.get(), SERVICE_CONTROL_STOP, &status); break;
  case 3: result = QueryServiceStatus(probe.get(), &status); break;
  // 128 is sent as a user-defined control, which a handle holding only SERVICE_STOP may not send.
  case 4: result = ControlService(probe.get(), 128, &status); break;
  }
  // The open itself succeeds; the refusal must come from the call, checked against the rights the
  // handle was opened with.
  QVERIFY(!result);
  QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
}

void TestAdvapi32::rightsFollowTheCaller_data()
{
  QTest::addColumn<QString>("caller");
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("running");
  QTest::addColumn<QString>("result");
  const QString denied = QStringLiteral("error 5");
  const QString ok = QStringLiteral("ok");
  // `running` starts the probe first, for actions that need a live service. `everyone` marks
  // actions any user may perform; the rest are for the owner only.
  const struct {
    const char *action;
    bool running;
    bool everyone;
  } actions[] = {{"query", true, true},     {"config", false, true},   {"interrogate", true, true},
                 {"command", true, true},   {"manager", false, false}, {"create", false, false},
                 {"delete", false, false},  {"start", false, false},   {"stop", true, false},
                 {"describe", false, false}};
  // Every action runs once as the owner and once as another user. The owner always gets "ok"; the
  // other user gets the denied text unless the action is open to everyone.
  for (const char *caller : {"owner", "other"}) {
    for (const auto &row : actions) {
      const bool allowed = row.everyone || QLatin1String(caller) == QLatin1String("owner");
      QTest::addRow("%s %s", caller, row.action)
          << QString::fromLatin1(caller) << QString::fromLatin1(row.action) << row.running
          << (allowed ? ok : denied);
    }
  }
}

void TestAdvapi32::rightsFollowTheCaller()
{
  QFETCH(QString, caller);
  QFETCH(QString, action);
  QFETCH(bool, running);
  QFETCH(QString, result);
  // The state directory as the stand-in creates it, below a directory every user may enter.
  const QFileDevice::Permissions enter = QFileDevice::ExeOther | QFileDevice::ReadOther;
  // Others get read and enter rights on the parent, so a second user can reach the state directory
  // inside it.
  QVERIFY(QFile::setPermissions(scmDir->path(), QFile::permissions(scmDir->path()) | enter));
  // Points at a "state" subdirectory that does not exist yet, so the service manager creates it
  // itself.
  qputenv("VELMOVPN_SCM_DIR", scmDir->filePath(QStringLiteral("state")).toLocal8Bit());
  Handle probe = createProbe();
  QVERIFY(probe);
  if (running) {
    QVERIFY(start(probe.get()));
    // Waits until the probe reports running, not just until the start call returns, before the
    // helper acts.
    QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  }
  QCOMPARE(callAs(caller, action), result);
}

void TestAdvapi32::queryNeverCreatesStateDirectory()
{
  const QString state = scmDir->filePath(QStringLiteral("state"));
  qputenv("VELMOVPN_SCM_DIR", state.toLocal8Bit());
  Handle manager = openManager(SC_MANAGER_CONNECT);
  QVERIFY(manager);
  QVERIFY(!OpenServiceW(manager.get(), ProbeName, SERVICE_QUERY_STATUS));
  QCOMPARE(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // A lookup that finds nothing must leave no state directory behind.
  QVERIFY(!QFileInfo::exists(state));
}

void TestAdvapi32::tokenRecordIsOwnerOnly()
{
  Handle probe = createProbe();
  QVERIFY(start(probe.get()));
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther;
  QVERIFY(QFileInfo::exists(probeRecord(".run")));
  // No group or other read or write bit may be set on the run record.
  QCOMPARE(QFile::permissions(probeRecord(".run")) & others, QFileDevice::Permissions());
}

void TestAdvapi32::idlePeerDelaysNoControl()
{
  Handle probe = createProbe();
  QVERIFY(start(probe.get()));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  // A connection that never sends must not hold up the interrogate below.
  const int idle = connectIdle();
  QVERIFY(idle >= 0);
  SERVICE_STATUS status;
  QVERIFY(ControlService(probe.get(), SERVICE_CONTROL_INTERROGATE, &status));
  // Answered while the silent peer is still waiting: the service has not given up on it first.
  pollfd entry = {idle, POLLIN, 0};
  // A zero-timeout poll returning 0 means the service has neither written to nor closed the idle
  // connection; either would make poll return 1.
  QCOMPARE(::poll(&entry, 1, 0), 0);
  ::close(idle);
}

void TestAdvapi32::controlUnansweredByDyingServiceIsNotActive()
{
  Handle probe = createProbe();
  QVERIFY(start(probe.get()));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS status;
  // The probe exits on control 200 without answering, so the control must fail as not active.
  QVERIFY(!ControlService(probe.get(), 200, &status));
  QCOMPARE(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

void TestAdvapi32::dispatcherSetupFailureIsReportedAsItself()
{
  Handle probe = createProbe();
  // The variable is set only for this start and removed before the checks, so later tests do not
  // see it.
  qputenv("SCMPROBE_OCCUPY_CHANNEL", "1");
  const BOOL started = start(probe.get());
  qunsetenv("SCMPROBE_OCCUPY_CHANNEL");
  QVERIFY(!started);
  QFile errors(probeRecord(".stderr"));
  QVERIFY(errors.open(QIODevice::ReadOnly));
  // The probe's standard error is kept in a ".stderr" record, and it must carry the dispatcher's
  // own error code, not a generic start failure.
  QCOMPARE(errors.readAll(), QByteArray("dispatcher error 183\n"));
}

void TestAdvapi32::accountsAreRefusedUnlessHonoured_data()
{
  QTest::addColumn<QString>("account");
  QTest::addColumn<DWORD>("error");
  QTest::newRow("local system") << QStringLiteral("LocalSystem") << ERROR_SUCCESS;
  QTest::newRow("local system of this machine")
      << QStringLiteral(".\\LocalSystem") << ERROR_SUCCESS;
  QTest::newRow("account of this machine")
      << QStringLiteral(".\\operator") << ERROR_INVALID_SERVICE_ACCOUNT;
  QTest::newRow("domain account") << QStringLiteral("CORP\\operator")
                                  << ERROR_INVALID_SERVICE_ACCOUNT;
}

void TestAdvapi32::accountsAreRefusedUnlessHonoured()
{
  QFETCH(QString, account);
  QFETCH(DWORD, error);
  Handle manager = openManager();
  SetLastError(ERROR_SUCCESS);
  Handle probe(CreateServiceW(manager.get(), ProbeName, nullptr, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              u"/bin/true", nullptr, nullptr, nullptr,
                              reinterpret_cast<LPCWSTR>(account.utf16()), u"secret"));
  QCOMPARE(GetLastError(), error);
  QCOMPARE(bool(probe), error == ERROR_SUCCESS);
  // The open afterwards shows that a refused creation leaves no service behind.
  QCOMPARE(bool(openProbe()), error == ERROR_SUCCESS);
}

void TestAdvapi32::serviceLivesThroughStartControlAndStop()
{
  Handle probe = createProbe();
  QVERIFY(probe);
  SERVICE_STATUS status;
  // Before any start, a control fails as not active.
  QVERIFY(!ControlService(probe.get(), SERVICE_CONTROL_INTERROGATE, &status));
  QCOMPARE(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // The extra arguments reach the probe, which acts only on "pausable", so the probe accepts stop
  // alone.
  QVERIFY(start(probe.get(), {u"first", u"second"}));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  const qint64 pid = processId(probe.get());
  QVERIFY(pid > 0);
  // A second start of a running service is refused.
  QVERIFY(!start(probe.get()));
  QCOMPARE(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  // Without "pausable" the probe does not accept pause, and the refusal still fills `status` with
  // the current state.
  QVERIFY(!ControlService(probe.get(), SERVICE_CONTROL_PAUSE, &status));
  QCOMPARE(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  QCOMPARE(status.dwCurrentState, SERVICE_RUNNING);
  // Shutdown is refused through ControlService as well.
  QVERIFY(!ControlService(probe.get(), SERVICE_CONTROL_SHUTDOWN, &status));
  QCOMPARE(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  // Control 130 succeeds even though the probe's handler ignores it.
  QVERIFY(ControlService(probe.get(), 130, &status));
  QVERIFY(ControlService(probe.get(), SERVICE_CONTROL_INTERROGATE, &status));
  QCOMPARE(status.dwControlsAccepted, SERVICE_ACCEPT_STOP);

  QVERIFY(ControlService(probe.get(), SERVICE_CONTROL_STOP, &status));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_STOPPED);
  // A stop the service reported itself ends with exit code 0, unlike the killed process in
  // deadServiceReadsStoppedAndStartsAgain.
  QCOMPARE(queryStatus(probe.get()).dwWin32ExitCode, DWORD(0));
  QTRY_VERIFY(processGone(pid));
  QVERIFY(!ControlService(probe.get(), SERVICE_CONTROL_STOP, &status));
  QCOMPARE(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // The event texts are filtered by wording. The control and state messages must appear in exactly
  // this order, with no others of their kind.
  const QStringList texts = eventTexts();
  QCOMPARE(texts.filter(QStringLiteral("sent a")),
           QStringList(
               {QStringLiteral("The Probe service was successfully sent a 130 control."),
                QStringLiteral("The Probe service was successfully sent a interrogate control."),
                QStringLiteral("The Probe service was successfully sent a stop control.")}));
  QCOMPARE(texts.filter(QStringLiteral("entered")),
           QStringList({QStringLiteral("The Probe service entered the running state."),
                        QStringLiteral("The Probe service entered the stopped state.")}));
}

void TestAdvapi32::pauseAndContinueWhenAccepted()
{
  Handle probe = createProbe();
  QVERIFY(start(probe.get(), {u"pausable"}));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS status;
  QVERIFY(ControlService(probe.get(), SERVICE_CONTROL_PAUSE, &status));
  // The status returned by the control already holds the state the probe reported in its handler.
  QCOMPARE(status.dwCurrentState, SERVICE_PAUSED);
  QVERIFY(ControlService(probe.get(), SERVICE_CONTROL_CONTINUE, &status));
  QCOMPARE(status.dwCurrentState, SERVICE_RUNNING);
}

void TestAdvapi32::dispatcherOutsideLaunchFails()
{
  QProcess probe;
  probe.start(probeProgram(), QStringList());
  QVERIFY(probe.waitForFinished(10000));
  // Run directly, without being launched by the service manager, the dispatcher fails with 1063.
  QCOMPARE(probe.readAllStandardOutput(), QByteArray("dispatcher error 1063\n"));

  QVERIFY(createProbe());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("VELMOVPN_SCM_SERVICE"), QStringLiteral("Probe"));
  // Naming the service and giving a guessed token value in the environment is not enough; a
  // process the service manager did not launch is still refused.
  environment.insert(QStringLiteral("VELMOVPN_SCM_TOKEN"), QStringLiteral("guessed"));
  probe.setProcessEnvironment(environment);
  probe.start(probeProgram(), QStringList());
  QVERIFY(probe.waitForFinished(10000));
  QCOMPARE(probe.readAllStandardOutput(), QByteArray("dispatcher error 1063\n"));
}

void TestAdvapi32::deadServiceReadsStoppedAndStartsAgain()
{
  Handle probe = createProbe();
  QVERIFY(start(probe.get()));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  const qint64 pid = processId(probe.get());
  // The process is killed outright, so the service manager has to notice its death without any
  // stop report.
  QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_STOPPED);
  // A killed process is recorded with ERROR_PROCESS_ABORTED rather than 0.
  QCOMPARE(queryStatus(probe.get()).dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  SERVICE_STATUS status;
  QVERIFY(!ControlService(probe.get(), SERVICE_CONTROL_STOP, &status));
  QCOMPARE(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  QVERIFY(start(probe.get()));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  // Starting again launches a new process.
  QVERIFY(processId(probe.get()) != pid);
}

void TestAdvapi32::deletingRunningServiceWaitsForStop()
{
  Handle probe = createProbe();
  QVERIFY(start(probe.get()));
  QTRY_COMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_RUNNING);
  // Deleting a running service only marks it. A second delete and a new creation report the mark,
  // while opening still works.
  QVERIFY(DeleteService(probe.get()));
  QVERIFY(!DeleteService(probe.get()));
  QCOMPARE(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  QVERIFY(openProbe());
  QVERIFY(!createProbe());
  QCOMPARE(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

  SERVICE_STATUS status;
  // Once the stop completes, the marked service disappears and its name can be created again.
  QVERIFY(ControlService(probe.get(), SERVICE_CONTROL_STOP, &status));
  QTRY_VERIFY(!openProbe());
  QCOMPARE(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  QVERIFY(createProbe());
}

void TestAdvapi32::missingProgramFailsStart()
{
  Handle probe = createProbe(scmDir->filePath(QStringLiteral("absent")));
  QVERIFY(!start(probe.get()));
  QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A failed launch leaves the service stopped.
  QCOMPARE(queryStatus(probe.get()).dwCurrentState, SERVICE_STOPPED);
}

void TestAdvapi32::eventSourceAppendsEntries()
{
  HANDLE source = RegisterEventSourceW(nullptr, u"Velmo VPN");
  QVERIFY(source);
  LPCWSTR strings[] = {u"Сбой запуска"};
  char data[] = {1, 2, 3};
  // An error entry with category 7, id 42, one string and three bytes of data, then a warning with
  // no data.
  QVERIFY(ReportEventW(source, EVENTLOG_ERROR_TYPE, 7, 42, nullptr, 1, 3, strings, data));
  QVERIFY(ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  QVERIFY(DeregisterEventSource(source));

  const QList<QJsonObject> entries = eventLog();
  QCOMPARE(entries.size(), 2);
  QCOMPARE(entries[0].value(QStringLiteral("source")).toString(), QStringLiteral("Velmo VPN"));
  // The type is stored as the numeric event type constant: 1 for error, 2 for warning.
  QCOMPARE(entries[0].value(QStringLiteral("type")).toInt(), 1);
  QCOMPARE(entries[0].value(QStringLiteral("category")).toInt(), 7);
  QCOMPARE(entries[0].value(QStringLiteral("id")).toInt(), 42);
  QCOMPARE(entries[0].value(QStringLiteral("strings")).toArray(),
           QJsonArray({QStringLiteral("Сбой запуска")}));
  // Raw data is stored base64-encoded.
  QCOMPARE(QByteArray::fromBase64(entries[0].value(QStringLiteral("data")).toString().toLatin1()),
           QByteArray(data, 3));
  QCOMPARE(entries[1].value(QStringLiteral("type")).toInt(), 2);
}

void TestAdvapi32::closedHandlesAreRejected()
{
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  QVERIFY(manager);
  QVERIFY(CloseServiceHandle(manager));
  // A second close of the same handle fails, and the closed handle cannot open services either.
  QVERIFY(!CloseServiceHandle(manager));
  QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
  QVERIFY(!OpenServiceW(manager, ProbeName, SERVICE_QUERY_STATUS));
  QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE source = RegisterEventSourceW(nullptr, u"x");
  QVERIFY(DeregisterEventSource(source));
  LPCWSTR strings[] = {u"late"};
  // Reporting through a deregistered source fails the same way.
  QVERIFY(!ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
  // A manager opened with the connect right only may not create services.
  QVERIFY(!CreateServiceW(openManager(SC_MANAGER_CONNECT).get(), ProbeName, nullptr,
                          SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr, nullptr, nullptr,
                          nullptr));
  QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
}

void TestAdvapi32::lastErrorIsPerThread()
{
  SetLastError(ERROR_SERVICE_EXISTS);
  DWORD seenByThread = 0;
  // The new thread starts with ERROR_SUCCESS, not the main thread's value, and its failing call
  // must leave the main thread's value untouched.
  std::unique_ptr<QThread> thread(QThread::create([&seenByThread] {
    seenByThread = GetLastError();
    OpenServiceW(nullptr, ProbeName, SERVICE_QUERY_STATUS);
  }));
  thread->start();
  QVERIFY(thread->wait(10000));
  QCOMPARE(seenByThread, ERROR_SUCCESS);
  QCOMPARE(GetLastError(), ERROR_SERVICE_EXISTS);
}

void TestAdvapi32::errorTexts_data()
{
  QTest::addColumn<DWORD>("code");
  QTest::addColumn<QString>("text");
  QTest::newRow("1052") << DWORD(1052)
                        << QStringLiteral("The requested control is not valid for this service.");
  QTest::newRow("1060") << DWORD(1060)
                        << QStringLiteral(
                               "The specified service does not exist as an installed service.");
  QTest::newRow("1062") << DWORD(1062) << QStringLiteral("The service has not been started.");
  QTest::newRow("1063") << DWORD(1063)
                        << QStringLiteral(
                               "The service process could not connect to the service controller.");
  // An unknown code must yield length 0.
  QTest::newRow("unknown") << DWORD(4711) << QString();
}

void TestAdvapi32::errorTexts()
{
  QFETCH(DWORD, code);
  QFETCH(QString, text);
  char16_t buffer[256];
  // The buffer size is given in characters. The returned length must equal the text's length
  // exactly, so nothing follows the text.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, 256, nullptr);
  QCOMPARE(length, DWORD(text.size()));
  // The text is compared only when one was found.
  if (length)
    QCOMPARE(QString::fromUtf16(buffer), text);
}

QTEST_GUILESS_MAIN(TestAdvapi32)
#include "tst_advapi32.moc"
