#ifndef VELMOVPN_CTLOPTIONS_H
#define VELMOVPN_CTLOPTIONS_H

#include "protocol.h"

#include <QString>
#include <QStringList>

// Exit codes that scripts rely on.
enum CtlExit {
  CtlDone = 0,
  CtlUsage = 1,
  CtlUnreachable = 2,  // no manager, connection lost, or no reply in time
  CtlNeedCred = 3,     // the manager asks for credentials: the VPN client is not set up
  CtlNotReached = 4,   // --wait: the state did not come in time, or the connection fell to Offline
};

// velmovpnctl [--port N] [--json] status | connect 1|2 [hub] [--wait [--timeout S]]
//             | disconnect [--wait [--timeout S]] | watch
struct CtlOptions {
  enum Command { Status, Connect, Disconnect, Watch, Help };

  Command command = Help;
  quint16 port = Protocol::DefaultPort;
  bool json = false;
  int id = 0;
  QString hub = Protocol::defaultHub();
  bool wait = false;
  int waitTimeoutMs = 60000;
  // The program takes a block of its own (Protocol::ctlFirstMsgId); sessions inside one test
  // process keep the start of the range.
  int firstMsgId = Protocol::CtlFirstMsgId;

  // False with a message in `error` when the arguments do not form a valid call.
  static bool parse(const QStringList &args, CtlOptions *options, QString *error);
  static QString usage();
};

#endif
