#ifndef VELMOVPN_PREPAREDMANAGER_H
#define VELMOVPN_PREPAREDMANAGER_H

#include "managerprocess.h"

#include <QString>

// A real velmovpnman whose simulated VPN client has been set up through the manager itself
// (one "update" with credentials), so that every later "status" runs NicList and AccountList and
// is answered with a status reply rather than "need_cred".
class PreparedManager {
 public:
  PreparedManager();

  // False with errorString() set when the manager did not start or did not answer the set-up.
  bool start();
  ManagerProcess &process();
  qint64 pid();
  QString errorString() const;

  // The request number the set-up used; measurements start above it.
  static const int SetupMsgId = 1;

 private:
  ManagerProcess manager;
  QString error;
};

#endif
