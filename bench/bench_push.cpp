#include "failure.h"
#include "frameclient.h"
#include "managerprocess.h"
#include "samples.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

const int PollIntervalMs = 10000;
// Every vpncmd line the manager logs names the client this way, whatever the command.
const QString VpncmdRun = QStringLiteral(" /CLIENT localhost ");

QString request(const QString &action, int msgId, const QString &extra = QString())
{
  return QStringLiteral("{\"action\":\"%1\"%2,\"msg_id\":%3}").arg(action, extra).arg(msgId);
}

// CPU time the process has used itself, in milliseconds, to the nanosecond: the scheduler's own
// account (/proc/<pid>/schedstat), where the user and system times of /proc/<pid>/stat come in
// 10 ms ticks, too coarse for an idle minute.
double cpuMs(qint64 pid)
{
  QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    return -1;
  return file.readAll().split(' ').value(0).toDouble() / 1e6;
}

// Runs the event loop for `ms` milliseconds.
void idleFor(int ms)
{
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The connected clients, one of which polls "status" every 10 s like the desktop client.
class Audience : public QObject {
 public:
  Audience(ManagerProcess *manager, int count) : manager(manager), clients(count)
  {
    for (auto &client : clients) {
      client = std::make_unique<FrameClient>();
      FrameClient *self = client.get();
      QObject::connect(self, &FrameClient::messageReceived, this,
                       [this, self](const QString &text) { onMessage(self, text); });
    }
    poller.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poller, &QTimer::timeout, this, [this] { poll(); });
  }

  bool connectAll()
  {
    for (auto &client : clients) {
      if (!client->connectTo(manager->port()))
        return false;
    }
    return QTest::qWaitFor(
        [this] { return manager->logCount("INFO :: Client connected") >= int(clients.size()); },
        60000);
  }

  // Sends `text` from the first client and waits until every client has a frame containing
  // `awaited` that arrived after it; the time from the send to the last of them.
  qint64 sendAndAwait(const QString &text, const QString &awaited, int timeoutMs)
  {
    expected = awaited;
    arrived = 0;
    for (auto &client : clients)
      seen[client.get()] = false;
    clock.start();
    clients.front()->send(text);
    if (!waitUntil([this] { return arrived == int(clients.size()); }, timeoutMs))
      return -1;
    return lastArrivalNs;
  }

  // The desktop client's poll, its first one `firstMs` from now.
  void startPolling(int firstMs) { poller.start(firstMs); }
  // Stops polling and waits for the replies to the polls already sent.
  bool stopPolling()
  {
    poller.stop();
    return waitUntil([this] { return answeredPolls == sentPolls; }, 60000);
  }
  int polls() const { return sentPolls; }
  int nextMsgId() { return ++msgId; }

 private:
  // Waits on the event loop itself, woken by each arriving frame: no polling interval delays the
  // moment an arrival is timed.
  bool waitUntil(std::function<bool()> done, int timeoutMs)
  {
    if (done())
      return true;
    QEventLoop loop;
    condition = std::move(done);
    waiting = &loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    waiting = nullptr;
    return condition();
  }

  void poll()
  {
    poller.start(PollIntervalMs);
    ++sentPolls;
    pollIds.append(nextMsgId());
    clients.front()->send(request(QStringLiteral("status"), pollIds.last()));
  }

  void onMessage(FrameClient *client, const QString &text)
  {
    if (client == clients.front().get() && !pollIds.isEmpty() &&
        text.contains(QStringLiteral("\"msg_id\":%1,").arg(pollIds.first()))) {
      pollIds.removeFirst();
      ++answeredPolls;
    }
    if (!expected.isEmpty() && !seen.value(client) && text.contains(expected)) {
      seen[client] = true;
      if (++arrived == int(clients.size()))
        lastArrivalNs = clock.nsecsElapsed();
    }
    if (waiting && condition())
      waiting->quit();
  }

  ManagerProcess *manager;
  QEventLoop *waiting = nullptr;
  std::function<bool()> condition;
  std::vector<std::unique_ptr<FrameClient>> clients;
  QHash<FrameClient *, bool> seen;
  QTimer poller;
  QElapsedTimer clock;
  QString expected;
  QList<int> pollIds;
  int arrived = 0;
  qint64 lastArrivalNs = 0;
  int sentPolls = 0;
  int answeredPolls = 0;
  int msgId = 1;
};

}  // namespace

// Time from a connect request to the first status frame saying "Connected" on every one of N
// connected clients, with the simulated VPN client taking D ms to connect and one client polling
// every 10 s as the desktop client does; the vpncmd runs each connect costs; then the manager's
// CPU time over an idle stretch with that client polling.
// Usage: bench_push [clients [runs [delay-ms [idle-s [manager-program]]]]]
int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int clientCount = qMax(1, args.value(1, QStringLiteral("50")).toInt());
  const int runs = qMax(1, args.value(2, QStringLiteral("20")).toInt());
  const int delayMs = qMax(0, args.value(3, QStringLiteral("2000")).toInt());
  const int idleSeconds = qMax(1, args.value(4, QStringLiteral("60")).toInt());

  ManagerProcess manager(args.value(5));
  manager.environment().insert(QStringLiteral("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS"),
                               QString::number(delayMs));
  if (!manager.start())
    return failWith(QStringLiteral("the manager did not start: ") + manager.errorOutput());
  Audience audience(&manager, clientCount);
  if (!audience.connectAll())
    return failWith(QStringLiteral("not all %1 clients were accepted").arg(clientCount));
  const QString setup = request(QStringLiteral("update"), audience.nextMsgId(),
                                QStringLiteral(",\"hub\":\"operator-vpn\",\"login\":\"bench\","
                                               "\"pwd\":\"bench-password\""));
  if (audience.sendAndAwait(setup, QStringLiteral("\"action\":\"status\""), 60000) < 0)
    return failWith(QStringLiteral("the set-up got no status reply"));

  // The same poll phases for every build measured: the first poll falls anywhere in the 10 s.
  QRandomGenerator phases(20261213);
  Samples seenConnected;
  int connectRuns = 0;
  int pollRuns = 0;
  for (int run = 0; run < runs; ++run) {
    const int before = manager.logCount(VpncmdRun);
    const int pollsBefore = audience.polls();
    audience.startPolling(int(phases.bounded(PollIntervalMs)));
    const QString connect = request(QStringLiteral("connect"), audience.nextMsgId(),
                                    QStringLiteral(",\"hub\":\"operator-vpn\",\"id\":1"));
    const qint64 ns = audience.sendAndAwait(connect, QStringLiteral("\"status1\":\"Connected\""),
                                            delayMs + 3 * PollIntervalMs);
    if (ns < 0 || !audience.stopPolling())
      return failWith(QStringLiteral("run %1: not every client saw the connection up").arg(run));
    seenConnected.add(ns);
    const int polls = audience.polls() - pollsBefore;
    // Each status poll runs NicList and AccountList; the rest is the connect's own.
    connectRuns += manager.logCount(VpncmdRun) - before - 2 * polls;
    pollRuns += 2 * polls;
    const QString disconnect = request(QStringLiteral("disconnect"), audience.nextMsgId());
    if (audience.sendAndAwait(disconnect, QStringLiteral("\"status1\":\"Offline\""), 60000) < 0)
      return failWith(QStringLiteral("run %1: the disconnect was not answered").arg(run));
  }

  const qint64 pid = manager.process().processId();
  const int idleBefore = manager.logCount(VpncmdRun);
  const double cpuBefore = cpuMs(pid);
  // Polls in the middle of each 10 s, so that every build measured gets the same number.
  audience.startPolling(PollIntervalMs / 2);
  idleFor(idleSeconds * 1000);
  audience.stopPolling();
  const double idleCpu = cpuMs(pid) - cpuBefore;
  const int idleRuns = manager.logCount(VpncmdRun) - idleBefore;

  QTextStream out(stdout);
  out << QStringLiteral(
             "connect request until all %1 clients have a frame with status1 "
             "\"Connected\" (connect delay %2 ms, a poll every 10 s): ")
             .arg(clientCount)
             .arg(delayMs)
      << seenConnected.summary() << '\n'
      << QStringLiteral("  median above the connect delay: %1 ms")
             .arg(seenConnected.medianMs() - delayMs, 0, 'f', 1)
      << '\n'
      << QStringLiteral(
             "vpncmd runs per connect request, until it reads Connected: %1 "
             "(and %2 by the 10 s polls meanwhile)")
             .arg(double(connectRuns) / runs, 0, 'f', 1)
             .arg(double(pollRuns) / runs, 0, 'f', 1)
      << '\n'
      << QStringLiteral(
             "idle %1 s with one client polling every 10 s: manager CPU %2 ms, "
             "%3 vpncmd runs")
             .arg(idleSeconds)
             .arg(idleCpu, 0, 'f', 1)
             .arg(idleRuns)
      << '\n';
  manager.stop();
  return 0;
}
