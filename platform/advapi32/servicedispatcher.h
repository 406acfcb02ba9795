#ifndef VELMOVPN_SERVICEDISPATCHER_H
#define VELMOVPN_SERVICEDISPATCHER_H

#include "advapi32.h"
#include "controlserver.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <vector>

// The service process's side: the control dispatcher that StartServiceW's launch connects back
// to, the registered control handler and the status the service reports. One per process, as
// the platform allows one dispatcher per process.
class ServiceDispatcher {
 public:
  static ServiceDispatcher &instance();

  BOOL run(const SERVICE_TABLE_ENTRYW *table);
  SERVICE_STATUS_HANDLE registerHandler(LPCWSTR serviceName, LPHANDLER_FUNCTION handler);
  BOOL setStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS *status);

 private:
  ServiceDispatcher() = default;
  DWORD connect(const SERVICE_TABLE_ENTRYW *table, LPSERVICE_MAIN_FUNCTIONW *serviceMain);
  QByteArray answer(const QByteArray &request);
  bool mayControl(const QByteArray &token, DWORD control) const;
  QByteArray statusLine(DWORD error);
  static DWORD refusal(DWORD control, const SERVICE_STATUS &status);

  std::mutex mutex;
  // Held while a handler runs; a report of SERVICE_STOPPED waits for it, as the dispatcher
  // of Wine does. A service that reports its stop while its handler waits on it never ends.
  std::recursive_mutex handlerRunning;
  bool connected = false;
  bool stopped = false;
  QString serviceName;
  QString token;
  QByteArray socketName;
  LPHANDLER_FUNCTION handler = nullptr;
  SERVICE_STATUS status = {};
  ControlServer server;
  // The service entry may keep its argument vector for as long as the process lives.
  std::vector<std::u16string> argumentTexts;
  std::vector<LPWSTR> arguments;
};

#endif
