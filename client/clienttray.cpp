#include "clienttray.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

namespace {

const QString LockIcon = QStringLiteral(":icons/locks/lock");
const QString UnlockIcon = QStringLiteral(":icons/locks/unlock");
const QString NoLinkIcon = QStringLiteral(":icons/locks/nolink");
const QString ToolTip = QStringLiteral("Corvane VPN");

}  // namespace

ClientTray::ClientTray(QWidget *window)
    : QObject(window),
      window(window),
      trayIcon(new QSystemTrayIcon(this)),
      hideShowAction(new QAction(QStringLiteral("Скрыть окно"), this)),
      savedGeometry()
{
  trayIcon->setObjectName(QStringLiteral("trayIcon"));
  trayIcon->setIcon(QIcon(UnlockIcon));
  trayIcon->setToolTip(ToolTip);

  auto *menu = new QMenu(window);
  for (int id : {1, 2}) {
    QAction *connectAction = menu->addAction(QStringLiteral("Подключить №%1").arg(id));
    connect(connectAction, &QAction::triggered, this, [this, id] { emit connectTriggered(id); });
  }
  QAction *disconnectAction = menu->addAction(QStringLiteral("Отключить"));
  connect(disconnectAction, &QAction::triggered, this, &ClientTray::disconnectTriggered);
  menu->addSeparator();
  auto *exitAction = new QAction(QStringLiteral("Выход"), this);
  connect(hideShowAction, &QAction::triggered, this, &ClientTray::hideShowTriggered);
  connect(exitAction, &QAction::triggered, this, &ClientTray::exitTriggered);
  menu->addAction(hideShowAction);
  menu->addAction(exitAction);
  trayIcon->setContextMenu(menu);
  trayIcon->setVisible(true);
  connect(trayIcon, &QSystemTrayIcon::activated, this, &ClientTray::activated);
}

void ClientTray::setState(State state)
{
  if (!trayIcon)
    return;
  const QString &icon = state == Locked ? LockIcon : state == NoLink ? NoLinkIcon : UnlockIcon;
  trayIcon->setIcon(QIcon(icon));
}

void ClientTray::showLines(const QStringList &lines)
{
  // A status word shaped like markup stays plain text: Qt takes a tool tip for rich text only
  // when its first line looks like markup, and the first line is the program's name.
  if (trayIcon)
    trayIcon->setToolTip((QStringList(ToolTip) + lines).join(QLatin1Char('\n')));
}

void ClientTray::notify(const QString &title, const QString &text)
{
  if (trayIcon)
    trayIcon->showMessage(title, text, QSystemTrayIcon::Information);
}

void ClientTray::hideToTray()
{
  savedGeometry = window->geometry();
  window->hide();
  hideShowAction->setText(QStringLiteral("Показать окно"));
}

void ClientTray::showFromTray()
{
  window->show();
  // Window managers may ignore a geometry equal to the one they think the window has; the
  // one-pixel detour makes the second call a real change.
  window->setGeometry(savedGeometry.adjusted(0, 0, 0, 1));
  window->setGeometry(savedGeometry);
  hideShowAction->setText(QStringLiteral("Скрыть окно"));
}

void ClientTray::toggleWindow()
{
  if (window->isVisible())
    hideToTray();
  else
    showFromTray();
}

void ClientTray::removeIcon()
{
  delete trayIcon;
  trayIcon = nullptr;
}
