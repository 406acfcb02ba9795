#include "velmovpn.h"

#include "clientlog.h"
#include "clientsettings.h"
#include "clienttray.h"
#include "creddialog.h"
#include "credentialsprompt.h"
#include "displayconstants.h"
#include "jsontext.h"
#include "listenerowner.h"
#include "managerconnector.h"
#include "managerlink.h"
#include "protocol.h"
#include "statuslines.h"
#include "ui_velmovpn.h"
#include "uninstallregistration.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTimer>

namespace {

constexpr int StatusIntervalMs = 10000;
constexpr int ConnectTimeoutMs = 30000;
const QString NotReady = QStringLiteral("Не готов к работе");
const QString LinkBoxTitle = QStringLiteral("QTCPClient");
const QString HubKey = QStringLiteral("user/hub");
const QString PasswordToStranger =
    QStringLiteral("Пароль не отправлен: порт %1 слушает программа другого пользователя");
const QString PasswordToUnknown =
    QStringLiteral("Пароль не отправлен: не удалось узнать, чья программа слушает порт %1");

}  // namespace

VelmoVPN::VelmoVPN(QWidget *parent) : QMainWindow(parent), ui(new Ui::VelmoVPN)
{
  Q_INIT_RESOURCE(icons);
  registerUninstall();
  ui->setupUi(this);
  credDialog = new CredDialog(this);
  ui->frame_1->setFrameShape(QFrame::NoFrame);
  ui->frame_1->setFrameShadow(QFrame::Sunken);
  ui->frame_2->setFrameShape(QFrame::NoFrame);
  ui->frame_2->setFrameShadow(QFrame::Sunken);
  statusLines = new StatusLines(ui->label_status1, ui->label_status2, this);
  connect(statusLines, &StatusLines::changed, this, &VelmoVPN::updateTrayIcon);
  log = new ClientLog(this);

  link = new ManagerLink(1, this);
  connector = new ManagerConnector(link, ConnectTimeoutMs, this);
  connect(connector, &ManagerConnector::connected, this,
          [this] { ui->statusBar->showMessage(QString()); });
  connect(connector, &ManagerConnector::failed, this, &VelmoVPN::onConnectFailed);
  statusTimer = new QTimer(this);
  statusTimer->setObjectName(QStringLiteral("statusTimer"));
  connect(this, &VelmoVPN::newMessage, this, &VelmoVPN::onNewMessage);
  connect(link, &ManagerLink::newMessage, this, &VelmoVPN::newMessage);
  connect(link, &ManagerLink::disconnected, this, &VelmoVPN::discardSocket);
  connect(link, &ManagerLink::logLine, log, &ClientLog::logToFile);
  connect(statusTimer, &QTimer::timeout, this, &VelmoVPN::onStatusTimer);
  connectToManager();
  statusTimer->start(StatusIntervalMs);
  requestStatus();

  createTrayIcon();
  ui->option_hide_on_connect->setChecked(
      ClientSettings().value(QStringLiteral("hide_on_connect"), false).toBool());
}

VelmoVPN::~VelmoVPN()
{
  statusTimer->stop();
  delete link;
  delete ui;
}

void VelmoVPN::updateTrayIcon()
{
  if (!tray)
    return;
  tray->setLocked(statusLines->anyConnected());
  tray->showLines({ui->label_2->text() + QLatin1Char(' ') + ui->label_status1->text(),
                   ui->label_3->text() + QLatin1Char(' ') + ui->label_status2->text()});
}

void VelmoVPN::onNewMessage(QString text)
{
  QJsonParseError error;
  const QJsonDocument document = JsonText::parse(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError)
    return;
  const QJsonObject reply = document.object();
  const QString action = reply.value(Protocol::Key::Action).toString();

  if (action == Protocol::Action::Status) {
    showStatus(reply);
  } else if (action == Protocol::Action::NeedCred) {
    // Not from inside the socket's read: the dialog's event loop would hold back the frames
    // behind this one until it closes, and a further "need_cred" among them would reopen the
    // dialog the user has just answered. Requests that come in before it opens join this one.
    if (credentialsQueued)
      return;
    credentialsQueued = true;
    QTimer::singleShot(0, this, [this] {
      askCredentials();
      credentialsQueued = false;
    });
  }
}

void VelmoVPN::showStatus(const QJsonObject &reply)
{
  // Once per coming up: a line that already shows the connection as up does not hide again.
  if (statusLines->bringsConnectionUp(reply) && ui->option_hide_on_connect->isChecked())
    tray->hideToTray();
  statusLines->showStatus(reply);
}

void VelmoVPN::sendConnect(int id)
{
  const QString hub = ClientSettings().value(HubKey, Protocol::defaultHub()).toString();
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Connect},
                       {Protocol::Key::Id, id},
                       {Protocol::Key::Hub, hub}},
           [this, id] { statusLines->setStatusLabel(id, LABEL_CONNECTING); });
}

void VelmoVPN::on_pushButton_connect1_clicked()
{
  sendConnect(1);
}

void VelmoVPN::on_pushButton_connect2_clicked()
{
  sendConnect(2);
}

void VelmoVPN::on_pushButton_disconnect_clicked()
{
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Disconnect}},
           [this] { statusLines->setBothLabels(LABEL_DISCONNECTING); });
}

int VelmoVPN::readPort()
{
  return ClientSettings().port();
}

void VelmoVPN::connectToManager()
{
  // A poll while an attempt is under way joins it rather than starting another.
  if (!connector->isConnecting())
    connector->connectToManager(quint16(readPort()));
}

void VelmoVPN::onConnectFailed(const QString &error)
{
  ui->statusBar->showMessage(NotReady + QStringLiteral(": ") + error);
}

void VelmoVPN::sendJson(const QJsonObject &request, const std::function<void()> &afterSent)
{
  if (link->isConnected()) {
    deliver(request, afterSent);
    return;
  }
  // Every request reconnects a link that is down, so the status poll is also the retry.
  connector->whenConnected([this, request, afterSent] { deliver(request, afterSent); });
  connectToManager();
}

void VelmoVPN::deliver(const QJsonObject &request, const std::function<void()> &afterSent)
{
  if (request.contains(Protocol::Key::Pwd) && !listenerMayHearPassword())
    return;
  if (!link->sendJson(request)) {
    ui->statusBar->showMessage(NotReady);
    return;
  }
  if (afterSent)
    afterSent();
}

bool VelmoVPN::listenerMayHearPassword()
{
  const ListenerOwner::Finding owner = ListenerOwner::check(link->localAddress(), link->localPort(),
                                                            link->peerAddress(), link->peerPort());
  if (owner.verdict == ListenerOwner::Trusted)
    return true;
  const bool stranger = owner.verdict == ListenerOwner::Stranger;
  const QString port = QString::number(link->peerPort());
  ui->statusBar->showMessage((stranger ? PasswordToStranger : PasswordToUnknown).arg(port));
  log->logToFile((stranger ? QStringLiteral("password not sent: port %1 is held by %2, neither "
                                            "this user nor the system")
                           : QStringLiteral("password not sent: the owner of port %1 is unknown "
                                            "(%2)"))
                     .arg(port, owner.owner));
  return false;
}

void VelmoVPN::requestStatus()
{
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Status}});
}

void VelmoVPN::onStatusTimer()
{
  requestStatus();
}

void VelmoVPN::discardSocket()
{
  ui->statusBar->showMessage(NotReady);
}

void VelmoVPN::onSocketError(QAbstractSocket::SocketError socketError)
{
  QString text;
  if (socketError == QAbstractSocket::RemoteHostClosedError)
    return;
  if (socketError == QAbstractSocket::HostNotFoundError)
    text = QStringLiteral("The host was not found. Please check the host name and port settings.");
  else if (socketError == QAbstractSocket::ConnectionRefusedError)
    text = QStringLiteral(
        "The connection was refused by the peer. Make sure QTCPServer is running, "
        "and check that the host name and port settings are correct.");
  else
    text = QStringLiteral("The following error occurred: %1.").arg(link->errorString());
  QMessageBox::information(this, LinkBoxTitle, text);
}

void VelmoVPN::on_action_cred_triggered()
{
  askCredentials();
}

void VelmoVPN::askCredentials()
{
  if (credDialog->isVisible())
    return;
  statusTimer->stop();
  QJsonObject request;
  if (CredentialsPrompt::ask(credDialog, &request))
    sendJson(request, [this] { statusLines->setBothLabels(LABEL_CONFIGURING); });
  statusTimer->start(StatusIntervalMs);
}

void VelmoVPN::on_option_hide_on_connect_triggered(bool checked)
{
  ClientSettings().setValue(QStringLiteral("hide_on_connect"), checked);
}

void VelmoVPN::createTrayIcon()
{
  // The window lives on in the tray: closing it, or a dialog closing while it is hidden, must
  // not end the program; only the tray's exit entry does.
  QApplication::setQuitOnLastWindowClosed(false);
  tray = new ClientTray(this);
  connect(tray, &ClientTray::hideShowTriggered, this, &VelmoVPN::onViewHideWindowAction);
  connect(tray, &ClientTray::exitTriggered, this, &VelmoVPN::onExitCommand);
  connect(tray, &ClientTray::activated, this, &VelmoVPN::onIconActivated);
  exitRequested = false;
  updateTrayIcon();
}

void VelmoVPN::onIconActivated(QSystemTrayIcon::ActivationReason reason)
{
  if (reason == QSystemTrayIcon::Trigger)
    tray->toggleWindow();
}

void VelmoVPN::onViewHideWindowAction()
{
  tray->toggleWindow();
}

void VelmoVPN::onExitCommand()
{
  exitRequested = true;
  close();
}

void VelmoVPN::closeEvent(QCloseEvent *event)
{
  if (!exitRequested) {
    event->ignore();
    tray->hideToTray();
    return;
  }
  tray->removeIcon();
  event->accept();
  QCoreApplication::quit();
}

void VelmoVPN::on_action_about_triggered()
{
  QMessageBox::information(this, QStringLiteral("О программе"), QStringLiteral("Velmo VPN\nv.1.2"));
}

void VelmoVPN::registerUninstall()
{
  UninstallRegistration::registerProgram(QCoreApplication::applicationDirPath());
}
