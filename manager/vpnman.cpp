#include "vpnman.h"

#include "accountstatus.h"
#include "consolelog.h"
#include "filledcommand.h"
#include "frame.h"
#include "protocol.h"
#include "routedocument.h"
#include "routeservers.h"
#include "secretmask.h"
#include "vpnconstants.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const int VpnServerPort = 443;
const QString Separator = QString(45, QLatin1Char('-'));
const QString UnknownStatus = QStringLiteral("unknown");
// The route-configuration servers' Basic-auth account, the same for every route list.
const QString RouteUser = QStringLiteral("kqqmhni");
const QString RoutePassword = QStringLiteral("strdafj");

QString textUpToNul(const QByteArray &bytes)
{
  const int nul = bytes.indexOf('\0');
  return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

QString accountOf(int n)
{
  return n == 1 ? ACCOUNT_1 : n == 2 ? ACCOUNT_2 : QString();
}

QString serverOf(int n)
{
  return n == 1 ? SERVER_1 : SERVER_2;
}

// A port value as given: 0 when it is to fall back to the default, -1 when it is a number that
// no port can have.
int portFromText(const QString &text)
{
  static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
  if (!number.match(text).hasMatch())
    return 0;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (ok && value == 0)
    return 0;
  return ok && value >= 1 && value <= 65535 ? int(value) : -1;
}

}  // namespace

VPNMan::VPNMan(QObject *parent) : QObject(parent) {}

VPNMan::~VPNMan()
{
  const QSet<QTcpSocket *> sockets = connectionSet;
  for (QTcpSocket *socket : sockets)
    socket->close();
  connectionSet.clear();
  if (tcpServer) {
    tcpServer->close();
    // The event loop has ended, so a deferred deletion would never run; the sockets are the
    // server's children and go with it.
    delete tcpServer;
    tcpServer = nullptr;
  }
}

void VPNMan::parseCommandLine()
{
  QCoreApplication::setApplicationName(QStringLiteral("velmovpn manager"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.1"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("vpn connection manager."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption deleteOption(QStringList{QStringLiteral("d"), QStringLiteral("delete")},
                                        QStringLiteral("удалить все настройки"));
  const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                      QStringLiteral("port. По умолчанию 8092."),
                                      QStringLiteral("port"), QString::number(Protocol::DefaultPort));
  parser.addOption(deleteOption);
  parser.addOption(portOption);
  parser.process(QCoreApplication::arguments());

  const QString portText = parser.value(portOption);
  const int value = portFromText(portText);
  if (value < 0) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(QStringLiteral("velmovpnman: invalid port %1: a port is a number "
                                           "from 1 to 65535.")
                                .arg(portText)));
    std::exit(1);
  }
  port = value == 0 ? Protocol::DefaultPort : value;
  deleteAll = parser.isSet(deleteOption);
}

bool VPNMan::start()
{
#ifdef Q_OS_WIN
  cmdPrefix = QStringLiteral("\"%1\\").arg(QCoreApplication::applicationDirPath());
#else
  cmdPrefix = QStringLiteral("\"%1/").arg(QCoreApplication::applicationDirPath());
#endif
  cmdSuffix = QStringLiteral("\"");
  nicName = NIC_NAME;
  tcpServer = nullptr;

  if (deleteAll) {
    runDeleteMode();
    return false;
  }

  tcpServer = new QTcpServer();
  if (!tcpServer->listen(QHostAddress::LocalHost, quint16(port))) {
    writeLog(QStringLiteral("Unable to start the server: %1.").arg(tcpServer->errorString()));
    std::exit(1);
  }
  connect(this, &VPNMan::newMessage, this, &VPNMan::onNewMessage, Qt::DirectConnection);
  connect(tcpServer, &QTcpServer::newConnection, this, &VPNMan::onNewConnection_in);
  writeLog(QStringLiteral("velmovpn manager is listening on port %1...").arg(port));
  connect(&downloader, &FileDownloader::downloadCompleted, this, &VPNMan::on_downloadCompleted);
  connect(&downloader, &FileDownloader::downloadFailed, this, &VPNMan::on_downloadFailed);
  return true;
}

void VPNMan::runDeleteMode()
{
  CMD_AccountDisconnectAll();
  CMD_AccountDelete();
  CMD_NicDelete();
  CMD_AccountList();
}

void VPNMan::onNewConnection_in()
{
  while (tcpServer->hasPendingConnections())
    appendToSocketList(tcpServer->nextPendingConnection());
}

void VPNMan::appendToSocketList(QTcpSocket *socket)
{
  connectionSet.insert(socket);
  connect(socket, &QTcpSocket::readyRead, this, &VPNMan::readSocket_in);
  connect(socket, &QTcpSocket::disconnected, this, &VPNMan::discardSocket_in);
  connect(socket, &QTcpSocket::errorOccurred, this, &VPNMan::onSocketError);
  writeLog(QStringLiteral("INFO :: Client connected - sockd: %1").arg(socket->socketDescriptor()));
}

void VPNMan::discardSocket_in()
{
  auto *socket = qobject_cast<QTcpSocket *>(sender());
  if (!socket)
    return;
  if (connectionSet.contains(socket)) {
    writeLog(
        QStringLiteral("INFO :: Client disconnected - sockd: %1").arg(socket->socketDescriptor()));
    connectionSet.remove(socket);
  }
  socket->deleteLater();
}

void VPNMan::onSocketError(QAbstractSocket::SocketError socketError)
{
  if (socketError == QAbstractSocket::RemoteHostClosedError)
    return;
  auto *socket = qobject_cast<QTcpSocket *>(sender());
  if (socket)
    writeLog(QStringLiteral("ERROR :: %1.").arg(socket->errorString()));
}

void VPNMan::readSocket_in()
{
  QPointer<QTcpSocket> socket = qobject_cast<QTcpSocket *>(sender());
  ReceivedFrame frame;
  quint32 announced = 0;
  while (socket) {
    const FrameReader::Status status = FrameReader::read(socket, &frame, &announced);
    if (status == FrameReader::Incomplete)
      return;
    if (status == FrameReader::Oversize) {
      writeLog(QStringLiteral("ERROR :: sockd: %1 announced a block of %2 bytes, over the limit "
                              "of %3 bytes; closing the connection.")
                   .arg(socket->socketDescriptor())
                   .arg(announced)
                   .arg(Frame::MaxBlockSize));
      socket->abort();
      return;
    }
    if (frame.isMessage())
      emit newMessage(int(socket->socketDescriptor()), frame.text);
  }
}

void VPNMan::broadcastMessage(const QString &text)
{
  const QSet<QTcpSocket *> sockets = connectionSet;
  for (QTcpSocket *socket : sockets)
    sendMessage(socket, text);
}

void VPNMan::sendMessage(QTcpSocket *socket, const QString &text)
{
  if (!socket) {
    writeLog(QStringLiteral("CRITICAL :: QTCPServer: Not connected"));
    return;
  }
  if (!socket->isOpen()) {
    writeLog(QStringLiteral("CRITICAL :: QTCPServer: Socket doesn't seem to be opened"));
    return;
  }
  socket->write(Frame::encode(text));
  writeLog(QStringLiteral("sent: %1").arg(text));
}

void VPNMan::onNewMessage(int id, QString str)
{
  writeLog(QStringLiteral("%1 :: CMD %2").arg(QString::number(id), SecretMask::maskRequest(str)));

  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(str.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError)
    return;
  const QJsonObject request = document.object();
  QString action = request.value(Protocol::Key::Action).toString();

  if (!CMDV_NicList()) {
    if (action == Protocol::Action::Update) {
      action = Protocol::Action::Create;
    } else if (action != Protocol::Action::Create) {
      sendNeedCred(request.value(Protocol::Key::MsgId).toInt());
      return;
    }
  }

  if (action == Protocol::Action::Connect) {
    connectionId = request.value(Protocol::Key::Id).toInt();
    routeConfigName = request.value(Protocol::Key::Hub).toString();
    connectVpn(connectionId);
    CMD_AccountList();
  } else if (action == Protocol::Action::Disconnect) {
    CMD_AccountDisconnectAll();
    CMD_AccountList();
  } else if (action == Protocol::Action::Create) {
    CMD_NicCreate();
    const QString hub = request.value(Protocol::Key::Hub).toString();
    const QString login = request.value(Protocol::Key::Login).toString();
    CMD_AccountCreate(login, hub);
    CMD_AccountPasswordSet(request.value(Protocol::Key::Pwd).toString());
    CMDV_RemoteDisable();
    CMD_AccountList();
  } else if (action == Protocol::Action::Delete) {
    CMD_AccountDisconnectAll();
    CMD_AccountDelete();
    CMD_NicDelete();
    CMD_AccountList();
  } else if (action == Protocol::Action::Update) {
    CMD_AccountDisconnectAll();
    CMD_AccountUsernameSet(request.value(Protocol::Key::Login).toString());
    CMD_AccountPasswordSet(request.value(Protocol::Key::Pwd).toString());
    CMD_AccountHubSet(request.value(Protocol::Key::Hub).toString());
    CMD_AccountList();
  }

  sendStatus(request.value(Protocol::Key::MsgId).toInt());
}

void VPNMan::sendStatus(int msgId)
{
  QJsonObject reply = CMD_get_vpn_status();
  reply.insert(Protocol::Key::MsgId, msgId);
  broadcastMessage(Protocol::compactJson(reply));
}

void VPNMan::sendNeedCred(int msgId)
{
  const QJsonObject reply{{Protocol::Key::Action, Protocol::Action::NeedCred},
                          {Protocol::Key::MsgId, msgId}};
  broadcastMessage(Protocol::compactJson(reply));
}

QString VPNMan::getCmd(CmdType type) const
{
  const QString tool = cmdPrefix + QLatin1String("vpncmd") + cmdSuffix;
  switch (type) {
    case Vpncmd:
      return tool + QLatin1String(" /CLIENT localhost /CMD %1");
    case VpncmdCsv:
      return tool + QLatin1String(" /CLIENT localhost /CSV /CMD %1");
    case AccountListCsv:
      return tool + QLatin1String(" /CLIENT localhost /CSV /CMD AccountList");
    case AccountDelete:
      return QStringLiteral("AccountDelete %1");
    case AccountCreate:
      return QStringLiteral("AccountCreate %1 /SERVER:%2:%3 /HUB:%4 /NICNAME:%5 /USERNAME:%6");
    case AccountPasswordSet:
      return QStringLiteral("AccountPasswordSet %1 /PASSWORD:%2 /TYPE:standard");
    case AccountUsernameSet:
      return QStringLiteral("AccountUsernameSet %1 /USERNAME:%2");
    case AccountSet:
      return QStringLiteral("AccountSet %1 /SERVER:%2:%3 /HUB:%4");
    case AccountConnect:
      return QStringLiteral("AccountConnect %1");
    case AccountDisconnect:
      return QStringLiteral("AccountDisconnect %1");
    case AccountList:
      return QStringLiteral("AccountList");
    case RemoteDisable:
      return QStringLiteral("RemoteDisable");
    case NicDelete:
      return QStringLiteral("NicDelete %1");
    case NicCreate:
      return QStringLiteral("NicCreate %1");
    case NicList:
      return QStringLiteral("NicList");
    case DhclientStop:
      return QStringLiteral("dhclient -r vpn_%1");
    case RouteAdd:
      return QStringLiteral("route add %1 %2");
    case RouteDelete:
      return QStringLiteral("route delete %1");
  }
  return QStringLiteral("ERROR: UNKNOWN TYPE %1").arg(int(type));
}

QString VPNMan::runCmd(const FilledCommand &command)
{
  writeLog(Separator);
  writeLog(QStringLiteral("cmd:"));
  writeLog(command.toString());

  QProcess process;
  process.start(command.program(), command.arguments(), QIODevice::ReadWrite);
  process.waitForFinished(cmdTimeoutMs);
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
  }
  const QString output = textUpToNul(process.readAllStandardOutput());
  const QString error = textUpToNul(process.readAllStandardError());

  writeLog(QStringLiteral("output:"));
  writeLog(output);
  writeLog(QStringLiteral("err:"));
  writeLog(error);
  writeLog(Separator);
  return output;
}

FilledCommand VPNMan::vpncmd(CmdType command, const QStringList &values, int secret) const
{
  return FilledCommand::fromTemplate(getCmd(command), values, secret).wrappedIn(getCmd(Vpncmd));
}

QString VPNMan::runVpncmd(CmdType command, const QStringList &values, int secret)
{
  return runCmd(vpncmd(command, values, secret));
}

bool VPNMan::CMD_AccountCreate(const QString &login, const QString &hub)
{
  for (int n = 1; n <= 2; ++n) {
    writeLog(QStringLiteral("== creating account #%1 ==").arg(n));
    writeLog(runVpncmd(AccountCreate, {accountOf(n), serverOf(n), QString::number(VpnServerPort),
                                       hub, nicName, login}));
  }
  return true;
}

bool VPNMan::CMD_AccountDelete()
{
  for (int n = 1; n <= 2; ++n) {
    writeLog(QStringLiteral("== deleting account #%1 ==").arg(n));
    writeLog(runVpncmd(AccountDelete, {accountOf(n)}));
  }
  return true;
}

bool VPNMan::CMD_AccountUsernameSet(const QString &login)
{
  for (int n = 1; n <= 2; ++n) {
    writeLog(QStringLiteral("== CMD_AccountUsernameSet #%1 ==").arg(n));
    runVpncmd(AccountUsernameSet, {accountOf(n), login});
  }
  return true;
}

bool VPNMan::CMD_AccountPasswordSet(const QString &password)
{
  for (int n = 1; n <= 2; ++n) {
    writeLog(QStringLiteral("== CMD_AccountPasswordSet #%1 ==").arg(n));
    runVpncmd(AccountPasswordSet, {accountOf(n), password}, 1);
  }
  return true;
}

bool VPNMan::CMD_AccountHubSet(const QString &hub)
{
  for (int n = 1; n <= 2; ++n) {
    writeLog(QStringLiteral("== CMD_AccountHubSet #%1 ==").arg(n));
    runVpncmd(AccountSet, {accountOf(n), serverOf(n), QString::number(VpnServerPort), hub});
  }
  return true;
}

bool VPNMan::CMD_AccountList()
{
  writeLog(QStringLiteral("== CMD_AccountList =="));
  runVpncmd(AccountList);
  return true;
}

bool VPNMan::CMD_NicCreate()
{
  writeLog(QStringLiteral("== CMD_NicCreate =="));
  runVpncmd(NicCreate, {nicName});
  return true;
}

bool VPNMan::CMD_NicDelete()
{
  writeLog(QStringLiteral("== CMD_NicDelete =="));
  runVpncmd(NicDelete, {nicName});
  return true;
}

bool VPNMan::CMDV_RemoteDisable()
{
  writeLog(QStringLiteral("== CMDV_RemoteDisable =="));
  runVpncmd(RemoteDisable);
  return true;
}

bool VPNMan::CMD_dhclient_stop()
{
  writeLog(QStringLiteral("== CMD_dhclient_stop =="));
  runCmd(FilledCommand::fromTemplate(getCmd(DhclientStop), {nicName}));
  return true;
}

bool VPNMan::CMD_AccountDisconnect(int n)
{
  deleteRoutes();
  const QString account = accountOf(n);
  writeLog(QStringLiteral("== CMD_AccountDisconnect =="));
  runVpncmd(AccountDisconnect, {account});
  return true;
}

bool VPNMan::CMD_AccountDisconnectAll()
{
  CMD_AccountDisconnect(1);
  CMD_AccountDisconnect(2);
  CMD_dhclient_stop();
  return true;
}

bool VPNMan::CMD_AccountConnect(int n)
{
  const int other = n == 1 ? 2 : n == 2 ? 1 : 0;
  CMD_AccountDisconnect(other);
  writeLog(QStringLiteral("== CMD_AccountConnect =="));
  runVpncmd(AccountConnect, {accountOf(n)});
  return true;
}

bool VPNMan::connectVpn(int n)
{
  CMD_AccountConnect(n);
  downloadRoutes();
  return true;
}

QJsonObject VPNMan::CMD_get_vpn_status()
{
  writeLog(QStringLiteral("== CMD_get_vpn_status =="));
  const QString output = runCmd(FilledCommand::fromTemplate(getCmd(AccountListCsv)));
  QJsonObject result{{Protocol::Key::Action, Protocol::Action::Status},
                     {Protocol::Key::Status1, UnknownStatus},
                     {Protocol::Key::Status2, UnknownStatus}};
  for (const AccountStatus &found : AccountStatus::parse(output, {ACCOUNT_1, ACCOUNT_2})) {
    const QLatin1String key =
        found.account == ACCOUNT_1 ? Protocol::Key::Status1 : Protocol::Key::Status2;
    result.insert(key, found.status);
    writeLog(QStringLiteral("== status %1: %2 ==").arg(found.account, found.status));
  }
  return result;
}

bool VPNMan::CMDV_NicList()
{
  writeLog(QStringLiteral("== CMDV_NicList =="));
  const FilledCommand command =
      FilledCommand::fromTemplate(getCmd(NicList)).wrappedIn(getCmd(VpncmdCsv));
  const QStringList lines = runCmd(command).split(QLatin1Char('\n'));
  const auto count = std::count_if(lines.begin(), lines.end(),
                                   [this](const QString &line) { return line.contains(nicName); });
  return count >= 1;
}

void VPNMan::downloadRoutes()
{
  writeLog(QStringLiteral("== downloadRoutes =="));
  const QUrl url = RouteServers::url(connectionId, routeConfigName);
  downloader.user = RouteUser;
  downloader.password = RoutePassword;
  downloader.authSent = false;
  downloader.get(url);
}

void VPNMan::on_downloadCompleted(QString content)
{
  writeLog(QStringLiteral("== downloadRoutes OK =="));
  installRoutes(content);
}

void VPNMan::on_downloadFailed(QString errorString)
{
  writeLog(QStringLiteral("== downloadRoutes FAILED =="));
  writeLog(errorString);
}

void VPNMan::installRoutes(const QString &content)
{
  installedRoutes.clear();
  const RouteDocument document = RouteDocument::parse(content);
  if (!document.valid)
    return;
  for (const RouteEntry &entry : document.routes) {
    if (!entry.accepted) {
      writeLog(entry.reason);
      continue;
    }
    const FilledCommand command =
        FilledCommand::fromTemplate(getCmd(RouteAdd), {entry.destination, document.gateway});
    installedRoutes.append(entry.destination);
    writeLog(command.toString());
    writeLog(runCmd(command));
  }
}

void VPNMan::deleteRoutes()
{
  for (const QString &destination : installedRoutes) {
    const FilledCommand command = FilledCommand::fromTemplate(getCmd(RouteDelete), {destination});
    writeLog(command.toString());
    writeLog(runCmd(command));
  }
}
