/*
 * Tests FarEnd, which finds the process at the far end of a local TCP link, and PublishedManager,
 * which keeps a record of one process's id and start time. listenerUids reads a kernel socket
 * table as text and lists the owners of the sockets that listen on a given address and port.
 * processId and processStartTime are checked against the two ends of a link held by this very
 * process.
 */
#include "farend.h"
#include "publishedmanager.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Rows as the kernel prints them on a little-endian machine; port 8092 is 1F9C.
const QByteArray Header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// Builds one table row from the given local address:port field, state and owner uid; the remote
// end and all the other columns are fixed.
QByteArray row(const char *local, const char *state, int uid)
{
  return QByteArray("   0: ") + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) +
         "        0 1077 1 000000004dc941d3 100 0 0 10 0\n";
}

}  // namespace

class TestFarEnd : public QObject {
  Q_OBJECT

 private slots:
  void listenerUids_data();
  void listenerUids();
  void processOfAConnection();
  void publishedRecord();
};

void TestFarEnd::listenerUids_data()
{
  // clang-format off
  QTest::addColumn<QByteArray>("table");
  QTest::addColumn<QList<uint>>("uids");

  // A row counts only in the listening state 0A, on the asked port, and bound to the asked
  // address, a wildcard or its IPv4-mapped form. Owners come back in table order, and rows that
  // are cut short or whose address is not hexadecimal are skipped.
  QTest::newRow("loopback listener") << Header + row("0100007F:1F9C", "0A", 1000) << QList<uint>{1000};
  QTest::newRow("wildcard listener") << Header + row("00000000:1F9C", "0A", 65534) << QList<uint>{65534};
  QTest::newRow("listener on another address") << Header + row("0200007F:1F9C", "0A", 65534) << QList<uint>{};
  QTest::newRow("another port") << Header + row("0100007F:1F9D", "0A", 65534) << QList<uint>{};
  QTest::newRow("a connection, not a listener") << Header + row("0100007F:1F9C", "01", 65534) << QList<uint>{};
  QTest::newRow("two listeners on the port")
      << Header + row("0100007F:1F9C", "0A", 0) + row("00000000:1F9C", "0A", 65534) << QList<uint>{0, 65534};
  QTest::newRow("IPv6 wildcard")
      << Header + row("00000000000000000000000000000000:1F9C", "0A", 65534) << QList<uint>{65534};
  QTest::newRow("IPv4-mapped loopback")
      << Header + row("0000000000000000FFFF00000100007F:1F9C", "0A", 65534) << QList<uint>{65534};
  QTest::newRow("IPv6 loopback") << Header + row("00000000000000000000000001000000:1F9C", "0A", 65534)
                                 << QList<uint>{};
  QTest::newRow("cut short") << Header + QByteArray("   0: 0100007F:1F9C 00000000:0000 0A\n") << QList<uint>{};
  QTest::newRow("not hexadecimal") << Header + row("0100007G:1F9C", "0A", 65534) << QList<uint>{};
  QTest::newRow("empty") << QByteArray() << QList<uint>{};
  // clang-format on
}

void TestFarEnd::listenerUids()
{
  QFETCH(QByteArray, table);
  QFETCH(QList<uint>, uids);

  // Every row is checked against the same address and port, so only the table varies from case to
  // case.
  QCOMPARE(FarEnd::listenerUids(table, QHostAddress(QHostAddress::LocalHost), 8092), uids);
}

// Both ends in this process: the far end of either socket is this process.
void TestFarEnd::processOfAConnection()
{
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  QVERIFY(client.waitForConnected(10000));
  QVERIFY(server.waitForNewConnection(10000));
  QTcpSocket *accepted = server.nextPendingConnection();

  QCOMPARE(FarEnd::processId(accepted->localAddress(), accepted->localPort(),
                             accepted->peerAddress(), accepted->peerPort()),
           qint64(::getpid()));
  // A peer port off by one names no live link, and the answer is then 0.
  QCOMPARE(FarEnd::processId(client.localAddress(), client.localPort(), client.peerAddress(),
                             server.serverPort() + 1),
           qint64(0));
  const qint64 started = FarEnd::processStartTime(::getpid());
  QVERIFY(started > 0);
  // A second reading gives the same start time, and pid 0 gives 0.
  QCOMPARE(FarEnd::processStartTime(::getpid()), started);
  QCOMPARE(FarEnd::processStartTime(0), qint64(0));
}

void TestFarEnd::publishedRecord()
{
  QTemporaryDir scm;
  // The record goes to a fresh directory, so nothing published earlier can be read. A read before
  // any publish gives an id of 0.
  qputenv("VELMOVPN_SCM_DIR", QFile::encodeName(scm.path()));
  QCOMPARE(PublishedManager::read().id, qint64(0));
  PublishedManager::publish(FarEnd::Process{4120, 77});
  QCOMPARE(PublishedManager::read().id, qint64(4120));
  QCOMPARE(PublishedManager::read().startTime, qint64(77));
  // Every user reads it; only the service's account writes it.
  const QFileDevice::Permissions modeBits(0x7077);
  QCOMPARE(QFileInfo(PublishedManager::location()).permissions() & modeBits,
           QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
               QFileDevice::ReadOther);
  // After withdraw, a read gives an id of 0 again, just as before the first publish.
  PublishedManager::withdraw();
  QCOMPARE(PublishedManager::read().id, qint64(0));
}

QTEST_GUILESS_MAIN(TestFarEnd)
#include "tst_farend.moc"
