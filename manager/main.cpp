#include "signalwatcher.h"
#include "vpnman.h"

#include <QCoreApplication>

#include <memory>

int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  std::unique_ptr<SignalWatcher> signalWatcher;
  VPNMan manager;
  if (!manager.parseCommandLine())
    return manager.exitCode();
  // A caught termination request takes effect only through the event loop, which the delete
  // run never enters: there the signal keeps its default effect, so that run can be interrupted.
  if (!manager.options().deleteAll) {
    signalWatcher = std::make_unique<SignalWatcher>();
    QObject::connect(signalWatcher.get(), &SignalWatcher::terminationRequested, &app,
                     &QCoreApplication::quit);
  }
  if (!manager.start())
    return manager.exitCode();
  return app.exec();
}
