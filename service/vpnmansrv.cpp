#include "vpnmansrv.h"

#include "managersupervisor.h"
#include "platformpaths.h"

namespace {

#ifdef Q_OS_WIN
const char ManagerProgram[] = "velmovpnman.exe";
#else
const char ManagerProgram[] = "velmovpnman";
#endif

}  // namespace

VPNManSrv::VPNManSrv(int argc, char **argv)
    : Service<QCoreApplication>(argc, argv, QStringLiteral("Velmo VPN"))
{
  setServiceDescription(QStringLiteral("Velmo VPN controller"));
  // The host itself may crash too; its supervisor then is the service manager.
  setRecovery({5000, 5000, 60000}, 24 * 60 * 60);
}

VPNManSrv::~VPNManSrv() = default;

void VPNManSrv::start()
{
  launchManager(QString::fromLatin1(ManagerProgram));
}

// Returns once the manager's process has ended, so that the service reports itself stopped
// only when nothing of it holds the program's files open any more.
void VPNManSrv::stop()
{
  supervisor.reset();
}

void VPNManSrv::pause() {}

void VPNManSrv::resume() {}

void VPNManSrv::processCommand(int) {}

// By its full path beside the service host, never by a search that could find a planted one.
void VPNManSrv::launchManager(const QString &program)
{
  supervisor.reset(
      new ManagerSupervisor(PlatformPaths::executableDirectory() + QLatin1Char('/') + program));
  supervisor->start();
}
