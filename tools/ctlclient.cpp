#include "ctlclient.h"

#include "frame.h"
#include "protocol.h"
#include "replyformatter.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

constexpr int ConnectTimeoutMs = 10000;
constexpr int StatusPollMs = 10000;

QString commandAction(CtlOptions::Command command)
{
  switch (command) {
  case CtlOptions::Connect:
    return Protocol::Action::Connect;
  case CtlOptions::Disconnect:
    return Protocol::Action::Disconnect;
  default:
    return Protocol::Action::Status;
  }
}

}  // namespace

CtlClient::CtlClient(const CtlOptions &options, QTextStream *out, QTextStream *err, QObject *parent)
    : QObject(parent), options(options), out(out), err(err)
{
  deadline.setSingleShot(true);
  pollTimer.setInterval(StatusPollMs);
  connect(&deadline, &QTimer::timeout, this, &CtlClient::onDeadline);
  connect(&pollTimer, &QTimer::timeout, this, &CtlClient::sendStatusPoll);
  connect(&socket, &QTcpSocket::connected, this, &CtlClient::onConnected);
  connect(&socket, &QTcpSocket::readyRead, this, &CtlClient::onReadyRead);
  connect(&socket, &QTcpSocket::errorOccurred, this, &CtlClient::onSocketError);
  connect(&socket, &QTcpSocket::disconnected, this,
          [this] { onSocketError(QAbstractSocket::RemoteHostClosedError); });
}

void CtlClient::start()
{
  deadline.start(options.command == CtlOptions::Watch ? ConnectTimeoutMs : replyTimeoutMs);
  socket.connectToHost(QHostAddress::LocalHost, options.port);
}

void CtlClient::interrupt()
{
  finish(CtlDone);
}

void CtlClient::onConnected()
{
  connected = true;
  if (options.command == CtlOptions::Watch) {
    deadline.stop();
    sendStatusPoll();
    pollTimer.start();
    return;
  }
  QJsonObject request{{Protocol::Key::Action, commandAction(options.command)}};
  if (options.command == CtlOptions::Connect) {
    request.insert(Protocol::Key::Id, options.id);
    request.insert(Protocol::Key::Hub, options.hub);
  }
  sendRequest(request);
}

void CtlClient::sendStatusPoll()
{
  sendRequest(QJsonObject{{Protocol::Key::Action, Protocol::Action::Status}});
}

void CtlClient::sendRequest(const QJsonObject &request)
{
  QJsonObject numbered = request;
  awaitedMsgId = nextMsgId++;
  numbered.insert(Protocol::Key::MsgId, awaitedMsgId);
  socket.write(Frame::encode(Protocol::compactJson(numbered)));
}

void CtlClient::onReadyRead()
{
  ReceivedFrame frame;
  quint32 announced = 0;
  while (!done) {
    const FrameReader::Status status = FrameReader::read(&socket, &frame, &announced);
    if (status == FrameReader::Incomplete)
      return;
    if (status == FrameReader::Oversize) {
      finish(CtlUnreachable, QStringLiteral("the manager announced a frame of %1 bytes, over the "
                                            "1 MiB limit; connection closed")
                                 .arg(announced));
      return;
    }
    if (frame.isMessage())
      handleMessage(frame.text);
  }
}

void CtlClient::handleMessage(const QString &text)
{
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject())
    return;
  const QJsonObject reply = document.object();
  const QString action = reply.value(Protocol::Key::Action).toString();
  const bool known = action == Protocol::Action::Status || action == Protocol::Action::NeedCred;
  if (options.command == CtlOptions::Watch) {
    if (known)
      report(text, reply);
    return;
  }
  const QJsonValue msgId = reply.value(Protocol::Key::MsgId);
  if (!msgId.isDouble() || msgId.toDouble() != double(awaitedMsgId))
    return;
  if (!known) {
    finish(CtlUnreachable, QStringLiteral("unexpected reply from the manager: %1").arg(text));
    return;
  }
  report(text, reply);
  finish(action == Protocol::Action::NeedCred ? CtlNeedCred : CtlDone);
}

void CtlClient::report(const QString &text, const QJsonObject &reply)
{
  if (options.json)
    *out << text << '\n';
  else
    *out << ReplyFormatter::plain(reply);
  out->flush();
}

void CtlClient::onSocketError(QAbstractSocket::SocketError)
{
  if (done)
    return;
  if (!connected) {
    finish(CtlUnreachable, QStringLiteral("cannot reach the manager at 127.0.0.1:%1: %2")
                               .arg(options.port)
                               .arg(socket.errorString()));
    return;
  }
  // Replies that arrived together with the close are still owed to the user.
  onReadyRead();
  finish(CtlUnreachable, QStringLiteral("connection to the manager lost"));
}

void CtlClient::onDeadline()
{
  if (!connected)
    finish(CtlUnreachable, QStringLiteral("no answer from the manager at 127.0.0.1:%1").arg(options.port));
  else
    finish(CtlUnreachable, QStringLiteral("no reply from the manager within %1 s")
                               .arg(replyTimeoutMs / 1000.0));
}

void CtlClient::finish(int exitCode, const QString &complaint)
{
  if (done)
    return;
  done = true;
  deadline.stop();
  pollTimer.stop();
  socket.disconnect(this);
  socket.abort();
  if (!complaint.isEmpty()) {
    *err << "velmovpnctl: " << complaint << '\n';
    err->flush();
  }
  emit finished(exitCode);
}
