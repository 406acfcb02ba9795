#include "frameclient.h"
#include "managerprocess.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// CPU time the process has used so far, user and system, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    return -1;
  // The fields after the parenthesised command name; utime and stime are the 14th and 15th.
  const QByteArray text = file.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

}  // namespace

// A real velmovpnman whose file descriptors are all held by local connections: what it answers
// meanwhile, and that it serves again once they are gone.
class TestDescriptorExhaustion : public QObject {
  Q_OBJECT

 private slots:
  void answersTruthfullyAndRecovers();
};

void TestDescriptorExhaustion::answersTruthfullyAndRecovers()
{
  // Started under a soft limit well below the hard one, which the manager raises.
  struct rlimit own = {};
  QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const struct rlimit lowered = {std::min<rlim_t>(own.rlim_cur, 256), own.rlim_max};
  QVERIFY(lowered.rlim_cur < lowered.rlim_max);
  QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ManagerProcess manager;
  const bool started = manager.start();
  QCOMPARE(::setrlimit(RLIMIT_NOFILE, &own), 0);
  QVERIFY(started);
  struct rlimit raised = {};
  QCOMPARE(::prlimit(pid_t(manager.process().processId()), RLIMIT_NOFILE, nullptr, &raised), 0);
  QCOMPARE(raised.rlim_cur, own.rlim_max);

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
  QTRY_COMPARE_WITH_TIMEOUT(manager.logCount(QStringLiteral("INFO :: Client connected")), 1 + free,
                            30000);

  poller.send(R"({"action":"status","msg_id":2})");
  const QString starved = poller.takeMessage(30000);
  QVERIFY2(!starved.isEmpty(), "no reply while the descriptors are used up");
  QVERIFY2(!starved.startsWith(R"({"action":"need_cred")"), qPrintable(starved));
  // vpncmd could not be asked, so nothing is known, and the reply says so.
  QCOMPARE(starved,
           QString(R"({"action":"status","msg_id":2,"status1":"unknown","status2":"unknown"})"));
  QVERIFY2(manager.log().contains("ERROR :: Cannot run " +
                                  QDir(TestPaths::binDir()).filePath("vpncmd") +
                                  ": Too many open files."),
           qPrintable(manager.log().right(2000)));
  QCOMPARE(manager.logCount("ERROR :: Cannot accept a connection: Too many open files;"), 1);

  // Connections still wait in the backlog, and nothing else happens: the manager must sit idle
  // rather than retry the accept in a loop. There is no event to wait for, so a fixed stretch
  // is watched, and less than a fifth of a core may be used in it.
  const qint64 before = cpuTicks(pid);
  QTest::qWait(2000);
  const qint64 used = cpuTicks(pid) - before;
  QVERIFY(before >= 0);
  QVERIFY2(used < ::sysconf(_SC_CLK_TCK) * 2 / 5, qPrintable(QString::number(used)));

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
