// Prints the failure actions registered for a service, for the Wine run: Wine's sc has no
// qfailure. Plain Win32, compiled by scripts/test-windows.sh.
//   scfailure.exe <service name>  ->  "reset <seconds> actions <type>/<delay ms> ..." or an error
#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: scfailure <service name>\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, argv[1], SERVICE_QUERY_CONFIG) : nullptr;
  if (!service) {
    std::fprintf(stderr, "cannot open the service: error %lu\n", GetLastError());
    return 1;
  }
  DWORD needed = 0;
  QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed + sizeof(SERVICE_FAILURE_ACTIONSW));
  if (!QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                            DWORD(buffer.size()), &needed)) {
    std::fprintf(stderr, "cannot query the failure actions: error %lu\n", GetLastError());
    return 1;
  }
  const auto *actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW *>(buffer.data());
  std::printf("reset %lu actions", actions->dwResetPeriod);
  for (DWORD i = 0; i < actions->cActions; ++i)
    std::printf(" %d/%lu", int(actions->lpsaActions[i].Type), actions->lpsaActions[i].Delay);
  std::printf("\n");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
