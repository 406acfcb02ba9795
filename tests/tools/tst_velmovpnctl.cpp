#include "ctlclient.h"
#include "ctloptions.h"
#include "frame.h"
#include "frameclient.h"
#include "protocol.h"
#include "testpaths.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QtEndian>
#include <QtTest>

#include <functional>

namespace {

// Reply to the first request of an in-process run, whose msg_id is 1000000000; printed plainly it
// reads vpn 1 Connected, vpn 2 Offline.
const QString ConnectedOffline = QStringLiteral(
    R"({"action":"status","msg_id":1000000000,"status1":"Connected","status2":"Offline"})");

// Stands in for the manager: records every request text and answers through `onRequest`.
class ScriptedManager : public QObject {
 public:
  // Listens on a free loopback port at once; each accepted socket is kept in clients and read
  // through readFrom. Accepted sockets are children of the server, so they go with it.
  explicit ScriptedManager(std::function<void(QTcpSocket *, const QString &)> onRequest)
      : onRequest(std::move(onRequest))
  {
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *socket = server.nextPendingConnection()) {
        clients.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // onConnected is read at each arrival, so assigning it after construction still works for
        // clients that connect later.
        if (onConnected)
          onConnected();
      }
    });
  }

  quint16 port() const { return server.serverPort(); }

  // As the manager sends its replies and pushed frames: to every client.
  void broadcast(const QString &text)
  {
    // The list never shrinks, so this also writes to sockets whose peers have gone.
    for (QTcpSocket *client : qAsConst(clients))
      client->write(Frame::encode(text));
  }

  // Every complete request text in arrival order, across all clients.
  QStringList requests;
  // Called for each client as it connects.
  std::function<void()> onConnected;

 private:
  void readFrom(QTcpSocket *socket)
  {
    ReceivedFrame frame;
    // Keeps reading while whole frames are ready, so several frames arriving together are all
    // handled.
    while (FrameReader::read(socket, &frame) == FrameReader::Ready) {
      requests.append(frame.text);
      // The request is recorded before the callback runs, so a callback already sees it in
      // requests; PairAnsweringManager and waitEndsOnTheState count on this.
      onRequest(socket, frame.text);
    }
  }

  QTcpServer server;
  QList<QTcpSocket *> clients;
  std::function<void(QTcpSocket *, const QString &)> onRequest;
};

// Holds the requests until two are in, then broadcasts the frames `answer` makes of them, in
// order: two requests in flight at once.
class PairAnsweringManager : public ScriptedManager {
 public:
  explicit PairAnsweringManager(std::function<QStringList(const QStringList &)> answer)
      : ScriptedManager([this, answer](QTcpSocket *, const QString &) {
          // Only the second request triggers the answer; a third would find the size 3 and produce
          // nothing.
          if (requests.size() != 2)
            return;
          // Frames go out in the order answer returns them, each to every client, so each client
          // also sees the other's reply.
          for (const QString &frame : answer(requests))
            broadcast(frame);
        })
  {
  }
};

// Yields 0 when the text is not JSON or msg_id is missing or not a number, since toInt() then
// falls back to 0.
int msgIdOf(const QString &request)
{
  return QJsonDocument::fromJson(request.toUtf8()).object().value(QStringLiteral("msg_id")).toInt();
}

// A status frame with the two words of `pair` ("Connected/Offline").
QString statusFrame(int msgId, const QString &pair)
{
  // A pair without a slash leaves status2 empty. The words are inserted without escaping, so they
  // must not contain quotes.
  const QStringList words = pair.split(QLatin1Char('/'));
  // Example: msgId 7 and "Connected/Offline" give
  // {"action":"status","msg_id":7,"status1":"Connected","status2":"Offline"}.
  return QStringLiteral(R"({"action":"status","msg_id":%1,"status1":"%2","status2":"%3"})")
      .arg(msgId)
      .arg(words.value(0), words.value(1));
}

void reply(QTcpSocket *socket, const QString &text)
{
  socket->write(Frame::encode(text));
}

void replyAndClose(QTcpSocket *socket, const QString &text)
{
  reply(socket, text);
  // disconnectFromHost lets the pending write go out before closing, so the reply still reaches
  // the client.
  socket->disconnectFromHost();
}

// A frame whose header describes a file rather than a message: the text header is padded with NULs
// to Frame::HeaderSize, three payload bytes follow, and a big-endian length of header plus payload
// goes in front. The client has to skip it while it waits.
QByteArray nonMessageFrame()
{
  QByteArray block("fileType:file,fileName:routes,fileSize:3;");
  block.append(QByteArray(Frame::HeaderSize - block.size(), '\0'));
  block.append("abc");
  QByteArray frame(Frame::LengthSize, '\0');
  qToBigEndian(quint32(block.size()), frame.data());
  return frame + block;
}

// Result of one in-process run; exitCode stays -1 when parsing fails or finished does not come
// within 30 s.
struct Session {
  int exitCode = -1;
  QString out;
  QString err;
};

Session runSession(const QStringList &args, quint16 port, int replyTimeoutMs = 90000,
                   int pollMs = 10000)
{
  Session session;
  CtlOptions options;
  QString error;
  // A usage error returns the untouched Session, whose exitCode -1 marks the failed parse.
  if (!CtlOptions::parse(args, &options, &error))
    return session;
  options.port = port;
  QTextStream out(&session.out);
  QTextStream err(&session.err);
  CtlClient client(options, &out, &err);
  client.setReplyTimeout(replyTimeoutMs);
  client.setPollInterval(pollMs);
  // The spy is made before start(), so no emission of finished is missed.
  QSignalSpy finished(&client, &CtlClient::finished);
  client.start();
  // The exit code is the first argument of the first finished emission.
  if (finished.wait(30000))
    session.exitCode = finished.first().first().toInt();
  return session;
}

}  // namespace

class TestVelmovpnctl : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void sendsRequestLikeDesktopClient_data();
  void sendsRequestLikeDesktopClient();
  void waitsForOwnMsgIdAmongForeignReplies();
  void takesOwnReplyWhileDesktopClientSendsSameNumbers();
  void needCredentials_data();
  void needCredentials();
  void jsonPrintsReplyAsIs();
  void managerUnreachable();
  void failuresAfterConnecting_data();
  void failuresAfterConnecting();
  void watchPrintsRepliesUntilManagerGoes();
  void watchPollsWithRisingMsgId();
  void watchPrintsPushedFramesAsTheyCome();
  void routeStatePrinted_data();
  void routeStatePrinted();
  void waitEndsOnTheState_data();
  void waitEndsOnTheState();
  void usageErrors_data();
  void usageErrors();
  void programExitCodes();
  void runsAtOnceTakeTheirOwnReplies_data();
  void runsAtOnceTakeTheirOwnReplies();
  void watchEndsCleanlyOnTerminate();
};

void TestVelmovpnctl::initTestCase()
{
  // QSignalSpy on QProcess::finished needs this enum registered, as it is the signal's second
  // argument.
  qRegisterMetaType<QProcess::ExitStatus>();
}

void TestVelmovpnctl::sendsRequestLikeDesktopClient_data()
{
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("request");
  // Every in-process run begins at msg_id 1000000000, so each expected request carries it; the
  // keys appear in alphabetical order.
  QTest::newRow("status") << QStringList{"status"} << R"({"action":"status","msg_id":1000000000})";
  // Without a third argument, connect 1 sends the hub operator-vpn.
  QTest::newRow("connect 1")
      << QStringList{"connect", "1"}
      << R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":1000000000})";
  QTest::newRow("connect 2 with hub")
      << QStringList{"connect", "2", "operator-xweb"}
      << R"({"action":"connect","hub":"operator-xweb","id":2,"msg_id":1000000000})";
  // The hub is sent as given: the quote is escaped in the JSON and the Cyrillic stays as
  // characters.
  QTest::newRow("hub with quote and cyrillic")
      << QStringList{"connect", "1", "хаб \"x\""}
      << QStringLiteral(R"({"action":"connect","hub":"хаб \"x\"","id":1,"msg_id":1000000000})");
  QTest::newRow("disconnect") << QStringList{"disconnect"}
                              << R"({"action":"disconnect","msg_id":1000000000})";
  // Options are accepted after the command as well as before it.
  QTest::newRow("options after command")
      << QStringList{"status", "--json"} << R"({"action":"status","msg_id":1000000000})";
}

void TestVelmovpnctl::sendsRequestLikeDesktopClient()
{
  QFETCH(QStringList, args);
  QFETCH(QString, request);
  ScriptedManager manager(
      [](QTcpSocket *socket, const QString &) { reply(socket, ConnectedOffline); });
  const Session session = runSession(args, manager.port());
  QCOMPARE(session.exitCode, 0);
  // Exactly one request per run.
  QCOMPARE(manager.requests, QStringList{request});
  QVERIFY(session.err.isEmpty());
  const bool json = args.contains(QStringLiteral("--json"));
  // --json prints the reply text as it came plus a newline; plain output is one line per
  // connection, from status1 and status2.
  QCOMPARE(session.out,
           json ? ConnectedOffline + '\n' : QStringLiteral("vpn 1: Connected\nvpn 2: Offline\n"));
}

void TestVelmovpnctl::waitsForOwnMsgIdAmongForeignReplies()
{
  ScriptedManager manager([](QTcpSocket *socket, const QString &) {
    reply(socket, R"({"action":"status","msg_id":7,"status1":"Offline","status2":"Offline"})");
    // A need_cred with another msg_id must not end the run the way the client's own need_cred does
    // (exit 3).
    reply(socket, R"({"action":"need_cred","msg_id":2})");
    reply(socket, R"({"action":"status","msg_id":1,"status1":"Connected","status2":"Offline"})");
    // The string "1000000000" is not the number, so this frame does not count as the client's
    // reply.
    reply(socket,
          R"({"action":"status","msg_id":"1000000000","status1":"Offline","status2":"Offline"})");
    reply(socket, QStringLiteral("not json"));
    reply(socket, QStringLiteral("[1]"));
    socket->write(nonMessageFrame());
    socket->flush();
    // The last one arrives later, in a write of its own.
    QTimer::singleShot(50, socket, [socket] {
      reply(
          socket,
          R"({"action":"status","msg_id":1000000000,"status1":"Connecting","status2":"Offline"})");
    });
  });
  const Session session = runSession({"connect", "1"}, manager.port());
  QCOMPARE(session.exitCode, 0);
  // Only the delayed frame's Connecting shows, so every earlier frame was skipped.
  QCOMPARE(session.out, QStringLiteral("vpn 1: Connecting\nvpn 2: Offline\n"));
}

void TestVelmovpnctl::takesOwnReplyWhileDesktopClientSendsSameNumbers()
{
  // The desktop client's answer goes out first, and every answer goes to every client.
  PairAnsweringManager manager([](const QStringList &pending) {
    // Tells the two held requests apart by action, since either client's request may arrive first.
    const bool desktopFirst = pending.at(0).contains(QLatin1String(R"("action":"status")"));
    // The desktop's reply, with the desktop's msg_id, goes out before the ctl's; both frames reach
    // both clients.
    return QStringList{statusFrame(msgIdOf(pending.at(desktopFirst ? 0 : 1)),
                                   QStringLiteral("Offline/Offline")),
                       statusFrame(msgIdOf(pending.at(desktopFirst ? 1 : 0)),
                                   QStringLiteral("Connecting/Offline"))};
  });
  // Plays the desktop client and sends its own status request first, so the manager holds a
  // request from another client when the ctl's arrives.
  FrameClient desktop;
  QVERIFY(desktop.connectTo(manager.port()));
  desktop.send(QStringLiteral(R"({"action":"status","msg_id":1})"));

  const Session session = runSession({"connect", "1"}, manager.port());
  QCOMPARE(session.exitCode, 0);
  QCOMPARE(session.out, QStringLiteral("vpn 1: Connecting\nvpn 2: Offline\n"));
  // The desktop gets both broadcast frames, its own reply and the ctl's.
  QVERIFY(desktop.waitForMessages(2));
}

void TestVelmovpnctl::needCredentials_data()
{
  QTest::addColumn<bool>("json");
  QTest::newRow("plain") << false;
  QTest::newRow("json") << true;
}

void TestVelmovpnctl::needCredentials()
{
  QFETCH(bool, json);
  const QString needCred = QStringLiteral(R"({"action":"need_cred","msg_id":1000000000})");
  // The need_cred carries the client's own msg_id, unlike the one in
  // waitsForOwnMsgIdAmongForeignReplies.
  ScriptedManager manager([&](QTcpSocket *socket, const QString &) { reply(socket, needCred); });
  QStringList args{"status"};
  if (json)
    args.append(QStringLiteral("--json"));
  const Session session = runSession(args, manager.port());
  // The client's own need_cred ends the run with exit code 3; --json still prints the frame as it
  // came, plain mode a message instead.
  QCOMPARE(session.exitCode, 3);
  if (json)
    QCOMPARE(session.out, needCred + '\n');
  else
    QVERIFY(session.out.contains(QStringLiteral("not set up")));
}

void TestVelmovpnctl::jsonPrintsReplyAsIs()
{
  // Status words are printed whatever they are, unknown ones and Cyrillic with quotes included,
  // and an extra key does not stop the reply being accepted.
  const QString text = QStringLiteral(
      R"({"action":"status","msg_id":1000000000,"status1":"Ошибка, \"x\"","status2":"unknown","extra":true})");
  ScriptedManager manager([&](QTcpSocket *socket, const QString &) { reply(socket, text); });
  const Session json = runSession({"--json", "status"}, manager.port());
  QCOMPARE(json.exitCode, 0);
  QCOMPARE(json.out, text + '\n');
  // A second run makes a fresh connection and again sends msg_id 1000000000, so the same fixed
  // reply answers it.
  const Session plain = runSession({"status"}, manager.port());
  QCOMPARE(plain.out, QStringLiteral("vpn 1: Ошибка, \"x\"\nvpn 2: unknown\n"));
}

void TestVelmovpnctl::managerUnreachable()
{
  // Nothing listens on a port that was just free, so the connect fails: exit code 2 and nothing on
  // standard output.
  const Session session = runSession({"status"}, TestPaths::freePort());
  QCOMPARE(session.exitCode, 2);
  QVERIFY(session.out.isEmpty());
  QVERIFY2(session.err.contains(QStringLiteral("cannot reach the manager")),
           qPrintable(session.err));
}

void TestVelmovpnctl::failuresAfterConnecting_data()
{
  // clang-format off
  QTest::addColumn<QString>("behaviour");
  QTest::addColumn<QString>("complaint");
  QTest::newRow("closes before replying") << "close" << "connection to the manager lost";
  // A reply with another msg_id followed by a close counts as a lost connection, not as an answer.
  QTest::newRow("closes after a foreign reply") << "foreign" << "connection to the manager lost";
  // Ends within the 300 ms reply time-out the test passes.
  QTest::newRow("never replies") << "silent" << "no reply from the manager";
  // The complaint names the size limit that the announced block exceeds.
  QTest::newRow("oversized frame") << "oversize" << "1 MiB";
  QTest::newRow("unknown reply") << "unknown" << "unexpected reply";
  // clang-format on
}

void TestVelmovpnctl::failuresAfterConnecting()
{
  QFETCH(QString, behaviour);
  QFETCH(QString, complaint);
  // "silent" matches no branch, so the request is read and never answered.
  ScriptedManager manager([&](QTcpSocket *socket, const QString &) {
    if (behaviour == QLatin1String("close")) {
      socket->disconnectFromHost();
    } else if (behaviour == QLatin1String("foreign")) {
      replyAndClose(socket, R"({"action":"status","msg_id":9,"status1":"a","status2":"b"})");
    } else if (behaviour == QLatin1String("oversize")) {
      // Announces a block one byte over Frame::MaxBlockSize but sends only 1000 bytes, so the
      // client has to reject the frame on the announced length alone.
      QByteArray announcement(Frame::LengthSize, '\0');
      qToBigEndian(quint32(Frame::MaxBlockSize + 1), announcement.data());
      socket->write(announcement + QByteArray(1000, 'x'));
    } else if (behaviour == QLatin1String("unknown")) {
      reply(socket, R"({"action":"weird","msg_id":1000000000})");
    }
  });
  // 300 ms reply time-out so that the silent case ends quickly.
  const Session session = runSession({"disconnect"}, manager.port(), 300);
  // Every failure after connecting gives exit code 2, the same as an unreachable manager.
  QCOMPARE(session.exitCode, 2);
  QVERIFY(session.out.isEmpty());
  QVERIFY2(session.err.contains(complaint), qPrintable(session.err));
}

void TestVelmovpnctl::watchPrintsRepliesUntilManagerGoes()
{
  // The only watch request is answered with its own reply, then a frame of another msg_id before
  // the close; watch prints both and exits 2 once the connection drops.
  ScriptedManager manager([](QTcpSocket *socket, const QString &) {
    reply(socket, ConnectedOffline);
    replyAndClose(socket,
                  R"({"action":"status","msg_id":42,"status1":"Offline","status2":"Connecting"})");
  });
  const Session session = runSession({"watch"}, manager.port());
  QCOMPARE(session.exitCode, 2);
  QCOMPARE(session.out,
           QStringLiteral("vpn 1: Connected\nvpn 2: Offline\nvpn 1: Offline\nvpn 2: Connecting\n"));
  QVERIFY(session.err.contains(QStringLiteral("connection to the manager lost")));
}

void TestVelmovpnctl::watchPollsWithRisingMsgId()
{
  // Closing once three polls are in ends the watch.
  ScriptedManager counting([](QTcpSocket *socket, const QString &text) {
    // Polls carry 1000000000, 1000000001 and 1000000002; the third, CtlFirstMsgId + 2, is answered
    // and the connection closed.
    const int msgId = QJsonDocument::fromJson(text.toUtf8()).object().value("msg_id").toInt();
    if (msgId >= Protocol::CtlFirstMsgId + 2)
      replyAndClose(socket, ConnectedOffline);
    else
      reply(socket, ConnectedOffline);
  });
  // 20 ms poll interval; with --json each reply is one line, so three lines mean three replies
  // printed.
  const Session session = runSession({"--json", "watch"}, counting.port(), 90000, 20);
  QCOMPARE(session.exitCode, 2);
  QCOMPARE(counting.requests, (QStringList{R"({"action":"status","msg_id":1000000000})",
                                           R"({"action":"status","msg_id":1000000001})",
                                           R"({"action":"status","msg_id":1000000002})"}));
  QCOMPARE(session.out.count(QLatin1Char('\n')), 3);
}

void TestVelmovpnctl::watchPrintsPushedFramesAsTheyCome()
{
  // The callback needs the manager to broadcast but is built inside the manager's own constructor
  // call, so it goes through this pointer, set once construction is done.
  ScriptedManager *managerRef = nullptr;
  ScriptedManager manager([&](QTcpSocket *socket, const QString &text) {
    reply(socket, statusFrame(msgIdOf(text), "Offline/Offline"));
    // Frames at 20 ms and 40 ms come without any request; the second one closes the connection and
    // so ends the watch with exit 2.
    QTimer::singleShot(20, socket,
                       [&] { managerRef->broadcast(statusFrame(0, "Connecting/Offline")); });
    QTimer::singleShot(40, socket,
                       [&, socket] { replyAndClose(socket, statusFrame(0, "Connected/Offline")); });
  });
  managerRef = &manager;
  const Session session = runSession({"watch"}, manager.port());
  QCOMPARE(session.exitCode, 2);
  QCOMPARE(session.out,
           QStringLiteral("vpn 1: Offline\nvpn 2: Offline\nvpn 1: Connecting\nvpn 2: Offline\n"
                          "vpn 1: Connected\nvpn 2: Offline\n"));
  // Pushed frames are printed without any further poll: within 40 ms under the default 10 s poll
  // interval only the first request is sent.
  QCOMPARE(manager.requests.size(), 1);
}

void TestVelmovpnctl::routeStatePrinted_data()
{
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("out");
  // status prints the routes frame that came on connecting after its own status lines, and ends
  // before the installed frame.
  QTest::newRow("status: after the status lines")
      << "status"
      << "vpn 1: Connected\nvpn 2: Offline\nvpn 1 routes: failed, 0 in (HTTP 404: Not Found)\n";
  // watch prints every frame in arrival order, up to the installed one that closes the connection.
  QTest::newRow("watch: as they come")
      << "watch"
      << "vpn 1 routes: failed, 0 in (HTTP 404: Not Found)\nvpn 1: Connected\nvpn 2: Offline\n"
         "vpn 1 routes: installed, 12 in\n";
}

// The manager sends the routes frames it has to a client that connects, and pushes each change.
void TestVelmovpnctl::routeStatePrinted()
{
  QFETCH(QString, command);
  QFETCH(QString, out);
  ScriptedManager *managerRef = nullptr;
  // Answers the request, then 20 ms later pushes installed routes and closes.
  ScriptedManager manager([&](QTcpSocket *socket, const QString &text) {
    reply(socket, statusFrame(msgIdOf(text), "Connected/Offline"));
    QTimer::singleShot(20, socket, [&, socket] {
      replyAndClose(socket,
                    R"({"action":"routes","count":12,"id":1,"msg_id":0,"state":"installed"})");
    });
  });
  managerRef = &manager;
  // Sent on connecting, before any request.
  manager.onConnected = [&] {
    // By then the new socket is already in clients, so the broadcast reaches it before it has sent
    // anything.
    managerRef->broadcast(
        R"({"action":"routes","count":0,"id":1,"msg_id":0,"reason":"HTTP 404: Not Found","state":"failed"})");
  };
  const Session session = runSession({command}, manager.port());
  // The exit code is not checked: watch ends on the close, status after its reply.
  QCOMPARE(session.out, out);
}

void TestVelmovpnctl::waitEndsOnTheState_data()
{
  // clang-format off
  // The manager answers the request with `first`, then pushes each of `pushed` (msg_id 0; one
  // marked "before:" goes out ahead of the answer), and answers every status poll with `polled`.
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QStringList>("pushed");
  QTest::addColumn<QString>("polled");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("complaint");

  const QStringList connect1{"connect", "1", "--wait"};
  // The pushed Connecting leaves the wait going; the pushed Connected ends it with exit 0 and that
  // state printed.
  QTest::newRow("connect: a pushed Connected ends it")
      << connect1 << "Connecting/Offline" << QStringList{"Connecting/Offline", "Connected/Offline"}
      << "Connecting/Offline" << 0 << "vpn 1: Connected\nvpn 2: Offline\n" << "";
  // Nothing is pushed, so the first poll, 20 ms on, reads Connected for vpn 2.
  QTest::newRow("connect: polls end it when nothing is pushed")
      << QStringList{"connect", "2", "--wait"} << "Offline/Connecting" << QStringList{}
      << "Offline/Connected" << 0 << "vpn 1: Offline\nvpn 2: Connected\n" << "";
  // Connected already in the reply is enough.
  QTest::newRow("connect: connected in the reply")
      << connect1 << "Connected/Offline" << QStringList{} << "Connecting/Offline" << 0
      << "vpn 1: Connected\nvpn 2: Offline\n" << "";
  // Falling to Offline while waiting for Connected gives exit 4 and names the connection.
  QTest::newRow("connect: falls back to Offline")
      << connect1 << "Connecting/Offline" << QStringList{"Offline/Offline"} << "Connecting/Offline"
      << 4 << "vpn 1: Offline\nvpn 2: Offline\n" << "vpn 1 fell back to Offline";
  // A Connected broadcast ahead of the reply must be ignored; the later Offline then ends the wait
  // as a fall back.
  QTest::newRow("connect: a push from before the request is carried out does not count")
      << connect1 << "Connecting/Offline" << QStringList{"before:Connected/Offline", "Offline/Offline"}
      << "Connecting/Offline" << 4 << "vpn 1: Offline\nvpn 2: Offline\n" << "fell back";
  // --timeout takes seconds with a fraction; on expiry the last known state is printed with exit
  // 4.
  QTest::newRow("connect: time-out")
      << QStringList{"connect", "1", "--wait", "--timeout", "0.3"} << "Connecting/Offline"
      << QStringList{"Connecting/Offline"} << "Connecting/Offline" << 4
      << "vpn 1: Connecting\nvpn 2: Offline\n" << "vpn 1 did not read Connected within 0.3 s";
  // --json prints the frame that ended the wait, so its msg_id is the pushed 0.
  QTest::newRow("connect: json prints the final frame as it came")
      << QStringList{"--json", "connect", "1", "--wait"} << "Connecting/Offline"
      << QStringList{"Connected/Offline"} << "Connecting/Offline" << 0
      << R"({"action":"status","msg_id":0,"status1":"Connected","status2":"Offline"})" "\n" << "";
  QTest::newRow("disconnect: a pushed pair of Offline ends it")
      << QStringList{"disconnect", "--wait"} << "Connected/Offline"
      << QStringList{"Connected/Offline", "Offline/Offline"} << "Connected/Offline" << 0
      << "vpn 1: Offline\nvpn 2: Offline\n" << "";
  // The --timeout=value form; polls keep reading vpn 1 Connecting, so the pair never both read
  // Offline and the last polled state is printed.
  QTest::newRow("disconnect: time-out")
      << QStringList{"disconnect", "--wait", "--timeout=0.3"} << "Connected/Offline" << QStringList{}
      << "Connecting/Offline" << 4 << "vpn 1: Connecting\nvpn 2: Offline\n"
      << "the connections did not both read Offline within 0.3 s";
  // clang-format on
}

void TestVelmovpnctl::waitEndsOnTheState()
{
  QFETCH(QStringList, args);
  QFETCH(QString, first);
  QFETCH(QStringList, pushed);
  QFETCH(QString, polled);
  QFETCH(int, exitCode);
  QFETCH(QString, out);
  QFETCH(QString, complaint);

  ScriptedManager *managerRef = nullptr;
  ScriptedManager manager([&](QTcpSocket *socket, const QString &text) {
    // Requests after the first are status polls and are answered with polled.
    if (managerRef->requests.size() > 1) {
      reply(socket, statusFrame(msgIdOf(text), polled));
      return;
    }
    const QString before = QStringLiteral("before:");
    // Frames marked before: go out ahead of the reply, the others after it, all as pushed frames
    // to every client.
    for (const QString &pair : qAsConst(pushed)) {
      if (pair.startsWith(before))
        managerRef->broadcast(statusFrame(Protocol::PushedMsgId, pair.mid(before.size())));
    }
    reply(socket, statusFrame(msgIdOf(text), first));
    for (const QString &pair : qAsConst(pushed)) {
      if (!pair.startsWith(before))
        managerRef->broadcast(statusFrame(Protocol::PushedMsgId, pair));
    }
  });
  managerRef = &manager;
  const Session session = runSession(args, manager.port(), 90000, 20);
  QCOMPARE(session.exitCode, exitCode);
  QCOMPARE(session.out, out);
  if (complaint.isEmpty())
    QVERIFY2(session.err.isEmpty(), qPrintable(session.err));
  else
    QVERIFY2(session.err.contains(complaint), qPrintable(session.err));
  // The first request is the command itself; the later ones are polls.
  QVERIFY(
      manager.requests.first().contains(args.contains("disconnect") ? "disconnect" : "connect"));
}

void TestVelmovpnctl::usageErrors_data()
{
  QTest::addColumn<QStringList>("args");
  QTest::newRow("nothing") << QStringList{};
  QTest::newRow("only options") << QStringList{"--json"};
  QTest::newRow("unknown command") << QStringList{"restart"};
  QTest::newRow("connect without number") << QStringList{"connect"};
  QTest::newRow("connect 3") << QStringList{"connect", "3"};
  // A leading zero makes the number invalid.
  QTest::newRow("connect 01") << QStringList{"connect", "01"};
  QTest::newRow("connect with empty hub") << QStringList{"connect", "1", ""};
  QTest::newRow("connect with two hubs") << QStringList{"connect", "1", "a", "b"};
  QTest::newRow("status with argument") << QStringList{"status", "now"};
  QTest::newRow("two commands") << QStringList{"status", "disconnect"};
  QTest::newRow("port not a number") << QStringList{"--port", "abc", "status"};
  QTest::newRow("port 0") << QStringList{"--port", "0", "status"};
  // The =value form is checked the same way.
  QTest::newRow("port 65536") << QStringList{"--port=65536", "status"};
  QTest::newRow("port without value") << QStringList{"status", "--port"};
  QTest::newRow("unknown option") << QStringList{"--verbose", "status"};
  // --wait is accepted only with connect and disconnect.
  QTest::newRow("wait with status") << QStringList{"status", "--wait"};
  QTest::newRow("wait with watch") << QStringList{"watch", "--wait"};
  // --timeout needs --wait, and must be above zero and a number.
  QTest::newRow("timeout without wait") << QStringList{"connect", "1", "--timeout", "5"};
  QTest::newRow("timeout 0") << QStringList{"connect", "1", "--wait", "--timeout", "0"};
  QTest::newRow("timeout not a number") << QStringList{"disconnect", "--wait", "--timeout=soon"};
  QTest::newRow("timeout without value") << QStringList{"disconnect", "--wait", "--timeout"};
}

void TestVelmovpnctl::usageErrors()
{
  QFETCH(QStringList, args);
  CtlOptions options;
  QString error;
  // Only parsing is checked here; programExitCodes shows that a usage error gives exit code 1.
  QVERIFY(!CtlOptions::parse(args, &options, &error));
  QVERIFY(!error.isEmpty());
}

void TestVelmovpnctl::programExitCodes()
{
  ScriptedManager manager([](QTcpSocket *socket, const QString &text) {
    reply(socket, statusFrame(msgIdOf(text), QStringLiteral("Connected/Offline")));
  });
  // out must begin the real standard output, or match empty output when empty; err must occur in
  // standard error. connect 2 --wait exits 4 because every reply reads vpn 2 Offline.
  const struct {
    QStringList args;
    int exitCode;
    const char *out;
    const char *err;
  } cases[] = {
      {{"--help"}, 0, "Usage: velmovpnctl", ""},
      {{"connect", "5"}, 1, "", "connect needs the connection number 1 or 2"},
      {{"--port", QString::number(manager.port()), "status"},
       0,
       "vpn 1: Connected\nvpn 2: Offline\n",
       ""},
      {{"--port", QString::number(TestPaths::freePort()), "status"}, 2, "", "cannot reach"},
      {{"--port", QString::number(manager.port()), "connect", "1", "--wait"},
       0,
       "vpn 1: Connected\nvpn 2: Offline\n",
       ""},
      {{"--port", QString::number(manager.port()), "connect", "2", "--wait"},
       4,
       "vpn 1: Connected\nvpn 2: Offline\n",
       "vpn 2 fell back to Offline"},
  };
  for (const auto &c : cases) {
    QProcess process;
    // QOverload picks the two-argument finished signal.
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(TestPaths::program(QStringLiteral("velmovpnctl")), c.args);
    QVERIFY(finished.wait(30000));
    // NormalExit means the program exited rather than crashed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), c.exitCode);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    const QString expectedOut = QString::fromUtf8(c.out);
    QVERIFY2(expectedOut.isEmpty() ? out.isEmpty() : out.startsWith(expectedOut),
             qPrintable(c.args.join(' ') + ": " + out));
    QVERIFY2(err.contains(QLatin1String(c.err)), qPrintable(c.args.join(' ') + ": " + err));
  }
}

void TestVelmovpnctl::runsAtOnceTakeTheirOwnReplies_data()
{
  QTest::addColumn<QStringList>("wrapper");
  QTest::newRow("side by side") << QStringList();
  // Each run is process 1 of a namespace of its own, as in two containers on the host network.
  QTest::newRow("each in a process-id namespace of its own")
      << QStringList{"unshare", "--user", "--map-root-user", "--pid", "--fork"};
}

void TestVelmovpnctl::runsAtOnceTakeTheirOwnReplies()
{
  QFETCH(QStringList, wrapper);
  // Probes the wrapper by running true under it, and skips where unprivileged namespaces are
  // refused.
  if (!wrapper.isEmpty() && QProcess::execute(wrapper.first(), wrapper.mid(1) << "true") != 0)
    QSKIP("this system lets no user make namespaces of his own");
  // The later request is answered first: each run must print the reply to its own request, not
  // the first one that passes by.
  PairAnsweringManager manager([](const QStringList &pending) {
    QStringList frames;
    // i counts down, so the frames for the second request go out first, each with the msg_id of
    // the request it answers.
    for (int i = 1; i >= 0; --i) {
      // The connect 1 run's request carries "id":1; the other is connect 2.
      const bool first = pending.at(i).contains(QLatin1String(R"("id":1)"));
      frames << statusFrame(msgIdOf(pending.at(i)), first ? QStringLiteral("Connecting/Offline")
                                                          : QStringLiteral("Offline/Connecting"));
    }
    return frames;
  });
  const QString port = QString::number(manager.port());
  QProcess one;
  QProcess two;
  QSignalSpy oneFinished(&one, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
  QSignalSpy twoFinished(&two, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
  const QStringList command =
      wrapper + QStringList{TestPaths::program("velmovpnctl"), "--port", port};
  one.start(command.first(), command.mid(1) + QStringList{"connect", "1"});
  two.start(command.first(), command.mid(1) + QStringList{"connect", "2"});
  QVERIFY(oneFinished.wait(30000));
  // two may have finished while the test waited for one; its spy then already holds the emission.
  QVERIFY(twoFinished.count() == 1 || twoFinished.wait(30000));
  // The two runs must not send the same msg_id, even when each is process 1 of a namespace of its
  // own.
  QVERIFY(msgIdOf(manager.requests.at(0)) != msgIdOf(manager.requests.at(1)));
  QCOMPARE(QString::fromUtf8(one.readAllStandardOutput()),
           QStringLiteral("vpn 1: Connecting\nvpn 2: Offline\n"));
  QCOMPARE(QString::fromUtf8(two.readAllStandardOutput()),
           QStringLiteral("vpn 1: Offline\nvpn 2: Connecting\n"));
}

void TestVelmovpnctl::watchEndsCleanlyOnTerminate()
{
  ScriptedManager manager(
      [](QTcpSocket *socket, const QString &) { reply(socket, ConnectedOffline); });
  QProcess process;
  QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
  process.start(TestPaths::program(QStringLiteral("velmovpnctl")),
                {"--port", QString::number(manager.port()), "watch"});
  QString out;
  // Gathers output over each retry until the first reply's second line shows, so the watch is
  // known to be running.
  QTRY_VERIFY_WITH_TIMEOUT(
      (out += QString::fromUtf8(process.readAllStandardOutput())).contains("vpn 2: Offline"),
      30000);
  // terminate sends SIGTERM; a watch must then exit normally with code 0.
  process.terminate();
  QVERIFY(finished.wait(30000));
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process.exitCode(), 0);
}

// Runs with a non-GUI application object, whose event loop serves the sockets.
QTEST_GUILESS_MAIN(TestVelmovpnctl)
#include "tst_velmovpnctl.moc"
