#ifndef VELMOVPN_LISTENERPROCESS_H
#define VELMOVPN_LISTENERPROCESS_H

#include <QProcess>
#include <QStringList>

// The recording listener (recordinglistener.cpp) in a process of its own, run by the test's
// own user or by another one: the user nobody, which takes root to switch to.
class ListenerProcess {
 public:
  enum Owner { OwnUser, OtherUser };

  explicit ListenerProcess(Owner owner);
  ~ListenerProcess();

  static bool canRunAsOtherUser();
  // Starts it and waits until it names its port.
  bool start();
  quint16 port() const { return listenPort; }
  // The requests it has printed so far.
  QStringList requests();
  // Waits until a request holding `text` has come.
  bool waitForRequest(const QString &text);

 private:
  QStringList lines();

  Owner owner;
  QProcess process;
  QByteArray output;
  quint16 listenPort = 0;
};

#endif
