#ifndef VELMOVPN_STATUSPROBE_H
#define VELMOVPN_STATUSPROBE_H

#include <QJsonObject>
#include <QString>

class CommandRunner;

// Asks the VPN client how things stand: the status of both connections, and whether the
// virtual adapter exists.
class StatusProbe {
 public:
  // ToolFailed: vpncmd could not be run, so nothing is known about the adapter.
  enum AdapterState { AdapterPresent, AdapterMissing, ToolFailed };

  explicit StatusProbe(CommandRunner *runner);

  // {"action":"status","status1":...,"status2":...}, "unknown" for an account not listed.
  QJsonObject CMD_get_vpn_status();
  // The same object from the CSV account list that `vpncmd` printed.
  static QJsonObject statusFrom(const QString &accountList);
  // The adapter check: missing only when vpncmd ran and listed no adapter of ours.
  AdapterState checkAdapter();
  bool CMDV_NicList();

 private:
  CommandRunner *runner;
  const QString nicName;
};

#endif
