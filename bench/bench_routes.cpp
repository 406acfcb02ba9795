/*
 * Times the manager's route work against a stubbed route server, with slowed route and vpncmd
 * runs. For each list size it records how long all routes take to be added after a connect and
 * deleted after a disconnect, and when "Connected" reaches a second client. It also times a status
 * request from that client, once idle and once mid-add. Route calls are counted in the log file
 * named by VELMOVPN_ROUTE_LOG in the manager's environment. Then it sends SIGTERM mid-add and
 * counts the routes added, and times ten simultaneous status requests. Results go out as a
 * Markdown table, flushed after each row.
 */
#include "failure.h"
#include "frameclient.h"
#include "httpstub.h"
#include "managerprocess.h"
#include "testpaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTextStream>

#include <memory>
#include <vector>

namespace {

// Realistic tool costs on a Windows desktop.
const char RouteDelay[] = "20-50";
const char VpncmdDelay[] = "100-300";

QByteArray document(int count)
{
  QByteArray routes;
  for (int i = 0; i < count; ++i) {
    // A comma only goes between entries, so count 0 gives an empty routes array.
    if (i)
      routes += ',';
    routes += QStringLiteral(R"({"net":"10.%1.%2.0/24"})").arg(i / 256).arg(i % 256).toUtf8();
  }
  return R"({"gw":"192.0.2.9","routes":[)" + routes + "]}";
}

// Counts occurrences of "route '<verb>'" in the route log. A missing or unreadable file counts as
// 0, which the waits below treat as no call yet.
int routeCalls(ManagerProcess &manager, const QString &verb)
{
  QFile file(manager.environment().value(QStringLiteral("VELMOVPN_ROUTE_LOG")));
  if (!file.open(QIODevice::ReadOnly))
    return 0;
  return file.readAll().count(QStringLiteral("route '%1'").arg(verb).toUtf8().constData());
}

QString seconds(qint64 ns)
{
  return QString::number(ns / 1e9, 'f', 2) + QStringLiteral(" s");
}

// Sends a status request and waits for its reply; the round-trip in ns, or -1.
qint64 askStatus(FrameClient *client, int msgId)
{
  // The trailing comma keeps msg_id 2 from matching 20 or 21.
  const QString marker = QStringLiteral("\"msg_id\":%1,").arg(msgId);
  // Only frames that arrive after the send are scanned, so an earlier frame with the same id is
  // not mistaken for the reply.
  const int before = client->messages.size();
  QElapsedTimer clock;
  clock.start();
  client->send(QStringLiteral(R"({"action":"status","msg_id":%1})").arg(msgId));
  const bool answered = QTest::qWaitFor(
      [&] {
        for (int i = before; i < client->messages.size(); ++i) {
          if (client->messages.at(i).contains(marker))
            return true;
        }
        return false;
      },
      600000);
  return answered ? clock.nsecsElapsed() : -1;
}

// Durations in nanoseconds, all measured from the connect send except the two disconnect figures;
// -1 means the moment was not seen.
struct Figures {
  qint64 idleStatus = -1;
  qint64 allAdded = -1;
  qint64 statusMeanwhile = -1;
  qint64 connected = -1;
  qint64 disconnectReply = -1;
  qint64 allDeleted = -1;
};

bool startManager(ManagerProcess *manager, HttpStub *server, FrameClient *client)
{
  // The environment must be filled before start(), since the process takes it at launch; the
  // stub's address is given twice, comma-separated, as the route server list.
  QProcessEnvironment &env = manager->environment();
  env.insert(QStringLiteral("VELMOVPN_ROUTE_SERVERS"), server->address() + ',' + server->address());
  env.insert(QStringLiteral("VELMOVPN_ROUTE_DELAY_MS"), QLatin1String(RouteDelay));
  env.insert(QStringLiteral("VELMOVPN_VPNCLIENT_DELAY_MS"), QLatin1String(VpncmdDelay));
  env.insert(QStringLiteral("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS"), QStringLiteral("2000"));
  if (!manager->start() || !client->connectTo(manager->port()))
    return false;
  client->send(QStringLiteral(R"({"action":"update","hub":"operator-vpn","login":"bench",)"
                              R"("msg_id":1,"pwd":"bench-password"})"));
  // Sends the hub set-up with msg_id 1 and takes any frame within 60 s as success; an empty one
  // counts as failure.
  return !client->takeMessage(60000).isEmpty();
}

bool measure(int count, Figures *figures, QString *error)
{
  // The stub answers every request with the same document of count routes.
  HttpStub server(HttpStub::okResponse(document(count)));
  ManagerProcess manager;
  FrameClient client;
  FrameClient other;
  if (!server.start() || !startManager(&manager, &server, &client) ||
      !other.connectTo(manager.port())) {
    *error = QStringLiteral("the manager did not start: ") + manager.log().right(2000);
    return false;
  }
  // The idle baseline, taken with msg_id 2 before the connect starts any route work.
  figures->idleStatus = askStatus(&other, 2);

  QElapsedTimer clock;
  clock.start();
  client.send(QStringLiteral(R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":3})"));
  // Matched as a whole string against other's route frames, so its field order and msg_id 0 must
  // match the manager's frame exactly.
  const QString installed =
      QStringLiteral(R"({"action":"routes","count":%1,"id":1,"msg_id":0,"state":"installed"})")
          .arg(count);
  const auto connectedSeen = [&] {
    for (const QString &frame : other.messages) {
      if (frame.contains(QLatin1String("\"status1\":\"Connected\"")))
        return true;
    }
    return false;
  };
  bool askedMeanwhile = false;
  // Checks every 5 ms until both the all-added and the Connected moments are seen; the limit of
  // 1,200,000 ms is the 20 minutes in the error.
  while (figures->allAdded < 0 || figures->connected < 0) {
    QTest::qWait(5);
    if (clock.elapsed() > 1200000) {
      *error = QStringLiteral("no end after 20 minutes");
      return false;
    }
    if (figures->connected < 0 && connectedSeen())
      figures->connected = clock.nsecsElapsed();
    if (figures->allAdded < 0 && other.routeFrames.contains(installed))
      figures->allAdded = clock.nsecsElapsed();
    // Asked once, on the first check where the log shows an add and the routes are not all
    // installed. While askStatus waits, this loop's checks do not run, so a moment falling inside
    // that wait is recorded when it returns.
    if (!askedMeanwhile && figures->allAdded < 0 &&
        routeCalls(manager, QStringLiteral("add")) > 0) {
      askedMeanwhile = true;
      figures->statusMeanwhile = askStatus(&other, 4);
    }
  }

  // From here the clock measures from the disconnect send.
  clock.restart();
  const int before = client.messages.size();
  client.send(QStringLiteral(R"({"action":"disconnect","msg_id":5})"));
  // Any new frame on the sending client counts as the disconnect's answer.
  if (QTest::qWaitFor([&] { return client.messages.size() > before; }, 1200000))
    figures->disconnectReply = clock.nsecsElapsed();
  // If a wait times out, its figure stays -1 and measure still returns true.
  if (QTest::qWaitFor([&] { return routeCalls(manager, QStringLiteral("delete")) >= count; },
                      1200000))
    figures->allDeleted = clock.nsecsElapsed();
  manager.stop();
  return true;
}

// SIGTERM while `count` routes are being added: how long the stop took, and how many were added.
bool measureStop(int count, qint64 *stopNs, int *added, QString *error)
{
  HttpStub server(HttpStub::okResponse(document(count)));
  ManagerProcess manager;
  FrameClient client;
  if (!server.start() || !startManager(&manager, &server, &client)) {
    *error = QStringLiteral("the manager did not start");
    return false;
  }
  client.send(QStringLiteral(R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":3})"));
  // SIGTERM goes out once a tenth of the routes are in, e.g. 300 of 3000.
  if (!QTest::qWaitFor([&] { return routeCalls(manager, QStringLiteral("add")) >= count / 10; },
                       600000)) {
    *error = QStringLiteral("the routes were not being added");
    return false;
  }
  QElapsedTimer clock;
  clock.start();
  manager.process().terminate();
  // The stop time includes up to ten minutes of waiting for exit; the add count is read after the
  // process has ended.
  manager.process().waitForFinished(600000);
  *stopNs = clock.nsecsElapsed();
  *added = routeCalls(manager, QStringLiteral("add"));
  return true;
}

// Ten clients ask for the status at once; the time until the last has its reply.
qint64 measureTenAtOnce(QString *error)
{
  // A single-route document keeps route work out of this measurement.
  HttpStub server(HttpStub::okResponse(document(1)));
  ManagerProcess manager;
  FrameClient first;
  if (!server.start() || !startManager(&manager, &server, &first)) {
    *error = QStringLiteral("the manager did not start");
    return -1;
  }
  std::vector<std::unique_ptr<FrameClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<FrameClient>());
    clients.back()->connectTo(manager.port());
  }
  // Eleven connections: first plus the ten new clients.
  if (!QTest::qWaitFor([&] { return manager.logCount(QStringLiteral("Client connected")) >= 11; },
                       30000)) {
    *error = QStringLiteral("the clients did not connect");
    return -1;
  }
  const int before = first.messages.size();
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 10; ++i)
    clients.at(size_t(i))->send(QStringLiteral(R"({"action":"status","msg_id":%1})").arg(10 + i));
  // Counts ten new frames on first, which sent none of these requests.
  if (!QTest::qWaitFor([&] { return first.messages.size() >= before + 10; }, 600000)) {
    *error = QStringLiteral("not every request was answered");
    return -1;
  }
  const qint64 took = clock.nsecsElapsed();
  manager.stop();
  return took;
}

}  // namespace

int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  QList<int> counts;
  // Each argument is a route-list size; a non-numeric one becomes 0.
  for (const QString &arg : app.arguments().mid(1))
    counts.append(arg.toInt());
  if (counts.isEmpty())
    counts = {10, 1000, 10000};
  QTextStream out(stdout);
  out << "route runs " << RouteDelay << " ms each, vpncmd runs " << VpncmdDelay
      << " ms each, connect delay 2000 ms\n";
  out << "| routes in the list | all added | a status request from another client (idle) | "
         "\"Connected\" reached the clients | disconnect answered | all deleted |\n"
         "|---|---|---|---|---|---|\n";
  out.flush();
  QString error;
  // Each size gets its own stub, manager and clients inside measure.
  for (int count : counts) {
    Figures figures;
    if (!measure(count, &figures, &error))
      return failWith(error);
    // The "Connected" column carries a + because it is measured from the same connect send as the
    // add.
    out << "| " << count << " | " << seconds(figures.allAdded) << " | "
        << seconds(figures.statusMeanwhile) << " (" << seconds(figures.idleStatus) << ") | +"
        << seconds(figures.connected) << " | " << seconds(figures.disconnectReply) << " | "
        << seconds(figures.allDeleted) << " |\n";
    out.flush();
  }
  qint64 stopNs = 0;
  int added = 0;
  if (!measureStop(3000, &stopNs, &added, &error))
    return failWith(error);
  out << "SIGTERM while adding 3000 routes: ended after " << seconds(stopNs) << ", " << added
      << " of 3000 added\n";
  const qint64 tenNs = measureTenAtOnce(&error);
  if (tenNs < 0)
    return failWith(error);
  out << "ten clients asking for the status at once: last reply after " << seconds(tenNs) << '\n';
  return 0;
}
