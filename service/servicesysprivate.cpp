/*
 * Bridges the Windows service control manager and a Qt application running as a service.
 * startService() starts a HandlerThread and waits for serviceMain. serviceMain copies the service
 * arguments, releases startSemaphore, then blocks on startSemaphore2 until the main thread has
 * built the application and the handler object; only then does it register controlHandler.
 * controlHandler holds the mutex for each control: it reports a pending state, posts the code to
 * the handler object as an event, waits until controlHandled() is called from there, and reports
 * the resulting state. Once the event loop returns, the main thread reports SERVICE_STOPPED under
 * the same mutex.
 */
#include "servicesysprivate.h"

#include "argumentvector.h"
#include "handlerthread.h"
#include "serviceappeventfilter.h"
#include "servicebaseprivate.h"
#include "servicecontrollerhandler.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

namespace {

const int StartTimeoutMs = 20000;
const unsigned long DispatcherExitWaitMs = 1000;

}  // namespace

ServiceSysPrivate *ServiceSysPrivate::current = nullptr;

// The service is of its own process and flagged interactive, and it starts as stopped. The
// accepted controls follow the flags; exit codes, checkpoint and wait hint start at zero.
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
  // Example: CanBeSuspended with NeedsStopOnShutdown, and without CannotBeStopped, gives
  // PAUSE_CONTINUE, STOP and SHUTDOWN together.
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

// The caller must hold mutex. condition.wait releases it while waiting, which lets controlHandled
// lock it, and the loop absorbs wake-ups that come before handled is set.
void ServiceSysPrivate::postAndWait(DWORD code)
{
  handled = false;
  // Control codes travel as event types offset from QEvent::User; for example,
  // SERVICE_CONTROL_STOP (1) becomes User + 1.
  QCoreApplication::postEvent(controllerHandler, new QEvent(QEvent::Type(QEvent::User + int(code))));
  while (!handled)
    condition.wait(&mutex);
}

void ServiceSysPrivate::controlHandled()
{
  QMutexLocker locker(&mutex);
  handled = true;
  condition.wakeAll();
}

void WINAPI serviceMain(DWORD argc, LPWSTR *argv)
{
  ServiceSysPrivate *sys = ServiceSysPrivate::current;
  if (!sys || !ServiceBase::instance())
    return;
  // Copied before startSemaphore is released, because the main thread reads serviceArgs as soon as
  // it wakes.
  for (DWORD i = 0; i < argc; ++i)
    sys->serviceArgs.append(fromWide(argv[i]));
  sys->startSemaphore.release();
  // Released only after controllerHandler exists, so no control is posted before it has a
  // receiver.
  sys->startSemaphore2.acquire();
  const QString name = ServiceBase::instance()->serviceName();
  sys->statusHandle = serviceApi().RegisterServiceCtrlHandlerW(toWide(name), controlHandler);
  if (!sys->statusHandle)
    return;
  // Startup goes through the same path as a control, so it is reported START_PENDING and then
  // RUNNING once the handler has dealt with it.
  controlHandler(ServiceSysPrivate::STARTUP_CODE);
}

void WINAPI controlHandler(DWORD code)
{
  ServiceSysPrivate *sys = ServiceSysPrivate::current;
  if (!sys)
    return;
  QMutexLocker locker(&sys->mutex);
  switch (code) {
  case ServiceSysPrivate::STARTUP_CODE:
    sys->setStatus(SERVICE_START_PENDING);
    sys->postAndWait(code);
    sys->setStatus(SERVICE_RUNNING);
    break;
  case SERVICE_CONTROL_STOP:
    sys->setStatus(SERVICE_STOP_PENDING);
    sys->postAndWait(code);
    // No STOPPED here: the main thread reports it after the event loop has returned.
    break;
  case SERVICE_CONTROL_PAUSE:
    sys->setStatus(SERVICE_PAUSE_PENDING);
    sys->postAndWait(code);
    sys->setStatus(SERVICE_PAUSED);
    break;
  case SERVICE_CONTROL_CONTINUE:
    sys->setStatus(SERVICE_CONTINUE_PENDING);
    sys->postAndWait(code);
    sys->setStatus(SERVICE_RUNNING);
    break;
  case SERVICE_CONTROL_INTERROGATE:
    // Nothing changes; the current status is sent again below.
    break;
  case SERVICE_CONTROL_SHUTDOWN:
    // Handled as a stop, without first reporting STOP_PENDING.
    sys->postAndWait(SERVICE_CONTROL_STOP);
    break;
  default:
    // Codes 128 to 255 are the user-defined range, forwarded unchanged.
    if (code >= 128 && code <= 255)
      sys->postAndWait(code);
    break;
  }
  // The repeat is made under the mutex too, so that it can never overtake the main thread's
  // final SERVICE_STOPPED.
  if (serviceApiAvailable() && sys->status.dwCurrentState != SERVICE_STOPPED)
    serviceApi().SetServiceStatus(sys->statusHandle, &sys->status);
}

bool ServiceBase::startService()
{
  ServiceSysPrivate *sys = new ServiceSysPrivate(d->serviceFlags);
  d->sys = sys;
  ServiceSysPrivate::current = sys;
  auto discardRecord = [this, sys]() {
    ServiceSysPrivate::current = nullptr;
    d->sys = nullptr;
    delete sys;
  };
  if (!resolveServiceApi()) {
    discardRecord();
    return false;
  }
  auto *thread = new HandlerThread;
  thread->start();
  // On a time-out the dispatcher may still call in later: the thread and the record are left
  // alive for the rest of the process.
  if (!sys->startSemaphore.tryAcquire(1, StartTimeoutMs))
    return false;

  // With no success reported by the thread, the record is discarded. The controller is then
  // started only if the thread flagged a console, and it gets the arguments after the program
  // name.
  if (!thread->success) {
    thread->wait();
    const bool console = thread->console;
    delete thread;
    discardRecord();
    return console && d->controller.start(d->args.mid(1));
  }

  ArgumentVector arguments(sys->serviceArgs);
  createApplication(arguments.argc(), arguments.argv());
  if (!QCoreApplication::instance())
    return false;
  if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
    dispatcher->installNativeEventFilter(ServiceAppEventFilter::instance());
  sys->controllerHandler = new ServiceControllerHandler(sys);
  // Lets serviceMain go on to register controlHandler.
  sys->startSemaphore2.release();

  const int result = executeApplication();
  {
    QMutexLocker locker(&sys->mutex);
    // The application's exit code becomes the service's Win32 exit code.
    sys->status.dwWin32ExitCode = DWORD(result);
    sys->setStatus(SERVICE_STOPPED);
  }
  // Waits at most DispatcherExitWaitMs; a thread not finished by then is left allocated rather
  // than deleted.
  if (thread->isRunning())
    thread->wait(DispatcherExitWaitMs);
  delete sys->controllerHandler;
  sys->controllerHandler = nullptr;
  if (thread->isFinished())
    delete thread;
  delete QCoreApplication::instance();
  discardRecord();
  return true;
}

void ServiceBase::logMessage(const QString &message, MessageType type, int id, uint category,
                             const QByteArray &data)
{
  if (!resolveServiceApi())
    return;
  WORD eventType;
  switch (type) {
  case Error: eventType = EVENTLOG_ERROR_TYPE; break;
  case Warning: eventType = EVENTLOG_WARNING_TYPE; break;
  case Information: eventType = EVENTLOG_INFORMATION_TYPE; break;
  // Any other type is logged as a success event.
  default: eventType = EVENTLOG_SUCCESS; break;
  }
  // The event source is registered for each message and deregistered right after, so nothing is
  // held between calls.
  HANDLE source = serviceApi().RegisterEventSourceW(nullptr, toWide(serviceName()));
  if (!source)
    return;
  const WCHAR *strings[1] = {toWide(message)};
  serviceApi().ReportEventW(source, eventType, WORD(category), DWORD(id), nullptr, 1,
                            DWORD(data.size()), strings,
                            data.isEmpty() ? nullptr : const_cast<char *>(data.constData()));
  serviceApi().DeregisterEventSource(source);
}
