#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Reading {
  QJsonDocument document;
  QJsonParseError::ParseError error = QJsonParseError::NoError;
  int offset = 0;
};

Reading readWith(QJsonDocument (*parse)(const QByteArray &, QJsonParseError *),
                 const QByteArray &text)
{
  QJsonParseError error;
  Reading reading;
  reading.document = parse(text, &error);
  reading.error = error.error;
  reading.offset = error.offset;
  return reading;
}

// Plain Qt, whose loss on repeated names is known and is not what these tests look for.
Reading readAsQtDoes(const QByteArray &text)
{
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler knownLoss;
#endif
  return readWith(QJsonDocument::fromJson, text);
}

Reading readFiltered(const QByteArray &text)
{
  return readWith(JsonText::parse, text);
}

// Whether Qt may compare `name` with others inconsistently. Qt compares a name it keeps as UTF-8
// with one it keeps as UTF-16 (an escape makes it UTF-16) code point by code point, reading an
// unpaired surrogate as U+FFFD, and two of one form unit by unit: a character beyond U+FFFF, an
// unpaired surrogate or U+FFFD sorts differently in the two. With such a name in an object,
// Qt's sort may leave the object out of order and fail to bring equal names together; which of
// them survive then depends on all the other names, and no reading of the text without its
// repeats can give the same result.
bool comparedInconsistently(const QString &name)
{
  return std::any_of(name.begin(), name.end(),
                     [](QChar c) { return c.isSurrogate() || c == QChar::ReplacementCharacter; });
}

bool sortedInconsistently(const QJsonValue &value)
{
  const QJsonArray items = value.isArray() ? value.toArray() : QJsonArray();
  const QJsonObject object = value.toObject();
  const QStringList names = object.keys();
  const auto inner = [](const QJsonValue &item) { return sortedInconsistently(item); };
  return std::any_of(items.begin(), items.end(), inner) ||
         std::any_of(names.begin(), names.end(), comparedInconsistently) ||
         std::any_of(object.begin(), object.end(), inner);
}

bool sortedInconsistently(const QJsonDocument &document)
{
  return sortedInconsistently(document.isArray() ? QJsonValue(document.array())
                                                 : QJsonValue(document.object()));
}

QString differences(const QByteArray &text, const Reading &filtered, const Reading &plain)
{
  const bool sameResult = filtered.document.toJson(QJsonDocument::Compact) ==
                              plain.document.toJson(QJsonDocument::Compact) ||
                          sortedInconsistently(plain.document);
  if (filtered.error == plain.error && filtered.offset == plain.offset && sameResult)
    return QString();
  const auto shown = [](const Reading &reading) {
    return QStringLiteral("%1 at %2: ").arg(reading.error).arg(reading.offset) +
           QString::fromUtf8(reading.document.toJson(QJsonDocument::Compact));
  };
  return QString::fromLatin1(text.toPercentEncoding(" {}[]\":,")) + QStringLiteral("\nfiltered: ") +
         shown(filtered) + QStringLiteral("\nQt:       ") + shown(plain);
}

// Random documents built from the pieces that have told Qt's reading and the filter's apart:
// names spelt with and without escapes, byte-order marks, unpaired surrogates, bytes that are
// not UTF-8, escapes of bytes over 0x7F, objects large enough for Qt's sort to reorder equal
// names; then, for some, a byte changed, added or cut off.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(quint32 seed) : random(seed) {}

  QByteArray next()
  {
    withInconsistent = random.bounded(4) == 0;
    QByteArray text = value(0);
    if (random.bounded(3) == 0)
      damage(&text);
    return text;
  }

 private:
  QByteArray pick(const QList<QByteArray> &pieces)
  {
    return pieces.at(random.bounded(pieces.size()));
  }

  QByteArray name()
  {
    static const QList<QByteArray> pieces{"a",       "b",        "\\u0061", "\xEF\xBB\xBF",
                                          "\\uFEFF", "\xC3\xA9", "\\u00e9", "\\u00E9",
                                          "\\q",     "q",        "\\/",     "/",
                                          "\xff",    "\\u0000",  " "};
    // Pieces Qt compares inconsistently (see comparedInconsistently).
    static const QList<QByteArray> inconsistent{"\\ud800",        "\\udc00",         "\xEF\xBF\xBD",
                                                "\\ufffd",        "\\\x80",          "\\\xC3",
                                                "\\ud83d\\ude00", "\xF0\x9F\x98\x80"};
    QByteArray text = "\"";
    for (int count = random.bounded(3); count >= 0; --count)
      text += pick(withInconsistent && random.bounded(4) == 0 ? inconsistent : pieces);
    return text + '"';
  }

  QByteArray value(int depth)
  {
    static const QList<QByteArray> scalars{"1",     "-0.5",        "2e3",  "true", "false", "null",
                                           "\"x\"", "\"\\u00e9\"", "\"\"", "[]",   "{}"};
    const int kind = depth >= 3 ? 2 : int(random.bounded(depth == 0 ? 2 : 4));
    if (kind == 2 || kind == 3)
      return kind == 2 ? pick(scalars) : name();
    const bool isObject = kind == 0;
    QByteArray text(1, isObject ? '{' : '[');
    const int members = int(random.bounded(random.bounded(4) == 0 ? 24 : 6)) + 1;
    for (int i = 0; i < members; ++i) {
      if (i > 0)
        text += random.bounded(8) == 0 ? ", " : ",";
      if (isObject)
        text += name() + ':';
      text += value(depth + 1);
    }
    return text + (isObject ? '}' : ']');
  }

  void damage(QByteArray *text)
  {
    static const QList<QByteArray> bytes{"\"", "\\",   ",",    "}", "]", "{",
                                         ":",  "\xff", "\x80", " ", "u", "0"};
    const int at = int(random.bounded(text->size() + 1));
    switch (random.bounded(3)) {
    case 0: text->truncate(at); break;
    case 1: text->insert(at, pick(bytes)); break;
    default:
      if (at < text->size())
        text->replace(at, 1, pick(bytes));
    }
  }

  QRandomGenerator random;
  bool withInconsistent = false;
};

}  // namespace

// Requests, replies and route documents reach the manager, the desktop client and velmovpnctl
// from any local peer. They must read exactly as plain Qt reads them (the verdict, the error and
// its offset, the result), less the repeated members Qt drops anyway, and without the memory Qt
// loses on those. The suite runs under LeakSanitizer, which fails it on any loss of the filter.
class TestJsonText : public QObject {
  Q_OBJECT
 private slots:
  void readsAsQtDoes_data();
  void readsAsQtDoes();
  void repeatsLoseNoMemory_data();
  void repeatsLoseNoMemory();
  void generatedDocumentsReadAsQtReadsThem();
};

void TestJsonText::readsAsQtDoes_data()
{
  QTest::addColumn<QByteArray>("text");

  // clang-format off
  QTest::newRow("plain request") << QByteArray(R"({"action":"status","msg_id":5})");
  QTest::newRow("a repeated number") << QByteArray(R"({"action":"status","msg_id":1,"msg_id":7})");
  QTest::newRow("byte-order mark inside a name") << QByteArray("{\"action\":\"connect\",\"hub\":\"operator-vpn\",\"id\":1,\"\xEF\xBB\xBF" "action\":\"x\",\"msg_id\":5}");
  QTest::newRow("byte-order mark after an escape") << QByteArray("{\"\\n\xEF\xBB\xBF" "a\":1,\"\\na\":2}");
  QTest::newRow("byte-order mark before the text") << QByteArray("\xEF\xBB\xBF{\"a\":1,\"a\":2}");
  QTest::newRow("not UTF-8 in a member that is cut") << QByteArray("{\"a\":\"\xff\",\"a\":1}");
  QTest::newRow("not UTF-8 in a name that is cut") << QByteArray("{\"a\xff\":1,\"a\xff\":2}");
  QTest::newRow("escaped byte over 0x7F after a cut") << QByteArray("[{\"a\":1,\"a\":2},\"\\\x80\"]");
  QTest::newRow("escaped byte over 0x7F in a repeated name") << QByteArray("{\"\\\x80\":1,\"\\\x80\":2}");
  QTest::newRow("name spelt with an escape") << QByteArray(R"({"\u0061":1,"a":2})");
  QTest::newRow("unpaired surrogate against U+FFFD") << QByteArray("{\"\\ud800\":1,\"\xEF\xBF\xBD\":2}");
  QTest::newRow("repeats, then a syntax error") << QByteArray(R"({"a":1,"a":2,})");
  QTest::newRow("repeats, then a bad escape") << QByteArray(R"({"a":1,"a":2,"b":"\u12"})");
  QTest::newRow("repeats, then garbage at the end") << QByteArray(R"({"a":1,"a":2} x)");
  QTest::newRow("the last of three kept") << QByteArray(R"({"a":1,"b":0,"a":2,"a":3})");
  QTest::newRow("truncated") << QByteArray(R"({"action":"sta)");
  QTest::newRow("a list at the top") << QByteArray(R"([{"action":"status","msg_id":5}])");
  // clang-format on
}

void TestJsonText::readsAsQtDoes()
{
  QFETCH(QByteArray, text);
  const QString found = differences(text, readFiltered(text), readAsQtDoes(text));
  QVERIFY2(found.isEmpty(), qPrintable(found));
}

void TestJsonText::repeatsLoseNoMemory_data()
{
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("compact");

  // clang-format off
  QTest::newRow("number given as a list, then again") << QByteArray(R"({"action":"status","msg_id":[1,2],"msg_id":7})") << QByteArray(R"({"action":"status","msg_id":7})");
  QTest::newRow("object replaced by an object") << QByteArray(R"({"hub":{"a":[1]},"x":1,"hub":{"b":2}})") << QByteArray(R"({"hub":{"b":2},"x":1})");
  QTest::newRow("repeats inside a list of objects") << QByteArray(R"([{"a":[1],"a":[2]},{"a":{},"a":{"c":[3]}}])") << QByteArray(R"([{"a":[2]},{"a":{"c":[3]}}])");
  QTest::newRow("a name inside a string is no member") << QByteArray(R"({"pwd":"\"pwd\":[1],","pwd":["x"]})") << QByteArray(R"({"pwd":["x"]})");
  QTest::newRow("name spelt with an escape") << QByteArray(R"({"\u0061":[1],"a":[2]})") << QByteArray(R"({"a":[2]})");
  QTest::newRow("repeats within repeats") << QByteArray(R"({"a":{"b":[1],"b":[2]},"a":{"b":[3],"b":[4]}})") << QByteArray(R"({"a":{"b":[4]}})");
  QTest::newRow("repeats, then a syntax error") << QByteArray(R"({"a":[1],"a":[2],})") << QByteArray();
  // clang-format on
}

void TestJsonText::repeatsLoseNoMemory()
{
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, compact);
  const Reading filtered = readFiltered(text);
  if (compact.isEmpty()) {
    QVERIFY(filtered.error != QJsonParseError::NoError);
    return;
  }
  QCOMPARE(filtered.error, QJsonParseError::NoError);
  QCOMPARE(filtered.document.toJson(QJsonDocument::Compact), compact);
}

void TestJsonText::generatedDocumentsReadAsQtReadsThem()
{
  DocumentGenerator generator(20261213);
  int accepted = 0;
  int inexact = 0;
  for (int i = 0; i < 20000; ++i) {
    const QByteArray text = generator.next();
    const Reading plain = readAsQtDoes(text);
    const Reading filtered = readFiltered(text);
    const QString found = differences(text, filtered, plain);
    QVERIFY2(found.isEmpty(), qPrintable(found));
    accepted += plain.error == QJsonParseError::NoError;
    inexact += filtered.document.toJson() != plain.document.toJson();
  }
  // Both kinds in good number, and few where Qt's own result cannot be matched, or the
  // comparison says little.
  QVERIFY2(accepted > 2000 && accepted < 18000, qPrintable(QString::number(accepted)));
  QVERIFY2(inexact < accepted / 10, qPrintable(QString::number(inexact)));
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
