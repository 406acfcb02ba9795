#include "listenerowner.h"
#include "listenerprocess.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

namespace {

// Rows as the kernel prints them on a little-endian machine; port 8092 is 1F9C.
const QByteArray Header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

QByteArray row(const char *local, const char *state, int uid)
{
  return QByteArray("   0: ") + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) +
         "        0 1077 1 000000004dc941d3 100 0 0 10 0\n";
}

}  // namespace

class TestListenerOwner : public QObject {
  Q_OBJECT

 private slots:
  void listenerUids_data();
  void listenerUids();
  void judgeUids_data();
  void judgeUids();
  void ownerOfRealListener_data();
  void ownerOfRealListener();
};

void TestListenerOwner::listenerUids_data()
{
  // clang-format off
  QTest::addColumn<QByteArray>("table");
  QTest::addColumn<QList<uint>>("uids");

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

void TestListenerOwner::listenerUids()
{
  QFETCH(QByteArray, table);
  QFETCH(QList<uint>, uids);

  QCOMPARE(ListenerOwner::listenerUids(table, QHostAddress(QHostAddress::LocalHost), 8092), uids);
}

void TestListenerOwner::judgeUids_data()
{
  QTest::addColumn<QList<uint>>("uids");
  QTest::addColumn<int>("verdict");

  QTest::newRow("own user") << QList<uint>{1000} << int(ListenerOwner::Trusted);
  QTest::newRow("system") << QList<uint>{0} << int(ListenerOwner::Trusted);
  QTest::newRow("another user") << QList<uint>{65534} << int(ListenerOwner::Stranger);
  QTest::newRow("one of two is a stranger")
      << QList<uint>{1000, 65534} << int(ListenerOwner::Stranger);
  QTest::newRow("none found") << QList<uint>{} << int(ListenerOwner::Unknown);
}

void TestListenerOwner::judgeUids()
{
  QFETCH(QList<uint>, uids);
  QFETCH(int, verdict);

  QCOMPARE(int(ListenerOwner::judgeUids(uids, 1000).verdict), verdict);
}

void TestListenerOwner::ownerOfRealListener_data()
{
  QTest::addColumn<int>("owner");
  QTest::addColumn<int>("verdict");
  QTest::addColumn<QString>("named");

  QTest::newRow("own user") << int(ListenerProcess::OwnUser) << int(ListenerOwner::Trusted)
                            << QStringLiteral("uid %1").arg(::geteuid());
  QTest::newRow("another user") << int(ListenerProcess::OtherUser) << int(ListenerOwner::Stranger)
                                << QStringLiteral("uid 65534");
}

void TestListenerOwner::ownerOfRealListener()
{
  QFETCH(int, owner);
  QFETCH(int, verdict);
  QFETCH(QString, named);

  if (owner == ListenerProcess::OtherUser && !ListenerProcess::canRunAsOtherUser())
    QSKIP("switching to the user nobody takes root");
  ListenerProcess listener{ListenerProcess::Owner(owner)};
  QVERIFY(listener.start());
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, listener.port());
  QVERIFY(socket.waitForConnected(10000));

  const ListenerOwner::Finding finding =
      ListenerOwner::check(socket.localAddress(), socket.localPort(), socket.peerAddress(),
                           socket.peerPort());
  QCOMPARE(int(finding.verdict), verdict);
  QCOMPARE(finding.owner, named);
}

QTEST_GUILESS_MAIN(TestListenerOwner)
#include "tst_listenerowner.moc"
