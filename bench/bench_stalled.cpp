/*
 * Measures the manager's resident memory while clients that never read stay connected and one
 * client sends status requests one at a time. VmRSS is sampled after each reply, and the peak is
 * kept. Every tenth of the run it prints the current figure and the running count of "over the
 * limit" log lines. Each request waits for a frame via a QSignalSpy on the poller before the next
 * is sent.
 */
#include "failure.h"
#include "frameclient.h"
#include "preparedmanager.h"
#include "procstatus.h"
#include "stalledclient.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <memory>
#include <vector>

namespace {

// Any frame counts as the reply, whatever its msg_id.
bool ask(FrameClient *client, QSignalSpy *replies, int msgId)
{
  const int before = replies->count();
  client->send(QStringLiteral("{\"action\":\"status\",\"msg_id\":%1}").arg(msgId));
  // A frame that arrived during send() is already counted, so no wait is needed; otherwise it
  // waits up to 60 s for the next.
  return replies->count() > before || replies->wait(60000);
}

}  // namespace

// The manager's memory while clients that never read stay connected and one client polls: every
// reply goes to every client, so what the stalled ones do not take waits in the manager.
// Usage: bench_stalled [stalled-clients [requests]]
int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  const int stalledCount = qMax(1, app.arguments().value(1, QStringLiteral("100")).toInt());
  // At least 10 requests keeps requests / 10 at least 1, so the modulo below never divides by
  // zero.
  const int requests = qMax(10, app.arguments().value(2, QStringLiteral("5000")).toInt());

  PreparedManager manager;
  if (!manager.start())
    return failWith(manager.errorString());
  ManagerProcess &process = manager.process();
  FrameClient poller;
  if (!poller.connectTo(process.port()))
    return failWith(QStringLiteral("the polling client could not connect"));
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < stalledCount; ++i) {
    stalled.push_back(std::make_unique<StalledClient>(process.port()));
    if (!stalled.back()->isConnected())
      return failWith(QStringLiteral("stalled client %1 could not connect").arg(i));
  }
  const QString connected = QStringLiteral("INFO :: Client connected");
  // The log must show two more connections than there are stalled clients; one of them is the
  // poller.
  if (!QTest::qWaitFor([&] { return process.logCount(connected) >= stalledCount + 2; }, 60000))
    return failWith(QStringLiteral("the manager did not accept every client"));

  QTextStream out(stdout);
  // Created after the connections, so only frames from here on are counted.
  QSignalSpy replies(&poller, &FrameClient::messageReceived);
  const qint64 startKib = ProcStatus::vmRssKib(manager.pid());
  qint64 peakKib = startKib;
  out << QStringLiteral("%1 stalled clients, one polling: VmRSS %2 KiB before the first request")
             .arg(stalledCount)
             .arg(startKib)
      << Qt::endl;
  for (int i = 1; i <= requests; ++i) {
    if (!ask(&poller, &replies, PreparedManager::SetupMsgId + i))
      return failWith(QStringLiteral("request %1 was not answered").arg(i));
    const qint64 kib = ProcStatus::vmRssKib(manager.pid());
    peakKib = qMax(peakKib, kib);
    // Prints every requests / 10 replies, e.g. 5000 gives every 500; with 25, integer division
    // gives 2, so lines print at 2, 4 … 24.
    if (i % (requests / 10) == 0) {
      out << QStringLiteral("after %1 requests: VmRSS %2 KiB, %3 stalled clients dropped")
                 .arg(i)
                 .arg(kib)
                 .arg(process.logCount(QStringLiteral("bytes waiting to be sent, over the limit")))
          << Qt::endl;
    }
  }
  out << QStringLiteral("peak VmRSS %1 KiB, %2 KiB above the start")
             .arg(peakKib)
             .arg(peakKib - startKib)
      << Qt::endl;
  // The stalled clients are destroyed before the manager is stopped.
  stalled.clear();
  manager.stop();
  return 0;
}
