#include "frame.h"
#include "frameclient.h"
#include "managerprocess.h"
#include "procstatus.h"
#include "replywatch.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <sys/socket.h>

#include <memory>
#include <vector>

// A real velmovpnman and the simulated VPN client under hundreds of connections that send half
// frames, oversized announcements, garbage, frames of other types and resets, while one
// well-behaved client keeps polling.
class TestHostileClients : public QObject {
  Q_OBJECT

 public:
  enum Kind { Partial, Oversize, Garbage, OtherType, Reset };
  Q_ENUM(Kind)

 private slots:
  void initTestCase();
  void hostileConnections_data();
  void hostileConnections();
  void managerRecoversWhenAllHaveGone();
  void cleanupTestCase();

 private:
  QByteArray payloadFor(Kind kind, int index);
  bool poll();
  QTcpSocket *openHostile();

  // Sizes of the oversized announcements, each unique, so that each one's log line can be found.
  static quint32 oversizeAnnouncement(int index)
  {
    return Frame::MaxBlockSize + 1 + quint32(index);
  }

  ManagerProcess manager;
  FrameClient poller;
  std::vector<std::unique_ptr<QTcpSocket>> hostiles;
  QRandomGenerator random{20261212};
  qint64 baselineKib = 0;
  int nextMsgId = 100;
  int polls = 0;
};

namespace {

QByteArray announcement(quint32 length)
{
  QByteArray bytes(Frame::LengthSize, '\0');
  qToBigEndian(length, bytes.data());
  return bytes;
}

QByteArray frameOfType(const QByteArray &header, const QByteArray &body)
{
  QByteArray block = header.leftJustified(Frame::HeaderSize, '\0', true) + body;
  return announcement(quint32(block.size())) + block;
}

}  // namespace

void TestHostileClients::initTestCase()
{
  // AddressSanitizer keeps up to 256 MiB of freed blocks in quarantine; the resident size would
  // measure that rather than what the manager still holds.
  QProcessEnvironment &environment = manager.environment();
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     environment.value(QStringLiteral("ASAN_OPTIONS")) +
                         QStringLiteral(":quarantine_size_mb=4"));
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  QVERIFY(poller.connectTo(manager.port()));
  // Set up the simulated client through the manager, so polls are answered with status replies.
  poller.send(QStringLiteral(R"({"action":"update","hub":"operator-vpn","login":"hostile-test",)"
                             R"("msg_id":1,"pwd":"p w"})"));
  const QString reply = poller.takeMessage(60000);
  QVERIFY2(reply.startsWith(R"({"action":"status","msg_id":1,)"), qPrintable(reply));
  QVERIFY(poll());
  baselineKib = ProcStatus::vmRssKib(manager.process().processId());
  QVERIFY(baselineKib > 0);
}

QByteArray TestHostileClients::payloadFor(Kind kind, int index)
{
  const QByteArray status = Frame::encode(QStringLiteral(R"({"action":"status","msg_id":7})"));
  switch (kind) {
  case Partial:
    switch (index % 5) {
    case 0: return status.left(2);
    case 1: return status.left(Frame::LengthSize + 100);
    case 2: return status.left(status.size() - 1);
    case 3:
      // The largest block a reader accepts, all but its last byte sent: buffered, not
      // refused, and given back when the connection goes.
      return announcement(Frame::MaxBlockSize) + QByteArray(Frame::MaxBlockSize - 1, 'x');
    default:
      // A complete frame of another type, then a message frame cut short.
      return frameOfType("fileType:file,fileName:a.bin,fileSize:3;", "abc") + status.left(40);
    }
  case Oversize:
    return announcement(oversizeAnnouncement(index)) + QByteArray(64 * 1024, char(index));
  case Garbage: {
    QByteArray bytes(int(random.bounded(1, 4096)), '\0');
    for (char &byte : bytes)
      byte = char(random.bounded(256));
    return bytes;
  }
  case OtherType:
    switch (index % 6) {
    case 0: return frameOfType("fileType:Message,fileName:null,fileSize:2;", "{}");
    case 1: return frameOfType(",fileType:message;", R"({"action":"status","msg_id":7})");
    case 2: return announcement(Frame::NullBlock);
    case 3: return announcement(0);
    case 4:
      // A message frame whose text is not JSON: logged, never answered.
      return Frame::encode(QStringLiteral("\x01not json {"));
    default: return frameOfType("fileType:file,fileName:x,fileSize:0;", QByteArray(1000, '\0'));
    }
  case Reset: return status.left(int(random.bounded(1, status.size())));
  }
  return {};
}

QTcpSocket *TestHostileClients::openHostile()
{
  hostiles.push_back(std::make_unique<QTcpSocket>());
  QTcpSocket *socket = hostiles.back().get();
  socket->connectToHost(QHostAddress::LocalHost, manager.port());
  return socket->waitForConnected(10000) ? socket : nullptr;
}

// One status request from the well-behaved client; its reply must be the next message it gets,
// so a reply caused by any hostile connection would show up here as a wrong msg_id.
bool TestHostileClients::poll()
{
  const int msgId = nextMsgId++;
  poller.send(QStringLiteral(R"({"action":"status","msg_id":%1})").arg(msgId));
  const QString reply = poller.takeMessage(30000);
  ++polls;
  if (ReplyWatch::msgIdOf(reply) == msgId && reply.startsWith(R"({"action":"status",)"))
    return true;
  qWarning("status request %d got %s", msgId, reply.isEmpty() ? "no reply" : qPrintable(reply));
  return false;
}

void TestHostileClients::hostileConnections_data()
{
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<int>("count");
  QTest::newRow("partial frames, left hanging") << Partial << 60;
  QTest::newRow("oversized announcements") << Oversize << 60;
  QTest::newRow("garbage bytes") << Garbage << 60;
  QTest::newRow("frames of other types and non-JSON text") << OtherType << 60;
  QTest::newRow("abrupt resets") << Reset << 60;
}

void TestHostileClients::hostileConnections()
{
  QFETCH(Kind, kind);
  QFETCH(int, count);
  const int disconnectedBefore = manager.logCount(QStringLiteral("INFO :: Client disconnected"));
  std::vector<QTcpSocket *> opened;
  for (int i = 0; i < count; ++i) {
    QTcpSocket *socket = openHostile();
    QVERIFY2(socket, qPrintable(QStringLiteral("hostile connection %1 refused").arg(i)));
    opened.push_back(socket);
    socket->write(payloadFor(kind, i));
    socket->flush();
    if (kind == Reset) {
      // A zero linger time turns the close into a reset, with unsent bytes thrown away.
      const struct linger reset = {1, 0};
      QCOMPARE(::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                            sizeof reset),
               0);
      socket->abort();
    }
    if (i % 20 == 19)
      QVERIFY(poll());
  }
  QVERIFY(poll());

  switch (kind) {
  case Oversize: {
    for (QTcpSocket *socket : opened)
      QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 30000);
    const QStringList errors =
        manager.log().split(QLatin1Char('\n')).filter(QStringLiteral("ERROR :: "));
    for (int i = 0; i < count; ++i) {
      const QString size = QString::number(oversizeAnnouncement(i));
      QCOMPARE(errors.filter(size).size(), 1);
    }
    break;
  }
  case Reset:
    QTRY_COMPARE_WITH_TIMEOUT(manager.logCount(QStringLiteral("INFO :: Client disconnected")) -
                                  disconnectedBefore,
                              count, 30000);
    break;
  case Partial:
  case OtherType:
    // Nothing here is over the limit: the manager keeps these connections open.
    for (QTcpSocket *socket : opened)
      QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(manager.logCount(QStringLiteral("INFO :: Client disconnected")), disconnectedBefore);
    break;
  case Garbage: break;
  }
  QCOMPARE(poller.messages.size(), polls + 1);
}

void TestHostileClients::managerRecoversWhenAllHaveGone()
{
  const int opened = int(hostiles.size());
  QVERIFY(opened >= 300);
  const int connected = manager.logCount(QStringLiteral("INFO :: Client connected"));
  qInfo("the manager's VmRSS with every hostile connection still open: %lld KiB above the start",
        ProcStatus::vmRssKib(manager.process().processId()) - baselineKib);
  for (auto &socket : hostiles)
    socket->abort();
  hostiles.clear();
  // Only the poller is left once every hostile connection has been logged as gone.
  QTRY_COMPARE_WITH_TIMEOUT(manager.logCount(QStringLiteral("INFO :: Client disconnected")),
                            connected - 1, 30000);
  QVERIFY(poll());

  FrameClient newcomer;
  QVERIFY(newcomer.connectTo(manager.port()));
  newcomer.send(QStringLiteral(R"({"action":"status","msg_id":5})"));
  const QString reply = newcomer.takeMessage(30000);
  QVERIFY2(reply.startsWith(R"({"action":"status","msg_id":5,)"), qPrintable(reply));

  const qint64 grownKib = ProcStatus::vmRssKib(manager.process().processId()) - baselineKib;
  qInfo("the manager's VmRSS grew by %lld KiB", grownKib);
  QVERIFY2(grownKib < 64 * 1024,
           qPrintable(QStringLiteral("the manager grew by %1 KiB").arg(grownKib)));
}

void TestHostileClients::cleanupTestCase()
{
  hostiles.clear();
  poller.socket.abort();
  QVERIFY2(manager.stop(), qPrintable(manager.errorOutput()));
}

QTEST_GUILESS_MAIN(TestHostileClients)
#include "tst_hostileclients.moc"
