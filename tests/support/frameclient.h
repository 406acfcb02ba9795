#ifndef VELMOVPN_FRAMECLIENT_H
#define VELMOVPN_FRAMECLIENT_H

#include <QObject>
#include <QStringList>
#include <QTcpSocket>

// A test peer that speaks frames over one TCP connection and keeps every message text it
// receives, in order. The "routes" frames the manager pushes on its own are kept apart, in
// routeFrames, so that a test of replies and status frames sees only those.
class FrameClient : public QObject {
  Q_OBJECT
 public:
  explicit FrameClient(QObject *parent = nullptr);

  bool connectTo(quint16 port, int timeoutMs = 10000);
  void send(const QString &text);
  void sendRaw(const QByteArray &bytes);
  // Waits until at least `count` messages have arrived in all.
  bool waitForMessages(int count, int timeoutMs = 30000);
  // Waits for the next message after those already taken, and takes it.
  QString takeMessage(int timeoutMs = 30000);
  bool waitForRouteFrames(int count, int timeoutMs = 30000);
  static bool isRoutesFrame(const QString &text);

  QTcpSocket socket;
  QStringList messages;
  QStringList routeFrames;

 signals:
  void messageReceived(const QString &text);
  void routeFrameReceived(const QString &text);

 private:
  void readFrames();
  int taken = 0;
};

#endif
