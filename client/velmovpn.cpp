#include "velmovpn.h"

#include "clientsettings.h"
#include "creddialog.h"
#include "displayconstants.h"
#include "frame.h"
#include "protocol.h"
#include "uninstallregistration.h"
#include "ui_velmovpn.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int StatusIntervalMs = 10000;
constexpr int ConnectTimeoutMs = 30000;
const QString LockIcon = QStringLiteral(":icons/locks/lock");
const QString UnlockIcon = QStringLiteral(":icons/locks/unlock");
const QString NotReady = QStringLiteral("Не готов к работе");
const QString LinkBoxTitle = QStringLiteral("QTCPClient");

}  // namespace

VelmoVPN::VelmoVPN(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::VelmoVPN),
      credDialog(nullptr),
      trayIcon(nullptr),
      socket(nullptr),
      logEnabled(false),
      statusTimer(nullptr),
      msgCounter(0),
      exitRequested(false),
      savedGeometry(),
      hideShowAction(nullptr),
      credentialsQueued(false)
{
  Q_INIT_RESOURCE(icons);
  registerUninstall();
  ui->setupUi(this);
  credDialog = new CredDialog(this);
  ui->frame_1->setFrameShape(QFrame::NoFrame);
  ui->frame_1->setFrameShadow(QFrame::Sunken);
  ui->frame_2->setFrameShape(QFrame::NoFrame);
  ui->frame_2->setFrameShadow(QFrame::Sunken);
  readLogSetting();

  socket = new QTcpSocket(this);
  socket->setObjectName(QStringLiteral("socket"));
  statusTimer = new QTimer(this);
  statusTimer->setObjectName(QStringLiteral("statusTimer"));
  connect(this, &VelmoVPN::newMessage, this, &VelmoVPN::onNewMessage);
  connect(socket, &QTcpSocket::readyRead, this, &VelmoVPN::readSocket);
  connect(socket, &QTcpSocket::disconnected, this, &VelmoVPN::discardSocket);
  connect(statusTimer, &QTimer::timeout, this, &VelmoVPN::onStatusTimer);
  msgCounter = 0;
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
  // A socket still closing would report its disconnection while this window is half destroyed.
  socket->disconnect(this);
  if (socket->isOpen())
    socket->close();
  delete ui;
}

QString VelmoVPN::translateStatus(const QString &word)
{
  if (word == STATE_CONNECTING)
    return LABEL_CONNECTING;
  if (word == STATE_CONNECTED)
    return LABEL_CONNECTED;
  if (word == STATE_OFFLINE)
    return LABEL_OFFLINE;
  return word;
}

void VelmoVPN::setStatusLabel(QLabel *label, const QString &text)
{
  label->setText(text);
  label->setStyleSheet(text == LABEL_CONNECTED
                           ? QStringLiteral("QLabel {font-weight: bold; color : green; }")
                           : QString());
  updateTrayIcon();
}

void VelmoVPN::updateTrayIcon()
{
  if (!trayIcon)
    return;
  const bool connected = ui->label_status1->text() == LABEL_CONNECTED
                         || ui->label_status2->text() == LABEL_CONNECTED;
  trayIcon->setIcon(QIcon(connected ? LockIcon : UnlockIcon));
}

void VelmoVPN::onNewMessage(QString text)
{
  logToFile(QStringLiteral("< ") + text);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError)
    return;
  const QJsonObject reply = document.object();
  const QString action = reply.value(Protocol::Key::Action).toString();

  if (action == Protocol::Action::Status) {
    const QString status1 = reply.value(Protocol::Key::Status1).toString();
    const QString status2 = reply.value(Protocol::Key::Status2).toString();
    bool hide = false;
    if (ui->label_status1->text() != LABEL_CONNECTED && status1 == STATE_CONNECTED)
      hide = ui->option_hide_on_connect->isChecked();
    else if (ui->label_status2->text() != LABEL_CONNECTED && status2 == STATE_CONNECTED)
      hide = ui->option_hide_on_connect->isChecked();
    if (hide)
      hideToTray();
    setStatusLabel(ui->label_status1, translateStatus(status1));
    setStatusLabel(ui->label_status2, translateStatus(status2));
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

void VelmoVPN::sendConnect(int id, QLabel *label)
{
  const QString hub = ClientSettings().value(QStringLiteral("user/hub"), Protocol::defaultHub()).toString();
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Connect},
                       {Protocol::Key::Id, id},
                       {Protocol::Key::Hub, hub}});
  setStatusLabel(label, LABEL_CONNECTING);
}

void VelmoVPN::on_pushButton_connect1_clicked()
{
  sendConnect(1, ui->label_status1);
}

void VelmoVPN::on_pushButton_connect2_clicked()
{
  sendConnect(2, ui->label_status2);
}

void VelmoVPN::on_pushButton_disconnect_clicked()
{
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Disconnect}});
  setStatusLabel(ui->label_status1, LABEL_DISCONNECTING);
  setStatusLabel(ui->label_status2, LABEL_DISCONNECTING);
}

int VelmoVPN::readPort()
{
  return ClientSettings().port();
}

void VelmoVPN::connectToManager()
{
  const int port = readPort();
  if (socket->state() != QAbstractSocket::UnconnectedState)
    socket->abort();
  socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port), QIODevice::ReadWrite);
  if (socket->waitForConnected(ConnectTimeoutMs))
    ui->statusBar->showMessage(QString());
  else
    ui->statusBar->showMessage(NotReady + QStringLiteral(": ") + socket->errorString());
}

void VelmoVPN::sendMessage(const QString &text)
{
  if (socket->state() != QAbstractSocket::ConnectedState)
    connectToManager();
  if (!socket->isOpen()) {
    QMessageBox::critical(this, LinkBoxTitle, QStringLiteral("Socket doesn't seem to be opened"));
    return;
  }
  socket->write(Frame::encode(text));
}

void VelmoVPN::sendJson(QJsonObject request)
{
  request.insert(Protocol::Key::MsgId, ++msgCounter);
  if (logEnabled) {
    QJsonObject logged = request;
    if (logged.contains(Protocol::Key::Pwd))
      logged.insert(Protocol::Key::Pwd, Protocol::passwordMask());
    logToFile(QStringLiteral("> ") + Protocol::compactJson(logged));
  }
  sendMessage(Protocol::compactJson(request));
}

void VelmoVPN::requestStatus()
{
  sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Status}});
}

void VelmoVPN::onStatusTimer()
{
  requestStatus();
}

void VelmoVPN::readSocket()
{
  int frameNumber = 1;
  ReceivedFrame frame;
  quint32 announced = 0;
  for (;;) {
    const FrameReader::Status status = FrameReader::read(socket, &frame, &announced);
    if (status == FrameReader::Oversize) {
      logToFile(QStringLiteral("frame of %1 bytes refused, link closed").arg(announced));
      socket->abort();
      return;
    }
    if (status != FrameReader::Ready)
      return;
    logToFile(QStringLiteral("read cnt: %1").arg(frameNumber));
    if (frame.isMessage())
      emit newMessage(frame.text);
    ++frameNumber;
  }
}

void VelmoVPN::discardSocket()
{
  ui->statusBar->showMessage(NotReady);
}

void VelmoVPN::onSocketError(QAbstractSocket::SocketError socketError)
{
  switch (socketError) {
    case QAbstractSocket::RemoteHostClosedError:
      break;
    case QAbstractSocket::HostNotFoundError:
      QMessageBox::information(
          this, LinkBoxTitle,
          QStringLiteral("The host was not found. Please check the host name and port settings."));
      break;
    case QAbstractSocket::ConnectionRefusedError:
      QMessageBox::information(
          this, LinkBoxTitle,
          QStringLiteral("The connection was refused by the peer. Make sure QTCPServer is running, "
                         "and check that the host name and port settings are correct."));
      break;
    default:
      QMessageBox::information(
          this, LinkBoxTitle,
          QStringLiteral("The following error occurred: %1.").arg(socket->errorString()));
      break;
  }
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
  {
    ClientSettings settings;
    credDialog->setLogin(settings.value(QStringLiteral("user/login"), QString()).toString());
    credDialog->setPwd(settings.value(QStringLiteral("user/pwd"), QString()).toString());
    credDialog->setProfile(settings.value(QStringLiteral("user/hub"), Protocol::defaultHub()).toString());
  }
  credDialog->resetAdvanced();

  if (credDialog->exec() == QDialog::Accepted) {
    const QString login = credDialog->login();
    const QString pwd = credDialog->pwd();
    QString profile = credDialog->profile();
    setStatusLabel(ui->label_status1, LABEL_CONFIGURING);
    setStatusLabel(ui->label_status2, LABEL_CONFIGURING);
    if (profile.isEmpty())
      profile = Protocol::defaultHub();
    if (!login.isEmpty() || !pwd.isEmpty()) {
      sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Update},
                           {Protocol::Key::Login, login},
                           {Protocol::Key::Pwd, pwd},
                           {Protocol::Key::Hub, profile}});
    } else {
      sendJson(QJsonObject{{Protocol::Key::Action, Protocol::Action::Delete}});
    }
    ClientSettings settings;
    settings.setValue(QStringLiteral("user/login"), login);
    settings.setValue(QStringLiteral("user/pwd"), pwd);
    settings.setValue(QStringLiteral("user/hub"), profile);
  }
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

  trayIcon = new QSystemTrayIcon(this);
  trayIcon->setObjectName(QStringLiteral("trayIcon"));
  trayIcon->setIcon(QIcon(UnlockIcon));
  trayIcon->setToolTip(QStringLiteral("Corvane VPN"));

  auto *menu = new QMenu(this);
  hideShowAction = new QAction(QStringLiteral("Скрыть окно"), this);
  auto *exitAction = new QAction(QStringLiteral("Выход"), this);
  connect(hideShowAction, &QAction::triggered, this, &VelmoVPN::onViewHideWindowAction);
  connect(exitAction, &QAction::triggered, this, &VelmoVPN::onExitCommand);
  menu->addAction(hideShowAction);
  menu->addAction(exitAction);
  trayIcon->setContextMenu(menu);
  trayIcon->setVisible(true);

  connect(trayIcon, &QSystemTrayIcon::activated, this, &VelmoVPN::onIconActivated);
  exitRequested = false;
}

void VelmoVPN::toggleWindow()
{
  if (isVisible())
    hideToTray();
  else
    showFromTray();
}

void VelmoVPN::onIconActivated(QSystemTrayIcon::ActivationReason reason)
{
  if (reason == QSystemTrayIcon::Trigger)
    toggleWindow();
}

void VelmoVPN::onViewHideWindowAction()
{
  toggleWindow();
}

void VelmoVPN::hideToTray()
{
  savedGeometry = geometry();
  hide();
  hideShowAction->setText(QStringLiteral("Показать окно"));
}

void VelmoVPN::showFromTray()
{
  show();
  // Window managers may ignore a geometry equal to the one they think the window has; the
  // one-pixel detour makes the second call a real change.
  setGeometry(savedGeometry.adjusted(0, 0, 0, 1));
  setGeometry(savedGeometry);
  hideShowAction->setText(QStringLiteral("Скрыть окно"));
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
    hideToTray();
    return;
  }
  delete trayIcon;
  trayIcon = nullptr;
  event->accept();
  QCoreApplication::quit();
}

void VelmoVPN::on_action_about_triggered()
{
  QMessageBox::information(this, QStringLiteral("О программе"), QStringLiteral("Velmo VPN\nv.1.2"));
}

void VelmoVPN::readLogSetting()
{
  ClientSettings settings;
  logEnabled = settings.value(QStringLiteral("system/log"), false).toBool();
  settings.setValue(QStringLiteral("system/log"), logEnabled);
}

void VelmoVPN::registerUninstall()
{
  UninstallRegistration::registerProgram(QCoreApplication::applicationDirPath());
}

void VelmoVPN::logToFile(const QString &text)
{
  if (!logEnabled)
    return;
  QFile file(QDir::homePath() + QStringLiteral("/velmovpn.log"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    return;
  QTextStream out(&file);
  // Logins may be Cyrillic; the locale's 8-bit codec of a C locale would turn them into "?".
  out.setCodec("UTF-8");
  out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
      << QStringLiteral("  ") << text << '\n';
  out.flush();
}
