#ifndef VELMOVPN_STATUSLINES_H
#define VELMOVPN_STATUSLINES_H

#include <QObject>

class QJsonObject;
class QLabel;

// The window's two status lines, one per connection: the manager's status word in the user's
// words, bold green exactly while the line shows "Подключено". Every change of a line goes
// through setStatusLabel and is announced by changed().
class StatusLines : public QObject {
  Q_OBJECT

 public:
  StatusLines(QLabel *line1, QLabel *line2, QObject *parent);

  static QString translateStatus(const QString &word);
  void setStatusLabel(int id, const QString &text);
  void setBothLabels(const QString &text);
  // Whether the status reply brings a connection up that its line does not show as up yet.
  bool bringsConnectionUp(const QJsonObject &reply) const;
  void showStatus(const QJsonObject &reply);
  bool anyConnected() const;

 signals:
  void changed();

 private:
  QLabel *line(int id) const;

  QLabel *line1;
  QLabel *line2;
};

#endif
