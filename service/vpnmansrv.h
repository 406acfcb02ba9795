#ifndef VELMOVPN_VPNMANSRV_H
#define VELMOVPN_VPNMANSRV_H

#include "service.h"

#include <QCoreApplication>
#include <QScopedPointer>

class ManagerSupervisor;

// The service "Velmo VPN": keeps the connection manager running while it runs, and ends it
// when it stops.
class VPNManSrv : public Service<QCoreApplication> {
 public:
  VPNManSrv(int argc, char **argv);
  ~VPNManSrv() override;

 protected:
  void start() override;
  void stop() override;
  void shutdown() override;
  void pause() override;
  void resume() override;
  void processCommand(int code) override;

 private:
  void launchManager(const QString &program);

  // Made with each run's application, in the main thread that runs its event loop.
  QScopedPointer<ManagerSupervisor> supervisor;
};

#endif
