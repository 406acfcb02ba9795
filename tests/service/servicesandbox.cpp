/*
 * Sets up a temporary directory for service tests. It holds copies of the service host and
 * libadvapi32.so, empty scm and log folders, and, unless the manager is Absent, a shell script
 * named velmovpnman that appends "start" and "end" lines to a record file. VELMOVPN_SCM_DIR is
 * pointed at the scm folder, so this process and every program it launches read the same service
 * database. Programs run through execute with that environment and a thirty-second limit. Readers
 * parse the record, log, event and stderr files, or query the service through the service-control
 * calls. The destructor stops the service, ends every recorded manager that wrote no end line, and
 * restores the earlier VELMOVPN_SCM_DIR.
 */
#include "servicesandbox.h"

#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Appends "start <pid> <argc>" to the record, where %1 becomes the record path, and prints one
// line. On TERM it kills its child, appends "end <pid>" and exits 0. The sleep runs in the
// background so the shell can run its trap while it waits. --pdeathsig kills the sleep if the
// shell dies some other way.
const char EndsOnTermScript[] =
    "#!/bin/sh\n"
    "echo \"start $$ $#\" >> '%1'\n"
    "echo \"manager $$ serves\"\n"
    "trap 'kill $child 2>/dev/null; echo \"end $$\" >> \"%1\"; exit 0' TERM\n"
    "setpriv --pdeathsig KILL sleep 600 & child=$!\n"
    "wait $child\n";

// Records only its start. exec replaces the shell with sleep, and the ignored TERM carries across
// exec. So the recorded pid never writes an end line, and endProcess has to fall back to SIGKILL.
const char IgnoresTermScript[] =
    "#!/bin/sh\n"
    "trap '' TERM\n"
    "echo \"start $$ $#\" >> '%1'\n"
    "exec setpriv --pdeathsig KILL sleep 600\n";

const char16_t ServiceName[] = u"Velmo VPN";

// A missing or unreadable file gives an empty list. SkipEmptyParts drops the empty piece after the
// final newline.
QStringList lines(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QStringList();
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Keeps the lines whose first field equals word. The second field is taken as a pid and, when
// counts is given, the third as a count, so "start 4242 1" yields pid 4242 and count 1. A missing
// field reads as 0.
QList<qint64> recordedPids(const QStringList &records, const QString &word, QList<int> *counts)
{
  QList<qint64> pids;
  for (const QString &line : records) {
    const QStringList fields = line.split(QLatin1Char(' '));
    if (fields.value(0) != word)
      continue;
    pids.append(fields.value(1).toLongLong());
    if (counts)
      counts->append(fields.value(2).toInt());
  }
  return pids;
}

// Runs `query` on the installed service, if there is one.
template <typename Query>
void withService(DWORD access, Query query)
{
  // A connect-only manager handle is enough to open the service with the access the query needs.
  // If either open fails the query never runs, and callers keep their zero-initialised results.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, ServiceName, access) : nullptr;
  if (service) {
    query(service);
    CloseServiceHandle(service);
  }
  if (manager)
    CloseServiceHandle(manager);
}

}  // namespace

ServiceSandbox::ServiceSandbox(Manager manager) : previousScmDir(qgetenv("VELMOVPN_SCM_DIR"))
{
  // An invalid directory leaves the environment untouched; isValid then reports false.
  if (!dir.isValid())
    return;
  QDir(dir.path()).mkpath(QStringLiteral("scm"));
  QDir(dir.path()).mkpath(QStringLiteral("log"));
  // Failed copies are not checked here; isValid catches a missing host or library.
  QFile::copy(TestPaths::program(QStringLiteral("velmovpnmansrv")), hostPath());
  QFile::copy(TestPaths::program(QStringLiteral("libadvapi32.so")),
              path(QStringLiteral("libadvapi32.so")));
  QFile script(path(QStringLiteral("velmovpnman")));
  // With Absent no velmovpnman file exists, so the host has no manager to launch.
  if (manager != Absent && script.open(QIODevice::WriteOnly)) {
    const char *text = manager == EndsOnTerm ? EndsOnTermScript : IgnoresTermScript;
    // QString::arg replaces every %1, both the one in the start line and the one inside the trap.
    script.write(QString::fromLatin1(text).arg(path(QStringLiteral("record"))).toUtf8());
    // The host must be able to execute the script.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
  }
  // This process reads the same service database as the programs it starts.
  qputenv("VELMOVPN_SCM_DIR", path(QStringLiteral("scm")).toLocal8Bit());
}

ServiceSandbox::~ServiceSandbox()
{
  // The service goes first. Then each manager with a recorded start but no end, such as one that
  // ignores TERM, is ended before the directory is removed.
  stopService();
  const QList<qint64> ended = managerEnds();
  for (qint64 pid : managerStarts()) {
    if (!ended.contains(pid))
      endProcess(pid);
  }
  qputenv("VELMOVPN_SCM_DIR", previousScmDir);
}

bool ServiceSandbox::isValid() const
{
  // The script is not checked, so a sandbox with no manager can still be valid.
  return dir.isValid() && QFileInfo(hostPath()).isExecutable() &&
         QFileInfo::exists(path(QStringLiteral("libadvapi32.so")));
}

QString ServiceSandbox::hostPath() const
{
  return path(QStringLiteral("velmovpnmansrv"));
}

QString ServiceSandbox::path(const QString &name) const
{
  return dir.filePath(name);
}

QProcessEnvironment ServiceSandbox::environment() const
{
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // These entries replace any inherited values, so launched programs never touch the real database
  // or log folder.
  environment.insert(QStringLiteral("VELMOVPN_SCM_DIR"), path(QStringLiteral("scm")));
  environment.insert(QStringLiteral("VELMOVPN_LOG_DIR"), path(QStringLiteral("log")));
  return environment;
}

ServiceSandbox::Run ServiceSandbox::run(const QStringList &arguments,
                                        const QProcessEnvironment &extra) const
{
  return execute(hostPath(), arguments, extra);
}

ServiceSandbox::Run ServiceSandbox::runUnprivileged(const QStringList &arguments) const
{
  // As root the host runs as uid and gid 65534 with no supplementary groups. The sandbox directory
  // first gains read and search rights for others, so that user can reach the host and the
  // library.
  if (::geteuid() == 0) {
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    return execute(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), hostPath()} +
                       arguments,
                   QProcessEnvironment());
  }
  const QString scm = path(QStringLiteral("scm"));
  const QFileDevice::Permissions permissions = QFile::permissions(scm);
  // Otherwise, owner write is removed from scm for this one run, and the saved permissions are put
  // back afterwards whatever the run returned.
  QFile::setPermissions(scm, permissions & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser));
  const Run result = run(arguments);
  QFile::setPermissions(scm, permissions);
  return result;
}

ServiceSandbox::Run ServiceSandbox::execute(const QString &program, const QStringList &arguments,
                                            const QProcessEnvironment &extra) const
{
  QProcess process;
  QProcessEnvironment environment = this->environment();
  // Keys in extra override the sandbox's own entries of the same name.
  for (const QString &key : extra.keys())
    environment.insert(key, extra.value(key));
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  Run result;
  // If the program fails to start or runs past 30000 ms, it is killed and the default Run, exit
  // code -1 with no output, is returned.
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    return result;
  }
  // A crash also reports -1, but unlike a timeout it keeps the captured output.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

QList<qint64> ServiceSandbox::managerStarts(QList<int> *argumentCounts) const
{
  return recordedPids(lines(path(QStringLiteral("record"))), QStringLiteral("start"),
                      argumentCounts);
}

QList<qint64> ServiceSandbox::managerEnds() const
{
  return recordedPids(lines(path(QStringLiteral("record"))), QStringLiteral("end"), nullptr);
}

QStringList ServiceSandbox::logLines() const
{
  return lines(path(QStringLiteral("log/velmovpnman.log")));
}

QByteArray ServiceSandbox::consoleLog() const
{
  QFile file(path(QStringLiteral("log/velmovpnman-console.log")));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QJsonObject> ServiceSandbox::events() const
{
  QList<QJsonObject> entries;
  // Each line of eventlog.jsonl holds one JSON object. A line that does not parse gives an empty
  // object, so the count still matches the line count.
  for (const QString &line : lines(path(QStringLiteral("scm/eventlog.jsonl"))))
    entries.append(QJsonDocument::fromJson(line.toUtf8()).object());
  return entries;
}

SERVICE_STATUS ServiceSandbox::serviceStatus() const
{
  // Zeroed so that an uninstalled service reports state 0.
  SERVICE_STATUS status = {};
  withService(SERVICE_QUERY_STATUS,
              [&status](SC_HANDLE service) { QueryServiceStatus(service, &status); });
  return status;
}

ServiceSandbox::Recovery ServiceSandbox::serviceRecovery() const
{
  Recovery recovery;
  withService(SERVICE_QUERY_CONFIG, [&recovery](SC_HANDLE service) {
    // The quint64 elements keep the buffer aligned for the structure's pointer fields. If 8 KiB is
    // too small the call fails and the recovery stays empty.
    quint64 buffer[1024];
    DWORD needed = 0;
    if (!QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS,
                              reinterpret_cast<LPBYTE>(buffer), sizeof(buffer), &needed))
      return;
    const auto *actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW *>(buffer);
    recovery.resetPeriodSeconds = actions->dwResetPeriod;
    // Only restart actions are kept, with their delays in milliseconds in registration order;
    // other action types are skipped.
    for (DWORD i = 0; i < actions->cActions; ++i) {
      if (actions->lpsaActions[i].Type == SC_ACTION_RESTART)
        recovery.restartDelaysMs.append(actions->lpsaActions[i].Delay);
    }
  });
  return recovery;
}

QByteArray ServiceSandbox::serviceErrorOutput() const
{
  QDir scm(path(QStringLiteral("scm")));
  QByteArray output;
  // Concatenates every *.stderr file in the scm folder; unreadable files are skipped.
  for (const QString &name : scm.entryList({QStringLiteral("*.stderr")}, QDir::Files)) {
    QFile file(scm.filePath(name));
    if (file.open(QIODevice::ReadOnly))
      output += file.readAll();
  }
  return output;
}

qint64 ServiceSandbox::serviceProcessId() const
{
  SERVICE_STATUS_PROCESS status = {};
  withService(SERVICE_QUERY_STATUS, [&status](SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                         sizeof(status), &needed);
  });
  // 0 when the service is not installed or the query fails.
  return status.dwProcessId;
}

bool ServiceSandbox::processGone(qint64 pid)
{
  // An ended process that nothing has reaped yet still has its /proc entry, as a zombie.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  // Ids of 0 or below count as gone. In /proc/<pid>/stat the state follows the command name's
  // closing parenthesis, so "1234 (sleep) Z ..." marks a zombie.
  return pid <= 0 || !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

void ServiceSandbox::endProcess(qint64 pid)
{
  if (processGone(pid))
    return;
  ::kill(pid_t(pid), SIGTERM);
  // qWaitFor keeps processing events while it polls for up to 3 s before escalating to SIGKILL.
  if (!QTest::qWaitFor([pid] { return processGone(pid); }, 3000))
    ::kill(pid_t(pid), SIGKILL);
}

void ServiceSandbox::stopService() const
{
  const qint64 pid = serviceProcessId();
  // No process id means the service is stopped or not installed, so there is nothing to stop.
  if (pid <= 0)
    return;
  withService(SERVICE_STOP, [](SC_HANDLE service) {
    SERVICE_STATUS status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
  });
  // The stop request gets 5 s to end the service process before it is killed.
  if (!QTest::qWaitFor([pid] { return processGone(pid); }, 5000))
    ::kill(pid_t(pid), SIGKILL);
}
