/*
 * Runs the manager program as a child process and talks to it over local TCP: its command-line
 * texts and exit codes, the port it picks or refuses, its loopback binding, and how it logs and
 * serves clients. ManagerProcess starts the program and stops it, exposing its log() and
 * errorOutput(); FrameClient connects and exchanges length-prefixed frames; ManagerWithClients
 * starts a manager together with a given number of connected clients. Most checks read the log,
 * counting lines or pulling out the socket descriptor reported for each connection with
 * descriptorsIn.
 */
#include "frame.h"
#include "frameclient.h"
#include "managerprocess.h"
#include "managerwithclients.h"
#include "testpaths.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

// velmovpnman as a process: its command line, its server and the bookkeeping of its clients.
class TestManagerServer : public QObject {
  Q_OBJECT

 private slots:
  void commandLineTexts_data();
  void commandLineTexts();
  void listensOnGivenPort_data();
  void listensOnGivenPort();
  void fallsBackToDefaultPort_data();
  void fallsBackToDefaultPort();
  void rejectsPortOutOfRange_data();
  void rejectsPortOutOfRange();
  void portInUse();
  void boundToLoopbackOnly();
  void everyClientLoggedAndServed();
  void clientsAcceptedOneAfterAnother_data();
  void clientsAcceptedOneAfterAnother();
  void framesOfOneSegmentAllHandled();
  void closedClientLoggedOnce();
  void resetClientLoggedAsDisconnected();
  void oversizeFrameClosesOnlyThatConnection();
  void halfClosedClientGetsItsReplies_data();
  void halfClosedClientGetsItsReplies();

 private:
  static QStringList descriptorsIn(const QString &log, const QString &prefix);
};

// Collects the number after prefix at each line end, so a line ending "sockd: 12" gives "12"; the
// prefix is escaped to match literally, MultilineOption lets $ match at every line end, and the
// optional minus also accepts a negative descriptor.
QStringList TestManagerServer::descriptorsIn(const QString &log, const QString &prefix)
{
  QStringList descriptors;
  QRegularExpression line(QRegularExpression::escape(prefix) + QStringLiteral("(-?\\d+)$"),
                          QRegularExpression::MultilineOption);
  auto it = line.globalMatch(log);
  while (it.hasNext())
    descriptors.append(it.next().captured(1));
  return descriptors;
}

void TestManagerServer::commandLineTexts_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");

  // The toolkit's help layout with the manager's own Russian texts, byte for byte in UTF-8.
  // --help-all would add only the toolkit's options, none of which the manager takes.
  const QString help = QStringLiteral(
                           "Usage: %1 [options]\n"
                           "vpn connection manager.\n"
                           "\n"
                           "Options:\n"
                           "  -h, --help         Displays help on commandline options.\n"
                           "  --help-all         Displays help including Qt specific options.\n"
                           "  -v, --version      Displays version information.\n"
                           "  -d, --delete       удалить все настройки\n"
                           "  -p, --port <port>  port. По умолчанию 8092.\n")
                           .arg(TestPaths::program(QStringLiteral("velmovpnman")));
  const QString version = QStringLiteral("velmovpn manager 1.1\n");
  // clang-format off
  QTest::newRow("-h") << QStringList{"-h"} << 0 << help << QString();
  QTest::newRow("--help") << QStringList{"--help"} << 0 << help << QString();
  QTest::newRow("--help-all") << QStringList{"--help-all"} << 0 << help << QString();
  // Help given before -p 9000 still prints help and exits with 0, without listening.
  QTest::newRow("help before a port") << QStringList{"-h", "-p", "9000"} << 0 << help << QString();
  QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
  // --version wins over --help even when help comes first.
  QTest::newRow("version before help") << QStringList{"--help", "--version"} << 0 << version << QString();
  // Unknown options and a missing value exit with 1 and print only to error output; the unknown
  // option is quoted without its dashes.
  QTest::newRow("unknown option") << QStringList{"-x"} << 1 << QString() << QStringLiteral("velmovpn manager: Unknown option 'x'.\n");
  QTest::newRow("Cyrillic option") << QStringList{"--удалить"} << 1 << QString() << QStringLiteral("velmovpn manager: Unknown option 'удалить'.\n");
  QTest::newRow("missing value") << QStringList{"--port"} << 1 << QString() << QStringLiteral("velmovpn manager: Missing value after '--port'.\n");
  // clang-format on
}

void TestManagerServer::commandLineTexts()
{
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QString, out);
  QFETCH(QString, err);
  ManagerProcess manager;
  // execute runs the program to its end and returns its exit code; both outputs are then compared
  // in full.
  QCOMPARE(manager.execute(arguments), exitCode);
  QCOMPARE(manager.log(), out);
  QCOMPARE(manager.errorOutput(), err);
}

void TestManagerServer::listensOnGivenPort_data()
{
  QTest::addColumn<QString>("option");
  QTest::newRow("short") << "-p";
  QTest::newRow("long") << "--port";
}

void TestManagerServer::listensOnGivenPort()
{
  QFETCH(QString, option);
  ManagerProcess manager;
  const quint16 port = TestPaths::freePort();
  manager.process().setProcessEnvironment(manager.environment());
  // Started by hand rather than through start(), so the option spelling under test reaches the
  // command line.
  manager.process().start(TestPaths::program("velmovpnman"), {option, QString::number(port)});
  QVERIFY(manager.waitForLog(
      QStringLiteral("  velmovpn manager is listening on port %1...\n").arg(port)));
  // The log begins with a date and time stamp, two blanks, then the program name.
  QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  velmovpn")
              .match(manager.log())
              .hasMatch());
  FrameClient client;
  QVERIFY(client.connectTo(port));
  QVERIFY(manager.stop());
}

void TestManagerServer::fallsBackToDefaultPort_data()
{
  QTest::addColumn<QString>("value");
  QTest::newRow("not a number") << "abc";
  QTest::newRow("zero") << "0";
}

void TestManagerServer::fallsBackToDefaultPort()
{
  QFETCH(QString, value);
  // The default port is held (by this test or by whoever else has it), so the manager proves it
  // chose 8092 by failing to listen there, and never serves on a fixed port during a test.
  QTcpServer holder;
  // The listen result is left unchecked: if another process holds 8092, the manager fails there
  // just the same.
  holder.listen(QHostAddress::LocalHost, 8092);
  ManagerProcess manager;
  // A non-number and zero both fall back to the default port instead of being rejected, unlike the
  // out-of-range values below.
  QCOMPARE(manager.execute({"-p", value}), 1);
  QCOMPARE(manager.logCount("Unable to start the server: "), 1);
  QVERIFY(manager.errorOutput().isEmpty());
}

void TestManagerServer::rejectsPortOutOfRange_data()
{
  QTest::addColumn<QString>("value");
  QTest::newRow("65536") << "65536";
  QTest::newRow("70000") << "70000";
  QTest::newRow("negative") << "-1";
  // A value beyond 64 bits must be reported as out of range, not wrapped into a port that happens
  // to be valid.
  QTest::newRow("beyond 64 bits") << "99999999999999999999999";
}

void TestManagerServer::rejectsPortOutOfRange()
{
  QFETCH(QString, value);
  ManagerProcess manager;
  QCOMPARE(manager.execute({"--port", value}), 1);
  QVERIFY2(manager.errorOutput().contains("invalid port " + value),
           qPrintable(manager.errorOutput()));
  QVERIFY(manager.errorOutput().contains("1 to 65535"));
  QVERIFY(!manager.log().contains("listening"));
}

void TestManagerServer::portInUse()
{
  QTcpServer holder;
  QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
  ManagerProcess manager;
  QCOMPARE(manager.execute({"-p", QString::number(holder.serverPort())}), 1);
  QCOMPARE(manager.logCount("Unable to start the server: "), 1);
  // The failure line carries a reason, ends with a full stop and is the last line of the log.
  QVERIFY(
      QRegularExpression("Unable to start the server: .+\\.\n$").match(manager.log()).hasMatch());
  QVERIFY(!manager.log().contains("listening"));
}

void TestManagerServer::boundToLoopbackOnly()
{
  ManagerProcess manager;
  QVERIFY(manager.start());
  QTcpSocket other;
  other.connectToHost(QHostAddress("127.0.0.2"), manager.port());
  QVERIFY(!other.waitForConnected(5000));
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  QVERIFY(manager.stop());
}

void TestManagerServer::everyClientLoggedAndServed()
{
  ManagerWithClients served(3);
  QVERIFY(served.start());
  ManagerProcess &manager = served.manager();
  QTRY_COMPARE(descriptorsIn(manager.log(), "INFO :: Client connected - sockd: ").size(), 3);
  const QStringList descriptors =
      descriptorsIn(manager.log(), "INFO :: Client connected - sockd: ");
  // Three distinct descriptors show that each connection was logged on its own.
  QCOMPARE(QSet<QString>(descriptors.begin(), descriptors.end()).size(), 3);

  // No adapter exists in a fresh state directory, so any request is answered with need_cred.
  served.client(1).send(R"({"action":"status","msg_id":7})");
  // The reply, with the request's msg_id, reaches every client and not only the sender.
  for (int i = 0; i < served.clientCount(); ++i)
    QCOMPARE(served.client(i).takeMessage(), QString(R"({"action":"need_cred","msg_id":7})"));
  // The CMD line carries the descriptor of the second client, the one that sent the request.
  QVERIFY(manager.waitForLog(
      QString("%1 :: CMD {\"action\":\"status\",\"msg_id\":7}").arg(descriptors.at(1))));
  // One sent line per client.
  QCOMPARE(manager.logCount(R"(sent: {"action":"need_cred","msg_id":7})"), 3);
  QVERIFY(manager.stop());
}

void TestManagerServer::clientsAcceptedOneAfterAnother_data()
{
  // Qt's own event loop keeps one watcher per socket and kind, as the Windows one does; the GLib
  // loop of a Linux desktop lets two watchers on the listening socket pass.
  QTest::addColumn<bool>("withoutGlib");
  QTest::newRow("GLib event loop") << false;
  QTest::newRow("Qt's own event loop") << true;
}

void TestManagerServer::clientsAcceptedOneAfterAnother()
{
  // QT_NO_GLIB makes the manager use Qt's own event dispatcher instead of the GLib one.
  QFETCH(bool, withoutGlib);
  ManagerProcess manager;
  if (withoutGlib)
    manager.environment().insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
  QVERIFY(manager.start());
  FrameClient clients[3];
  for (int i = 0; i < 3; ++i) {
    QVERIFY(clients[i].connectTo(manager.port()));
    // Each connection is logged before the next one starts, so a missed or doubled accept shows up
    // as a wrong count.
    QTRY_COMPARE(descriptorsIn(manager.log(), "INFO :: Client connected - sockd: ").size(), i + 1);
  }
  // Serving the last client shows the listening socket still accepts and the new socket is read
  // after several connects.
  clients[2].send(R"({"action":"status","msg_id":7})");
  QCOMPARE(clients[2].takeMessage(), QString(R"({"action":"need_cred","msg_id":7})"));
  QVERIFY(manager.stop());
}

void TestManagerServer::framesOfOneSegmentAllHandled()
{
  ManagerProcess manager;
  QVERIFY(manager.start());
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  // Two frames in one write must both be answered, in order, and not just the first.
  client.sendRaw(Frame::encode(R"({"msg_id":1})") + Frame::encode(R"({"msg_id":2})"));
  QCOMPARE(client.takeMessage(), QString(R"({"action":"need_cred","msg_id":1})"));
  QCOMPARE(client.takeMessage(), QString(R"({"action":"need_cred","msg_id":2})"));
  QVERIFY(manager.stop());
}

void TestManagerServer::closedClientLoggedOnce()
{
  ManagerProcess manager;
  QVERIFY(manager.start());
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  QVERIFY(manager.waitForLog("INFO :: Client connected"));
  // An orderly close gives one disconnect line; the later connection must not bring a second
  // disconnect or an error for the old socket.
  client.socket.disconnectFromHost();
  QVERIFY(manager.waitForLog("INFO :: Client disconnected - sockd: "));
  FrameClient later;
  QVERIFY(later.connectTo(manager.port()));
  QTRY_COMPARE(manager.logCount("INFO :: Client connected"), 2);
  QCOMPARE(manager.logCount("INFO :: Client disconnected"), 1);
  QCOMPARE(manager.logCount("ERROR ::"), 0);
  QVERIFY(manager.stop());
}

void TestManagerServer::resetClientLoggedAsDisconnected()
{
  ManagerProcess manager;
  QVERIFY(manager.start());
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  QVERIFY(manager.waitForLog("INFO :: Client connected"));
  // A zero linger time makes close() send a reset instead of the orderly end of the stream.
  const struct linger reset = {1, 0};
  QCOMPARE(::setsockopt(int(client.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                        sizeof reset),
           0);
  // With the zero linger set above, abort() sends a reset.
  client.socket.abort();
  QVERIFY(manager.waitForLog("INFO :: Client disconnected - sockd: "));
  // Qt reports a reset by the peer as RemoteHostClosedError, the error that is not logged.
  QCOMPARE(manager.logCount("ERROR :: "), 0);

  // A new client is still served after the reset, and the reset client was logged as disconnected
  // only once.
  FrameClient next;
  QVERIFY(next.connectTo(manager.port()));
  next.send(R"({"msg_id":4})");
  QCOMPARE(next.takeMessage(), QString(R"({"action":"need_cred","msg_id":4})"));
  QCOMPARE(manager.logCount("INFO :: Client disconnected"), 1);
  QVERIFY(manager.stop());
}

void TestManagerServer::oversizeFrameClosesOnlyThatConnection()
{
  ManagerWithClients served(2);
  QVERIFY(served.start());
  ManagerProcess &manager = served.manager();
  FrameClient &bystander = served.client(0);
  FrameClient &greedy = served.client(1);
  QCOMPARE(manager.logCount("INFO :: Client connected"), 2);
  // A four-byte big-endian length one beyond Frame::MaxBlockSize; the 1000 bytes that follow are
  // never read as a frame.
  QByteArray announcement(4, '\0');
  qToBigEndian<quint32>(Frame::MaxBlockSize + 1, announcement.data());
  greedy.sendRaw(announcement + QByteArray(1000, 'x'));
  QTRY_COMPARE(greedy.socket.state(), QAbstractSocket::UnconnectedState);
  QVERIFY(manager.waitForLog("INFO :: Client disconnected"));
  // Exactly one error line, naming the size that was announced.
  QCOMPARE(manager.logCount("ERROR :: "), 1);
  QVERIFY(manager.log().contains(
      QString("announced a block of %1 bytes").arg(Frame::MaxBlockSize + 1)));

  bystander.send(R"({"msg_id":3})");
  QCOMPARE(bystander.takeMessage(), QString(R"({"action":"need_cred","msg_id":3})"));
  // Only the bystander's reply was sent; the greedy client got none.
  QCOMPARE(manager.logCount("sent: "), 1);
  QVERIFY(manager.stop());
}

void TestManagerServer::halfClosedClientGetsItsReplies_data()
{
  QTest::addColumn<int>("requests");
  QTest::newRow("one request") << 1;
  QTest::newRow("three requests in one segment") << 3;
}

// A client may end its side of the stream as soon as it has sent its requests and still wait
// for the answers; the end of its input arrives while the replies are on their way.
void TestManagerServer::halfClosedClientGetsItsReplies()
{
  QFETCH(int, requests);
  ManagerProcess manager;
  QVERIFY(manager.start());
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  QByteArray frames;
  for (int msgId = 1; msgId <= requests; ++msgId)
    frames += Frame::encode(QStringLiteral("{\"msg_id\":%1}").arg(msgId));
  client.sendRaw(frames);
  // SHUT_WR ends only the client's sending side, so the socket can still receive the replies.
  QCOMPARE(::shutdown(int(client.socket.socketDescriptor()), SHUT_WR), 0);
  for (int msgId = 1; msgId <= requests; ++msgId)
    QCOMPARE(client.takeMessage(),
             QStringLiteral("{\"action\":\"need_cred\",\"msg_id\":%1}").arg(msgId));
  // After the replies, the manager still logs the end of the connection.
  QVERIFY(manager.waitForLog("INFO :: Client disconnected"));
  QVERIFY(manager.stop());
}

QTEST_GUILESS_MAIN(TestManagerServer)
#include "tst_managerserver.moc"
