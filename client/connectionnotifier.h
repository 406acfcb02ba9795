#ifndef VELMOVPN_CONNECTIONNOTIFIER_H
#define VELMOVPN_CONNECTIONNOTIFIER_H

#include <QObject>
#include <QString>

class QJsonObject;

// Tells the user, through the tray, when a connection comes up, is disconnected, or drops
// without being asked, as the manager's status replies show it. It goes by the manager's status
// words rather than the lines, which also show what the window itself has just asked for. The
// first status after start-up only sets what is known. The user can turn it off in the settings
// menu; the choice is stored per user.
class ConnectionNotifier : public QObject {
  Q_OBJECT

 public:
  explicit ConnectionNotifier(QObject *parent = nullptr);

  bool isEnabled() const;
  void setEnabled(bool enabled);
  // The window has asked the manager to take connection `id` down.
  void disconnectAsked(int id);
  void showStatus(const QJsonObject &reply);

 signals:
  void notify(const QString &title, const QString &text);

 private:
  void compare(int id, const QString &word);

  bool enabled;
  bool known = false;
  QString words[2];
  bool asked[2] = {false, false};
};

#endif
