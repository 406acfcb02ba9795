#include "jsontext.h"

#include <QJsonDocument>
#include <QtTest>

// Requests and replies reach the manager, the desktop client and velmovpnctl from any local
// peer; repeated member names in them must read as Qt reads them (the last one wins) without
// the memory Qt loses on them. The suite runs under LeakSanitizer, which fails it on any loss.
class TestJsonText : public QObject {
  Q_OBJECT
 private slots:
  void readsAsQtDoes_data();
  void readsAsQtDoes();
};

void TestJsonText::readsAsQtDoes_data()
{
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("compact");  // empty: refused as not JSON

  QTest::newRow("plain request") << QByteArray(R"({"action":"status","msg_id":5})")
                                 << QByteArray(R"({"action":"status","msg_id":5})");
  QTest::newRow("number given as a list, then again")
      << QByteArray(R"({"action":"status","msg_id":[1,2],"msg_id":7})")
      << QByteArray(R"({"action":"status","msg_id":7})");
  QTest::newRow("object replaced by an object")
      << QByteArray(R"({"hub":{"a":[1]},"x":1,"hub":{"b":2}})")
      << QByteArray(R"({"hub":{"b":2},"x":1})");
  QTest::newRow("repeats inside a list of objects")
      << QByteArray(R"([{"a":[1],"a":[2]},{"a":{},"a":{"c":[3]}}])")
      << QByteArray(R"([{"a":[2]},{"a":{"c":[3]}}])");
  QTest::newRow("a name inside a string is no member")
      << QByteArray(R"({"pwd":"\"pwd\":[1],","pwd":["x"]})") << QByteArray(R"({"pwd":["x"]})");
  QTest::newRow("name spelt with an escape")
      << QByteArray(R"({"\u0061":[1],"a":[2]})") << QByteArray(R"({"a":[2]})");
  QTest::newRow("repeats, then a syntax error")
      << QByteArray(R"({"a":[1],"a":[2],})") << QByteArray();
  QTest::newRow("truncated") << QByteArray(R"({"action":"sta)") << QByteArray();
}

void TestJsonText::readsAsQtDoes()
{
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, compact);
  QJsonParseError error;
  const QJsonDocument document = JsonText::parse(text, &error);
  if (compact.isEmpty()) {
    QVERIFY(error.error != QJsonParseError::NoError);
    return;
  }
  QCOMPARE(error.error, QJsonParseError::NoError);
  QCOMPARE(document.toJson(QJsonDocument::Compact), compact);
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
