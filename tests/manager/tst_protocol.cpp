/*
 * Drives a running manager process end to end over its frame protocol: clients send JSON requests,
 * and the tests check the replies, the manager's log and the recording route command's log. Each
 * test starts its own ManagerProcess, usually through setUp, which sends an update with
 * credentials and expects an Offline status before anything else is asked. Route servers are
 * handed to the manager through VELMOVPN_ROUTE_SERVERS as a comma-separated pair: the first entry
 * serves connection 1 and the second serves connection 2. These servers are RouteServer, or
 * HttpStub for canned or held answers. Requests go out one at a time, and each reply is taken
 * before the next request is sent.
 */
#include "frameclient.h"
#include "httpstub.h"
#include "managerprocess.h"
#include "managerwithclients.h"
#include "routeserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The login and password are used by setUp and by the first-use test. The login is Cyrillic with a
// blank in it. The password mixes a blank, a double quote and a %1 placeholder.
// firstUseAsksForCredentialsThenSetsUp checks that the password text never shows up in the
// manager's log.
const QString Login = QStringLiteral("Пётр Иванов");
const QString Password = QStringLiteral("pa ss\"%1");
// This is the hub that RouteServer documents are keyed by, and the one that connect requests name.
const QString Hub = QStringLiteral("operator-vpn");

// Serialises a request as compact JSON. QJsonObject keeps its keys sorted, so a reply can be
// compared as text with keys in alphabetical order, as the status strings below are written.
QString request(const QJsonObject &object)
{
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON object parses to an empty QJsonObject. Lookups on it then give undefined
// values, so comparisons fail instead of crashing.
QJsonObject reply(const QString &text)
{
  return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString routeAdd(const QString &destination, const QString &gateway)
{
  return QString("route 'add' '%1' '%2'").arg(destination, gateway);
}

QString routeDelete(const QString &destination)
{
  return QString("route 'delete' '%1'").arg(destination);
}

// Route commands for different destinations may run in any order, so logs are compared after
// sorting. The list is taken by value, so the caller's copy keeps its order.
QStringList sorted(QStringList lines)
{
  lines.sort();
  return lines;
}

}  // namespace

// The whole protocol end to end: a real velmovpnman with the simulated VPN client beside it,
// the recording route and dhclient, nginx as the route-configuration servers and several
// clients speaking frames.
class TestProtocol : public QObject {
  Q_OBJECT

 private slots:
  void firstUseAsksForCredentialsThenSetsUp();
  void routesFollowConnections();
  void refusedCredentialsOfferedOnce();
  void badDocuments();
  void downloadInFlightDroppedAtDisconnect();
  void secondConnectDropsFirstDownload();
  void connectToNoConnectionRefused();
  void everyReplyReachesEveryClient();
  void bodiesThatAreNoObjects_data();
  void bodiesThatAreNoObjects();
  void deleteOptionTwice();

 private:
  // Starts the manager (fetching route lists from `routeServer` for both connections when one
  // is given) and sets the VPN client up through the first client.
  static bool setUp(ManagerProcess *manager, FrameClient *client,
                    const QString &routeServer = QString());
  // Sends one request and waits for the reply.
  static QJsonObject ask(FrameClient *client, const QString &text);
};

// Succeeds only when the update reply's status1 reads Offline. A need_cred reply, or no parsable
// reply, counts as failure.
bool TestProtocol::setUp(ManagerProcess *manager, FrameClient *client, const QString &routeServer)
{
  // The variable is inserted before start so the launched process sees it. The same server is
  // listed twice, so both connection ids fetch from it. An empty routeServer leaves whatever the
  // caller already put into the environment, which routesFollowConnections and
  // secondConnectDropsFirstDownload rely on.
  if (!routeServer.isEmpty())
    manager->environment().insert("VELMOVPN_ROUTE_SERVERS", routeServer + "," + routeServer);
  if (!manager->start() || !client->connectTo(manager->port()))
    return false;
  client->send(request(
      {{"action", "update"}, {"login", Login}, {"pwd", Password}, {"hub", Hub}, {"msg_id", 1}}));
  return reply(client->takeMessage()).value("status1").toString() == QLatin1String("Offline");
}

// Takes the next message this client holds. The caller must make sure no earlier unread frame is
// waiting, because replies are broadcast to every connected client.
QJsonObject TestProtocol::ask(FrameClient *client, const QString &text)
{
  client->send(text);
  return reply(client->takeMessage());
}

void TestProtocol::firstUseAsksForCredentialsThenSetsUp()
{
  ManagerWithClients served(2);
  QVERIFY(served.start());
  ManagerProcess &manager = served.manager();
  FrameClient &first = served.client(0);
  FrameClient &second = served.client(1);

  // With no adapter set up yet, a status request is answered with need_cred. The answer echoes
  // msg_id 5 and reaches both clients, not just the sender.
  first.send(R"({"action":"status","msg_id":5})");
  QCOMPARE(first.takeMessage(), QString(R"({"action":"need_cred","msg_id":5})"));
  QCOMPARE(second.takeMessage(), QString(R"({"action":"need_cred","msg_id":5})"));

  // The update may come from any client, not only the one that was asked. Its status reply is
  // broadcast to both clients.
  second.send(request(
      {{"action", "update"}, {"login", Login}, {"pwd", Password}, {"hub", Hub}, {"msg_id", 6}}));
  const QString status6 =
      R"({"action":"status","msg_id":6,"status1":"Offline","status2":"Offline"})";
  QCOMPARE(first.takeMessage(), status6);
  QCOMPARE(second.takeMessage(), status6);
  // The setup shows in the manager's log of vpncmd commands: adapter VPN99 is created, two
  // accounts are created (one per connection id), and remote access is disabled.
  QVERIFY(manager.log().contains("/CMD NicCreate VPN99\n"));
  QCOMPARE(manager.logCount("== creating account #"), 2);
  QVERIFY(manager.log().contains("/CMD RemoteDisable\n"));
  QVERIFY(!manager.log().contains(Password));

  // Once set up, a status request gets the two-connection status instead of need_cred.
  first.send(R"({"action":"status","msg_id":7})");
  QCOMPARE(first.takeMessage(),
           QString(R"({"action":"status","msg_id":7,"status1":"Offline","status2":"Offline"})"));
  QVERIFY(manager.stop());
}

void TestProtocol::routesFollowConnections()
{
  RouteServer server1;
  RouteServer server2;
  QVERIFY2(server1.start(), qPrintable(server1.errorString()));
  QVERIFY2(server2.start(), qPrintable(server2.errorString()));
  server1.setDocument(
      Hub, R"({"gw":"192.0.2.1","routes":[{"net":"198.51.100.0/24"},{"net":"203.0.113.0/25"}]})");
  server2.setDocument(Hub, R"({"gw":"192.0.2.2","routes":[{"net":"10.20.0.0/16"}]})");
  ManagerProcess manager;
  // The first address serves connection 1 and the second serves connection 2, which is why only
  // server1 sees a request after the first connect.
  manager.environment().insert("VELMOVPN_ROUTE_SERVERS",
                               server1.address() + "," + server2.address());
  FrameClient client;
  QVERIFY(setUp(&manager, &client));

  client.send(R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":10})");
  const QJsonObject connected1 = reply(client.takeMessage());
  QCOMPARE(connected1.value("msg_id").toInt(), 10);
  // The reply may be sent before or after the account reports Connected, so either state is
  // accepted.
  QVERIFY(
      QStringList({"Connecting", "Connected"}).contains(connected1.value("status1").toString()));
  QCOMPARE(connected1.value("status2").toString(), QString("Offline"));
  const QStringList adds1{routeAdd("198.51.100.0/24", "192.0.2.1"),
                          routeAdd("203.0.113.0/25", "192.0.2.1")};
  // The recording command runs in the background, so the comparison is retried for up to 30 s
  // until both adds appear.
  QTRY_COMPARE_WITH_TIMEOUT(sorted(manager.routeLog()), adds1, 30000);
  QTRY_VERIFY(server1.accessLog().contains(R"(kqqmhni "GET /config/operator-vpn HTTP/1.1" 200)"));
  QVERIFY(server2.accessLog().isEmpty());
  // The search for the disconnect starts at the position where "msg_id":10 was logged. This makes
  // the disconnect of Corvane_2 one issued for this request, and it must come before the connect
  // of Corvane_1.
  QVERIFY(manager.log().indexOf("/CMD AccountDisconnect Corvane_2\n",
                                manager.log().indexOf("\"msg_id\":10")) <
          manager.log().indexOf("/CMD AccountConnect Corvane_1\n"));

  // Connecting id 2 drops connection 1, so the reply already shows status1 Offline.
  QCOMPARE(ask(&client, R"({"action":"connect","hub":"operator-vpn","id":2,"msg_id":11})")
               .value("status1")
               .toString(),
           QString("Offline"));
  // Connection 1's routes go, each once, and connection 2's come; deletes and adds of
  // different destinations run side by side.
  QStringList expected =
      adds1 + QStringList{routeDelete("198.51.100.0/24"), routeDelete("203.0.113.0/25"),
                          routeAdd("10.20.0.0/16", "192.0.2.2")};
  expected.sort();
  QTRY_COMPARE_WITH_TIMEOUT(sorted(manager.routeLog()), expected, 30000);
  QTRY_VERIFY(server2.accessLog().contains(R"(kqqmhni "GET /config/operator-vpn HTTP/1.1" 200)"));
  // Routes frames are pushed with msg_id 0 and belong to no request. The last frame must report
  // connection 2 installed with one route.
  QTRY_COMPARE(client.routeFrames.last(),
               QString(R"({"action":"routes","count":1,"id":2,"msg_id":0,"state":"installed"})"));

  // routeCalls marks the log length, so the following checks see only what the disconnect ran.
  const int routeCalls = manager.routeLog().size();
  client.send(R"({"action":"disconnect","msg_id":12})");
  QCOMPARE(reply(client.takeMessage()), QJsonObject({{"action", "status"},
                                                     {"msg_id", 12},
                                                     {"status1", "Offline"},
                                                     {"status2", "Offline"}}));
  // The disconnect releases the DHCP lease on vpn_VPN99 and deletes connection 2's single route.
  QTRY_COMPARE(sorted(manager.routeLog().mid(routeCalls)),
               (QStringList{"dhclient '-r' 'vpn_VPN99'", routeDelete("10.20.0.0/16")}));
  QTRY_COMPARE(client.routeFrames.last(),
               QString(R"({"action":"routes","count":0,"id":2,"msg_id":0,"state":"removed"})"));
  // Forgotten: the next disconnect deletes nothing.
  QCOMPARE(ask(&client, R"({"action":"disconnect","msg_id":13})").value("msg_id").toInt(), 13);
  // After the two entries from the first disconnect, only a second dhclient release appears. No
  // route delete follows, because the routes were forgotten.
  QCOMPARE(manager.routeLog().mid(routeCalls + 2), QStringList{"dhclient '-r' 'vpn_VPN99'"});
  QVERIFY(manager.stop());
}

void TestProtocol::refusedCredentialsOfferedOnce()
{
  // The stub answers every request with 401 and a Basic challenge, so no download can succeed.
  HttpStub refusing(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"routes\"\r\n"
      "Content-Length: 0\r\n\r\n");
  QVERIFY(refusing.start());
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(setUp(&manager, &client, refusing.address()));

  QCOMPARE(ask(&client, R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":2})")
               .value("msg_id")
               .toInt(),
           2);
  // waitForLog blocks until the failure marker is logged. The check after it retries until the
  // line following the marker is longer than 21 characters.
  QVERIFY(manager.waitForLog("  == downloadRoutes FAILED ==\n"));
  QTRY_VERIFY(
      manager.log().section("  == downloadRoutes FAILED ==\n", 1).section('\n', 0, 0).size() > 21);
  // The first request that carried an Authorization header shows the configured credentials in
  // Basic form.
  QCOMPARE(refusing.authorizations().value(0), "Basic " + QByteArray("kqqmhni:strdafj").toBase64());
  // Exactly half of the requests carried credentials. After a 401 to a credentialed request, the
  // credentials are not offered again for that try.
  QCOMPARE(refusing.authorizations().size() * 2, refusing.requests());
  QVERIFY(manager.log().contains("HTTP 401"));
  QCOMPARE(manager.routeLog(), QStringList());
  QVERIFY(manager.stop());
}

void TestProtocol::badDocuments()
{
  RouteServer server;
  QVERIFY2(server.start(), qPrintable(server.errorString()));
  // The hostile document holds one good entry, one with a trailing " dev lo" that would become
  // extra route arguments, and "1/2/3" with two slashes.
  server.setDocument(
      "hostile",
      R"({"gw":"192.0.2.1","routes":[{"net":"10.9.0.0/16"},{"net":"10.0.0.0/8 dev lo"},{"net":"1/2/3"}]})");
  server.setDocument("broken", "not json at all");
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(setUp(&manager, &client, server.address()));

  QCOMPARE(ask(&client, R"({"action":"connect","hub":"hostile","id":1,"msg_id":2})")
               .value("msg_id")
               .toInt(),
           2);
  // The refused entry is logged once. The entry with two slashes is dropped without any mention,
  // and only the good entry is added.
  QVERIFY(manager.waitForLog("10.0.0.0/8 dev lo"));
  QTRY_COMPARE(manager.routeLog(), QStringList{routeAdd("10.9.0.0/16", "192.0.2.1")});
  QCOMPARE(manager.logCount("10.0.0.0/8 dev lo"), 1);
  QVERIFY(!manager.log().contains("1/2/3"));

  // The broken document is fetched for the same connection id 1, while its earlier routes are
  // still installed.
  QCOMPARE(ask(&client, R"({"action":"connect","hub":"broken","id":1,"msg_id":3})")
               .value("msg_id")
               .toInt(),
           3);
  QVERIFY(manager.waitForLog("the body is not a JSON route list"));
  // A failed list schedules a retry 2000 ms later instead of giving up.
  QVERIFY(manager.waitForLog("tried again in 2000 ms"));
  const int routeCalls = manager.routeLog().size();
  // The broken list failed and left the installed routes, which the disconnect deletes.
  QCOMPARE(ask(&client, R"({"action":"disconnect","msg_id":4})").value("msg_id").toInt(), 4);
  QTRY_COMPARE(sorted(manager.routeLog().mid(routeCalls)),
               (QStringList{"dhclient '-r' 'vpn_VPN99'", routeDelete("10.9.0.0/16")}));
  QVERIFY(manager.stop());
}

void TestProtocol::downloadInFlightDroppedAtDisconnect()
{
  const QByteArray document = R"({"gw":"192.0.2.1","routes":[{"net":"10.5.0.0/16"}]})";
  HttpStub slow(HttpStub::okResponse(document));
  // hold keeps the stub's answer back until release, so the download stays in flight.
  slow.hold();
  QVERIFY(slow.start());
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(setUp(&manager, &client, slow.address()));

  QCOMPARE(ask(&client, R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":2})")
               .value("msg_id")
               .toInt(),
           2);
  // Waits until the manager's request has reached the stub, so the disconnect lands while the
  // download is open.
  QTRY_COMPARE(slow.requests(), 1);
  QCOMPARE(ask(&client, R"({"action":"disconnect","msg_id":3})").value("status1").toString(),
           QString("Offline"));
  // The download was aborted: the answer released now reaches nobody.
  slow.release();
  // The second disconnect is a full round trip, which gives the released answer time to arrive.
  // The route log then holds nothing but two lease releases.
  QCOMPARE(ask(&client, R"({"action":"disconnect","msg_id":4})").value("msg_id").toInt(), 4);
  QCOMPARE(manager.routeLog(),
           (QStringList{"dhclient '-r' 'vpn_VPN99'", "dhclient '-r' 'vpn_VPN99'"}));
  // No download ever completed, so the log holds no OK marker.
  QCOMPARE(manager.logCount("== downloadRoutes OK =="), 0);
  QVERIFY(manager.stop());
}

// Connection 1's list is slower than connection 2's: connection 2 comes up with its own routes
// only, and its disconnect leaves none behind.
void TestProtocol::secondConnectDropsFirstDownload()
{
  HttpStub slow(HttpStub::okResponse(R"({"gw":"192.0.2.1","routes":[{"net":"10.5.0.0/16"}]})"));
  slow.hold();
  QVERIFY(slow.start());
  RouteServer server2;
  QVERIFY2(server2.start(), qPrintable(server2.errorString()));
  server2.setDocument(Hub, R"({"gw":"192.0.2.2","routes":[{"net":"10.20.0.0/16"}]})");
  ManagerProcess manager;
  // The held stub serves connection 1 and server2 serves connection 2.
  manager.environment().insert("VELMOVPN_ROUTE_SERVERS", slow.address() + "," + server2.address());
  FrameClient client;
  QVERIFY(setUp(&manager, &client));

  QCOMPARE(ask(&client, R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":2})")
               .value("msg_id")
               .toInt(),
           2);
  QTRY_COMPARE(slow.requests(), 1);
  QCOMPARE(ask(&client, R"({"action":"connect","hub":"operator-vpn","id":2,"msg_id":3})")
               .value("msg_id")
               .toInt(),
           3);
  // Connection 2's route is installed while connection 1's answer is still held back.
  QTRY_COMPARE_WITH_TIMEOUT(manager.routeLog(), QStringList{routeAdd("10.20.0.0/16", "192.0.2.2")},
                            30000);
  slow.release();
  QCOMPARE(ask(&client, R"({"action":"disconnect","msg_id":4})").value("msg_id").toInt(), 4);
  QTRY_COMPARE(sorted(manager.routeLog()),
               (QStringList{"dhclient '-r' 'vpn_VPN99'", routeAdd("10.20.0.0/16", "192.0.2.2"),
                            routeDelete("10.20.0.0/16")}));
  // Exactly one download succeeds: connection 2's. Connection 1's released answer is never
  // processed.
  QCOMPARE(manager.logCount("== downloadRoutes OK =="), 1);
  QVERIFY(manager.stop());
}

void TestProtocol::connectToNoConnectionRefused()
{
  RouteServer server;
  QVERIFY2(server.start(), qPrintable(server.errorString()));
  server.setDocument(Hub, R"({"gw":"192.0.2.1","routes":[{"net":"10.5.0.0/16"}]})");
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(setUp(&manager, &client, server.address()));
  // Id 7 names no connection. The request is still answered with the plain status, but no account
  // is connected and no route list is fetched.
  QCOMPARE(
      ask(&client, R"({"action":"connect","hub":"operator-vpn","id":7,"msg_id":2})"),
      QJsonObject(
          {{"action", "status"}, {"msg_id", 2}, {"status1", "Offline"}, {"status2", "Offline"}}));
  QVERIFY(manager.log().contains("connect refused: \"id\" [7] names no connection"));
  QVERIFY(!manager.log().contains("/CMD AccountConnect"));
  QVERIFY(!manager.log().contains("downloadRoutes"));
  QVERIFY(server.accessLog().isEmpty());
  QVERIFY(manager.stop());
}

void TestProtocol::everyReplyReachesEveryClient()
{
  ManagerProcess manager;
  FrameClient clients[3];
  QVERIFY(setUp(&manager, &clients[0]));
  QVERIFY(clients[1].connectTo(manager.port()));
  QVERIFY(clients[2].connectTo(manager.port()));
  // Waits until the manager has logged all three clients, so none of them misses a broadcast
  // reply.
  QTRY_COMPARE(manager.logCount("INFO :: Client connected"), 3);

  const QString offline =
      R"({"action":"status","msg_id":%1,"status1":"Offline","status2":"Offline"})";
  // Nothing answers the text that is not JSON: the next reply anyone sees is the one after it.
  clients[0].send("this is not JSON");
  // None of these requests starts a connection. "Connect" is capitalised, one request is a list,
  // one has a string msg_id, and "login" is no connect action. Each is still answered with the
  // status.
  const QList<QPair<int, QString>> requests{
      {0, R"({"action":"Connect","id":1,"hub":"operator-vpn","msg_id":21})"},
      {1, R"({"action":"Connect","id":1,"hub":"operator-vpn","msg_id":22})"},
      {2, R"([{"action":"status","msg_id":23}])"},
      {0, R"({"action":"status","msg_id":"24"})"},
      {1, R"({"action":"login","msg_id":25})"}};
  // These are the expected msg_id values in order. The list request and the string msg_id are both
  // answered with 0.
  const QList<int> answered{21, 22, 0, 0, 25};
  for (int i = 0; i < requests.size(); ++i) {
    clients[requests.at(i).first].send(requests.at(i).second);
    // Every reply must reach all three clients, whichever client sent the request.
    for (FrameClient &client : clients)
      QCOMPARE(client.takeMessage(), offline.arg(answered.at(i)));
  }
  // The text that is not JSON is logged as a command but produces no reply.
  QVERIFY(manager.log().contains(" :: CMD this is not JSON\n"));
  QVERIFY(!manager.log().contains("/CMD AccountConnect"));
  QVERIFY(!manager.log().contains("downloadRoutes"));
  // Client 0 received six messages: setUp's update reply plus the five broadcasts. The invalid
  // text added nothing.
  QCOMPARE(clients[0].messages.size(), 6);
  QVERIFY(manager.stop());
}

void TestProtocol::bodiesThatAreNoObjects_data()
{
  QTest::addColumn<QString>("body");
  // Empty: no answer.
  QTest::addColumn<QString>("answer");
  // A list is answered with need_cred and msg_id 0, because it carries no msg_id.
  const QString unnumbered = R"({"action":"need_cred","msg_id":0})";
  QTest::newRow("empty list") << "[]" << unnumbered;
  QTest::newRow("a request inside a list") << R"([{"action":"status","msg_id":5}])" << unnumbered;
  // Bodies that are not an object or a list get no answer at all.
  QTest::newRow("a bare number") << "5" << QString();
  QTest::newRow("a bare string") << R"("status")" << QString();
  QTest::newRow("nothing") << "" << QString();
}

// A list is read as an object without keys, so it is answered like a request without "action"
// and "msg_id"; whatever else is not an object is not JSON to the manager and gets no answer.
// The adapter is missing, so the answer asks for credentials.
void TestProtocol::bodiesThatAreNoObjects()
{
  QFETCH(QString, body);
  QFETCH(QString, answer);
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(manager.start());
  QVERIFY(client.connectTo(manager.port()));
  client.send(body);
  // A follow-up request with only msg_id 9 always gets need_cred. Its reply marks that the body
  // before it has been handled, so the test can count messages.
  client.send(R"({"msg_id":9})");
  QStringList expected{R"({"action":"need_cred","msg_id":9})"};
  // The body's own answer, when there is one, must arrive before the marker.
  if (!answer.isEmpty())
    expected.prepend(answer);
  QVERIFY(client.waitForMessages(expected.size()));
  QCOMPARE(client.messages, expected);
  QVERIFY(manager.stop());
}

void TestProtocol::deleteOptionTwice()
{
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(setUp(&manager, &client));
  QVERIFY(manager.stop());

  // The delete option runs with the manager stopped and exits with 0. Its log names each step:
  // disconnect, deleting both accounts, deleting the NIC and listing accounts.
  QCOMPARE(manager.execute({"-d"}), 0);
  const QString firstRun = manager.log();
  for (const char *tag :
       {"== CMD_AccountDisconnect ==", "== deleting account #1 ==", "== deleting account #2 ==",
        "== CMD_NicDelete ==", "== CMD_AccountList =="})
    QVERIFY2(firstRun.contains(tag), tag);
  // The long form run a second time finds nothing left to delete. vpncmd then reports more errors,
  // yet the exit code stays 0.
  QCOMPARE(manager.execute({"--delete"}), 0);
  QVERIFY(manager.log().count("vpncmd: error") > firstRun.count("vpncmd: error"));

  // After the delete, a new manager run asks for credentials again, as on first use.
  FrameClient after;
  QVERIFY(manager.start());
  QVERIFY(after.connectTo(manager.port()));
  after.send(R"({"action":"status","msg_id":9})");
  QCOMPARE(after.takeMessage(), QString(R"({"action":"need_cred","msg_id":9})"));
  QVERIFY(manager.stop());
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
