/*
 * Carries out the account and adapter commands of requests through the command runner; each
 * account command runs for both accounts, numbered 1 and 2. Connecting an account first
 * disconnects the other. Every disconnect hands that connection's routes to the route table before
 * vpncmd drops it, and connectVpn then starts the route download for the account just connected.
 * Methods that loop or chain steps return true whatever the commands did, while those built on one
 * runStep call return its result.
 */
#include "vpnaccounts.h"

#include "commandrunner.h"
#include "consolelog.h"
#include "filledcommand.h"
#include "routetable.h"
#include "vpnconstants.h"

namespace {

const int VpnServerPort = 443;

QString accountOf(int n)
{
  // Any number other than 1 or 2 gives an empty account name.
  return n == 1 ? ACCOUNT_1 : n == 2 ? ACCOUNT_2 : QString();
}

QString serverOf(int n)
{
  // Unlike accountOf, any number other than 1 maps to SERVER_2.
  return n == 1 ? SERVER_1 : SERVER_2;
}

QString numbered(const char *tag, int n)
{
  return QStringLiteral("== %1 #%2 ==").arg(QLatin1String(tag)).arg(n);
}

}  // namespace

VpnAccounts::VpnAccounts(CommandRunner *runner, RouteTable *routes)
    : runner(runner), routes(routes), nicName(NIC_NAME)
{
}

bool VpnAccounts::CMD_AccountCreate(const QString &login, const QString &hub)
{
  for (int n = 1; n <= 2; ++n) {
    writeLog(numbered("creating account", n));
    // The output of each create is logged as it stands; a failure does not stop the second account
    // or change the result.
    writeLog(runner->runCmd(runner->vpncmd(CommandRunner::AccountCreate,
                                           {accountOf(n), serverOf(n),
                                            QString::number(VpnServerPort), hub, nicName, login})));
  }
  return true;
}

bool VpnAccounts::CMD_AccountDelete()
{
  for (int n = 1; n <= 2; ++n) {
    writeLog(numbered("deleting account", n));
    writeLog(runner->runCmd(runner->vpncmd(CommandRunner::AccountDelete, {accountOf(n)})));
  }
  return true;
}

bool VpnAccounts::CMD_AccountUsernameSet(const QString &login)
{
  for (int n = 1; n <= 2; ++n) {
    runner->runStep(numbered("CMD_AccountUsernameSet", n), CommandRunner::AccountUsernameSet,
                    {accountOf(n), login});
  }
  return true;
}

bool VpnAccounts::CMD_AccountPasswordSet(const QString &password)
{
  for (int n = 1; n <= 2; ++n) {
    runner->runStep(numbered("CMD_AccountPasswordSet", n), CommandRunner::AccountPasswordSet,
                    {accountOf(n), password}, 1);
  }
  return true;
}

bool VpnAccounts::CMD_AccountHubSet(const QString &hub)
{
  for (int n = 1; n <= 2; ++n) {
    runner->runStep(numbered("CMD_AccountHubSet", n), CommandRunner::AccountSet,
                    {accountOf(n), serverOf(n), QString::number(VpnServerPort), hub});
  }
  return true;
}

bool VpnAccounts::CMD_AccountList()
{
  return runner->runStep(QStringLiteral("== CMD_AccountList =="), CommandRunner::AccountList);
}

bool VpnAccounts::CMD_NicCreate()
{
  return runner->runStep(QStringLiteral("== CMD_NicCreate =="), CommandRunner::NicCreate,
                         {nicName});
}

bool VpnAccounts::CMD_NicDelete()
{
  return runner->runStep(QStringLiteral("== CMD_NicDelete =="), CommandRunner::NicDelete,
                         {nicName});
}

bool VpnAccounts::CMDV_RemoteDisable()
{
  return runner->runStep(QStringLiteral("== CMDV_RemoteDisable =="), CommandRunner::RemoteDisable);
}

bool VpnAccounts::CMD_dhclient_stop()
{
  writeLog(QStringLiteral("== CMD_dhclient_stop =="));
  // The result is neither logged nor checked, so this step always counts as done.
  runner->runCmd(runner->filled(CommandRunner::DhclientStop, {nicName}));
  return true;
}

bool VpnAccounts::CMD_AccountDisconnect(int n)
{
  // Routes are handed over for deletion before vpncmd runs, whether or not the disconnect itself
  // then succeeds.
  routes->deleteRoutes(n);
  return runner->runStep(QStringLiteral("== CMD_AccountDisconnect =="),
                         CommandRunner::AccountDisconnect, {accountOf(n)});
}

bool VpnAccounts::CMD_AccountDisconnectAll()
{
  CMD_AccountDisconnect(1);
  CMD_AccountDisconnect(2);
  // The DHCP client is stopped only after both accounts have been disconnected.
  CMD_dhclient_stop();
  return true;
}

bool VpnAccounts::CMD_AccountConnect(int n)
{
  // Connecting 1 first disconnects 2 and the other way round, deleting the other account's routes
  // as well; any other n yields 0.
  const int other = n == 1 ? 2 : n == 2 ? 1 : 0;
  CMD_AccountDisconnect(other);
  return runner->runStep(QStringLiteral("== CMD_AccountConnect =="), CommandRunner::AccountConnect,
                         {accountOf(n)});
}

bool VpnAccounts::connectVpn(int n, const QString &routeConfigName)
{
  // The connect result is not checked: the route download starts in any case, and the request
  // reports true.
  CMD_AccountConnect(n);
  routes->downloadRoutes(n, routeConfigName);
  return true;
}
