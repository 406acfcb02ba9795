/*
 * Measures how the manager fans replies out to many clients: its resident memory with no clients
 * and with N clients, and the time from one client's status request until every client has that
 * reply. All clients are connected first. The manager's "Client connected" log lines then confirm
 * that all of them were accepted before the timed loop starts. Each request carries a fresh
 * msg_id, and ReplyWatch is told to await N replies to it. The first three rounds warm up and are
 * not recorded.
 */
#include "failure.h"
#include "frameclient.h"
#include "preparedmanager.h"
#include "procstatus.h"
#include "replywatch.h"
#include "samples.h"

#include <QCoreApplication>
#include <QTest>
#include <QTextStream>

#include <memory>
#include <vector>

int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  // Defaults are 500 clients and 50 runs; a non-numeric argument gives toInt() 0, which qMax
  // raises to 1.
  const int clientCount = qMax(1, app.arguments().value(1, QStringLiteral("500")).toInt());
  const int runs = qMax(1, app.arguments().value(2, QStringLiteral("50")).toInt());
  const int warmup = 3;

  PreparedManager manager;
  if (!manager.start())
    return failWith(manager.errorString());
  ManagerProcess &process = manager.process();
  const qint64 idleKib = ProcStatus::vmRssKib(manager.pid());

  // Counting from the lines already logged means only connections made after this point count
  // towards the N.
  const int connectedBefore = process.logCount(QStringLiteral("INFO :: Client connected"));
  std::vector<std::unique_ptr<FrameClient>> clients;
  ReplyWatch watch;
  for (int i = 0; i < clientCount; ++i) {
    clients.push_back(std::make_unique<FrameClient>());
    if (!clients.back()->connectTo(process.port()))
      return failWith(QStringLiteral("client %1 could not connect").arg(i));
    watch.watch(clients.back().get());
  }
  const bool allAccepted = QTest::qWaitFor(
      [&] {
        return process.logCount(QStringLiteral("INFO :: Client connected")) - connectedBefore >=
               clientCount;
      },
      60000);
  if (!allAccepted)
    return failWith(QStringLiteral("the manager did not accept all %1 clients").arg(clientCount));
  const qint64 busyKib = ProcStatus::vmRssKib(manager.pid());

  Samples fanOut;
  // Pre-incremented below, so the first request uses SetupMsgId + 1 and no request reuses
  // SetupMsgId.
  int msgId = PreparedManager::SetupMsgId;
  for (int i = 0; i < warmup + runs; ++i) {
    watch.expect(++msgId, clientCount);
    // Only the front client sends, yet the wait needs clientCount replies, so it succeeds only if
    // the reply reaches every client.
    clients.front()->send(QStringLiteral("{\"action\":\"status\",\"msg_id\":%1}").arg(msgId));
    if (!watch.wait(120000))
      return failWith(QStringLiteral("request %1 did not reach every client").arg(msgId));
    if (i >= warmup)
      fanOut.add(watch.elapsedNs());
  }

  QTextStream out(stdout);
  out << QStringLiteral("idle manager, no clients: VmRSS %1 KiB").arg(idleKib) << '\n'
      << QStringLiteral("idle manager, %1 clients: VmRSS %2 KiB").arg(clientCount).arg(busyKib)
      << '\n'
      << QStringLiteral("memory per idle client: %1 KiB")
             .arg(double(busyKib - idleKib) / clientCount, 0, 'f', 1)
      << '\n'
      << QStringLiteral("status request from one of %1 clients until the last has its reply: ")
             .arg(clientCount)
      << fanOut.summary() << '\n';
  clients.clear();
  manager.stop();
  return 0;
}
