#include "vpnmansrv.h"

#include "managersupervisor.h"
#include "platformpaths.h"
#include "publishedmanager.h"

#include <QStringList>

namespace {

#ifdef Q_OS_WIN
const char ManagerProgram[] = "velmovpnman.exe";
const char VpnClientTool[] = "vpncmd.exe";
#else
const char ManagerProgram[] = "velmovpnman";
const char VpnClientTool[] = "vpncmd";
// Who may change the shared set-up; on Windows it is a registry value only administrators write.
const char CallerSetting[] = "AllowedCallers";
#endif

}  // namespace

VPNManSrv::VPNManSrv(int argc, char **argv)
    : Service<QCoreApplication>(argc, argv, QStringLiteral("Velmo VPN"))
{
  setServiceDescription(QStringLiteral("Velmo VPN controller"));
  // The host itself may crash too; its supervisor then is the service manager.
  setRecovery({5000, 5000, 60000}, 24 * 60 * 60);
  // Stopped in order when the system goes down, rather than killed with the host.
  setServiceFlags(NeedsStopOnShutdown);
  // The manager runs the VPN client's tool from beside itself, with the same rights.
  QStringList companions{QLatin1String(ManagerProgram), QLatin1String(VpnClientTool)};
#ifndef Q_OS_WIN
  companions.append(QLatin1String(CallerSetting));
#endif
  setCompanionFiles(companions);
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
  PublishedManager::withdraw();
}

// The manager gets its longer time to end on its own: it may be undoing a connection's routes.
void VPNManSrv::shutdown()
{
  if (supervisor)
    supervisor->stop(ManagerSupervisor::ShutdownGraceMs);
  stop();
}

void VPNManSrv::pause() {}

void VPNManSrv::resume() {}

void VPNManSrv::processCommand(int) {}

// By its full path beside the service host, never by a search that could find a planted one.
void VPNManSrv::launchManager(const QString &program)
{
  supervisor.reset(
      new ManagerSupervisor(PlatformPaths::executableDirectory() + QLatin1Char('/') + program));
  // The client sends a password only to the process published here.
  QObject::connect(supervisor.data(), &ManagerSupervisor::launched, [](qint64 processId) {
    PublishedManager::publish(FarEnd::Process{processId, FarEnd::processStartTime(processId)});
  });
  QObject::connect(supervisor.data(), &ManagerSupervisor::ended, &PublishedManager::withdraw);
  supervisor->start();
}
