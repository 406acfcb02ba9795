// Prints the controls a running service says it accepts, for the Wine run: Wine's sc query does
// not show them. Plain Win32, compiled by scripts/test-windows.sh.
//   sccontrols.exe <service name>  ->  "controls 0x<dwControlsAccepted>" or an error
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t **argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: sccontrols <service name>\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, argv[1], SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status;
  if (!service || !QueryServiceStatus(service, &status)) {
    std::fprintf(stderr, "cannot query the service: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("controls 0x%lx\n", status.dwControlsAccepted);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
