#ifndef VELMOVPN_FAULTINJECTOR_H
#define VELMOVPN_FAULTINJECTOR_H

#include <QByteArray>
#include <QString>

// Misbehaviour on demand, so that the manager's handling of a broken VPN client can be tested:
// VELMOVPN_VPNCLIENT_FAULT = hang | slow | garbage | crash, limited to the commands listed in
// VELMOVPN_VPNCLIENT_FAULT_COMMANDS (comma-separated; all commands when unset).
class FaultInjector {
 public:
  enum Fault { None, Hang, Slow, Garbage, Crash, Invalid };

  // Reads the environment for one call of `command`.
  explicit FaultInjector(const QString &command);

  Fault fault() const { return active; }
  QString invalidValue() const { return value; }
  // Hang never returns; Crash aborts; Slow returns after the delay. The others return at once.
  void misbehave() const;
  // Junk with invalid UTF-8 and a NUL byte; a plausible adapter and account line follows the
  // NUL, so a reader that does not stop there believes in objects that do not exist.
  static QByteArray garbage();

 private:
  Fault active = None;
  QString value;
};

#endif
