#include "signalwatcher.h"
#include "vpnman.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  int result = 0;
  {
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app,
                     &QCoreApplication::quit);
    VPNMan manager;
    manager.parseCommandLine();
    if (manager.start())
      result = app.exec();
  }
  return result;
}
