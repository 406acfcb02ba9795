#ifndef VELMOVPN_ROUTESERVER_H
#define VELMOVPN_ROUTESERVER_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real route-configuration server for tests: the system's nginx on a free loopback port,
// with HTTP Basic authentication, serving /config/<name> from a temporary directory. Its
// configuration, logs and scratch directories all live in that directory; nothing of the
// machine's own nginx setup is read or written.
class RouteServer {
 public:
  static const QString User;
  static const QString Password;

  RouteServer();
  // Stops nginx and waits for it.
  ~RouteServer();

  // Returns once nginx accepts connections, or false with errorString() set.
  bool start();
  quint16 port() const;
  // "127.0.0.1:<port>", as VELMOVPN_ROUTE_SERVERS takes it.
  QString address() const;
  // Serves `body` as /config/<name> from now on.
  void setDocument(const QString &name, const QByteArray &body);
  QString errorString() const;
  // One line per finished request: the user name the request authenticated as ("-" when it
  // sent none), the request line in double quotes and the status, e.g.
  // kqqmhni "GET /config/operator-vpn HTTP/1.1" 200
  // nginx writes a line only after the answer has gone out, so wait for it (QTRY_COMPARE).
  QStringList accessLog() const;

 private:
  bool startOn(quint16 candidate);
  bool writeFiles(quint16 candidate);
  void stop();
  QString path(const QString &name) const;

  QTemporaryDir dir;
  QProcess nginx;
  quint16 listenPort = 0;
  QString error;
};

#endif
