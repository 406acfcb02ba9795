#include "servicesysprivate.h"

#include "servicecontrollerhandler.h"

#include <QCoreApplication>
#include <QEvent>

ServiceSysPrivate *ServiceSysPrivate::current = nullptr;

ServiceSysPrivate::ServiceSysPrivate(ServiceBase::ServiceFlags flags)
    : status{SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
             SERVICE_STOPPED,
             acceptedControls(flags),
             0,
             0,
             0,
             0}
{
}

DWORD ServiceSysPrivate::acceptedControls(ServiceBase::ServiceFlags flags)
{
  DWORD controls = 0;
  if (flags & ServiceBase::CanBeSuspended)
    controls |= SERVICE_ACCEPT_PAUSE_CONTINUE;
  if (!(flags & ServiceBase::CannotBeStopped))
    controls |= SERVICE_ACCEPT_STOP;
  if (flags & ServiceBase::NeedsStopOnShutdown)
    controls |= SERVICE_ACCEPT_SHUTDOWN;
  return controls;
}

void ServiceSysPrivate::setStatus(DWORD state)
{
  if (!serviceApiAvailable())
    return;
  status.dwCurrentState = state;
  serviceApi().SetServiceStatus(statusHandle, &status);
}

bool ServiceSysPrivate::postAndWait(DWORD code)
{
  if (ended)
    return false;
  handled = false;
  QCoreApplication::postEvent(controllerHandler,
                              new QEvent(QEvent::Type(QEvent::User + int(code))));
  while (!handled && !ended)
    condition.wait(&mutex);
  // Once the loop has ended the main thread has reported SERVICE_STOPPED, which no status
  // after the control may overwrite.
  return !ended;
}

void ServiceSysPrivate::controlHandled()
{
  QMutexLocker locker(&mutex);
  handled = true;
  condition.wakeAll();
}

void ServiceSysPrivate::endControls()
{
  ended = true;
  condition.wakeAll();
}

// The report is made outside `mutex`: the platform's dispatcher may hold a lock of its own
// while a handler runs and take it for this report (Wine's does), and the handler of the stop
// may still be waiting for `mutex` on its way back. Nothing can overtake the report: a handler
// reports no status once controls have ended and the state reads SERVICE_STOPPED.
void ServiceSysPrivate::reportStopped(DWORD exitCode)
{
  SERVICE_STATUS stopped;
  SERVICE_STATUS_HANDLE handle;
  {
    QMutexLocker locker(&mutex);
    status.dwWin32ExitCode = exitCode;
    status.dwCurrentState = SERVICE_STOPPED;
    endControls();
    stopped = status;
    handle = statusHandle;
  }
  if (serviceApiAvailable())
    serviceApi().SetServiceStatus(handle, &stopped);
}

void WINAPI serviceMain(DWORD argc, LPWSTR *argv)
{
  ServiceSysPrivate *sys = ServiceSysPrivate::current;
  if (!sys || !ServiceBase::instance())
    return;
  for (DWORD i = 0; i < argc; ++i)
    sys->serviceArgs.append(fromWide(argv[i]));
  sys->startSemaphore.release();
  sys->startSemaphore2.acquire();
  const QString name = ServiceBase::instance()->serviceName();
  {
    // The main thread reads the handle under the mutex when it reports a status of its own.
    QMutexLocker locker(&sys->mutex);
    sys->statusHandle = serviceApi().RegisterServiceCtrlHandlerW(toWide(name), controlHandler);
    if (!sys->statusHandle)
      return;
  }
  controlHandler(ServiceSysPrivate::STARTUP_CODE);
}

void WINAPI controlHandler(DWORD code)
{
  ServiceSysPrivate *sys = ServiceSysPrivate::current;
  if (!sys)
    return;
  QMutexLocker locker(&sys->mutex);
  // A control after the stop changes nothing, not even the status reported.
  if (sys->controlsEnded())
    return;
  switch (code) {
  case ServiceSysPrivate::STARTUP_CODE:
    sys->setStatus(SERVICE_START_PENDING);
    if (sys->postAndWait(code))
      sys->setStatus(SERVICE_RUNNING);
    break;
  case SERVICE_CONTROL_STOP:
    sys->setStatus(SERVICE_STOP_PENDING);
    sys->postAndWait(code);
    sys->endControls();
    break;
  case SERVICE_CONTROL_PAUSE:
    sys->setStatus(SERVICE_PAUSE_PENDING);
    if (sys->postAndWait(code))
      sys->setStatus(SERVICE_PAUSED);
    break;
  case SERVICE_CONTROL_CONTINUE:
    sys->setStatus(SERVICE_CONTINUE_PENDING);
    if (sys->postAndWait(code))
      sys->setStatus(SERVICE_RUNNING);
    break;
  case SERVICE_CONTROL_INTERROGATE: break;
  case SERVICE_CONTROL_SHUTDOWN:
    sys->postAndWait(SERVICE_CONTROL_SHUTDOWN);
    sys->endControls();
    break;
  default:
    if (code >= 128 && code <= 255)
      sys->postAndWait(code);
    break;
  }
  // Under the mutex, and only while the state does not read SERVICE_STOPPED: the repeat can
  // never overtake the main thread's final report.
  if (serviceApiAvailable() && sys->status.dwCurrentState != SERVICE_STOPPED)
    serviceApi().SetServiceStatus(sys->statusHandle, &sys->status);
}
