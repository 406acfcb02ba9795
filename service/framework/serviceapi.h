#ifndef VELMOVPN_SERVICEAPI_H
#define VELMOVPN_SERVICEAPI_H

#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "winsvctypes.h"
#endif

// The service-control and event-log functions, resolved at run time from "advapi32" by name so
// that the program starts even where they are missing. Filled once by resolveServiceApi; tests
// may fill the table themselves beforehand.
struct ServiceApi {
  decltype(&::RegisterServiceCtrlHandlerW) RegisterServiceCtrlHandlerW = nullptr;
  decltype(&::SetServiceStatus) SetServiceStatus = nullptr;
  decltype(&::ChangeServiceConfig2W) ChangeServiceConfig2W = nullptr;
  decltype(&::CloseServiceHandle) CloseServiceHandle = nullptr;
  decltype(&::CreateServiceW) CreateServiceW = nullptr;
  decltype(&::OpenSCManagerW) OpenSCManagerW = nullptr;
  decltype(&::DeleteService) DeleteService = nullptr;
  decltype(&::OpenServiceW) OpenServiceW = nullptr;
  decltype(&::QueryServiceStatus) QueryServiceStatus = nullptr;
  decltype(&::StartServiceCtrlDispatcherW) StartServiceCtrlDispatcherW = nullptr;
  decltype(&::StartServiceW) StartServiceW = nullptr;
  decltype(&::ControlService) ControlService = nullptr;
  decltype(&::DeregisterEventSource) DeregisterEventSource = nullptr;
  decltype(&::ReportEventW) ReportEventW = nullptr;
  decltype(&::RegisterEventSourceW) RegisterEventSourceW = nullptr;
  decltype(&::QueryServiceConfigW) QueryServiceConfigW = nullptr;
  decltype(&::QueryServiceConfig2W) QueryServiceConfig2W = nullptr;
#ifndef Q_OS_WIN
  // The stand-in also carries the per-thread last error and the system's error texts, which the
  // platform keeps in kernel32.
  decltype(&::GetLastError) GetLastError = nullptr;
  decltype(&::FormatMessageW) FormatMessageW = nullptr;
#endif
};

ServiceApi &serviceApi();
bool resolveServiceApi();
// The functions count as available exactly when OpenSCManagerW was found.
bool serviceApiAvailable();

DWORD lastSystemError();
QString systemErrorText(DWORD code);
// Emits a critical message: the text, a blank and the system's text for `code` in parentheses.
void errnoWarning(DWORD code, const char *message);

QString fromWide(const WCHAR *text);
const WCHAR *toWide(const QString &text);

#endif
