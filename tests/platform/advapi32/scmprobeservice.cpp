// A minimal service for the stand-in's tests: it reports running, accepts stop (and, when
// started with "pausable", pause and continue), and dies on the user control 200. With
// SCMPROBE_OCCUPY_CHANNEL set it first takes its own control channel's address, so that its
// dispatcher's set-up fails, and says how on its standard error.
#include "advapi32.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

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

// The channel's name stands in the run record that the launch wrote for this service.
void occupyChannel()
{
  QFile record(qEnvironmentVariable("VELMOVPN_SCM_DIR") + QStringLiteral("/") +
               QString::fromLatin1(QByteArray("probe").toHex()) + QStringLiteral(".run"));
  if (!record.open(QIODevice::ReadOnly))
    return;
  const QJsonObject run = QJsonDocument::fromJson(record.readAll()).object();
  const QByteArray name = run.value(QStringLiteral("socket")).toString().toLatin1();
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ::bind(fd, reinterpret_cast<sockaddr *>(&address),
         socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size())));
}

}  // namespace

int main()
{
  if (qEnvironmentVariableIsSet("SCMPROBE_OCCUPY_CHANNEL"))
    occupyChannel();
  std::u16string name = u"Probe";
  const SERVICE_TABLE_ENTRYW table[] = {{&name[0], serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("dispatcher error %u\n", GetLastError());
    std::fprintf(stderr, "dispatcher error %u\n", GetLastError());
    return 1;
  }
  return 0;
}
