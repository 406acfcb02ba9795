/*
 * Runs the service control dispatcher on its own thread and records whether it succeeded. When it
 * fails because the program was not started by the service manager, the run is marked as a console
 * run instead of logging an error.
 */
#include "handlerthread.h"

#include "serviceapi.h"
#include "servicesysprivate.h"

void HandlerThread::run()
{
  const QString name = ServiceBase::instance()->serviceName();
  // The dispatcher reads entries until the all-null one, so the second entry ends the table.
  SERVICE_TABLE_ENTRYW table[2] = {{const_cast<LPWSTR>(toWide(name)), serviceMain},
                                   {nullptr, nullptr}};
  success = serviceApi().StartServiceCtrlDispatcherW(table) != FALSE;
  if (success)
    return;
  const DWORD error = lastSystemError();
  // This error means no service manager started the process, so it is not logged.
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
    console = true;
  else
    ServiceBase::instance()->logMessage(
        QStringLiteral("The Service failed to start [%1]").arg(systemErrorText(error)),
        ServiceBase::Error);
  ServiceSysPrivate::current->startSemaphore.release();
}
