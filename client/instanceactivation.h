#ifndef VELMOVPN_INSTANCEACTIVATION_H
#define VELMOVPN_INSTANCEACTIVATION_H

#include <QObject>

class QLocalServer;

// A second start of the program brings the running one's window forward rather than ending
// unseen: the installer starts the client at logon, so a user who starts it from the Start menu
// meets one that is hidden in the tray. The running instance listens on a local socket named
// after its single-instance key; a connection is the whole message.
class InstanceActivation : public QObject {
  Q_OBJECT

 public:
  explicit InstanceActivation(const QString &key, QObject *parent = nullptr);

  // In the instance that holds the single-instance claim: no other may be listening, so a
  // socket that a crashed one left behind is removed first.
  bool listen();
  // In a second start: asks the running instance, which may still be starting, for up to
  // `timeoutMs`. Returns whether it was reached.
  static bool activateRunning(const QString &key, int timeoutMs = 5000);
  // Local sockets are machine-wide on Windows: the session goes into the name, as the
  // single-instance objects are per session there.
  static QString serverName(const QString &key);

 signals:
  void activationRequested();

 private:
  void accept();

  QString name;
  QLocalServer *server;
};

#endif
