#ifndef VELMOVPN_PREPAREDMANAGER_H
#define VELMOVPN_PREPAREDMANAGER_H

#include "managerprocess.h"

#include <QProcess>
#include <QString>

// A real velmovpnman whose simulated VPN client has been set up through the manager itself
// (one "update" with credentials), so that every later "status" runs NicList and AccountList and
// is answered with a status reply rather than "need_cred".
class PreparedManager {
 public:
  enum class Log {
    // The console log goes to a pipe that this process reads, as in the tests.
    Collected,
    // The console log goes to the null device, as when the service host starts the manager
    // detached and nobody reads it.
    Discarded
  };

  explicit PreparedManager(Log log = Log::Collected);
  ~PreparedManager();

  // False with errorString() set when the manager did not start or did not answer the set-up.
  bool start();
  void stop();
  quint16 port() const;
  qint64 pid();
  QProcessEnvironment environment();
  // Only with Log::Collected: the manager and its log.
  ManagerProcess &process();
  QString errorString() const;

  // The request number the set-up used; measurements start above it.
  static const int SetupMsgId = 1;

 private:
  bool startDiscardingLog();
  bool setUp();

  const Log log;
  ManagerProcess manager;
  QProcess quiet;
  quint16 quietPort = 0;
  QString error;
};

#endif
