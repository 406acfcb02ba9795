#ifndef VELMOVPN_SERVICESYSPRIVATE_H
#define VELMOVPN_SERVICESYSPRIVATE_H

#include "serviceapi.h"
#include "servicebase.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QWaitCondition>

class ServiceControllerHandler;

// The runtime record of a run under the service control manager. Controls come in on the
// dispatcher's threads and are carried out on the main thread, one at a time: the handler posts
// an event and waits on `condition` until the main thread has handled it.
class ServiceSysPrivate {
 public:
  static const DWORD STARTUP_CODE = 256;

  explicit ServiceSysPrivate(ServiceBase::ServiceFlags flags);

  static DWORD acceptedControls(ServiceBase::ServiceFlags flags);
  void setStatus(DWORD state);
  // Posts the control event to the main thread and waits, with `mutex` held, until it is done.
  // False when controls have ended first: the event was not, or will never be, handled.
  bool postAndWait(DWORD code);
  void controlHandled();
  // With `mutex` held: after the stop, or once the event loop has ended, no control is carried
  // out any more, and a control still waiting is let go, since nothing would handle its event.
  void endControls();
  bool controlsEnded() const { return ended; }
  // By the main thread once its event loop has ended, without `mutex` held.
  void reportStopped(DWORD exitCode);

  static ServiceSysPrivate *current;

  SERVICE_STATUS status;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  QStringList serviceArgs;
  QWaitCondition condition;
  QMutex mutex;
  QSemaphore startSemaphore;
  QSemaphore startSemaphore2;
  ServiceControllerHandler *controllerHandler = nullptr;

 private:
  // Guards against a spurious wake-up ending the wait before the main thread is done.
  bool handled = false;
  bool ended = false;
};

void WINAPI serviceMain(DWORD argc, LPWSTR *argv);
void WINAPI controlHandler(DWORD code);

#endif
