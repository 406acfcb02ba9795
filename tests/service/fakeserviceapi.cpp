/*
 * Replaces the service control, service status and event log functions in the serviceApi() table
 * with fakes. The fakes record every call in the current FakeServiceApi and answer from the
 * results and states it holds. The constructor installs the fakes and makes itself current, and
 * the destructor resets the table. Most fakes lock fake->mutex, and setStatus signals the changed
 * condition that dispatch waits on. dispatch runs the service entry, waits for SERVICE_RUNNING,
 * feeds each scripted control to the registered handler and returns once SERVICE_STOPPED is
 * reported.
 */
#include "fakeserviceapi.h"

#include "argumentvector.h"
#include "vpnmansrv.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Every fake dereferences this without a check, so the fakes may only be called while a
// FakeServiceApi exists.
FakeServiceApi *fake = nullptr;
// Kept per thread, like the system's last error, so a failure on one thread does not show in
// getLastError on another. The constructor clears only its own thread's copy.
thread_local DWORD lastError = 0;
// Only the addresses of these are used, as distinct non-null handle values.
char managerTag;
char serviceTag;
char statusTag;
char eventTag;

// Bounds each wait in dispatch. When a wait runs out, dispatch carries on and still returns TRUE.
const auto WaitLimit = std::chrono::seconds(20);
// Far longer than a handler that is not blocked takes to return, even on a loaded machine.
const auto StopReportLimit = std::chrono::seconds(5);

SC_HANDLE handleOf(char *tag)
{
  return reinterpret_cast<SC_HANDLE>(tag);
}

SC_HANDLE WINAPI openManager(LPCWSTR, LPCWSTR, DWORD access)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  fake->managerAccess.append(access);
  // openHandles rises with each handle handed out and falls in closeHandle, so a test can check
  // that every handle was closed.
  ++fake->openHandles;
  return handleOf(&managerTag);
}

SC_HANDLE WINAPI openService(SC_HANDLE, LPCWSTR, DWORD access)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  fake->serviceAccess.append(access);
  // A failed open returns no handle, so it leaves openHandles unchanged.
  if (!fake->installed) {
    lastError = ERROR_SERVICE_DOES_NOT_EXIST;
    return nullptr;
  }
  ++fake->openHandles;
  return handleOf(&serviceTag);
}

SC_HANDLE WINAPI createService(SC_HANDLE, LPCWSTR name, LPCWSTR displayName, DWORD access,
                               DWORD type, DWORD startType, DWORD errorControl, LPCWSTR path,
                               LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR account, LPCWSTR password)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  FakeServiceApi::CreateCall call;
  call.name = fromWide(name);
  call.displayName = fromWide(displayName);
  call.access = access;
  call.type = type;
  call.startType = startType;
  call.errorControl = errorControl;
  call.binaryPath = fromWide(path);
  // The flags keep whether a null pointer was passed, which the converted text alone may not show.
  call.hasAccount = account != nullptr;
  call.account = fromWide(account);
  call.hasPassword = password != nullptr;
  call.password = fromWide(password);
  // The call is recorded before createFails is checked, so failed attempts appear too.
  fake->creates.append(call);
  if (fake->createFails) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  ++fake->openHandles;
  return handleOf(&serviceTag);
}

BOOL WINAPI changeConfig2(SC_HANDLE, DWORD level, LPVOID info)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  // Only descriptions are recorded; every other level simply succeeds.
  if (level == SERVICE_CONFIG_DESCRIPTION)
    fake->descriptions.append(fromWide(static_cast<SERVICE_DESCRIPTIONW *>(info)->lpDescription));
  return TRUE;
}

BOOL WINAPI closeHandle(SC_HANDLE)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  --fake->openHandles;
  return TRUE;
}

BOOL WINAPI deleteService(SC_HANDLE)
{
  return TRUE;
}

BOOL WINAPI queryStatus(SC_HANDLE, LPSERVICE_STATUS status)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  ++fake->queries;
  *status = {SERVICE_WIN32_OWN_PROCESS, fake->serviceState, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  return TRUE;
}

BOOL WINAPI controlService(SC_HANDLE, DWORD control, LPSERVICE_STATUS status)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  fake->controls.append(control);
  *status = {SERVICE_WIN32_OWN_PROCESS, fake->controlState, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  if (!fake->controlResult)
    lastError = ERROR_INVALID_SERVICE_CONTROL;
  return fake->controlResult;
}

BOOL WINAPI startService(SC_HANDLE, DWORD argc, LPCWSTR *argv)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  QStringList arguments;
  for (DWORD i = 0; i < argc; ++i)
    arguments.append(fromWide(argv[i]));
  fake->starts.append(arguments);
  if (!fake->startResult)
    lastError = ERROR_SERVICE_ALREADY_RUNNING;
  return fake->startResult;
}

SERVICE_STATUS_HANDLE WINAPI registerHandler(LPCWSTR, LPHANDLER_FUNCTION handler)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  // Stored for dispatch, which calls it once for each scripted control.
  fake->handler = handler;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(&statusTag);
}

BOOL WINAPI setStatus(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS status)
{
  // A STOPPED report waits up to StopReportLimit for dispatcherLock, which dispatch holds while a
  // handler runs. The lock is recursive, so a report made from inside the handler on the dispatch
  // thread gets it at once. A report from another thread that waits out the limit is flagged in
  // stopReportBlocked.
  std::unique_lock<std::recursive_timed_mutex> dispatcher(fake->dispatcherLock, std::defer_lock);
  const bool blocked =
      status->dwCurrentState == SERVICE_STOPPED && !dispatcher.try_lock_for(StopReportLimit);
  // dispatch never holds fake->mutex while it waits for dispatcherLock, so taking the mutex here
  // while holding dispatcherLock cannot deadlock.
  std::lock_guard<std::mutex> locker(fake->mutex);
  fake->stopReportBlocked = fake->stopReportBlocked || blocked;
  fake->statuses.append(*status);
  fake->changed.notify_all();
  return TRUE;
}

DWORD lastState()
{
  // Callers hold fake->mutex; 0 means no status has been reported yet.
  return fake->statuses.isEmpty() ? 0 : fake->statuses.last().dwCurrentState;
}

// Calls the service entry on a thread of its own, then delivers the scripted controls on this
// thread once the service runs, and returns when it has reported SERVICE_STOPPED.
BOOL WINAPI dispatch(const SERVICE_TABLE_ENTRYW *table)
{
  if (fake->dispatcherError) {
    lastError = fake->dispatcherError;
    return FALSE;
  }
  std::vector<std::u16string> texts;
  // argv[0] is the service name, followed by dispatcherArguments. texts is complete before any
  // pointer into it is taken, so those pointers stay valid.
  texts.push_back(fromWide(table[0].lpServiceName).toStdU16String());
  for (const QString &argument : fake->dispatcherArguments)
    texts.push_back(argument.toStdU16String());
  std::vector<LPWSTR> argv;
  for (std::u16string &text : texts)
    argv.push_back(&text[0]);
  // join waits for the entry function to return before any control is sent.
  std::thread entry(table[0].lpServiceProc, DWORD(argv.size()), argv.data());
  entry.join();

  std::unique_lock<std::mutex> locker(fake->mutex);
  fake->changed.wait_for(locker, WaitLimit, [] { return lastState() == SERVICE_RUNNING; });
  // The script is copied and the handler read under the mutex. The mutex is released while the
  // handler runs, so the handler's setStatus calls can take it.
  const QList<DWORD> script = fake->script;
  for (DWORD control : script) {
    LPHANDLER_FUNCTION handler = fake->handler;
    locker.unlock();
    {
      std::lock_guard<std::recursive_timed_mutex> busy(fake->dispatcherLock);
      handler(control);
    }
    locker.lock();
    // After each control this stores how many statuses have been reported so far, so a test can
    // tell which reports each control produced.
    fake->statusesAfterControls.append(DWORD(fake->statuses.size()));
  }
  fake->changed.wait_for(locker, WaitLimit, [] { return lastState() == SERVICE_STOPPED; });
  fake->dispatcherReturned = true;
  return TRUE;
}

HANDLE WINAPI registerEventSource(LPCWSTR, LPCWSTR)
{
  return &eventTag;
}

BOOL WINAPI reportEvent(HANDLE, WORD type, WORD, DWORD, PSID, WORD count, DWORD, LPCWSTR *strings,
                        LPVOID)
{
  std::lock_guard<std::mutex> locker(fake->mutex);
  // Each string is recorded in order, and the type once per call.
  for (WORD i = 0; i < count; ++i)
    fake->events.append(fromWide(strings[i]));
  fake->eventTypes.append(type);
  return TRUE;
}

BOOL WINAPI deregisterEventSource(HANDLE)
{
  return TRUE;
}

DWORD WINAPI getLastError()
{
  return lastError;
}

DWORD WINAPI formatMessage(DWORD, LPCVOID, DWORD code, DWORD, LPWSTR buffer, DWORD size, void *)
{
  // Code 5 gives "fake error 5", 12 characters, which needs a size of at least 13 to fit the
  // terminator. A smaller buffer gets 0, as for a failure. The return value counts characters
  // without the terminator.
  const std::u16string text = QStringLiteral("fake error %1").arg(code).toStdU16String();
  if (text.size() + 1 > size)
    return 0;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

}  // namespace

FakeServiceApi::FakeServiceApi()
{
  fake = this;
  // Clears only the constructing thread's last error.
  lastError = 0;
  ServiceApi &api = serviceApi();
  api.RegisterServiceCtrlHandlerW = registerHandler;
  api.SetServiceStatus = setStatus;
  api.ChangeServiceConfig2W = changeConfig2;
  api.CloseServiceHandle = closeHandle;
  api.CreateServiceW = createService;
  api.OpenSCManagerW = openManager;
  api.DeleteService = deleteService;
  api.OpenServiceW = openService;
  api.QueryServiceStatus = queryStatus;
  api.StartServiceCtrlDispatcherW = dispatch;
  api.StartServiceW = startService;
  api.ControlService = controlService;
  api.DeregisterEventSource = deregisterEventSource;
  api.ReportEventW = reportEvent;
  api.RegisterEventSourceW = registerEventSource;
  api.GetLastError = getLastError;
  api.FormatMessageW = formatMessage;
}

FakeServiceApi::~FakeServiceApi()
{
  // Resets the whole table to a default-constructed ServiceApi.
  serviceApi() = ServiceApi();
  fake = nullptr;
}

FakeServiceApi *FakeServiceApi::current()
{
  return fake;
}

int runServiceHost(const QStringList &arguments)
{
  // The program name goes first as argv[0], and vector keeps the strings alive while exec runs.
  ArgumentVector vector(QStringList{QStringLiteral("velmovpnmansrv")} + arguments);
  VPNManSrv service(vector.argc(), vector.argv());
  return service.exec();
}
