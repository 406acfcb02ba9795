#include "frameclient.h"
#include "managerprocess.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <sys/resource.h>

#include <memory>
#include <vector>

// A real velmovpnman whose file descriptors are all held by local connections: what it answers
// meanwhile, and that it serves again once they are gone.
class TestDescriptorExhaustion : public QObject {
  Q_OBJECT

 private slots:
  void answersTruthfullyAndRecovers();
};

void TestDescriptorExhaustion::answersTruthfullyAndRecovers()
{
  ManagerProcess manager;
  QVERIFY(manager.start());
  FrameClient poller;
  QVERIFY(poller.connectTo(manager.port()));
  poller.send(R"({"action":"update","hub":"operator-vpn","login":"fd-test","msg_id":1,"pwd":"x"})");
  QVERIFY(poller.takeMessage(60000).startsWith(R"({"action":"status","msg_id":1,)"));

  // A ceiling a few descriptors above what the idle manager holds, so that a few dozen
  // connections reach it instead of the usual thousand. A new descriptor takes the lowest free
  // number, so the free numbers below the ceiling are exactly the connections it can still take.
  const pid_t pid = pid_t(manager.process().processId());
  const QStringList open =
      QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System);
  const int limit = int(open.size()) + 16;
  int free = limit;
  for (const QString &number : open)
    free -= number.toInt() < limit ? 1 : 0;
  struct rlimit original = {};
  QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
  const struct rlimit ceiling = {rlim_t(limit), original.rlim_max};
  QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &ceiling, nullptr), 0);

  const int holderCount = free + 4;
  std::vector<std::unique_ptr<QTcpSocket>> holders;
  for (int i = 0; i < holderCount; ++i) {
    holders.push_back(std::make_unique<QTcpSocket>());
    // The kernel completes the handshake from its backlog even when the manager cannot accept.
    holders.back()->connectToHost(QHostAddress::LocalHost, manager.port());
    QVERIFY(holders.back()->waitForConnected(10000));
  }
  QTRY_COMPARE_WITH_TIMEOUT(manager.logCount(QStringLiteral("INFO :: Client connected")),
                            1 + free, 30000);

  poller.send(R"({"action":"status","msg_id":2})");
  const QString starved = poller.takeMessage(30000);
  QVERIFY2(!starved.isEmpty(), "no reply while the descriptors are used up");
  QEXPECT_FAIL("", "vpncmd cannot be started without descriptors; the manager takes the empty "
                   "output of the failed adapter check for a missing adapter and asks every "
                   "client for credentials",
               Continue);
  QVERIFY2(!starved.startsWith(R"({"action":"need_cred")"), qPrintable(starved));

  // Free descriptors before the connections go: UndefinedBehaviorSanitizer checks a virtual
  // call it has not seen before by writing the object to a pipe, and without a descriptor for
  // that pipe it reports every such object as invalid and ends the manager.
  QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
  holders.clear();
  QTRY_COMPARE_WITH_TIMEOUT(manager.logCount(QStringLiteral("INFO :: Client disconnected")),
                            holderCount, 30000);
  poller.send(R"({"action":"status","msg_id":3})");
  QVERIFY(poller.takeMessage(30000).startsWith(R"({"action":"status","msg_id":3,)"));
  FrameClient newcomer;
  QVERIFY(newcomer.connectTo(manager.port()));
  newcomer.send(R"({"action":"status","msg_id":4})");
  QVERIFY(newcomer.takeMessage(30000).startsWith(R"({"action":"status","msg_id":4,)"));

  poller.socket.abort();
  newcomer.socket.abort();
  QVERIFY2(manager.stop(), qPrintable(manager.errorOutput()));
}

QTEST_GUILESS_MAIN(TestDescriptorExhaustion)
#include "tst_descriptorexhaustion.moc"
