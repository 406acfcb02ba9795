// A minimal service for the stand-in's tests: it reports running, accepts stop (and, when
// started with "pausable", pause and continue), and dies on the user control 200.
#include "advapi32.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

SERVICE_STATUS_HANDLE handle = nullptr;
SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};

void report(DWORD state)
{
  status.dwCurrentState = state;
  SetServiceStatus(handle, &status);
}

void WINAPI handler(DWORD control)
{
  switch (control) {
  case SERVICE_CONTROL_STOP: report(SERVICE_STOPPED); break;
  case SERVICE_CONTROL_PAUSE: report(SERVICE_PAUSED); break;
  case SERVICE_CONTROL_CONTINUE: report(SERVICE_RUNNING); break;
  case 200: std::_Exit(3);
  default: break;
  }
}

void WINAPI serviceMain(DWORD argc, LPWSTR *argv)
{
  handle = RegisterServiceCtrlHandlerW(argv[0], handler);
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  for (DWORD i = 1; i < argc; ++i) {
    if (std::u16string(argv[i]) == u"pausable")
      status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  report(SERVICE_RUNNING);
}

}  // namespace

int main()
{
  std::u16string name = u"Probe";
  const SERVICE_TABLE_ENTRYW table[] = {{&name[0], serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("dispatcher error %u\n", GetLastError());
    return 1;
  }
  return 0;
}
