/*
 * Implements the controller-side service API over the records in ScmStore and the handles in
 * ScmHandles. Open and create calls hand out handles that record the granted access. Every later
 * call resolves its handle, checks the rights it needs and rereads the registration, so it sees
 * the current state. Changes and launches take the database lock through openForChange.
 * StartServiceW spawns the binary with a fresh token and socket name and waits for the process's
 * dispatcher to report. ControlService sends "<token> <control>" over the control channel and
 * parses the dispatcher's status line. Query calls pack results into the caller's buffer and
 * report the size they need.
 */
#include "advapi32.h"
#include "controlchannel.h"
#include "scmhandles.h"
#include "scmstore.h"
#include "widestring.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// StartServiceW waits at most 30 seconds for the dispatcher to report, and ControlService waits as
// long for a reply.
const int StartTimeoutMs = 30000;
const int ControlTimeoutMs = 30000;
// CreateServiceW refuses names longer than 256 characters.
const int MaxServiceNameLength = 256;

// The rights any user has: on the platform every user may look at the service database and
// query, interrogate and send user-defined controls to a service. Everything else (creating,
// deleting, starting, stopping, pausing, reconfiguring) needs a privileged caller, which here
// is one who may write the state.
const DWORD ManagerRightsForAll =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
const DWORD ServiceRightsForAll = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                  SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                  SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

// Sets the thread's last error and returns the failing value, so callers can write return
// fail(...).
BOOL fail(DWORD error)
{
  SetLastError(error);
  return FALSE;
}

SC_HANDLE failHandle(DWORD error)
{
  SetLastError(error);
  return nullptr;
}

// Resolves a service handle that grants `needed` and reads the service's registration.
bool openService(SC_HANDLE handle, DWORD needed, ScmStore *store, ServiceConfig *config)
{
  ScmHandle record;
  if (!ScmHandles::lookup(handle, ScmHandle::Service, &record))
    return fail(ERROR_INVALID_HANDLE);
  // Every bit of needed must be granted; a handle opened with more rights than needed passes.
  if ((record.access & needed) != needed)
    return fail(ERROR_ACCESS_DENIED);
  // The registration is read again, so a service deleted after its handle was opened fails here.
  if (!store->readConfig(record.name, config))
    return fail(ERROR_SERVICE_DOES_NOT_EXIST);
  return true;
}

// For operations that change the registration or launch the service: they hold the database
// lock, and a service marked for deletion refuses them.
bool openForChange(SC_HANDLE handle, DWORD needed, ScmStore *store, ServiceConfig *config)
{
  // mayWrite is checked before the lock, so a caller without write access is denied without
  // waiting. The lock stays held until the ScmStore is unlocked or destroyed, which covers the
  // whole change.
  if (!ScmStore::mayWrite() || !store->lock())
    return fail(ERROR_ACCESS_DENIED);
  if (!openService(handle, needed, store, config))
    return false;
  return config->deletePending ? fail(ERROR_SERVICE_MARKED_FOR_DELETE) : true;
}

// 128 random bits from the system generator, as 32 hex digits.
QString randomHex()
{
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex());
}

// The stand-in launches every service as its caller, the privileged user who may write the
// state, which stands for the local system account; it has no way to log on as another account.
// Recording one anyway would make the registration lie about what the service runs as.
bool accountHonoured(const QString &account)
{
  // A null string is accepted, while an empty non-null one is not LocalSystem and is refused.
  // Example: ".\LocalSystem" drops its two-character prefix and matches, and "localsystem" matches
  // too.
  if (account.isNull())
    return true;
  const QString user = account.startsWith(QLatin1String(".\\")) ? account.mid(2) : account;
  return user.compare(QLatin1String("LocalSystem"), Qt::CaseInsensitive) == 0;
}

// Returns the right a control needs, or 0 for a control that is neither known nor user-defined,
// which ControlService rejects.
DWORD accessForControl(DWORD control)
{
  switch (control) {
  case SERVICE_CONTROL_STOP: return SERVICE_STOP;
  case SERVICE_CONTROL_PAUSE:
  case SERVICE_CONTROL_CONTINUE: return SERVICE_PAUSE_CONTINUE;
  case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
  default: return (control >= 128 && control <= 255) ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// Expects exactly eight unsigned decimal fields, the dispatcher's error code and then the seven
// status fields; anything else counts as a malformed reply.
bool parseStatusReply(const QByteArray &reply, DWORD *error, SERVICE_STATUS *status)
{
  const QList<QByteArray> fields = reply.split(' ');
  if (fields.size() != 8)
    return false;
  DWORD values[8];
  for (int i = 0; i < 8; ++i) {
    bool ok = false;
    values[i] = fields[i].toUInt(&ok);
    if (!ok)
      return false;
  }
  *error = values[0];
  *status = {values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
  return true;
}

// Strings of a configuration record go behind the record in the caller's buffer, as the
// platform lays them out.
class StringPacker {
 public:
  // offset is a byte offset from buffer. Each put writes the text and its zero terminator there
  // and advances past both.
  StringPacker(LPBYTE buffer, DWORD offset) : buffer(buffer), offset(offset) {}
  // Bytes for the text plus its terminator; with 2-byte WCHARs, "abc" takes (3 + 1) * 2 = 8.
  static DWORD size(const QString &text) { return DWORD(text.size() + 1) * sizeof(WCHAR); }
  // No bounds are checked, so callers size the buffer with size() before packing.
  LPWSTR put(const QString &text)
  {
    auto *target = reinterpret_cast<LPWSTR>(buffer + offset);
    std::memcpy(target, text.utf16(), size_t(text.size()) * sizeof(WCHAR));
    target[text.size()] = 0;
    offset += size(text);
    return target;
  }

 private:
  LPBYTE buffer;
  DWORD offset;
};

// An empty description takes no string space and is returned as a null pointer.
DWORD descriptionSize(const QString &description)
{
  return sizeof(SERVICE_DESCRIPTIONW) +
         (description.isEmpty() ? 0 : StringPacker::size(description));
}

void putDescription(const QString &description, LPBYTE buffer)
{
  StringPacker packer(buffer, sizeof(SERVICE_DESCRIPTIONW));
  reinterpret_cast<SERVICE_DESCRIPTIONW *>(buffer)->lpDescription =
      description.isEmpty() ? nullptr : packer.put(description);
}

DWORD optionalSize(const QString &text)
{
  return text.isEmpty() ? 0 : StringPacker::size(text);
}

// The record, then its actions, then its strings; a text or an action list that is not set
// reads as a null pointer.
DWORD failureActionsSize(const FailureActions &failure)
{
  // Example: two actions, no reboot message and the command "x" need
  // sizeof(SERVICE_FAILURE_ACTIONSW) + 2 * sizeof(SC_ACTION) + 4 bytes.
  return sizeof(SERVICE_FAILURE_ACTIONSW) + DWORD(failure.actions.size()) * sizeof(SC_ACTION) +
         optionalSize(failure.rebootMessage) + optionalSize(failure.command);
}

void putFailureActions(const FailureActions &failure, LPBYTE buffer)
{
  auto *record = reinterpret_cast<SERVICE_FAILURE_ACTIONSW *>(buffer);
  // The actions array sits right after the record, and the strings start after the last action.
  auto *actions = reinterpret_cast<SC_ACTION *>(buffer + sizeof(SERVICE_FAILURE_ACTIONSW));
  std::copy(failure.actions.begin(), failure.actions.end(), actions);
  StringPacker packer(buffer, sizeof(SERVICE_FAILURE_ACTIONSW) +
                                  DWORD(failure.actions.size()) * sizeof(SC_ACTION));
  record->dwResetPeriod = failure.resetPeriod;
  record->lpRebootMsg =
      failure.rebootMessage.isEmpty() ? nullptr : packer.put(failure.rebootMessage);
  record->lpCommand = failure.command.isEmpty() ? nullptr : packer.put(failure.command);
  record->cActions = DWORD(failure.actions.size());
  record->lpsaActions = failure.actions.isEmpty() ? nullptr : actions;
}

// True only for an open service handle that holds every needed right.
bool handleGrants(SC_HANDLE handle, DWORD needed)
{
  ScmHandle record;
  return ScmHandles::lookup(handle, ScmHandle::Service, &record) &&
         (record.access & needed) == needed;
}

// As the platform documents it: a null text leaves that text as it is and an empty one removes
// it; a null action list leaves the actions and the reset period alone, and an empty one removes
// both. A restart action starts the service, so the handle must allow that too.
bool changeFailureActions(SC_HANDLE handle, const SERVICE_FAILURE_ACTIONSW &change,
                          FailureActions *failure)
{
  // Every action is checked before anything changes, so a refused call leaves the stored failure
  // actions as they were.
  for (DWORD i = 0; change.lpsaActions && i < change.cActions; ++i) {
    const SC_ACTION_TYPE type = change.lpsaActions[i].Type;
    if (type < SC_ACTION_NONE || type > SC_ACTION_RUN_COMMAND)
      return fail(ERROR_INVALID_PARAMETER);
    if (type == SC_ACTION_RESTART && !handleGrants(handle, SERVICE_START))
      return fail(ERROR_ACCESS_DENIED);
  }
  if (change.lpRebootMsg)
    failure->rebootMessage = fromWide(change.lpRebootMsg);
  if (change.lpCommand)
    failure->command = fromWide(change.lpCommand);
  if (change.lpsaActions) {
    failure->actions = QVector<SC_ACTION>(change.lpsaActions, change.lpsaActions + change.cActions);
    // Example: a non-null array with cActions 0 clears the actions and sets the reset period to 0,
    // whatever dwResetPeriod holds.
    failure->resetPeriod = change.cActions ? change.dwResetPeriod : 0;
  }
  return true;
}

}  // namespace

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
  // Only the local database exists, so a non-empty machine name fails as unreachable.
  if (!fromWide(machineName).isEmpty())
    return failHandle(RPC_S_SERVER_UNAVAILABLE);
  const QString database = fromWide(databaseName);
  // A null name selects the default; any name other than ServicesActive, compared in any case,
  // does not exist.
  if (!database.isNull() && database.compare(QLatin1String("ServicesActive"), Qt::CaseInsensitive))
    return failHandle(ERROR_DATABASE_DOES_NOT_EXIST);
  // A query never creates the state directory; a caller who asks for more must be able to
  // write it.
  if ((desiredAccess & ~ManagerRightsForAll) && !ScmStore::mayWrite())
    return failHandle(ERROR_ACCESS_DENIED);
  ScmHandle handle;
  handle.kind = ScmHandle::Manager;
  // The requested rights are recorded as granted, plus SC_MANAGER_CONNECT; the write check above
  // is what guards the rights beyond ManagerRightsForAll.
  handle.access = desiredAccess | SC_MANAGER_CONNECT;
  return static_cast<SC_HANDLE>(ScmHandles::open(handle));
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
  ScmHandle record;
  // The service's existence is checked before the access check, so even a caller without write
  // access learns ERROR_SERVICE_DOES_NOT_EXIST for a missing service.
  if (!ScmHandles::lookup(manager, ScmHandle::Manager, &record))
    return failHandle(ERROR_INVALID_HANDLE);
  const QString name = fromWide(serviceName);
  if (name.isEmpty())
    return failHandle(ERROR_INVALID_NAME);
  ScmStore store;
  ServiceConfig config;
  if (!store.readConfig(name, &config))
    return failHandle(ERROR_SERVICE_DOES_NOT_EXIST);
  if ((desiredAccess & ~ServiceRightsForAll) && !ScmStore::mayWrite())
    return failHandle(ERROR_ACCESS_DENIED);
  ScmHandle handle;
  handle.kind = ScmHandle::Service;
  handle.access = desiredAccess;
  // The handle stores the name as registered rather than as the caller spelled it.
  handle.name = config.name;
  return static_cast<SC_HANDLE>(ScmHandles::open(handle));
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR, LPDWORD,
                                LPCWSTR, LPCWSTR serviceStartName, LPCWSTR)
{
  ScmHandle record;
  if (!ScmHandles::lookup(manager, ScmHandle::Manager, &record))
    return failHandle(ERROR_INVALID_HANDLE);
  // A manager handle can hold SC_MANAGER_CREATE_SERVICE only if OpenSCManagerW found the caller
  // able to write the state.
  if (!(record.access & SC_MANAGER_CREATE_SERVICE))
    return failHandle(ERROR_ACCESS_DENIED);
  const QString name = fromWide(serviceName);
  // Empty names, names over 256 characters and names containing either slash are invalid.
  if (name.isEmpty() || name.size() > MaxServiceNameLength || name.contains(QLatin1Char('/')) ||
      name.contains(QLatin1Char('\\')))
    return failHandle(ERROR_INVALID_NAME);
  const QString binaryPath = fromWide(binaryPathName);
  if (binaryPath.isEmpty())
    return failHandle(ERROR_INVALID_PARAMETER);
  const QString account = fromWide(serviceStartName);
  if (!accountHonoured(account))
    return failHandle(ERROR_INVALID_SERVICE_ACCOUNT);

  ScmStore store;
  // Only a caller who can write the state can take the lock, so this also acts as the privilege
  // check.
  if (!store.lock())
    return failHandle(ERROR_ACCESS_DENIED);
  ServiceConfig config;
  // Read under the lock, a stopped service whose deletion was pending is removed here, which frees
  // its name for this call.
  if (store.readConfig(name, &config))
    return failHandle(config.deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE
                                           : ERROR_SERVICE_EXISTS);
  // Reset because the failed read may have filled in some fields.
  config = ServiceConfig();
  config.name = name;
  // A null display name defaults to the service name.
  config.displayName = displayName ? fromWide(displayName) : name;
  config.serviceType = serviceType;
  config.startType = startType;
  config.errorControl = errorControl;
  config.binaryPath = binaryPath;
  config.account = account;
  if (!store.writeConfig(config))
    return failHandle(ERROR_ACCESS_DENIED);
  ScmHandle handle;
  handle.kind = ScmHandle::Service;
  handle.access = desiredAccess;
  handle.name = name;
  return static_cast<SC_HANDLE>(ScmHandles::open(handle));
}

BOOL WINAPI DeleteService(SC_HANDLE service)
{
  ScmStore store;
  ServiceConfig config;
  if (!openForChange(service, DELETE, &store, &config))
    return FALSE;
  // A stopped service is removed at once, together with all its records.
  if (store.currentStatus(config).dwCurrentState == SERVICE_STOPPED) {
    store.removeService(config.name);
    return TRUE;
  }
  // A running service is removed once it has stopped.
  config.deletePending = true;
  return store.writeConfig(config) ? TRUE : fail(ERROR_ACCESS_DENIED);
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle)
{
  // Tries the service kind and then the manager kind; an event-source handle is not closed here.
  if (ScmHandles::close(handle, ScmHandle::Service) ||
      ScmHandles::close(handle, ScmHandle::Manager))
    return TRUE;
  return fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR *argv)
{
  ScmStore store;
  ServiceConfig config;
  RunRecord run;
  {
    if (!openForChange(service, SERVICE_START, &store, &config))
      return FALSE;
    // Any state other than STOPPED counts as running, including START_PENDING for a process that
    // has not reported yet.
    if (store.currentStatus(config).dwCurrentState != SERVICE_STOPPED)
      return fail(ERROR_SERVICE_ALREADY_RUNNING);
    for (DWORD i = 0; argv && i < argc; ++i)
      run.args.append(fromWide(argv[i]));
    // Each launch gets a fresh token and a socket name built from fresh random bits.
    run.token = randomHex();
    run.socketName = "velmovpn-scm-" + randomHex().toLatin1();

    // Like the platform, the service process gets no command-line arguments; it finds its
    // run record, and proves it was launched here, through its environment.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMOVPN_SCM_DIR"), ScmStore::directory());
    environment.insert(QStringLiteral("VELMOVPN_SCM_SERVICE"), config.name);
    environment.insert(QStringLiteral("VELMOVPN_SCM_TOKEN"), run.token);
    process.setProcessEnvironment(environment);
    process.setProgram(config.binaryPath);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    // Standard error is truncated at each launch, so the file holds only the latest run's output.
    process.setStandardErrorFile(ScmStore::errorOutputPath(config.name), QIODevice::Truncate);
    // The new process may look for its record before its id is known here.
    if (!store.writeRun(config.name, run))
      return fail(ERROR_ACCESS_DENIED);
    // When the spawn fails, the run record written above is removed so that no token is left
    // behind.
    if (!process.startDetached(&run.pid)) {
      store.removeRun(config.name);
      return fail(ERROR_FILE_NOT_FOUND);
    }
    // Until this rewrite adds the pid and start time, readProcess sees pid 0 and currentStatus
    // reads the service as stopped.
    run.startTime = ScmStore::processStartTime(run.pid);
    if (!store.writeRun(config.name, run))
      return fail(ERROR_ACCESS_DENIED);
    // The lock is released before waiting, so the starting service can take it in setStatus if it
    // stops at once.
    store.unlock();
  }

  // The platform returns once the service process has connected its control dispatcher.
  const QDeadlineTimer deadline(StartTimeoutMs);
  while (!deadline.hasExpired()) {
    bool connected = false;
    // connected turns true once the dispatcher has written a status carrying the launched pid; the
    // loop polls every 5 ms.
    store.currentStatus(config, &connected);
    if (connected)
      return TRUE;
    // A process that exits before connecting ends the wait at once rather than at the timeout.
    if (!ScmStore::processAlive(run.pid, run.startTime))
      return fail(ERROR_PROCESS_ABORTED);
    QThread::msleep(5);
  }
  return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
  // The control is checked before status, so an unknown control fails with
  // ERROR_INVALID_SERVICE_CONTROL even when status is null.
  const DWORD needed = accessForControl(control);
  if (!status || !needed)
    return fail(needed ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SERVICE_CONTROL);
  ScmStore store;
  ServiceConfig config;
  if (!openService(service, needed, &store, &config))
    return FALSE;
  *status = store.currentStatus(config);
  ProcessRecord process;
  // status is already filled when this fails, so the caller can read the stopped state.
  if (status->dwCurrentState == SERVICE_STOPPED || !store.readProcess(config.name, &process))
    return fail(ERROR_SERVICE_NOT_ACTIVE);

  QByteArray reply;
  RunRecord run;
  // The run's token is sent only when its owner-only record can be read and belongs to the
  // recorded process. Any other caller sends NoToken, which the dispatcher accepts only for
  // interrogate and user-defined controls.
  const QByteArray token = store.readRun(config.name, &run) && run.pid == process.pid
                               ? run.token.toLatin1()
                               : QByteArray(ControlChannel::NoToken);
  const QByteArray request = token + ' ' + QByteArray::number(control);
  switch (ControlChannel::request(process.socketName, request, &reply, ControlTimeoutMs)) {
  case ControlChannel::Unreachable:
    // Either the process has gone, or it lives but never connected its dispatcher.
    *status = store.currentStatus(config);
    return fail(status->dwCurrentState == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                          : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  case ControlChannel::Closed:
    // The service stopped or died with this control unanswered.
    *status = store.currentStatus(config);
    return fail(status->dwCurrentState == SERVICE_STOP_PENDING ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                                                               : ERROR_SERVICE_NOT_ACTIVE);
  case ControlChannel::TimedOut: return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  case ControlChannel::Ok: break;
  }
  DWORD error = ERROR_SUCCESS;
  // A reply that does not parse is reported as a timeout.
  if (!parseStatusReply(reply, &error, status))
    return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  // status holds the dispatcher's reported status even when its error is returned.
  return error == ERROR_SUCCESS ? TRUE : fail(error);
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
  if (!status)
    return fail(ERROR_INVALID_PARAMETER);
  ScmStore store;
  ServiceConfig config;
  if (!openService(service, SERVICE_QUERY_STATUS, &store, &config))
    return FALSE;
  *status = store.currentStatus(config);
  return TRUE;
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer,
                                 DWORD bufferSize, LPDWORD bytesNeeded)
{
  if (infoLevel != SC_STATUS_PROCESS_INFO)
    return fail(ERROR_INVALID_LEVEL);
  if (!bytesNeeded)
    return fail(ERROR_INVALID_PARAMETER);
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  // bytesNeeded is already set, so a first call without a buffer learns the required size.
  if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS))
    return fail(ERROR_INSUFFICIENT_BUFFER);
  ScmStore store;
  ServiceConfig config;
  if (!openService(service, SERVICE_QUERY_STATUS, &store, &config))
    return FALSE;
  const SERVICE_STATUS status = store.currentStatus(config);
  SERVICE_STATUS_PROCESS result = {};
  // SERVICE_STATUS_PROCESS begins with the same seven DWORDs as SERVICE_STATUS, so the status
  // copies over its start; the fields after them stay 0 unless set below.
  std::memcpy(&result, &status, sizeof(status));
  ProcessRecord process;
  // A process id is reported only for a service that is not stopped.
  if (status.dwCurrentState != SERVICE_STOPPED && store.readProcess(config.name, &process))
    result.dwProcessId = DWORD(process.pid);
  std::memcpy(buffer, &result, sizeof(result));
  return TRUE;
}

BOOL WINAPI QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufferSize,
                                LPDWORD bytesNeeded)
{
  if (!bytesNeeded)
    return fail(ERROR_INVALID_PARAMETER);
  ScmStore store;
  ServiceConfig record;
  if (!openService(service, SERVICE_QUERY_CONFIG, &store, &record))
    return FALSE;
  // An unset account reads back as LocalSystem.
  const QString account = record.account.isEmpty() ? QStringLiteral("LocalSystem") : record.account;
  const QString empty;
  // Dependencies are a list of strings ended by an empty one: two terminating zeros.
  const DWORD needed = sizeof(QUERY_SERVICE_CONFIGW) + StringPacker::size(record.binaryPath) +
                       StringPacker::size(empty) * 3 + StringPacker::size(account) +
                       StringPacker::size(record.displayName);
  *bytesNeeded = needed;
  // Example: a 10-character binary path, the default 11-character account and a 3-character
  // display name need sizeof(QUERY_SERVICE_CONFIGW) + 22 + 6 + 24 + 8 bytes.
  if (!config || bufferSize < needed)
    return fail(ERROR_INSUFFICIENT_BUFFER);
  StringPacker packer(reinterpret_cast<LPBYTE>(config), sizeof(QUERY_SERVICE_CONFIGW));
  config->dwServiceType = record.serviceType;
  config->dwStartType = record.startType;
  config->dwErrorControl = record.errorControl;
  config->lpBinaryPathName = packer.put(record.binaryPath);
  config->lpLoadOrderGroup = packer.put(empty);
  config->dwTagId = 0;
  config->lpDependencies = packer.put(empty);
  // This second empty string is the dependency list's final terminator, so it gets no pointer of
  // its own.
  packer.put(empty);
  config->lpServiceStartName = packer.put(account);
  config->lpDisplayName = packer.put(record.displayName);
  return TRUE;
}

BOOL WINAPI QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer,
                                 DWORD bufferSize, LPDWORD bytesNeeded)
{
  if (!bytesNeeded)
    return fail(ERROR_INVALID_PARAMETER);
  if (infoLevel != SERVICE_CONFIG_DESCRIPTION && infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS)
    return fail(ERROR_INVALID_LEVEL);
  ScmStore store;
  ServiceConfig record;
  if (!openService(service, SERVICE_QUERY_CONFIG, &store, &record))
    return FALSE;
  const bool description = infoLevel == SERVICE_CONFIG_DESCRIPTION;
  // Only the level asked for is sized and packed.
  const DWORD needed =
      description ? descriptionSize(record.description) : failureActionsSize(record.failureActions);
  *bytesNeeded = needed;
  if (!buffer || bufferSize < needed)
    return fail(ERROR_INSUFFICIENT_BUFFER);
  if (description)
    putDescription(record.description, buffer);
  else
    putFailureActions(record.failureActions, buffer);
  return TRUE;
}

BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info)
{
  if (infoLevel != SERVICE_CONFIG_DESCRIPTION && infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS)
    return fail(ERROR_INVALID_LEVEL);
  if (!info)
    return fail(ERROR_INVALID_PARAMETER);
  ScmStore store;
  ServiceConfig config;
  if (!openForChange(service, SERVICE_CHANGE_CONFIG, &store, &config))
    return FALSE;
  if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
    // A null description leaves the stored one unchanged and writes nothing, while an empty one
    // clears it.
    const LPCWSTR text = static_cast<const SERVICE_DESCRIPTIONW *>(info)->lpDescription;
    if (!text)
      return TRUE;
    config.description = fromWide(text);
  } else if (!changeFailureActions(service, *static_cast<const SERVICE_FAILURE_ACTIONSW *>(info),
                                   &config.failureActions)) {
    return FALSE;
  }
  // Every path that changes the registration ends here, still under the lock taken by
  // openForChange.
  return store.writeConfig(config) ? TRUE : fail(ERROR_ACCESS_DENIED);
}
