/*
 * The desktop client's main window keeps a link to the manager through ManagerLink, asks for
 * status every ten seconds and turns each JSON reply into the two connection lines, the tray icon
 * and notifications. Every request goes through sendJson. It delivers at once on a live link;
 * otherwise it parks the request with the connector and starts a connect, so the status poll also
 * serves as the reconnect. A request that carries a password is dropped unless ListenerOwner
 * trusts the listening process. Each parsed reply tells LinkWatch that the manager answers, while
 * a failed connect or a dropped socket marks the link down. Closing the window only hides it to
 * the tray; the program ends only after exitRequested is set.
 */
#include "velmovpn.h"

#include "buttondescriptions.h"
#include "clientlog.h"
#include "clientsettings.h"
#include "clienttray.h"
#include "connectionnotifier.h"
#include "creddialog.h"
#include "credentialsdemand.h"
#include "credentialsprompt.h"
#include "displayconstants.h"
#include "jsontext.h"
#include "linkwatch.h"
#include "listenerowner.h"
#include "managerconnector.h"
#include "managerlink.h"
#include "protocol.h"
#include "sessionendfilter.h"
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

// This is also the interval the timer resumes with once the credentials dialog closes.
constexpr int StatusIntervalMs = 10000;
// This value is passed unchanged to ManagerConnector.
constexpr int ConnectTimeoutMs = 30000;
const QString NotReady = QStringLiteral("Не готов к работе");
// What the user can do about it, short enough for the status bar of the narrow window.
const QString ServiceNotRunning =
    QStringLiteral("Служба VelmoVPN не запущена. Окно обновится само.");
// showCredentialsHint never clears this text or ServiceNotRunning, so a hint going away leaves the
// notice that the service is out of reach.
const QString ServiceNotAnswering =
    QStringLiteral("Служба VelmoVPN не отвечает. Окно обновится само.");
const QString LinkBoxTitle = QStringLiteral("QTCPClient");
// sendConnect reads this key on every connect, so a changed hub applies to the next connect; when
// the key is missing, Protocol::defaultHub() is used.
const QString HubKey = QStringLiteral("user/hub");
// %1 is the peer port, filled in by listenerMayHearPassword.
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
  // updateTrayIcon returns early while tray is still null, because the lines may change before
  // createTrayIcon runs further down.
  connect(statusLines, &StatusLines::changed, this, &VelmoVPN::updateTrayIcon);
  new ButtonDescriptions(statusLines, ui->pushButton_connect1, ui->pushButton_connect2,
                         ui->pushButton_disconnect, this);
  log = new ClientLog(this);
  linkWatch = new LinkWatch(this);
  connect(linkWatch, &LinkWatch::lost, this,
          [this](LinkWatch::Reason reason) { showNoLink(reason == LinkWatch::NotAnswering); });
  credentialsDemand = new CredentialsDemand(this);
  connect(credentialsDemand, &CredentialsDemand::dialogWanted, this, &VelmoVPN::askCredentials);
  connect(credentialsDemand, &CredentialsDemand::hintChanged, this, &VelmoVPN::showCredentialsHint);
  notifier = new ConnectionNotifier(this);

  link = new ManagerLink(1, this);
  connector = new ManagerConnector(link, ConnectTimeoutMs, this);
  connect(connector, &ManagerConnector::connected, this, [this] {
    ui->statusBar->showMessage(QString());
    ui->statusBar->setToolTip(QString());
  });
  connect(connector, &ManagerConnector::failed, this, &VelmoVPN::onConnectFailed);
  statusTimer = new QTimer(this);
  statusTimer->setObjectName(QStringLiteral("statusTimer"));
  connect(this, &VelmoVPN::newMessage, this, &VelmoVPN::onNewMessage);
  // The link's messages pass through the window's own newMessage signal and from there reach
  // onNewMessage.
  connect(link, &ManagerLink::newMessage, this, &VelmoVPN::newMessage);
  connect(link, &ManagerLink::disconnected, this, &VelmoVPN::discardSocket);
  connect(link, &ManagerLink::logLine, log, &ClientLog::logToFile);
  connect(statusTimer, &QTimer::timeout, this, &VelmoVPN::onStatusTimer);
  // The first status request goes out now rather than after the first ten-second tick.
  connectToManager();
  statusTimer->start(StatusIntervalMs);
  requestStatus();

  createTrayIcon();
  ui->option_hide_on_connect->setChecked(
      ClientSettings().value(QStringLiteral("hide_on_connect"), false).toBool());
  ui->option_notifications->setChecked(notifier->isEnabled());

  // Ending the session goes through onExitCommand, so the window really closes instead of hiding
  // to the tray.
  sessionEnd = new SessionEndFilter([this] { onExitCommand(); });
  QCoreApplication::instance()->installNativeEventFilter(sessionEnd);
}

VelmoVPN::~VelmoVPN()
{
  // The filter is removed before it is deleted, and the pointer is nulled, which nativeEvent
  // checks.
  QCoreApplication::instance()->removeNativeEventFilter(sessionEnd);
  delete sessionEnd;
  sessionEnd = nullptr;
  statusTimer->stop();
  delete link;
  delete ui;
}

void VelmoVPN::bringForward()
{
  if (!isVisible())
    tray->showFromTray();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void VelmoVPN::updateTrayIcon()
{
  if (!tray)
    return;
  // When the manager is out of reach, the tray shows one line instead of the two connection lines.
  if (showsNoLink()) {
    tray->setState(ClientTray::NoLink);
    tray->showLines({LABEL_NO_LINK});
    return;
  }
  tray->setState(statusLines->anyConnected() ? ClientTray::Locked : ClientTray::Unlocked);
  tray->showLines({ui->label_2->text() + QLatin1Char(' ') + ui->label_status1->text(),
                   ui->label_3->text() + QLatin1Char(' ') + ui->label_status2->text()});
}

bool VelmoVPN::showsNoLink() const
{
  // Both lines must say LABEL_NO_LINK; one such line alone does not count as no link.
  return statusLines->text(1) == LABEL_NO_LINK && statusLines->text(2) == LABEL_NO_LINK;
}

void VelmoVPN::showNoLink(bool notAnswering)
{
  if (!showsNoLink())
    statusLines->setBothLabels(LABEL_NO_LINK);
  // A manager that is reachable but silent makes the socket error tooltip from onConnectFailed
  // stale, so it is cleared.
  if (notAnswering)
    ui->statusBar->setToolTip(QString());
  ui->statusBar->showMessage(notAnswering ? ServiceNotAnswering : ServiceNotRunning);
}

void VelmoVPN::showTransient(int id, const QString &text)
{
  if (!showsNoLink())
    statusLines->setStatusLabel(id, text);
}

void VelmoVPN::showCredentialsHint(const QString &text)
{
  // An empty hint means the hint went away; any other status bar message is cleared, but the two
  // service notices stay.
  if (!text.isEmpty())
    ui->statusBar->showMessage(text);
  else if (ui->statusBar->currentMessage() != ServiceNotRunning &&
           ui->statusBar->currentMessage() != ServiceNotAnswering)
    ui->statusBar->clearMessage();
}

void VelmoVPN::onNewMessage(QString text)
{
  QJsonParseError error;
  const QJsonDocument document = JsonText::parse(text.toUtf8(), &error);
  // Text that fails to parse is dropped before linkWatch hears of it, so it never counts as an
  // answer.
  if (error.error != QJsonParseError::NoError)
    return;
  const QJsonObject reply = document.object();
  const QString action = reply.value(Protocol::Key::Action).toString();
  linkWatch->replyReceived();

  if (action == Protocol::Action::Status) {
    showStatus(reply);
    return;
  }
  // The manager answers again, but says nothing of the connections yet.
  if (showsNoLink())
    statusLines->setBothLabels(LABEL_UNKNOWN);
  // Any other action is ignored here, apart from the no-link to unknown switch above.
  if (action == Protocol::Action::NeedCred)
    credentialsDemand->needCredentials();
  else if (action == Protocol::Action::Routes)
    statusLines->showRoutes(reply);
}

void VelmoVPN::showStatus(const QJsonObject &reply)
{
  // Any status reply tells credentialsDemand that no credentials are wanted any more.
  credentialsDemand->satisfied();
  // Once per coming up: a line that already shows the connection as up does not hide again, nor
  // does a line that showed no state while the manager was out of reach.
  if (!showsNoLink() && statusLines->bringsConnectionUp(reply) &&
      ui->option_hide_on_connect->isChecked())
    tray->hideToTray();
  notifier->showStatus(reply);
  statusLines->showStatus(reply);
}

void VelmoVPN::sendConnect(int id)
{
  const QString hub = ClientSettings().value(HubKey, Protocol::defaultHub()).toString();
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Connect},
                       {Protocol::Key::Id, id},
                       {Protocol::Key::Hub, hub}},
           [this, id] {
             // The manager's connect sequence takes the other connection down.
             notifier->disconnectAsked(id == 1 ? 2 : 1);
             // For example, with id 1 this marks connection 2 as asked down and shows connection 1
             // as connecting, and only after the request has really gone out.
             showTransient(id, LABEL_CONNECTING);
           });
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
  // Disconnect has no id, so both lines are marked at once.
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Disconnect}}, [this] {
    notifier->disconnectAsked(1);
    notifier->disconnectAsked(2);
    showTransient(1, LABEL_DISCONNECTING);
    showTransient(2, LABEL_DISCONNECTING);
  });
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
  // The socket's own words stay at hand for whoever helps the user.
  ui->statusBar->setToolTip(NotReady + QStringLiteral(": ") + error);
  linkWatch->markDown(LinkWatch::NotRunning);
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
  // The password check runs at delivery, against the link that is actually connected, not when the
  // request was queued.
  if (request.contains(Protocol::Key::Pwd) && !listenerMayHearPassword())
    return;
  // A write that fails is handled like a lost socket.
  if (!link->sendJson(request)) {
    discardSocket();
    return;
  }
  if (afterSent)
    afterSent();
}

bool VelmoVPN::listenerMayHearPassword()
{
  const ListenerOwner::Finding owner = ListenerOwner::check(link->localAddress(), link->localPort(),
                                                            link->peerAddress(), link->peerPort());
  // Only Trusted lets the password through; Stranger and every other verdict block it.
  if (owner.verdict == ListenerOwner::Trusted)
    return true;
  const bool stranger = owner.verdict == ListenerOwner::Stranger;
  const QString port = QString::number(link->peerPort());
  ui->statusBar->showMessage((stranger ? PasswordToStranger : PasswordToUnknown).arg(port));
  // The log line, unlike the Russian status bar text, also names the owner or the reason it could
  // not be found (%2).
  log->logToFile((stranger ? QStringLiteral("password not sent: port %1 is held by %2, neither "
                                            "this user nor the system")
                           : QStringLiteral("password not sent: the owner of port %1 is unknown "
                                            "(%2)"))
                     .arg(port, owner.owner));
  return false;
}

void VelmoVPN::requestStatus()
{
  // The poll is counted even when the link is down and the request only waits for a connection.
  linkWatch->pollSent();
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Status}});
}

void VelmoVPN::onStatusTimer()
{
  requestStatus();
}

void VelmoVPN::discardSocket()
{
  ui->statusBar->setToolTip(NotReady);
  linkWatch->markDown(LinkWatch::NotRunning);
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
  credentialsDemand->openedByUser();
  askCredentials();
}

void VelmoVPN::askCredentials()
{
  // If the dialog is already open, a second demand is ignored rather than starting a nested
  // prompt.
  if (credDialog->isVisible())
    return;
  // No status poll goes out while the dialog is open; afterwards the timer starts again with the
  // full interval.
  statusTimer->stop();
  QJsonObject request;
  const bool accepted = CredentialsPrompt::ask(credDialog, &request);
  // credentialsDemand learns the outcome before any request is sent.
  credentialsDemand->dialogClosed(accepted);
  if (accepted) {
    sendJson(request, [this] {
      showTransient(1, LABEL_CONFIGURING);
      showTransient(2, LABEL_CONFIGURING);
    });
  }
  statusTimer->start(StatusIntervalMs);
}

void VelmoVPN::on_option_hide_on_connect_triggered(bool checked)
{
  ClientSettings().setValue(QStringLiteral("hide_on_connect"), checked);
}

void VelmoVPN::on_option_notifications_triggered(bool checked)
{
  notifier->setEnabled(checked);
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
  connect(tray, &ClientTray::connectTriggered, this, &VelmoVPN::sendConnect);
  connect(tray, &ClientTray::disconnectTriggered, this,
          &VelmoVPN::on_pushButton_disconnect_clicked);
  connect(notifier, &ConnectionNotifier::notify, tray, &ClientTray::notify);
  // Any earlier exit request is reset here, so a close from now on hides the window until an exit
  // command comes.
  exitRequested = false;
  updateTrayIcon();
}

void VelmoVPN::onIconActivated(QSystemTrayIcon::ActivationReason reason)
{
  // Only a plain click toggles the window; other activations such as a double click or the context
  // menu are left to the tray.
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

bool VelmoVPN::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
  // sessionEnd is null after the destructor has removed the filter, so late messages skip it.
  if (sessionEnd)
    sessionEnd->windowMessage(eventType, message);
  return QMainWindow::nativeEvent(eventType, message, result);
}

void VelmoVPN::closeEvent(QCloseEvent *event)
{
  // Without an exit request, a close, for example from the title bar, only hides the window to the
  // tray.
  if (!exitRequested) {
    event->ignore();
    tray->hideToTray();
    return;
  }
  tray->removeIcon();
  event->accept();
  // The program must quit explicitly, because createTrayIcon turned off quitting when the last
  // window closes.
  QCoreApplication::quit();
}

void VelmoVPN::on_action_about_triggered()
{
  QMessageBox::information(this, QStringLiteral("О программе"), QStringLiteral("Velmo VPN\nv.1.2"));
}

void VelmoVPN::registerUninstall()
{
  // This runs on every start, before the interface is built, with the folder that holds the
  // executable.
  UninstallRegistration::registerProgram(QCoreApplication::applicationDirPath());
}
