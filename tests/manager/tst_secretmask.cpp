/*
 * Tests SecretMask::maskRequest on request texts: the value of each "pwd" key is replaced with a
 * quoted "********" and every other character is kept as received. Each data row is one input and
 * its expected log text.
 */
#include "secretmask.h"

#include <QtTest>

// The request line of the log keeps everything as received but the password.
class TestSecretMask : public QObject {
  Q_OBJECT

 private slots:
  void maskRequest_data();
  void maskRequest();
};

void TestSecretMask::maskRequest_data()
{
  // clang-format off
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("logged");

  QTest::newRow("update") << R"({"action":"update","hub":"h","login":"l","msg_id":3,"pwd":"s3cret"})"
                          << R"({"action":"update","hub":"h","login":"l","msg_id":3,"pwd":"********"})";
  QTest::newRow("blanks around") << R"({ "pwd" :  "a b" , "x":1})" << R"({ "pwd" :  "********" , "x":1})";
  QTest::newRow("escaped quote in value") << R"({"pwd":"a\"b","login":"x"})"
                                          << R"({"pwd":"********","login":"x"})";
  QTest::newRow("escaped key") << R"({"p\u0077d":"secret"})" << R"({"p\u0077d":"********"})";
  // A value that is not a string is replaced whole, quotes added, including nested braces and a
  // "}" inside a nested string.
  QTest::newRow("number value") << R"({"pwd":12345,"msg_id":1})" << R"({"pwd":"********","msg_id":1})";
  QTest::newRow("object value") << R"({"pwd":{"a":"}"},"msg_id":1})"
                                << R"({"pwd":"********","msg_id":1})";
  // With no closing quote, everything after the key becomes the mask and the rest of the text is
  // dropped.
  QTest::newRow("unterminated") << R"({"pwd":"secr)" << R"({"pwd":"********")";
  QTest::newRow("pwd as a value") << R"({"login":"pwd","pwd":"x"})" << R"({"login":"pwd","pwd":"********"})";
  // Only a key named pwd is masked; the word as a value or inside another string stays.
  QTest::newRow("pwd inside a string") << R"({"login":"\"pwd\":x"})" << R"({"login":"\"pwd\":x"})";
  QTest::newRow("no password") << R"({"action":"status","msg_id":5})" << R"({"action":"status","msg_id":5})";
  // Text that is not JSON comes back unchanged.
  QTest::newRow("not JSON") << "hello \"world" << "hello \"world";
  QTest::newRow("Cyrillic kept") << R"({"login":"Пётр","pwd":"пароль"})" << R"({"login":"Пётр","pwd":"********"})";
  QTest::newRow("two passwords") << R"([{"pwd":"a"},{"pwd":"b"}])" << R"([{"pwd":"********"},{"pwd":"********"}])";
  QTest::newRow("empty") << "" << "";
  // clang-format on
}

void TestSecretMask::maskRequest()
{
  QFETCH(QString, text);
  QFETCH(QString, logged);
  QCOMPARE(SecretMask::maskRequest(text), logged);
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secretmask.moc"
