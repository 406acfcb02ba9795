/*
 * Unit-tests RouteDocument::parse, which turns a route-list body into a validity flag, a gateway
 * string and a list of RouteEntry values, each with a destination, an accepted flag and a reason.
 * notJson covers bodies that do not parse at all. keptEntries covers which entries reach the list
 * and in which order. checkedEntries and gatewayCheckedForEveryEntry cover the checks that decide
 * accepted and the reason text. The last tests cover UTF-8 bodies and repeated member names. An
 * entry can stay in routes while not accepted, so the list and the checks are tested apart.
 */
#include "routedocument.h"

#include <QtTest>

class TestRouteDocument : public QObject {
  Q_OBJECT
 private slots:
  void notJson_data();
  void notJson();
  void keptEntries_data();
  void keptEntries();
  void checkedEntries_data();
  void checkedEntries();
  void gatewayCheckedForEveryEntry_data();
  void gatewayCheckedForEveryEntry();
  void cyrillicTextIsReadAsUtf8();
  void repeatedMembers_data();
  void repeatedMembers();
};

namespace {

// Builds a body by plain substitution, without escaping. Callers therefore pass only nets and
// gateways that need no JSON escaping.
QString document(const QString &gateway, const QStringList &nets)
{
  QStringList routes;
  for (const QString &net : nets)
    routes.append(QStringLiteral("{\"net\":\"%1\"}").arg(net));
  return QStringLiteral("{\"gw\":\"%1\",\"routes\":[%2]}")
      .arg(gateway, routes.join(QLatin1Char(',')));
}

QStringList destinations(const RouteDocument &parsed)
{
  QStringList list;
  for (const RouteEntry &entry : parsed.routes)
    list.append(entry.destination);
  return list;
}

}  // namespace

void TestRouteDocument::notJson_data()
{
  QTest::addColumn<QString>("content");
  QTest::newRow("empty") << QString();
  QTest::newRow("html error page") << QStringLiteral("<html><body>404</body></html>");
  QTest::newRow("truncated") << QStringLiteral("{\"gw\":\"10.0.0.1\",\"routes\":[{\"net\":");
  QTest::newRow("bare string") << QStringLiteral("\"10.0.0.0/8\"");
  // The repeated member comes before the syntax error. The body must still count as not JSON as a
  // whole, with nothing kept from the part read before the error.
  QTest::newRow("repeated member before a syntax error")
      << QStringLiteral("{\"x\":{\"a\":[1],\"a\":[2]},!}");
  // The first "routes" holds a number out of double range. This makes the whole body invalid, even
  // though a later member with the same name would replace it.
  QTest::newRow("repeated member, the first not JSON") << QStringLiteral(
      "{\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":1e999}],"
      "\"routes\":[{\"net\":\"10.0.0.0/8\"}]}");
}

void TestRouteDocument::notJson()
{
  QFETCH(QString, content);
  const RouteDocument parsed = RouteDocument::parse(content);
  // An invalid document leaves both the gateway and the route list empty, so nothing from a
  // partial parse can be used.
  QVERIFY(!parsed.valid);
  QVERIFY(parsed.gateway.isEmpty());
  QVERIFY(parsed.routes.isEmpty());
}

// Which entries make it into the list at all, and in which order; whatever the checks say.
void TestRouteDocument::keptEntries_data()
{
  QTest::addColumn<QString>("content");
  QTest::addColumn<QString>("gateway");
  QTest::addColumn<QStringList>("kept");

  QTest::newRow("document order") << document("192.0.2.1",
                                              {"198.51.100.0/24", "10.0.0.0/8", "203.0.113.7/32"})
                                  << "192.0.2.1"
                                  << QStringList{"198.51.100.0/24", "10.0.0.0/8", "203.0.113.7/32"};
  QTest::newRow("no slash and two slashes left out")
      << document("192.0.2.1", {"10.0.0.0", "10.0.0.0/8/8", "10.1.0.0/16", "/"}) << "192.0.2.1"
      << QStringList{"10.1.0.0/16", "/"};
  // The injected command adds a second slash, so the whole entry is dropped before any check runs.
  QTest::newRow("shell command with a slash left out")
      << document("192.0.2.1", {"1.2.3.4/24; rm -rf /", "10.3.0.0/16"}) << "192.0.2.1"
      << QStringList{"10.3.0.0/16"};
  // Elements that are not objects, and net values that are not strings, read as empty strings. An
  // empty string has no slash and is dropped. Only the last entry survives.
  QTest::newRow("non-object element and non-string net read as empty")
      << QStringLiteral(
             "{\"gw\":\"192.0.2.1\",\"routes\":[\"10.0.0.0/8\",7,null,"
             "{\"net\":24},{\"addr\":\"10.0.0.0/8\"},{\"net\":\"10.2.0.0/16\"}]}")
      << "192.0.2.1" << QStringList{"10.2.0.0/16"};
  QTest::newRow("routes missing") << QStringLiteral("{\"gw\":\"192.0.2.1\"}") << "192.0.2.1"
                                  << QStringList();
  QTest::newRow("routes not an array")
      << QStringLiteral("{\"gw\":\"192.0.2.1\",\"routes\":{\"net\":\"10.0.0.0/8\"}}") << "192.0.2.1"
      << QStringList();
  // A numeric gw reads as an empty gateway, but the entries are still kept. Refusal happens in the
  // checks, not here.
  QTest::newRow("gw not a string")
      << QStringLiteral("{\"gw\":3232235521,\"routes\":[{\"net\":\"10.0.0.0/8\"}]}") << ""
      << QStringList{"10.0.0.0/8"};
  // A top-level array still parses as valid, but as an object with no keys. It therefore yields no
  // gateway and no routes.
  QTest::newRow("top-level array reads as an empty object")
      << QStringLiteral("[{\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":\"10.0.0.0/8\"}]}]") << ""
      << QStringList();
  QTest::newRow("unknown keys ignored")
      << QStringLiteral(
             "{\"v\":2,\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":\"10.0.0.0/8\",\"m\":1}]}")
      << "192.0.2.1" << QStringList{"10.0.0.0/8"};
}

void TestRouteDocument::keptEntries()
{
  QFETCH(QString, content);
  QFETCH(QString, gateway);
  QFETCH(QStringList, kept);
  const RouteDocument parsed = RouteDocument::parse(content);
  QVERIFY(parsed.valid);
  QCOMPARE(parsed.gateway, gateway);
  QCOMPARE(destinations(parsed), kept);
}

// With a good gateway: what a destination must look like to reach the route command.
void TestRouteDocument::checkedEntries_data()
{
  // clang-format off
  QTest::addColumn<QString>("net");
  // An empty reason means the entry is accepted. Otherwise the reason holds the text after the
  // destination in the skip message.
  QTest::addColumn<QString>("reason");

  const QString address = QStringLiteral("destination is not a dotted IPv4 address");
  const QString prefix = QStringLiteral("prefix length not in 0..32");
  QTest::newRow("network") << "198.51.100.0/24" << "";
  QTest::newRow("default route") << "0.0.0.0/0" << "";
  QTest::newRow("host route") << "255.255.255.255/32" << "";
  QTest::newRow("second argument smuggled") << "1.2.3.4/24 5.6.7.8" << prefix;
  QTest::newRow("option instead of address") << "-net/24" << address;
  QTest::newRow("octet over 255") << "256.1.1.1/8" << address;
  QTest::newRow("prefix over 32") << "1.2.3.4/33" << prefix;
  QTest::newRow("leading blank") << " 1.2.3.4/8" << address;
  QTest::newRow("trailing blank") << "1.2.3.4/8 " << prefix;
  QTest::newRow("three octets") << "10.0.0/8" << address;
  QTest::newRow("five octets") << "10.0.0.0.0/8" << address;
  QTest::newRow("empty octet") << "10..0.0/8" << address;
  // A leading zero makes the octet fail the address check, even though the value is in range.
  QTest::newRow("octal-looking octet") << "010.0.0.0/8" << address;
  QTest::newRow("host name") << "example.org/24" << address;
  QTest::newRow("IPv6") << "2001:db8::/32" << address;
  QTest::newRow("empty address") << "/24" << address;
  QTest::newRow("empty prefix") << "10.0.0.0/" << prefix;
  QTest::newRow("signed prefix") << "10.0.0.0/+8" << prefix;
  QTest::newRow("negative prefix") << "10.0.0.0/-1" << prefix;
  QTest::newRow("dotted netmask") << "10.0.0.0/255.0.0.0" << prefix;
  // A digit outside ASCII is not read as a prefix length.
  QTest::newRow("non-ASCII digits") << QStringLiteral("10.0.0.0/\u0668") << prefix;
  QTest::newRow("Cyrillic") << QStringLiteral("сеть.0.0.0/8") << address;
  // clang-format on
}

void TestRouteDocument::checkedEntries()
{
  QFETCH(QString, net);
  QFETCH(QString, reason);
  // The body is built through QJsonDocument, so quotes, blanks and non-ASCII text in net arrive
  // escaped correctly.
  QJsonObject route{{"net", net}};
  QJsonObject top{{"gw", "192.0.2.1"}, {"routes", QJsonArray{route}}};
  const RouteDocument parsed = RouteDocument::parse(QString::fromUtf8(QJsonDocument(top).toJson()));

  QCOMPARE(parsed.routes.size(), 1);
  const RouteEntry &entry = parsed.routes.first();
  QCOMPARE(entry.destination, net);
  // accepted is true exactly when no reason is given. A refused entry's reason quotes its
  // destination, followed by the cause.
  QCOMPARE(entry.accepted, reason.isEmpty());
  if (!reason.isEmpty())
    QCOMPARE(entry.reason, QStringLiteral("skipped route \"%1\": %2").arg(net, reason));
  else
    QVERIFY(entry.reason.isEmpty());
}

void TestRouteDocument::gatewayCheckedForEveryEntry_data()
{
  // clang-format off
  QTest::addColumn<QString>("gateway");
  QTest::addColumn<QString>("shown");
  QTest::newRow("empty") << "" << "";
  QTest::newRow("host name") << "gw.example.org" << "gw.example.org";
  QTest::newRow("with prefix") << "192.0.2.1/24" << "192.0.2.1/24";
  QTest::newRow("command appended") << "192.0.2.1; reboot" << "192.0.2.1; reboot";
  QTest::newRow("octet over 255") << "192.0.2.256" << "192.0.2.256";
  // In the reason, a double quote is shown as \" and a newline as \x0a, so the message stays on
  // one line.
  QTest::newRow("quote and newline escaped") << "1\"\n2" << "1\\\"\\x0a2";
  // clang-format on
}

void TestRouteDocument::gatewayCheckedForEveryEntry()
{
  QFETCH(QString, gateway);
  QFETCH(QString, shown);
  // The second entry, "bad/99", would fail its own check. The expected reason is nevertheless the
  // gateway's for both entries, so a bad gateway decides the reason for every entry.
  QJsonObject top{{"gw", gateway},
                  {"routes",
                   QJsonArray{QJsonObject{{"net", "10.0.0.0/8"}}, QJsonObject{{"net", "bad/99"}}}}};
  const RouteDocument parsed = RouteDocument::parse(QString::fromUtf8(QJsonDocument(top).toJson()));

  // The gateway is returned as given, even when it is refused. Only the entries carry the refusal.
  QCOMPARE(parsed.gateway, gateway);
  QCOMPARE(parsed.routes.size(), 2);
  for (const RouteEntry &entry : parsed.routes) {
    QVERIFY(!entry.accepted);
    QCOMPARE(entry.reason, QStringLiteral("skipped route \"%1\": gateway \"%2\" is not a dotted "
                                          "IPv4 address")
                               .arg(entry.destination, shown));
  }
}

// The body arrives as UTF-8 and must not pass through the local 8-bit encoding on its way to
// the parser, or Cyrillic text would turn into question marks or fail to parse.
void TestRouteDocument::cyrillicTextIsReadAsUtf8()
{
  const QString content = QStringLiteral(
      "{\"имя\":\"маршруты\",\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":\"сеть/8\"},"
      "{\"net\":\"10.0.0.0/8\",\"описание\":\"офис\"}]}");
  const RouteDocument parsed = RouteDocument::parse(content);
  QVERIFY(parsed.valid);
  QCOMPARE(parsed.gateway, QStringLiteral("192.0.2.1"));
  // "сеть/8" is kept because it has one slash, but the address check refuses it.
  QCOMPARE(destinations(parsed), (QStringList{QStringLiteral("сеть/8"), "10.0.0.0/8"}));
  QCOMPARE(parsed.routes.at(0).reason,
           QStringLiteral("skipped route \"сеть/8\": destination is not a dotted IPv4 address"));
  QVERIFY(parsed.routes.at(1).accepted);
}

// The last of several members with one name counts, as everywhere in Qt; the earlier ones hold
// arrays and objects here because those are what Qt's parser used to lose track of, which the
// leak check at the end of this run reports.
void TestRouteDocument::repeatedMembers_data()
{
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("gateway");
  QTest::addColumn<QStringList>("kept");

  // The later "routes" replaces the earlier one completely. Nothing of the first array is merged
  // in.
  QTest::newRow("routes twice")
      << QByteArray(
             "{\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":\"10.0.0.0/8\"}],"
             "\"routes\":[{\"net\":\"10.1.0.0/16\"},{\"net\":\"10.2.0.0/16\"}]}")
      << "192.0.2.1" << QStringList{"10.1.0.0/16", "10.2.0.0/16"};
  QTest::newRow("routes three times around the gateway")
      << QByteArray(
             "{\"routes\":[{\"net\":\"10.0.0.0/8\"}],\"gw\":\"192.0.2.9\","
             "\"routes\":{\"a\":[1]},\"gw\":\"192.0.2.1\","
             "\"routes\":[{\"net\":\"10.3.0.0/16\"}]}")
      << "192.0.2.1" << QStringList{"10.3.0.0/16"};
  // The escaped name is the same as "routes" once unescaped. Coming later, it wins like any
  // repeated member.
  QTest::newRow("name spelt with an escape")
      << QByteArray(
             "{\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":\"10.0.0.0/8\"}],"
             "\"r\\u006futes\":[{\"net\":\"10.4.0.0/16\"}]}")
      << "192.0.2.1" << QStringList{"10.4.0.0/16"};
  // In each entry the last net counts. The first entry keeps its string. The second ends with an
  // object, which reads as empty and is dropped.
  QTest::newRow("net twice in an entry")
      << QByteArray(
             "{\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":[\"10.0.0.0/8\"],"
             "\"net\":\"10.5.0.0/16\"},{\"net\":\"10.6.0.0/16\",\"net\":{\"a\":{}}}]}")
      << "192.0.2.1" << QStringList{"10.5.0.0/16"};
  QTest::newRow("inside an ignored member")
      << QByteArray(
             "{\"meta\":{\"tags\":[\"a\"],\"tags\":[\"b\"]},\"gw\":\"192.0.2.1\","
             "\"routes\":[{\"net\":\"10.7.0.0/16\"}]}")
      << "192.0.2.1" << QStringList{"10.7.0.0/16"};
  // The body is given in base64 so its invalid bytes survive in the source. The expected result
  // has an empty gateway and a single kept entry.
  QTest::newRow("invalid UTF-8 in a name, routes twice")
      << QByteArray::fromBase64(
             "eyL/Z3ciOiIxOTIuMC4yLjEiLCJyb3V0ZXMiOlt7Im5ldCI6IjEvOCJ9LHsibmV0IjoiIn1dLCJy"
             "b3V0ZXMiOlt7Im5ldCI6IjEvOCJ9LHsibmV0IjoiIn1dfQ==")
      << "" << QStringList{"1/8"};
}

void TestRouteDocument::repeatedMembers()
{
  QFETCH(QByteArray, content);
  QFETCH(QString, gateway);
  QFETCH(QStringList, kept);
  // QString::fromUtf8 replaces invalid byte sequences with replacement characters before parse
  // sees the text.
  const RouteDocument parsed = RouteDocument::parse(QString::fromUtf8(content));
  QVERIFY(parsed.valid);
  QCOMPARE(parsed.gateway, gateway);
  QCOMPARE(destinations(parsed), kept);
}

QTEST_GUILESS_MAIN(TestRouteDocument)
#include "tst_routedocument.moc"
