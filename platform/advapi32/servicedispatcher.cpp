/*
 * Runs the service process's side of the control protocol. StartServiceCtrlDispatcherW calls run,
 * which first has connect check the launch environment against the run record. run then listens on
 * the run's socket, records START_PENDING, starts the service entry on a detached thread and
 * serves control requests. answer checks each request's token and the current state before calling
 * the registered handler. setStatus stores every report in the status file and finishes the server
 * once SERVICE_STOPPED is reported. mutex guards the shared fields, and handlerRunning orders a
 * stop report after any running handler.
 */
#include "servicedispatcher.h"

#include "controlchannel.h"
#include "eventlog.h"
#include "scmstore.h"
#include "widestring.h"

#include <thread>
#include <unistd.h>

namespace {

// The handle is the address of a private static, so every call returns the same value and no other
// pointer equals it.
SERVICE_STATUS_HANDLE handleTag()
{
  static char tag;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(&tag);
}

}  // namespace

ServiceDispatcher &ServiceDispatcher::instance()
{
  static ServiceDispatcher dispatcher;
  return dispatcher;
}

BOOL ServiceDispatcher::run(const SERVICE_TABLE_ENTRYW *table)
{
  LPSERVICE_MAIN_FUNCTIONW serviceMain = nullptr;
  const DWORD error = connect(table, &serviceMain);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // The channel's own failure, not 1063: that code tells a program it was started from a
  // console, and it would then try to start itself as a service.
  if (!server.listen(socketName)) {
    SetLastError(server.error());
    return FALSE;
  }
  {
    // The first status is written after the socket listens and before serviceMain starts; from
    // that write on, StartServiceW's polling sees this pid as connected and returns.
    std::lock_guard<std::mutex> locker(mutex);
    ScmStore store;
    ServiceConfig config;
    // If the registration cannot be read, the service type falls back to own-process.
    status.dwServiceType =
        store.readConfig(serviceName, &config) ? config.serviceType : SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_START_PENDING;
    store.writeStatus(serviceName, {qint64(getpid()), status});
  }
  // The argument vectors stay valid after this call because they belong to the process-wide
  // instance.
  std::thread(serviceMain, DWORD(arguments.size()), arguments.data()).detach();
  server.serve([this](const QByteArray &request) { return answer(request); });
  return TRUE;
}

DWORD ServiceDispatcher::connect(const SERVICE_TABLE_ENTRYW *table,
                                 LPSERVICE_MAIN_FUNCTIONW *serviceMain)
{
  // Lets tests make the dispatcher fail the way the platform's can, with a chosen error.
  const DWORD injected = DWORD(qEnvironmentVariableIntValue("VELMOVPN_SCM_DISPATCHER_ERROR"));
  if (injected != ERROR_SUCCESS)
    return injected;
  if (!table)
    return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> locker(mutex);
  // A second dispatcher in the same process is refused.
  if (connected)
    return ERROR_SERVICE_ALREADY_RUNNING;
  serviceName = qEnvironmentVariable("VELMOVPN_SCM_SERVICE");
  token = qEnvironmentVariable("VELMOVPN_SCM_TOKEN");
  ScmStore store;
  RunRecord run;
  // The environment token must equal the one in the owner-only run record, which ties this process
  // to the launch StartServiceW made.
  if (serviceName.isEmpty() || token.isEmpty() || !store.readRun(serviceName, &run) ||
      run.token != token)
    return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  // The table ends at an entry with a null name. Names compare case-insensitively, and the first
  // match wins.
  for (const SERVICE_TABLE_ENTRYW *entry = table; entry->lpServiceName; ++entry) {
    if (fromWide(entry->lpServiceName).compare(serviceName, Qt::CaseInsensitive) == 0) {
      *serviceMain = entry->lpServiceProc;
      break;
    }
  }
  if (!*serviceMain)
    return ERROR_SERVICE_NOT_IN_EXE;
  // Whatever this service launches must not be able to speak for it.
  qunsetenv("VELMOVPN_SCM_SERVICE");
  qunsetenv("VELMOVPN_SCM_TOKEN");
  socketName = run.socketName;
  argumentTexts.clear();
  // argv[0] is the service name, followed by the arguments given to StartServiceW.
  argumentTexts.push_back(serviceName.toStdU16String());
  for (const QString &arg : run.args)
    argumentTexts.push_back(arg.toStdU16String());
  // Pointers are taken only after every string has been pushed, because growing argumentTexts can
  // move the strings' storage.
  for (std::u16string &text : argumentTexts)
    arguments.push_back(text.data());
  connected = true;
  return ERROR_SUCCESS;
}

QByteArray ServiceDispatcher::answer(const QByteArray &request)
{
  // A request must be "<token> <control>" with a decimal control; anything else is refused as
  // access denied.
  const QList<QByteArray> fields = request.split(' ');
  bool numeric = false;
  const DWORD control = fields.size() == 2 ? fields[1].toUInt(&numeric) : 0;
  LPHANDLER_FUNCTION target;
  {
    std::lock_guard<std::mutex> locker(mutex);
    if (!numeric || !mayControl(fields[0], control))
      return statusLine(ERROR_ACCESS_DENIED);
    // Without a registered handler, no control can be delivered.
    const DWORD error = handler ? refusal(control, status) : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (error != ERROR_SUCCESS)
      return statusLine(error);
    // The handler is copied out so it runs with mutex released. Calling it under mutex would
    // deadlock a handler that calls SetServiceStatus, because setStatus takes mutex.
    target = handler;
  }
  EventLog::controlSent(serviceName, control);
  // Controls reach the handler on the dispatcher's thread, one at a time, as on the platform.
  {
    // The mutex is recursive because a handler that reports SERVICE_STOPPED from inside itself
    // locks handlerRunning again, on the same thread, in setStatus.
    std::lock_guard<std::recursive_mutex> running(handlerRunning);
    target(control);
  }
  // The reply carries the status as it stands after the handler returned, including anything the
  // handler reported meanwhile.
  std::lock_guard<std::mutex> locker(mutex);
  return statusLine(ERROR_SUCCESS);
}

// Any user may interrogate a service and send it a user-defined control, as the platform's
// default security for a service allows; every other control needs the run's token.
bool ServiceDispatcher::mayControl(const QByteArray &sent, DWORD control) const
{
  // A sender without a token gets only interrogate and the user-defined controls 128 to 255.
  if (sent == ControlChannel::NoToken)
    return control == SERVICE_CONTROL_INTERROGATE || (control >= 128 && control <= 255);
  return sent == token.toLatin1();
}

QByteArray ServiceDispatcher::statusLine(DWORD error)
{
  // Reply format is the error code followed by the seven SERVICE_STATUS fields, space-separated. A
  // running own-process service that accepts stop answers an interrogate with "0 16 4 1 0 0 0 0",
  // and parseStatusReply expects exactly these eight numbers.
  QByteArray line = QByteArray::number(error);
  for (DWORD field : {status.dwServiceType, status.dwCurrentState, status.dwControlsAccepted,
                      status.dwWin32ExitCode, status.dwServiceSpecificExitCode, status.dwCheckPoint,
                      status.dwWaitHint})
    line += ' ' + QByteArray::number(field);
  return line;
}

DWORD ServiceDispatcher::refusal(DWORD control, const SERVICE_STATUS &status)
{
  // The state is checked before the control: a stopped service refuses everything, and a start or
  // stop pending refuses even interrogate.
  switch (status.dwCurrentState) {
  case SERVICE_STOPPED: return ERROR_SERVICE_NOT_ACTIVE;
  case SERVICE_START_PENDING:
  case SERVICE_STOP_PENDING: return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  default: break;
  }
  switch (control) {
  case SERVICE_CONTROL_INTERROGATE: return ERROR_SUCCESS;
  case SERVICE_CONTROL_STOP:
    return (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? ERROR_SUCCESS
                                                             : ERROR_INVALID_SERVICE_CONTROL;
  case SERVICE_CONTROL_PAUSE:
  case SERVICE_CONTROL_CONTINUE:
    return (status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE)
               ? ERROR_SUCCESS
               : ERROR_INVALID_SERVICE_CONTROL;
  default:
    // Controls 128 to 255 pass; every other unknown control, below or above that range, is
    // refused.
    return (control >= 128 && control <= 255) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
  }
}

SERVICE_STATUS_HANDLE ServiceDispatcher::registerHandler(LPCWSTR serviceName,
                                                         LPHANDLER_FUNCTION handler)
{
  std::lock_guard<std::mutex> locker(mutex);
  // Only the service this process was launched for may register, and only after connect succeeded.
  if (!connected || fromWide(serviceName).compare(this->serviceName, Qt::CaseInsensitive) != 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A later registration replaces the earlier handler.
  this->handler = handler;
  return handleTag();
}

BOOL ServiceDispatcher::setStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS *reported)
{
  if (!reported) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a STOPPED report waits for a running handler, so ordinary reports from inside a handler
  // go through at once. handlerRunning is always taken before mutex, and answer never holds mutex
  // while taking it, so the two locks cannot deadlock.
  std::unique_lock<std::recursive_mutex> running(handlerRunning, std::defer_lock);
  if (reported->dwCurrentState == SERVICE_STOPPED)
    running.lock();
  std::lock_guard<std::mutex> locker(mutex);
  if (!connected || handle != handleTag()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // SERVICE_STOPPED ends this run of the service; later reports change nothing.
  if (stopped)
    return TRUE;
  const DWORD previous = status.dwCurrentState;
  status = *reported;
  ScmStore store;
  // Each accepted report is stamped with this process's pid so that currentStatus can tie it to
  // the recorded process.
  store.writeStatus(serviceName, {qint64(getpid()), status});
  if (status.dwCurrentState != previous)
    EventLog::stateEntered(serviceName, status.dwCurrentState);
  if (status.dwCurrentState == SERVICE_STOPPED) {
    stopped = true;
    // Reading the registration removes it when a deletion was waiting for this stop.
    ServiceConfig config;
    // The lock lets readConfig remove a registration whose deletion was pending. If the lock
    // cannot be taken, the registration stays until a later locked read.
    if (store.lock())
      store.readConfig(serviceName, &config);
    server.finish();
  }
  return TRUE;
}

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *table)
{
  return ServiceDispatcher::instance().run(table);
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerW(LPCWSTR serviceName,
                                                         LPHANDLER_FUNCTION handler)
{
  return ServiceDispatcher::instance().registerHandler(serviceName, handler);
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
  return ServiceDispatcher::instance().setStatus(handle, status);
}
