/*
 * Keeps one process-wide table of service-control and event-log function pointers, looked up by
 * name in a library, plus helpers for system error codes and wide strings. resolveServiceApi fills
 * the table once, and every later caller reads it through serviceApi(). Windows builds take the
 * last error and its text from the platform itself. Other builds take them from the table's own
 * entries, so until the table is filled they give 0 and a generic text.
 */
#include "serviceapi.h"

#include "platformpaths.h"

#include <QLibrary>

namespace {

// Starts all null. serviceApiAvailable and resolveServiceApi both judge it by OpenSCManagerW
// alone.
ServiceApi api;

// A name the library lacks leaves the target null, so any single entry may be null even when the
// table counts as available.
template <typename Function>
void resolve(QLibrary &library, const char *name, Function *target)
{
  *target = reinterpret_cast<Function>(library.resolve(name));
}

}  // namespace

ServiceApi &serviceApi()
{
  return api;
}

bool resolveServiceApi()
{
  // A table already filled, by an earlier call or by other code, is kept as is, so logMessage can
  // call this for every message without loading again.
  if (api.OpenSCManagerW)
    return true;
#ifdef Q_OS_WIN
  QLibrary library(QStringLiteral("advapi32"));
#else
  // The platform's loader looks beside the executable first; dlopen does not.
  QLibrary library(PlatformPaths::executableDirectory() + QStringLiteral("/advapi32"));
  // When the copy beside the executable does not load, the bare name is left to the loader's own
  // search.
  if (!library.load())
    library.setFileName(QStringLiteral("advapi32"));
#endif
  // resolve() loads the library on first use. The entries are filled in this order, none depends
  // on another, and only OpenSCManagerW decides the result.
  resolve(library, "RegisterServiceCtrlHandlerW", &api.RegisterServiceCtrlHandlerW);
  resolve(library, "SetServiceStatus", &api.SetServiceStatus);
  resolve(library, "ChangeServiceConfig2W", &api.ChangeServiceConfig2W);
  resolve(library, "CloseServiceHandle", &api.CloseServiceHandle);
  resolve(library, "CreateServiceW", &api.CreateServiceW);
  resolve(library, "OpenSCManagerW", &api.OpenSCManagerW);
  resolve(library, "DeleteService", &api.DeleteService);
  resolve(library, "OpenServiceW", &api.OpenServiceW);
  resolve(library, "QueryServiceStatus", &api.QueryServiceStatus);
  resolve(library, "StartServiceCtrlDispatcherW", &api.StartServiceCtrlDispatcherW);
  resolve(library, "StartServiceW", &api.StartServiceW);
  resolve(library, "ControlService", &api.ControlService);
  resolve(library, "DeregisterEventSource", &api.DeregisterEventSource);
  resolve(library, "ReportEventW", &api.ReportEventW);
  resolve(library, "RegisterEventSourceW", &api.RegisterEventSourceW);
  resolve(library, "QueryServiceConfigW", &api.QueryServiceConfigW);
  resolve(library, "QueryServiceConfig2W", &api.QueryServiceConfig2W);
#ifndef Q_OS_WIN
  resolve(library, "GetLastError", &api.GetLastError);
  resolve(library, "FormatMessageW", &api.FormatMessageW);
#endif
  // The library object goes out of scope without unload(), so the functions stay mapped.
  return api.OpenSCManagerW != nullptr;
}

bool serviceApiAvailable()
{
  return api.OpenSCManagerW != nullptr;
}

DWORD lastSystemError()
{
#ifdef Q_OS_WIN
  return ::GetLastError();
#else
  // With no resolved function there is no error to read, so 0 is reported.
  return api.GetLastError ? api.GetLastError() : 0;
#endif
}

QString systemErrorText(DWORD code)
{
#ifdef Q_OS_WIN
  return qt_error_string(int(code));
#else
  WCHAR buffer[512];
  // The buffer holds 512 wide characters. A zero or missing FormatMessageW falls through to the
  // generic text.
  if (api.FormatMessageW &&
      api.FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, buffer, sizeof(buffer) / sizeof(buffer[0]), nullptr) > 0)
    return fromWide(buffer);
  // For example, code 5 without a system text gives "Unknown error 5".
  return QStringLiteral("Unknown error %1").arg(code);
#endif
}

void errnoWarning(DWORD code, const char *message)
{
#ifdef Q_OS_WIN
  qErrnoWarning(int(code), "%s", message);
#else
  qCritical("%s (%s)", message, qUtf8Printable(systemErrorText(code)));
#endif
}

QString fromWide(const WCHAR *text)
{
  // A null pointer gives a null QString. Otherwise the text is read up to its terminating zero.
  return text ? QString::fromUtf16(reinterpret_cast<const ushort *>(text)) : QString();
}

const WCHAR *toWide(const QString &text)
{
  // The pointer is valid only while `text` lives unchanged, so a temporary may only be passed
  // within a single call expression.
  return reinterpret_cast<const WCHAR *>(text.utf16());
}
