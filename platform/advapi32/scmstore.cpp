/*
 * Persists the service database and run-time state as small JSON files in one state directory.
 * Each file is named by the hex of the lowercased service name plus a suffix for its record kind:
 * .service, .run, .process, .status or .stderr. Every write goes through QSaveFile, so a reader
 * sees either the old file or the new one and never needs the lock. A QLockFile in the same
 * directory serializes check-then-change sequences. currentStatus combines the process record, the
 * last reported status and a /proc start-time check to tell a live service apart from one that is
 * gone or whose pid was reused.
 */
#include "scmstore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <unistd.h>

namespace {

// lock() gives up after ten seconds, so two writers never wait on each other without bound.
const int LockTimeoutMs = 10000;

// A missing, unreadable or non-JSON file, or one whose top level is not an object, comes back as
// an empty object, which callers treat as no record.
QJsonObject readObject(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QJsonObject();
  return QJsonDocument::fromJson(file.readAll()).object();
}

// OwnerOnly is for the run record that holds the token; Public lets group and others read every
// other record.
const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions Public = OwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool writeObject(const QString &path, const QJsonObject &object,
                 QFileDevice::Permissions permissions = Public)
{
  // QSaveFile writes a temporary file and renames it over the target on commit, so a reader never
  // sees a half-written record.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return false;
  file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
  if (!file.commit())
    return false;
  // Permissions are set on the committed file; if setting them fails, the call returns false even
  // though the new content is already in place.
  return QFile::setPermissions(path, permissions);
}

// JSON numbers are doubles, which hold every DWORD exactly; a missing or non-number value reads as
// 0.
DWORD dword(const QJsonValue &value)
{
  return DWORD(value.toDouble());
}

// Each action is stored as a two-element array holding its type and then its delay.
QJsonObject failureObject(const FailureActions &failure)
{
  QJsonArray actions;
  for (const SC_ACTION &action : failure.actions)
    actions.append(QJsonArray{double(action.Type), double(action.Delay)});
  return QJsonObject{{QStringLiteral("resetPeriod"), double(failure.resetPeriod)},
                     {QStringLiteral("rebootMessage"), failure.rebootMessage},
                     {QStringLiteral("command"), failure.command},
                     {QStringLiteral("actions"), actions}};
}

// Missing keys give zero and empty strings. A pair with fewer than two elements reads its missing
// parts as 0, because QJsonArray::at returns an undefined value out of range.
FailureActions failureActions(const QJsonObject &object)
{
  FailureActions failure;
  failure.resetPeriod = dword(object.value(QStringLiteral("resetPeriod")));
  failure.rebootMessage = object.value(QStringLiteral("rebootMessage")).toString();
  failure.command = object.value(QStringLiteral("command")).toString();
  for (const QJsonValue &value : object.value(QStringLiteral("actions")).toArray()) {
    const QJsonArray pair = value.toArray();
    failure.actions.append(SC_ACTION{SC_ACTION_TYPE(dword(pair.at(0))), dword(pair.at(1))});
  }
  return failure;
}

}  // namespace

// The lock file lives in the state directory, so its location follows the environment override
// too.
ScmStore::ScmStore() : lockFile(directory() + QStringLiteral("/scm.lock")) {}

QString ScmStore::directory()
{
  // An environment variable overrides the default directory, and StartServiceW passes the
  // controller's value on to each launched service.
  const QString configured = qEnvironmentVariable("VELMOVPN_SCM_DIR");
  return configured.isEmpty() ? QStringLiteral("/var/lib/velmovpn-scm") : configured;
}

bool ScmStore::ensureDirectory()
{
  QDir dir(directory());
  // An existing directory is accepted as it is; its permissions are set only when the directory is
  // created here.
  if (dir.exists())
    return true;
  if (!dir.mkpath(QStringLiteral(".")))
    return false;
  // Every user may query services; the run records, which hold the tokens that let a process
  // speak for a service, are owner-only files of their own.
  return QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
}

// Write and search permission on the directory is what lets a caller replace records there, so it
// serves as the privilege test.
bool ScmStore::mayWrite()
{
  return ensureDirectory() &&
         ::access(QFile::encodeName(directory()).constData(), W_OK | X_OK) == 0;
}

bool ScmStore::lock()
{
  // Returns false after the timeout, or when the lock file cannot be created, which a caller
  // without write access to the directory cannot do.
  return lockFile.tryLock(LockTimeoutMs);
}

void ScmStore::unlock()
{
  lockFile.unlock();
}

// Example: "Svc" lowercases to "svc", whose UTF-8 hex is 737663, giving the path
// <dir>/737663.service.
QString ScmStore::path(const QString &name, const char *suffix)
{
  // Service names are case-insensitive and may hold characters no file name can.
  return directory() + QLatin1Char('/') + QString::fromLatin1(name.toLower().toUtf8().toHex()) +
         QLatin1String(suffix);
}

QString ScmStore::errorOutputPath(const QString &name)
{
  return path(name, ".stderr");
}

bool ScmStore::readConfig(const QString &name, ServiceConfig *config)
{
  // An empty object means no registration, and this includes a corrupt file.
  const QJsonObject object = readObject(path(name, ".service"));
  if (object.isEmpty())
    return false;
  config->name = object.value(QStringLiteral("name")).toString();
  config->displayName = object.value(QStringLiteral("displayName")).toString();
  config->serviceType = dword(object.value(QStringLiteral("serviceType")));
  config->startType = dword(object.value(QStringLiteral("startType")));
  config->errorControl = dword(object.value(QStringLiteral("errorControl")));
  config->binaryPath = object.value(QStringLiteral("binaryPath")).toString();
  config->account = object.value(QStringLiteral("account")).toString();
  config->description = object.value(QStringLiteral("description")).toString();
  config->failureActions =
      failureActions(object.value(QStringLiteral("failureActions")).toObject());
  config->deletePending = object.value(QStringLiteral("deletePending")).toBool();
  if (config->deletePending && currentStatus(*config).dwCurrentState == SERVICE_STOPPED) {
    // isLocked reports whether this ScmStore object holds the lock, not whether another process
    // does.
    if (lockFile.isLocked())
      removeService(name);
    return false;
  }
  return true;
}

// Every field is written each time, so changing one field rewrites the whole registration.
bool ScmStore::writeConfig(const ServiceConfig &config)
{
  QJsonObject object;
  object.insert(QStringLiteral("name"), config.name);
  object.insert(QStringLiteral("displayName"), config.displayName);
  object.insert(QStringLiteral("serviceType"), double(config.serviceType));
  object.insert(QStringLiteral("startType"), double(config.startType));
  object.insert(QStringLiteral("errorControl"), double(config.errorControl));
  object.insert(QStringLiteral("binaryPath"), config.binaryPath);
  object.insert(QStringLiteral("account"), config.account);
  object.insert(QStringLiteral("description"), config.description);
  object.insert(QStringLiteral("failureActions"), failureObject(config.failureActions));
  object.insert(QStringLiteral("deletePending"), config.deletePending);
  return writeObject(path(config.name, ".service"), object);
}

void ScmStore::removeService(const QString &name)
{
  // The registration is removed first, so a reader racing the removal sees the service as gone.
  QFile::remove(path(name, ".service"));
  removeRun(name);
  QFile::remove(path(name, ".status"));
  QFile::remove(path(name, ".stderr"));
}

// The process record is the world-readable half of a run record, without the token or the
// arguments.
bool ScmStore::readProcess(const QString &name, ProcessRecord *process)
{
  const QJsonObject object = readObject(path(name, ".process"));
  if (object.isEmpty())
    return false;
  process->pid = qint64(object.value(QStringLiteral("pid")).toDouble());
  process->startTime = qint64(object.value(QStringLiteral("startTime")).toDouble());
  process->socketName = object.value(QStringLiteral("socket")).toString().toLatin1();
  return true;
}

bool ScmStore::readRun(const QString &name, RunRecord *run)
{
  const QJsonObject object = readObject(path(name, ".run"));
  if (object.isEmpty())
    return false;
  run->pid = qint64(object.value(QStringLiteral("pid")).toDouble());
  run->startTime = qint64(object.value(QStringLiteral("startTime")).toDouble());
  run->token = object.value(QStringLiteral("token")).toString();
  run->socketName = object.value(QStringLiteral("socket")).toString().toLatin1();
  // Cleared so that a reused RunRecord does not keep arguments from an earlier read.
  run->args.clear();
  for (const QJsonValue &arg : object.value(QStringLiteral("args")).toArray())
    run->args.append(arg.toString());
  return true;
}

// The token-bearing run record is written owner-only first and the public process record second;
// if the second write fails, the run record stays on disk.
bool ScmStore::writeRun(const QString &name, const RunRecord &run)
{
  QJsonObject object;
  object.insert(QStringLiteral("pid"), double(run.pid));
  object.insert(QStringLiteral("startTime"), double(run.startTime));
  object.insert(QStringLiteral("token"), run.token);
  object.insert(QStringLiteral("socket"), QString::fromLatin1(run.socketName));
  object.insert(QStringLiteral("args"), QJsonArray::fromStringList(run.args));
  if (!writeObject(path(name, ".run"), object, OwnerOnly))
    return false;
  QJsonObject process;
  process.insert(QStringLiteral("pid"), double(run.pid));
  process.insert(QStringLiteral("startTime"), double(run.startTime));
  process.insert(QStringLiteral("socket"), QString::fromLatin1(run.socketName));
  return writeObject(path(name, ".process"), process);
}

void ScmStore::removeRun(const QString &name)
{
  QFile::remove(path(name, ".run"));
  QFile::remove(path(name, ".process"));
}

// A missing file, or one whose status array does not hold exactly the seven SERVICE_STATUS fields,
// reads as no report.
bool ScmStore::readStatus(const QString &name, StatusRecord *status)
{
  const QJsonObject object = readObject(path(name, ".status"));
  const QJsonArray fields = object.value(QStringLiteral("status")).toArray();
  if (fields.size() != 7)
    return false;
  status->pid = qint64(object.value(QStringLiteral("pid")).toDouble());
  // The fields follow SERVICE_STATUS declaration order, the same order writeStatus uses.
  status->status = {dword(fields[0]), dword(fields[1]), dword(fields[2]), dword(fields[3]),
                    dword(fields[4]), dword(fields[5]), dword(fields[6])};
  return true;
}

bool ScmStore::writeStatus(const QString &name, const StatusRecord &status)
{
  const SERVICE_STATUS &s = status.status;
  QJsonObject object;
  object.insert(QStringLiteral("pid"), double(status.pid));
  object.insert(QStringLiteral("status"),
                QJsonArray{double(s.dwServiceType), double(s.dwCurrentState),
                           double(s.dwControlsAccepted), double(s.dwWin32ExitCode),
                           double(s.dwServiceSpecificExitCode), double(s.dwCheckPoint),
                           double(s.dwWaitHint)});
  return writeObject(path(name, ".status"), object);
}

// A live process with a report from that same pid gives the report, and a live process without one
// reads as START_PENDING. A dead process whose last matching report was STOPPED gives that report;
// any other dead process reads as STOPPED with ERROR_PROCESS_ABORTED. With no process record the
// result is plain STOPPED with exit code 0. connected is true only for a live process that has
// reported.
SERVICE_STATUS ScmStore::currentStatus(const ServiceConfig &config, bool *connected)
{
  SERVICE_STATUS status = {};
  status.dwServiceType = config.serviceType;
  status.dwCurrentState = SERVICE_STOPPED;
  if (connected)
    *connected = false;
  ProcessRecord run;
  StatusRecord reported;
  const bool haveRun = readProcess(config.name, &run);
  // A report counts only if it carries the pid of the recorded process, so a status left by an
  // earlier run is ignored.
  const bool haveReport = haveRun && readStatus(config.name, &reported) && reported.pid == run.pid;
  if (haveRun && processAlive(run.pid, run.startTime)) {
    if (connected)
      *connected = haveReport;
    if (haveReport)
      return reported.status;
    status.dwCurrentState = SERVICE_START_PENDING;
    return status;
  }
  if (haveReport && reported.status.dwCurrentState == SERVICE_STOPPED)
    return reported.status;
  if (haveRun)
    status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  return status;
}

// A process id alone can be reused, and a process that ended may linger as a zombie when nothing
// reaps it; the start time in /proc tells the two apart.
qint64 ScmStore::processStartTime(qint64 pid)
{
  // Zero means no such live process: a pid of 0 or below, an unreadable or malformed stat file, or
  // a zombie or dead state.
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (pid <= 0 || !file.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray stat = file.readAll();
  // The command name may contain spaces and parentheses, so fields are counted from the last ')'.
  const int end = stat.lastIndexOf(')');
  if (end < 0)
    return 0;
  // end + 2 skips the ')' and the following space, so fields[0] is field 3 and fields[19] is field
  // 22; at least 20 fields must be present for that index.
  const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
  // After the command come the state (field 3) and, as field 22, the start time.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
    return 0;
  return fields[19].toLongLong();
}

// A start time of 0 never matches, so a run whose start time could not be read counts as dead.
bool ScmStore::processAlive(qint64 pid, qint64 startTime)
{
  return startTime > 0 && processStartTime(pid) == startTime;
}
