#ifndef VELMOVPN_STATUSLINES_H
#define VELMOVPN_STATUSLINES_H

#include <QObject>
#include <QString>

class QJsonObject;
class QLabel;

// The window's two status lines, one per connection: the manager's status word in the user's
// words, bold green exactly while the line shows "Подключено". A connection that is up while
// the manager reports its routes as failed reads "Подключено, маршруты не получены", with the
// reason in the line's tool tip. Every change of a line goes through setStatusLabel, is told to
// screen readers and is announced by changed().
class StatusLines : public QObject {
  Q_OBJECT

 public:
  StatusLines(QLabel *line1, QLabel *line2, QObject *parent);

  static QString translateStatus(const QString &word);
  // Whether `text` shows the connection as up, its routes in or not.
  static bool isConnectedText(const QString &text);
  void setStatusLabel(int id, const QString &text);
  void setBothLabels(const QString &text);
  // Whether the status reply brings a connection up that its line does not show as up yet.
  bool bringsConnectionUp(const QJsonObject &reply) const;
  void showStatus(const QJsonObject &reply);
  // A "routes" frame from the manager.
  void showRoutes(const QJsonObject &frame);
  bool anyConnected() const;
  QString text(int id) const;

 signals:
  void changed();

 private:
  QLabel *line(int id) const;
  QString connectedText(int id) const;

  QLabel *line1;
  QLabel *line2;
  void forgetRoutes(int id);

  // Per connection: whether the manager has reported its routes as failed, and why.
  bool routesMissing[2] = {false, false};
  QString routesReason[2];
};

#endif
