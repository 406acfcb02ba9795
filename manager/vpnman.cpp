/*
 * Builds the manager's parts in a fixed order and wires them together with signals. start()
 * creates the command runner first, since the route table, the accounts and the status probe all
 * run their commands through it; a delete run stops there. Otherwise the server's messages pass
 * through the caller gate to the request handler, and refused ones go to the handler's sendStatus.
 * Status changes and route changes are broadcast by the server, and a newly connected client is
 * sent the route table's current frames. Routes recorded by an earlier run are taken over before
 * the listening message is logged.
 */
#include "vpnman.h"

#include "callergate.h"
#include "clientserver.h"
#include "commandrunner.h"
#include "consolelog.h"
#include "descriptorlimit.h"
#include "requesthandler.h"
#include "routerecord.h"
#include "routetable.h"
#include "statusprobe.h"
#include "statusreading.h"
#include "statuswatch.h"
#include "vpnaccounts.h"

#include "protocol.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTcpSocket>

VPNMan::VPNMan(QObject *parent) : QObject(parent) {}

VPNMan::~VPNMan() = default;

bool VPNMan::parseCommandLine()
{
  if (ManagerCommandLine::parse(QCoreApplication::arguments(), &managerOptions))
    return true;
  endCode = 1;
  return false;
}

bool VPNMan::start()
{
  // A failed raise is only logged; start goes on with whatever limit the process already has.
  if (!DescriptorLimit::raiseToHardLimit())
    writeLog(QStringLiteral("ERROR :: Cannot raise the limit of open files to the hard limit."));
  // Each part below gets raw pointers to the earlier ones, which the manager's unique_ptr members
  // own, so they live as long as the manager.
  runner = std::make_unique<CommandRunner>(QCoreApplication::applicationDirPath());
  routes = std::make_unique<RouteTable>(runner.get(), RouteRecord::defaultPath());
  accounts = std::make_unique<VpnAccounts>(runner.get(), routes.get());
  probe = std::make_unique<StatusProbe>(runner.get());

  // Delete mode needs only the accounts, so no server is created and start returns false with
  // endCode still 0.
  if (managerOptions.deleteAll) {
    runDeleteMode();
    return false;
  }

  server = std::make_unique<ClientServer>();
  if (!server->listen(managerOptions.port)) {
    writeLog(QStringLiteral("Unable to start the server: %1.").arg(server->errorString()));
    endCode = 1;
    return false;
  }
  handler =
      std::make_unique<RequestHandler>(server.get(), probe.get(), accounts.get(), routes.get());
  gate = std::make_unique<CallerGate>(CallerPolicy(QCoreApplication::applicationDirPath()));
  // Direct connections run the gate check and the handler within the call that emits newMessage.
  connect(server.get(), &ClientServer::newMessage, gate.get(), &CallerGate::onNewMessage,
          Qt::DirectConnection);
  connect(gate.get(), &CallerGate::passed, handler.get(), &RequestHandler::onNewMessage,
          Qt::DirectConnection);
  connect(gate.get(), &CallerGate::refused, handler.get(), &RequestHandler::sendStatus);
  reading = std::make_unique<StatusReading>(runner.get());
  watch = std::make_unique<StatusWatch>(reading.get());
  connect(handler.get(), &RequestHandler::statusSent, watch.get(), &StatusWatch::onStatusSent);
  connect(handler.get(), &RequestHandler::requestDone, watch.get(), &StatusWatch::onRequestDone);
  connect(watch.get(), &StatusWatch::statusChanged, server.get(), &ClientServer::broadcastMessage);
  connect(routes.get(), &RouteTable::routesChanged, server.get(), &ClientServer::broadcastMessage);
  // Sent only to the new socket, so a client that joins late still gets the routes already
  // installed.
  connect(server.get(), &ClientServer::clientConnected, this, [this](QTcpSocket *socket) {
    for (const QString &frame : routes->currentFrames())
      server->sendMessage(socket, frame);
  });
  if (routes->hasRecorded())
    takeOverRecordedRoutes();
  writeLog(QStringLiteral("velmovpn manager is listening on port %1...").arg(managerOptions.port));
  return true;
}

int VPNMan::exitCode() const
{
  return endCode;
}

const ManagerOptions &VPNMan::options() const
{
  return managerOptions;
}

void VPNMan::takeOverRecordedRoutes()
{
  // Routes an earlier run left behind go at once unless a connection is still up, whose
  // disconnect then takes them.
  const QJsonObject status = probe->CMD_get_vpn_status();
  // A status word other than Connected or Connecting counts as down, and so does an absent key,
  // which toString reads as an empty string.
  const auto down = [&status](QLatin1String key) {
    const QString word = status.value(key).toString();
    return word != QLatin1String("Connected") && word != QLatin1String("Connecting");
  };
  // True only when both accounts are down; for example Status1 Connecting with Status2
  // Disconnected passes false.
  routes->takeOverRecorded(down(Protocol::Key::Status1) && down(Protocol::Key::Status2));
}

void VPNMan::runDeleteMode()
{
  // Connections are dropped before the accounts and the adapter are deleted, and the account list
  // runs last, after the removals.
  accounts->CMD_AccountDisconnectAll();
  accounts->CMD_AccountDelete();
  accounts->CMD_NicDelete();
  accounts->CMD_AccountList();
}
