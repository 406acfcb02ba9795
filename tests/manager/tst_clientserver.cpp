#include "clientserver.h"
#include "frameclient.h"
#include "stalledclient.h"
#include "stdoutcapture.h"

#include <QtTest>

#include <algorithm>

// The client server in this process, against real sockets: what may wait for one client is
// bounded, and the client that exceeds the bound is the only one that goes.
class TestClientServer : public QObject {
  Q_OBJECT

 private slots:
  void stalledClientDroppedOthersServed_data();
  void stalledClientDroppedOthersServed();
  void memoryOfTheDroppedHandedBack();
};

void TestClientServer::stalledClientDroppedOthersServed_data()
{
  QTest::addColumn<int>("frameSize");
  QTest::newRow("frames of a status reply's size") << 200;
  QTest::newRow("frames larger than the limit's tenth") << 40000;
}

void TestClientServer::stalledClientDroppedOthersServed()
{
  QFETCH(int, frameSize);
  const qint64 limit = 256 * 1024;
  // The kernel holds a few MiB for a client that does not read before anything waits in the
  // server; 64 MiB sent in all leaves no doubt about where the rest went. The frames go out in
  // batches of about 64 KiB, each read by the reader before the next.
  const int frames = int(64 * 1024 * 1024 / frameSize);
  const int batch = std::max(1, 64 * 1024 / frameSize);
  const QString text(frameSize, QLatin1Char('x'));
  int sent = 0;
  QString log;
  {
    StdoutCapture capture;
    QVERIFY(capture.isActive());
    ClientServer server(limit);
    QVERIFY(server.listen(0));
    FrameClient reader;
    QVERIFY(reader.connectTo(server.serverPort()));
    StalledClient stalled(server.serverPort());
    QVERIFY(stalled.isConnected());
    QTRY_COMPARE(server.clientCount(), 2);

    while (sent < frames && server.clientCount() == 2) {
      for (int i = 0; i < batch; ++i, ++sent)
        server.broadcastMessage(text);
      // The reader keeps up, so nothing waits for it for long.
      QVERIFY(reader.waitForMessages(sent));
    }
    QCOMPARE(server.clientCount(), 1);
    server.broadcastMessage(QStringLiteral("after"));
    QVERIFY(reader.waitForMessages(sent + 1));
    QCOMPARE(reader.messages.last(), QStringLiteral("after"));
    QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
    log = capture.text();
  }
  QCOMPARE(log.count("ERROR :: "), 1);
  QVERIFY(log.contains(QStringLiteral("bytes waiting to be sent, over the limit of %1 bytes; "
                                      "closing the connection.")
                           .arg(limit)));
  QCOMPARE(log.count("INFO :: Client disconnected"), 1);
}

// With the default limit, a quarter of a MiB waiting is the end of a client, and the heap its
// frames held goes back to the system rather than staying with the manager.
void TestClientServer::memoryOfTheDroppedHandedBack()
{
  StdoutCapture capture;
  QVERIFY(capture.isActive());
  ClientServer server;
  QVERIFY(server.listen(0));
  StalledClient stalled(server.serverPort());
  QVERIFY(stalled.isConnected());
  QTRY_COMPARE(server.clientCount(), 1);
  const QString text(4000, QLatin1Char('x'));
  for (int i = 0; i < 100000 && server.clientCount() == 1; ++i)
    server.broadcastMessage(text);
  QCOMPARE(server.clientCount(), 0);
  QTRY_VERIFY(capture.text().contains("INFO :: Freed memory handed back to the system."));
  QVERIFY(capture.text().contains("over the limit of 262144 bytes"));
}

QTEST_GUILESS_MAIN(TestClientServer)
#include "tst_clientserver.moc"
