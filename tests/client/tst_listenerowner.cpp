/*
 * Tests how ListenerOwner judges who holds the manager's port. judgeUids weighs a list of uids
 * against the caller's own uid. judgeProcess compares the process found at the far end with a
 * published process record. check inspects a live connection to a ListenerProcess run as the
 * test's user or as another account. Each check yields a Finding whose verdict is Trusted,
 * Stranger or Unknown, plus an owner text.
 */
#include "listenerowner.h"
#include "listenerprocess.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

class TestListenerOwner : public QObject {
  Q_OBJECT

 private slots:
  void judgeUids_data();
  void judgeUids();
  void judgeProcess_data();
  void judgeProcess();
  void ownerOfRealListener_data();
  void ownerOfRealListener();
};

void TestListenerOwner::judgeUids_data()
{
  QTest::addColumn<QList<uint>>("uids");
  QTest::addColumn<int>("verdict");

  // Own uid 1000 and uid 0 pass, any other uid in the list makes the verdict Stranger even beside
  // the own one, and an empty list gives Unknown.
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

  // The own uid is fixed at 1000 so that the rows do not depend on the user running the test.
  QCOMPARE(int(ListenerOwner::judgeUids(uids, 1000).verdict), verdict);
}

// The decision the Windows client makes from the TCP table's process and the published record.
void TestListenerOwner::judgeProcess_data()
{
  QTest::addColumn<qint64>("farEndId");
  QTest::addColumn<qint64>("farEndStart");
  QTest::addColumn<qint64>("publishedId");
  QTest::addColumn<qint64>("publishedStart");
  QTest::addColumn<int>("verdict");

  const qint64 manager = 4120;
  // An arbitrary start time; a process matches only when both the id and the start agree, except
  // that a start of 0 counts as unreadable and the id alone decides.
  const qint64 started = 133500000000000000;
  QTest::newRow("the manager") << manager << started << manager << started
                               << int(ListenerOwner::Trusted);
  QTest::newRow("the manager, start unreadable")
      << manager << qint64(0) << manager << started << int(ListenerOwner::Trusted);
  QTest::newRow("another process")
      << qint64(5312) << started << manager << started << int(ListenerOwner::Stranger);
  // Same id with a start one later is a reused id, so Stranger.
  QTest::newRow("a later process with the manager's id")
      << manager << started + 1 << manager << started << int(ListenerOwner::Stranger);
  // An id of 0 in the table, or nothing published, gives Unknown rather than Stranger.
  QTest::newRow("a service of another account, nothing published")
      << qint64(880) << qint64(0) << qint64(0) << qint64(0) << int(ListenerOwner::Unknown);
  QTest::newRow("no process in the table")
      << qint64(0) << qint64(0) << manager << started << int(ListenerOwner::Unknown);
}

void TestListenerOwner::judgeProcess()
{
  QFETCH(qint64, farEndId);
  QFETCH(qint64, farEndStart);
  QFETCH(qint64, publishedId);
  QFETCH(qint64, publishedStart);
  QFETCH(int, verdict);

  const ListenerOwner::Finding finding =
      ListenerOwner::judgeProcess(FarEnd::Process{farEndId, farEndStart},
                                  FarEnd::Process{publishedId, publishedStart});
  QCOMPARE(int(finding.verdict), verdict);
  // Whenever a far-end process exists, the owner text names its id.
  if (farEndId != 0)
    QVERIFY(finding.owner.contains(QString::number(farEndId)));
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

  // The client socket's local end and its peer end identify the connection whose holder is looked
  // up.
  const ListenerOwner::Finding finding =
      ListenerOwner::check(socket.localAddress(), socket.localPort(), socket.peerAddress(),
                           socket.peerPort());
  QCOMPARE(int(finding.verdict), verdict);
  QCOMPARE(finding.owner, named);
}

QTEST_GUILESS_MAIN(TestListenerOwner)
#include "tst_listenerowner.moc"
