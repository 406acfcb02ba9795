#ifndef VELMOVPN_MANAGERPROCESS_H
#define VELMOVPN_MANAGERPROCESS_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs a real velmovpnman for a test: the recording route and dhclient first on PATH, the route
// servers on a loopback port where nothing listens, the simulated VPN client's state, the
// manager's data folder and the route log in a temporary directory of its own, and a free port. The
// environment may be changed before start(). The process is ended by stop() or the destructor.
class ManagerProcess {
 public:
  // `program` lets a test run a copy of the manager placed beside a vpncmd of its own.
  explicit ManagerProcess(const QString &program = QString());
  ~ManagerProcess();

  ManagerProcess(const ManagerProcess &) = delete;
  ManagerProcess &operator=(const ManagerProcess &) = delete;

  QProcessEnvironment &environment();
  // Starts serving on a free port (extraArgs come after "-p <port>") and waits for the
  // listening line. False when the manager did not get there; log() and errorOutput() tell why.
  bool start(const QStringList &extraArgs = {});
  // Runs the manager with exactly these arguments to its end; the exit code, or -1 when it
  // crashed or did not end in time.
  int execute(const QStringList &args, int timeoutMs = 60000);
  // SIGTERM, then waits for the end; true when the manager ended by itself with exit code 0
  // (a sanitizer report makes the exit code non-zero).
  bool stop();

  quint16 port() const;
  QString log() const;
  QString errorOutput() const;
  bool waitForLog(const QString &text, int timeoutMs = 30000);
  // How many times `text` occurs in the log so far.
  int logCount(const QString &text) const;
  // One entry per call of the recording route or dhclient, in order.
  QStringList routeLog() const;
  // The manager's own data folder (the record of installed routes).
  QString dataDir() const;
  // The simulated VPN client's state directory.
  QString stateDir() const;
  QProcess &process();

 private:
  void launch(const QStringList &args);
  // Takes in what the manager has written so far, including what still waits in the pipe.
  void collect() const;

  QString programPath;
  QTemporaryDir dir;
  QProcessEnvironment env;
  mutable QProcess proc;
  quint16 listenPort = 0;
  mutable QString stdoutText;
  mutable QString stderrText;
};

#endif
