#ifndef VELMOVPN_VPNMAN_H
#define VELMOVPN_VPNMAN_H

#include "managercommandline.h"

#include <QObject>

#include <memory>

class CallerGate;
class ClientServer;
class CommandRunner;
class RequestHandler;
class RouteTable;
class StatusProbe;
class StatusReading;
class StatusWatch;
class VpnAccounts;

// The connection manager: reads its command line, then either cleans the VPN client up and
// ends, or serves the desktop clients' requests with the parts below it.
class VPNMan : public QObject {
  Q_OBJECT
 public:
  explicit VPNMan(QObject *parent = nullptr);
  ~VPNMan() override;

  // False when the program is to end at once, with exitCode().
  bool parseCommandLine();
  // True when the event loop is to run (the server listens); false when the program is to end
  // at once with exitCode(): after the delete run, or when listening failed.
  bool start();
  int exitCode() const;
  const ManagerOptions &options() const;

 private:
  void takeOverRecordedRoutes();
  void runDeleteMode();

  ManagerOptions managerOptions;
  int endCode = 0;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<RouteTable> routes;
  std::unique_ptr<VpnAccounts> accounts;
  std::unique_ptr<StatusProbe> probe;
  std::unique_ptr<ClientServer> server;
  std::unique_ptr<RequestHandler> handler;
  std::unique_ptr<CallerGate> gate;
  std::unique_ptr<StatusReading> reading;
  std::unique_ptr<StatusWatch> watch;
};

#endif
