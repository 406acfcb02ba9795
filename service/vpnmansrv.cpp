#include "vpnmansrv.h"

namespace {

#ifdef Q_OS_WIN
const char ManagerProgram[] = "velmovpnman.exe";
#else
const char ManagerProgram[] = "velmovpnman";
#endif

// How long the manager may take over its own shutdown before it is killed. The service's stop
// waits this long in the main thread, well inside the time a controller waits for the stop.
const int ManagerGraceMs = 1000;

}  // namespace

VPNManSrv::VPNManSrv(int argc, char **argv)
    : Service<QCoreApplication>(argc, argv, QStringLiteral("Velmo VPN"))
{
  setServiceDescription(QStringLiteral("Velmo VPN controller"));
}

VPNManSrv::~VPNManSrv() = default;

void VPNManSrv::start()
{
  launchManager(QString::fromLatin1(ManagerProgram));
}

void VPNManSrv::stop()
{
  process.terminate(ManagerGraceMs);
}

void VPNManSrv::pause() {}

void VPNManSrv::resume() {}

void VPNManSrv::processCommand(int) {}

// Whether the launch worked changes nothing: the service runs on either way.
void VPNManSrv::launchManager(const QString &program)
{
  process.start(program);
}
