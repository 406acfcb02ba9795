/*
 * Drives one velmovpnctl session over ManagerLink: start() arms a deadline and connects, and
 * onConnected() sends the command's request or, for watch, a status poll that pollTimer repeats.
 * handleMessage() sorts every incoming frame. Routes frames are kept per connection id, and watch
 * prints status and need-cred frames. Other commands look for the reply whose msg_id matches the
 * last request sent, and with --wait they hand it and each later status to waitOn() and the
 * WaitCondition. Every ending goes through finish(), which acts once, stops both timers, cuts the
 * link and emits finished() with a CtlExit code.
 */
#include "ctlclient.h"

#include "jsontext.h"
#include "protocol.h"
#include "replyformatter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

constexpr int ConnectTimeoutMs = 10000;
// The poll period for watch, the 10 s the usage text promises.
constexpr int StatusPollMs = 10000;
// While waiting for a state, in case the manager does not push its changes.
constexpr int WaitPollMs = 2000;

// Status, and any command other than Connect and Disconnect, maps to the status action.
QString commandAction(CtlOptions::Command command)
{
  switch (command) {
  case CtlOptions::Connect: return Protocol::Action::Connect;
  case CtlOptions::Disconnect: return Protocol::Action::Disconnect;
  default: return Protocol::Action::Status;
  }
}

}  // namespace

CtlClient::CtlClient(const CtlOptions &options, QTextStream *out, QTextStream *err, QObject *parent)
    : QObject(parent),
      options(options),
      out(out),
      err(err),
      link(options.firstMsgId),
      condition(options)
{
  deadline.setSingleShot(true);
  pollTimer.setInterval(options.wait ? WaitPollMs : StatusPollMs);
  connect(&deadline, &QTimer::timeout, this, &CtlClient::onDeadline);
  connect(&pollTimer, &QTimer::timeout, this, &CtlClient::sendStatusPoll);
  connect(&link, &ManagerLink::connected, this, &CtlClient::onConnected);
  connect(&link, &ManagerLink::newMessage, this, &CtlClient::handleMessage);
  // Finishing here also aborts the link, so nothing more of the refused frame is read.
  connect(&link, &ManagerLink::frameRefused, this, [this](quint32 announced) {
    finish(CtlUnreachable, QStringLiteral("the manager announced a frame of %1 bytes, over the "
                                          "1 MiB limit; connection closed")
                               .arg(announced));
  });
  connect(&link, &ManagerLink::errorOccurred, this, &CtlClient::onSocketError);
  // A close by the manager takes the same path as a socket error, so it gets the same before- or
  // after-connect wording.
  connect(&link, &ManagerLink::disconnected, this,
          [this] { onSocketError(QAbstractSocket::RemoteHostClosedError); });
}

void CtlClient::start()
{
  // Watch only needs the connection within 10 s, and onConnected() stops this deadline. Every
  // other command must connect and get its reply within replyTimeoutMs, 90 s unless
  // setReplyTimeout changed it.
  deadline.start(options.command == CtlOptions::Watch ? ConnectTimeoutMs : replyTimeoutMs);
  link.startConnecting(options.port);
}

void CtlClient::interrupt()
{
  // After any other ending this does nothing, since finish() acts only once.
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
  link.sendJson(request);
  // Each poll replaces awaitedMsgId, so only the reply to the latest request counts as own;
  // replies to earlier polls are still judged in waitOn as statuses.
  awaitedMsgId = link.lastMsgId();
}

void CtlClient::handleMessage(const QString &text)
{
  const QJsonDocument document = JsonText::parse(text.toUtf8());
  // Frames that are not a JSON object are dropped silently.
  if (!document.isObject())
    return;
  const QJsonObject reply = document.object();
  const QString action = reply.value(Protocol::Key::Action).toString();
  const bool known = action == Protocol::Action::Status || action == Protocol::Action::NeedCred;
  if (action == Protocol::Action::Routes) {
    // A later routes frame for the same connection id replaces the earlier one; watch prints it
    // here and status prints the stored ones in report().
    routeFrames.insert(reply.value(Protocol::Key::Id).toInt(), reply);
    if (options.command == CtlOptions::Watch)
      report(text, reply);
    return;
  }
  if (options.command == CtlOptions::Watch) {
    if (known)
      report(text, reply);
    return;
  }
  const bool own = isAwaited(reply);
  // Once waiting, every frame goes to waitOn, replies to other clients included.
  if (waiting) {
    waitOn(text, reply, own);
    return;
  }
  if (!own)
    return;
  if (!known) {
    finish(CtlUnreachable, QStringLiteral("unexpected reply from the manager: %1").arg(text));
    return;
  }
  // Without --wait, or when credentials are missing, the first own reply ends the session: exit 3
  // for need-cred, else 0.
  if (action == Protocol::Action::NeedCred || !options.wait) {
    report(text, reply);
    finish(action == Protocol::Action::NeedCred ? CtlNeedCred : CtlDone);
    return;
  }
  waiting = true;
  // The reply deadline gives way to the --wait time-out (60 s by default), counted from this
  // reply. The reply itself is judged first, so an already reached state ends at once.
  deadline.start(options.waitTimeoutMs);
  pollTimer.start();
  waitOn(text, reply, own);
}

bool CtlClient::isAwaited(const QJsonObject &reply) const
{
  const QJsonValue msgId = reply.value(Protocol::Key::MsgId);
  // JSON numbers arrive as doubles; a missing or non-numeric msg_id never matches.
  return msgId.isDouble() && msgId.toDouble() == double(awaitedMsgId);
}

// The manager serves one request at a time and every connection keeps its order, so whatever
// arrives after the reply to our request was sent after the request was carried out: replies to
// other clients count as much as our own polls and the frames the manager pushes.
void CtlClient::waitOn(const QString &text, const QJsonObject &reply, bool own)
{
  const QString action = reply.value(Protocol::Key::Action).toString();
  // Only our own need-cred reply ends the wait; another client's passes by.
  if (own && action == Protocol::Action::NeedCred) {
    report(text, reply);
    finish(CtlNeedCred);
    return;
  }
  if (action != Protocol::Action::Status)
    return;
  // Every status is kept, pending or not, so a time-out can print the latest one.
  lastStateText = text;
  lastState = reply;
  const WaitCondition::Verdict verdict = condition.judge(reply);
  if (verdict == WaitCondition::Pending)
    return;
  // The deciding status is printed for every verdict; any verdict but Reached exits 4 with
  // condition.failure's text.
  report(text, reply);
  if (verdict == WaitCondition::Reached)
    finish(CtlDone);
  else
    finish(CtlNotReached, condition.failure(verdict, options.waitTimeoutMs));
}

void CtlClient::report(const QString &text, const QJsonObject &reply)
{
  if (options.json) {
    *out << text << '\n';
  } else {
    *out << ReplyFormatter::plain(reply);
    // A status printed once also says where the routes stand, as the manager last told.
    if (options.command == CtlOptions::Status &&
        reply.value(Protocol::Key::Action).toString() == Protocol::Action::Status) {
      // QMap iterates by ascending key, so route lists print in connection-id order.
      for (const QJsonObject &routes : qAsConst(routeFrames))
        *out << ReplyFormatter::routes(routes);
    }
  }
  // Flushed each time so watch output appears as frames arrive.
  out->flush();
}

void CtlClient::onSocketError(QAbstractSocket::SocketError)
{
  // Errors after the session has ended are ignored.
  if (done)
    return;
  if (!connected) {
    finish(CtlUnreachable, QStringLiteral("cannot reach the manager at 127.0.0.1:%1: %2")
                               .arg(options.port)
                               .arg(link.errorString()));
    return;
  }
  finish(CtlUnreachable, QStringLiteral("connection to the manager lost"));
}

void CtlClient::onDeadline()
{
  if (waiting) {
    // lastState is always set here: waiting begins only after an own status reply, which waitOn
    // stores.
    report(lastStateText, lastState);
    finish(CtlNotReached, condition.failure(WaitCondition::Pending, options.waitTimeoutMs));
    return;
  }
  if (!connected)
    finish(CtlUnreachable,
           QStringLiteral("no answer from the manager at 127.0.0.1:%1").arg(options.port));
  else
    finish(CtlUnreachable,
           QStringLiteral("no reply from the manager within %1 s").arg(replyTimeoutMs / 1000.0));
}

void CtlClient::finish(int exitCode, const QString &complaint)
{
  if (done)
    return;
  done = true;
  deadline.stop();
  pollTimer.stop();
  // Dropping the link's connections before abort() keeps the error and disconnected signals it may
  // raise from re-entering the ended session.
  link.disconnect(this);
  link.abort();
  if (!complaint.isEmpty()) {
    *err << "velmovpnctl: " << complaint << '\n';
    err->flush();
  }
  emit finished(exitCode);
}
