// Makes one call of the service-manager stand-in on the service "Probe", as whichever user runs
// it, and prints "ok" or "error N": the stand-in's tests run it as another user to see what
// that user may do.
#include "advapi32.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char16_t ProbeName[] = u"Probe";

// Opens the manager with the connect right only and then "Probe" with just the one right `access`
// that the action needs, so a refusal reflects that single right. Returns FALSE when either open
// fails or when `call` fails.
BOOL withService(DWORD access, BOOL (*call)(SC_HANDLE))
{
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager)
    return FALSE;
  SC_HANDLE service = OpenServiceW(manager, ProbeName, access);
  // Short-circuits: when the open fails, `call` never runs, and the open's error is the one
  // reported.
  const BOOL result = service && call(service);
  // Closing handles may overwrite the last error, so it is saved here and restored below. The
  // caller then prints the error of the failed open or call, not of a close.
  const DWORD error = GetLastError();
  if (service)
    CloseServiceHandle(service);
  CloseServiceHandle(manager);
  SetLastError(error);
  return result;
}

// The status filled in by the control is discarded; only success or failure is reported.
BOOL control(SC_HANDLE service, DWORD code)
{
  SERVICE_STATUS status;
  return ControlService(service, code, &status);
}

// Succeeds only if the manager grants every right. The handle is closed at once, since only the
// open is being checked.
BOOL openManagerForAll()
{
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  return manager && CloseServiceHandle(manager);
}

// Tries to create a second service, "Other", through a manager opened with just the create right.
// Like withService, it keeps the error of the failing step across the closes.
BOOL create()
{
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  // If the manager open fails, creation is skipped, and the open's error is what gets printed.
  SC_HANDLE service = manager ? CreateServiceW(manager, u"Other", nullptr, SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_NORMAL, u"/bin/true", nullptr, nullptr,
                                               nullptr, nullptr, nullptr)
                              : nullptr;
  const BOOL created = service != nullptr;
  const DWORD error = GetLastError();
  if (service)
    CloseServiceHandle(service);
  if (manager)
    CloseServiceHandle(manager);
  SetLastError(error);
  return created;
}

// Maps each command-line action to one call guarded by the single right it needs. An unknown
// action fails with ERROR_INVALID_PARAMETER.
BOOL act(const std::string &action)
{
  if (action == "query")
    return withService(SERVICE_QUERY_STATUS, [](SC_HANDLE service) {
      SERVICE_STATUS status;
      return QueryServiceStatus(service, &status);
    });
  if (action == "config")
    return withService(SERVICE_QUERY_CONFIG, [](SC_HANDLE service) {
      DWORD needed = 0;
      // The first call, with no buffer, only fills `needed`; its expected failure is ignored, and
      // the second call's result is what counts.
      QueryServiceConfigW(service, nullptr, 0, &needed);
      std::string buffer(needed + 8, '\0');
      return QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(&buffer[0]),
                                 needed, &needed);
    });
  if (action == "interrogate")
    return withService(SERVICE_INTERROGATE, [](SC_HANDLE service) {
      return control(service, SERVICE_CONTROL_INTERROGATE);
    });
  if (action == "command")
    return withService(SERVICE_USER_DEFINED_CONTROL,
                       [](SC_HANDLE service) { return control(service, 130); });
  if (action == "stop")
    return withService(SERVICE_STOP,
                       [](SC_HANDLE service) { return control(service, SERVICE_CONTROL_STOP); });
  if (action == "start")
    return withService(SERVICE_START,
                       [](SC_HANDLE service) { return StartServiceW(service, 0, nullptr); });
  if (action == "delete")
    return withService(DELETE, [](SC_HANDLE service) { return DeleteService(service); });
  if (action == "describe")
    return withService(SERVICE_CHANGE_CONFIG, [](SC_HANDLE service) {
      std::u16string text = u"changed";
      SERVICE_DESCRIPTIONW description = {&text[0]};
      return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    });
  if (action == "manager")
    return openManagerForAll();
  if (action == "create")
    return create();
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

int main(int argc, char **argv)
{
  // Exactly one action argument is required; otherwise the helper exits with 2 and prints nothing.
  if (argc != 2)
    return 2;
  if (act(argv[1]))
    std::printf("ok\n");
  else
    std::printf("error %u\n", GetLastError());
  // The exit status is 0 for both outcomes, so the tests judge by the printed text alone.
  return 0;
}
