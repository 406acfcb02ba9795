#ifndef VELMOVPN_CALLERPOLICY_H
#define VELMOVPN_CALLERPOLICY_H

#include "farend.h"

#include <QString>

// Who may change what every user of the machine shares: the login, password and hub, and the
// connection another user may be using. The machine-wide setting AllowedCallers names a local
// group whose members may, or "Administrators" for the administrators alone; without it everyone
// may, as before. It stands where only an administrator can change it: on Windows a value in the
// service's Parameters key, elsewhere a file named AllowedCallers beside the manager, in the
// folder whose safety the service's install checks.
class CallerPolicy {
 public:
  explicit CallerPolicy(const QString &programDirectory);

  // The setting as it stands now; empty when it is absent.
  QString allowedCallers() const;

  // Whether `caller` may make a changing request while the setting reads `allowed`; why not in
  // `reason`. A caller who cannot be told is refused once a setting exists.
  static bool allows(const QString &allowed, const FarEnd::Caller &caller, QString *reason);

 private:
  const QString settingFile;
};

#endif
