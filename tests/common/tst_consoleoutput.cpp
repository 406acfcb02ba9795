/*
 * Checks that ConsoleOutput, through its static print and as a device under a QTextStream, puts
 * text into a C FILE as exactly the UTF-8 bytes of that text and leaves them readable at once.
 * Each test writes through a freshly opened file and compares the result with what a second,
 * independent read of that file returns.
 */
#include "consoleoutput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cstdio>

// What the programs print on their standard streams reaches a file or a pipe as the exact UTF-8
// bytes of the text, and at once: the manager's log is read line by line while it runs.
class TestConsoleOutput : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void writesUtf8_data();
  void writesUtf8();
  void streamedTextAndSplitCharacter();
  void readableAtOnce();

 private:
  QByteArray written() const;

  QTemporaryDir dir;
  FILE *file = nullptr;
};

void TestConsoleOutput::init()
{
  QVERIFY(dir.isValid());
  // Mode "w" truncates the file, so each test and each data row starts from an empty file even
  // though the whole suite shares one directory.
  file = std::fopen(qPrintable(dir.filePath(QStringLiteral("out"))), "w");
  QVERIFY(file);
}

void TestConsoleOutput::cleanup()
{
  if (file)
    std::fclose(file);
  file = nullptr;
}

QByteArray TestConsoleOutput::written() const
{
  // A separate handle sees only bytes that have already left the stream's buffer, which is what
  // lets these comparisons test flushing.
  QFile out(dir.filePath(QStringLiteral("out")));
  // A failed open yields text that no case expects, so the comparison fails instead of matching an
  // empty file.
  return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray("(unreadable)");
}

void TestConsoleOutput::writesUtf8_data()
{
  QTest::addColumn<QString>("text");
  QTest::newRow("Russian help line")
      << QStringLiteral("  -d, --delete       удалить все настройки\n");
  QTest::newRow("Cyrillic path") << QStringLiteral(
      "C:\\Program Files\\ВелмоВПН\\velmovpnmansrv.exe");
  QTest::newRow("three-byte sign") << QStringLiteral("vpn №1\n");
  QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9F\x94\x92 lock\n");
  QTest::newRow("empty") << QString();
}

void TestConsoleOutput::writesUtf8()
{
  QFETCH(QString, text);
  ConsoleOutput::print(file, text);
  QCOMPARE(written(), text.toUtf8());
}

void TestConsoleOutput::streamedTextAndSplitCharacter()
{
  ConsoleOutput device(file);
  QTextStream stream(&device);
  stream.setCodec("UTF-8");
  stream << QStringLiteral("vpn 1: Подключено") << '\n';
  stream.flush();
  const QByteArray sign = QStringLiteral("№").toUtf8();
  // The sign is three UTF-8 bytes. The device accepts its first byte alone and reports 1, then
  // takes the other two plus "2\n" and reports 4, and the file still ends up holding the character
  // whole.
  QCOMPARE(device.write(sign.left(1)), qint64(1));
  QCOMPARE(device.write(sign.mid(1) + "2\n"), qint64(sign.size() + 1));
  QCOMPARE(written(), QStringLiteral("vpn 1: Подключено\n№2\n").toUtf8());
}

void TestConsoleOutput::readableAtOnce()
{
  ConsoleOutput device(file);
  device.write("first line\n");
  QCOMPARE(written(), QByteArray("first line\n"));
  ConsoleOutput::print(file, QStringLiteral("второй\n"));
  QCOMPARE(written(), QStringLiteral("first line\nвторой\n").toUtf8());
}

QTEST_GUILESS_MAIN(TestConsoleOutput)
#include "tst_consoleoutput.moc"
