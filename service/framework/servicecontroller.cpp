/*
 * Queries and controls an installed service by name through the service control manager. Each call
 * opens its own manager and service handles with only the access it needs, and closes them on
 * return. A failure to open reads as false, an empty string or manual startup. Install does not
 * talk to the manager: it runs the service program with -i. Custom commands are sent as control
 * codes 128 to 255.
 */
#include "servicecontroller.h"

#include "serviceapi.h"
#include "servicehandles.h"

#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <vector>

class ServiceControllerPrivate {
 public:
  explicit ServiceControllerPrivate(const QString &name) : serviceName(name) {}
  const QString serviceName;
};

namespace {

// A configuration record larger than this makes queryConfig fail, which serviceFilePath reads as
// an empty path and startupType reads as manual startup.
const DWORD ConfigBufferSize = 8192;
const DWORD DescriptionBufferSize = 8096;
// Ten polls 200 ms apart: stop() waits about two seconds after the stop control before it gives
// up.
const int StopPolls = 10;
const unsigned long StopPollIntervalMs = 200;

// A buffer for records the platform fills, aligned for their pointer members.
class RecordBuffer {
 public:
  // Rounds up to whole 8-byte units. For example, 8096 gives 1012 elements and size() reports
  // 8096, while 8193 would give 1025 elements and report 8200.
  explicit RecordBuffer(DWORD size) : storage((size + 7) / 8) {}
  DWORD size() const { return DWORD(storage.size() * sizeof(quint64)); }
  LPBYTE bytes() { return reinterpret_cast<LPBYTE>(storage.data()); }
  template <typename Record>
  Record *as()
  {
    return reinterpret_cast<Record *>(storage.data());
  }

 private:
  std::vector<quint64> storage;
};

// Fills buffer with the service's QUERY_SERVICE_CONFIGW record. Returns false when the service
// cannot be opened or the query fails, including when the record does not fit in buffer->size().
bool queryConfig(const QString &name, RecordBuffer *buffer)
{
  ServiceHandles handles(name, 0, SERVICE_QUERY_CONFIG);
  DWORD needed = 0;
  return handles.service() &&
         serviceApi().QueryServiceConfigW(handles.service(), buffer->as<QUERY_SERVICE_CONFIGW>(),
                                          buffer->size(), &needed);
}

bool control(const QString &name, DWORD access, DWORD code)
{
  ServiceHandles handles(name, SC_MANAGER_CONNECT, access);
  SERVICE_STATUS status;
  return handles.service() && serviceApi().ControlService(handles.service(), code, &status);
}

}  // namespace

ServiceController::ServiceController(const QString &name) : d(new ServiceControllerPrivate(name)) {}

ServiceController::~ServiceController()
{
  delete d;
}

bool ServiceController::isInstalled() const
{
  ServiceHandles handles(d->serviceName, 0, SERVICE_QUERY_CONFIG);
  return handles.service() != nullptr;
}

bool ServiceController::isRunning() const
{
  // Any state other than stopped counts as running, including start-pending, stop-pending and
  // paused. A service that cannot be opened or queried reads as not running.
  ServiceHandles handles(d->serviceName, 0, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status;
  return handles.service() && serviceApi().QueryServiceStatus(handles.service(), &status) &&
         status.dwCurrentState != SERVICE_STOPPED;
}

QString ServiceController::serviceName() const
{
  return d->serviceName;
}

QString ServiceController::serviceFilePath() const
{
  RecordBuffer buffer(ConfigBufferSize);
  if (!queryConfig(d->serviceName, &buffer))
    return QString();
  return fromWide(buffer.as<QUERY_SERVICE_CONFIGW>()->lpBinaryPathName);
}

QString ServiceController::serviceDescription() const
{
  ServiceHandles handles(d->serviceName, 0, SERVICE_QUERY_CONFIG);
  RecordBuffer buffer(DescriptionBufferSize);
  DWORD needed = 0;
  if (!handles.service() ||
      !serviceApi().QueryServiceConfig2W(handles.service(), SERVICE_CONFIG_DESCRIPTION,
                                         buffer.bytes(), buffer.size(), &needed))
    return QString();
  return fromWide(buffer.as<SERVICE_DESCRIPTIONW>()->lpDescription);
}

ServiceBase::StartupType ServiceController::startupType() const
{
  RecordBuffer buffer(ConfigBufferSize);
  // Only a demand start reads as manual. Every other start type reads as AutoStartup, and a failed
  // query reads as ManualStartup.
  if (!queryConfig(d->serviceName, &buffer) ||
      buffer.as<QUERY_SERVICE_CONFIGW>()->dwStartType == SERVICE_DEMAND_START)
    return ServiceBase::ManualStartup;
  return ServiceBase::AutoStartup;
}

bool ServiceController::install(const QString &serviceFilePath, const QString &account,
                                const QString &password)
{
  // Runs the service program itself and succeeds only on exit code 0. A program that cannot be
  // started or that crashes gives a nonzero result.
  return QProcess::execute(serviceFilePath, {QStringLiteral("-i"), account, password}) == 0;
}

bool ServiceController::uninstall()
{
  ServiceHandles handles(d->serviceName, SC_MANAGER_ALL_ACCESS, DELETE);
  return handles.service() && serviceApi().DeleteService(handles.service());
}

bool ServiceController::start(const QStringList &arguments)
{
  ServiceHandles handles(d->serviceName, SC_MANAGER_CONNECT, SERVICE_START);
  if (!handles.service())
    return false;
  // An empty argument list passes a null vector with a count of 0.
  QVector<const WCHAR *> vector;
  for (const QString &argument : arguments)
    vector.append(toWide(argument));
  return serviceApi().StartServiceW(handles.service(), DWORD(vector.size()),
                                    vector.isEmpty() ? nullptr : vector.data());
}

bool ServiceController::stop()
{
  ServiceHandles handles(d->serviceName, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!handles.service())
    return false;
  SERVICE_STATUS status;
  // The control's reply already carries a status, so a service that stops at once returns here
  // without polling.
  if (!serviceApi().ControlService(handles.service(), SERVICE_CONTROL_STOP, &status)) {
    errnoWarning(lastSystemError(), "stopping");
    return false;
  }
  if (status.dwCurrentState == SERVICE_STOPPED)
    return true;
  // Polls until the service reports stopped. A failed status query ends the wait with false.
  for (int poll = 0; poll < StopPolls; ++poll) {
    QThread::msleep(StopPollIntervalMs);
    if (!serviceApi().QueryServiceStatus(handles.service(), &status))
      return false;
    if (status.dwCurrentState == SERVICE_STOPPED)
      return true;
  }
  // Still not stopped after all polls, so this returns false even though the service may stop
  // later.
  return false;
}

bool ServiceController::pause()
{
  return control(d->serviceName, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_PAUSE);
}

bool ServiceController::resume()
{
  return control(d->serviceName, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE);
}

bool ServiceController::sendCommand(int code)
{
  // Codes 0 to 127 become user-defined controls 128 to 255, which ServiceControllerHandler turns
  // back into processCommand(code - 128). For example, 5 is sent as 133.
  if (code < 0 || code > 127 || !isRunning())
    return false;
  return control(d->serviceName, SERVICE_USER_DEFINED_CONTROL, DWORD(code + 128));
}
