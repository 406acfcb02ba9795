/*
 * Carries out, on the main thread, each control event that controlHandler posts. The event type is
 * QEvent::User plus the control code. Stop and shutdown also end the event loop.
 */
#include "servicecontrollerhandler.h"

#include "servicebase.h"
#include "servicesysprivate.h"

#include <QCoreApplication>
#include <QEvent>

ServiceControllerHandler::ServiceControllerHandler(ServiceSysPrivate *sys) : sys(sys) {}

void ServiceControllerHandler::customEvent(QEvent *event)
{
  const int code = event->type() - QEvent::User;
  ServiceBase *service = ServiceBase::instance();
  switch (code) {
  case int(ServiceSysPrivate::STARTUP_CODE): service->start(); break;
  case SERVICE_CONTROL_STOP:
    service->stop();
    QCoreApplication::quit();
    break;
  case SERVICE_CONTROL_SHUTDOWN:
    service->shutdown();
    QCoreApplication::quit();
    break;
  case SERVICE_CONTROL_PAUSE: service->pause(); break;
  case SERVICE_CONTROL_CONTINUE: service->resume(); break;
  default:
    if (code >= 128 && code <= 255)
      service->processCommand(code - 128);
    break;
  }
  // Reached for every code, including ones that do nothing here, so the thread waiting in
  // postAndWait is always let go.
  sys->controlHandled();
}
