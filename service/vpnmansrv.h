#ifndef VELMOVPN_VPNMANSRV_H
#define VELMOVPN_VPNMANSRV_H

#include "detachedprocess.h"
#include "service.h"

#include <QCoreApplication>

// The service "Velmo VPN": launches the connection manager when it starts, ends it when it stops.
class VPNManSrv : public Service<QCoreApplication> {
 public:
  VPNManSrv(int argc, char **argv);
  ~VPNManSrv() override;

 protected:
  void start() override;
  void stop() override;
  void pause() override;
  void resume() override;
  void processCommand(int code) override;

 private:
  void launchManager(const QString &program);

  DetachedProcess process;
};

#endif
