#ifndef VELMOVPN_CLIENTTRAY_H
#define VELMOVPN_CLIENTTRAY_H

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

class QAction;
class QStringList;
class QWidget;

// The window's icon in the tray: the lock while a connection is up, a neutral icon while the
// manager cannot be reached, and a menu that connects and disconnects as the window's buttons
// do, hides or shows the window and ends the program. Hiding keeps the window's place for
// showing it again.
class ClientTray : public QObject {
  Q_OBJECT

 public:
  enum State { Unlocked, Locked, NoLink };

  explicit ClientTray(QWidget *window);

  void setState(State state);
  // The tool tip: the program's name, then `lines` below it.
  void showLines(const QStringList &lines);
  void notify(const QString &title, const QString &text);
  void hideToTray();
  void showFromTray();
  void toggleWindow();
  // Takes the icon out of the tray for good, as the program ends.
  void removeIcon();

 signals:
  void activated(QSystemTrayIcon::ActivationReason reason);
  void connectTriggered(int id);
  void disconnectTriggered();
  void hideShowTriggered();
  void exitTriggered();

 private:
  QWidget *window;
  QSystemTrayIcon *trayIcon;
  QAction *hideShowAction;
  QRect savedGeometry;
};

#endif
