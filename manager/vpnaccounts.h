#ifndef VELMOVPN_VPNACCOUNTS_H
#define VELMOVPN_VPNACCOUNTS_H

#include <QString>

class CommandRunner;
class RouteTable;

// The VPN client's two accounts and its virtual adapter: creating, changing, connecting,
// disconnecting and deleting them. Every operation logs its tag, runs its commands whatever
// each one reports, and returns true.
class VpnAccounts {
 public:
  VpnAccounts(CommandRunner *runner, RouteTable *routes);

  bool CMD_AccountCreate(const QString &login, const QString &hub);
  bool CMD_AccountDelete();
  bool CMD_AccountUsernameSet(const QString &login);
  bool CMD_AccountPasswordSet(const QString &password);
  bool CMD_AccountHubSet(const QString &hub);
  bool CMD_AccountList();
  bool CMD_NicCreate();
  bool CMD_NicDelete();
  bool CMDV_RemoteDisable();
  bool CMD_dhclient_stop();
  bool CMD_AccountDisconnect(int n);
  bool CMD_AccountDisconnectAll();
  bool CMD_AccountConnect(int n);
  // Connects account `n` and starts the download of its route list `routeConfigName`; its
  // routes are installed when it arrives.
  bool connectVpn(int n, const QString &routeConfigName);

 private:
  CommandRunner *runner;
  RouteTable *routes;
  const QString nicName;
};

#endif
