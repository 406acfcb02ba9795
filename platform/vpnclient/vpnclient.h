#ifndef VELMOVPN_VPNCLIENT_H
#define VELMOVPN_VPNCLIENT_H

#include <QByteArray>
#include <QString>

class ClientState;
struct Account;
struct Invocation;

// Exit codes of vpncmd.
enum VpncmdExit {
  ExitOk = 0,
  ExitUsage = 1,    // the command line is wrong
  ExitRefused = 2,  // the client refuses the command (object exists, is missing, is busy)
  ExitState = 3,    // the state directory cannot be read or written, or is corrupt
};

struct CommandResult {
  int exitCode = ExitOk;
  QByteArray output;
  QString error;
  bool changed = false;
};

// Carries out one parsed command on the client's state, as the VPN client service would.
//
// Choices where a real client could go either way:
// - One adapter carries one connection: AccountConnect is refused while another account is
//   online through the same adapter.
// - NicDelete of an adapter that carries a connection drops that connection (it goes Offline)
//   and deletes the adapter; the accounts keep naming it and cannot connect until it is back.
// - "Connecting" turns into "Connected" when VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS have passed
//   since AccountConnect; this is computed when the status is read, so nothing runs in between.
class VpnClient {
 public:
  VpnClient(ClientState *state, qint64 nowMs, qint64 connectDelayMs);

  CommandResult run(const Invocation &invocation);

  static qint64 connectDelayFromEnvironment();
  QString statusWord(const Account &account) const;

 private:
  CommandResult accountCreate(const Invocation &invocation);
  CommandResult accountSet(const Invocation &invocation);
  CommandResult accountUsernameSet(const Invocation &invocation);
  CommandResult accountPasswordSet(const Invocation &invocation);
  CommandResult accountConnect(const Invocation &invocation);
  CommandResult accountDisconnect(const Invocation &invocation);
  CommandResult accountDelete(const Invocation &invocation);
  CommandResult accountList(const Invocation &invocation) const;
  CommandResult nicCreate(const Invocation &invocation);
  CommandResult nicDelete(const Invocation &invocation);
  CommandResult nicList(const Invocation &invocation) const;
  CommandResult remoteDisable();

  Account *existingAccount(const Invocation &invocation, CommandResult *result);

  ClientState *state;
  qint64 nowMs;
  qint64 connectDelayMs;
};

#endif
