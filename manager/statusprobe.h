#ifndef VELMOVPN_STATUSPROBE_H
#define VELMOVPN_STATUSPROBE_H

#include <QJsonObject>
#include <QString>

class CommandRunner;

// Asks the VPN client how things stand: the status of both connections, and whether the
// virtual adapter exists.
class StatusProbe {
 public:
  explicit StatusProbe(CommandRunner *runner);

  // {"action":"status","status1":...,"status2":...}, "unknown" for an account not listed.
  QJsonObject CMD_get_vpn_status();
  bool CMDV_NicList();

 private:
  CommandRunner *runner;
  const QString nicName;
};

#endif
