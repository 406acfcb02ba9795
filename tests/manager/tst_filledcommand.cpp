/*
 * Checks that FilledCommand turns a template and a list of values into a program, its arguments
 * and a display string. The rows require that each %n is replaced inside its own word, that the
 * value is never split at blanks or filled again, and that a quoted program path loses its quotes
 * in the program but keeps them in the display. toString quotes words that hold blanks or quotes,
 * so QProcess::splitCommand reads the displayed line back as the words that run. wrappedIn puts a
 * whole filled command in place of a tool template's %1, and a value index passed to fromTemplate
 * hides that secret in the display only.
 */
#include "filledcommand.h"

#include <QProcess>
#include <QtTest>

// Command lines built from templates: each value stays inside its own argument, literally.
class TestFilledCommand : public QObject {
  Q_OBJECT

 private slots:
  void fill_data();
  void fill();
  void wrappedInTool();
  void secretIsMasked();
};

void TestFilledCommand::fill_data()
{
  // Columns: the template, the values for %1, %2 and on, the expected program followed by its
  // arguments, and the expected display string.
  QTest::addColumn<QString>("templateText");
  QTest::addColumn<QStringList>("values");
  QTest::addColumn<QStringList>("words");
  QTest::addColumn<QString>("shown");

  QTest::newRow("plain") << "AccountConnect %1" << QStringList{"Corvane_1"}
                         << QStringList{"AccountConnect", "Corvane_1"}
                         << "AccountConnect Corvane_1";
  QTest::newRow("blank stays in one argument")
      << "AccountSet %1 /HUB:%2" << QStringList{"Corvane_1", "my hub"}
      << QStringList{"AccountSet", "Corvane_1", "/HUB:my hub"}
      << "AccountSet Corvane_1 \"/HUB:my hub\"";
  // Inside a quoted word, each quote shows as three quotes, which splitCommand reads back as one.
  QTest::newRow("double quotes") << "x /USERNAME:%1" << QStringList{"a\"b \"c"}
                                 << QStringList{"x", "/USERNAME:a\"b \"c"}
                                 << "x \"/USERNAME:a\"\"\"b \"\"\"c\"";
  // Values go into the template once and are not scanned again: "%2%3" given for %1 stays literal,
  // and "%10" inside a value is not read as %1 followed by 0.
  QTest::newRow("placeholder inside a value is not filled again")
      << "AccountCreate %1 /HUB:%2 /USERNAME:%3" << QStringList{"%2%3", "%1", "%3 %10"}
      << QStringList{"AccountCreate", "%2%3", "/HUB:%1", "/USERNAME:%3 %10"}
      << "AccountCreate %2%3 /HUB:%1 \"/USERNAME:%3 %10\"";
  QTest::newRow("value that looks like an option")
      << "AccountSet %1 /HUB:%2" << QStringList{"Corvane_1", "x /SERVER:evil:443"}
      << QStringList{"AccountSet", "Corvane_1", "/HUB:x /SERVER:evil:443"}
      << "AccountSet Corvane_1 \"/HUB:x /SERVER:evil:443\"";
  QTest::newRow("number and neighbours") << "/SERVER:%1:%2" << QStringList{"vpn1", "443"}
                                         << QStringList{"/SERVER:vpn1:443"} << "/SERVER:vpn1:443";
  // An empty value still makes an argument, shown as two quotes so it stays visible in the line.
  QTest::newRow("empty value is one empty argument")
      << "AccountDisconnect %1" << QStringList{""} << QStringList{"AccountDisconnect", ""}
      << "AccountDisconnect \"\"";
  QTest::newRow("Cyrillic") << "x /USERNAME:%1" << QStringList{"Пётр"}
                            << QStringList{"x", "/USERNAME:Пётр"} << "x /USERNAME:Пётр";
  QTest::newRow("quoted program path with blanks")
      << "\"/opt/my dir/vpncmd\" /CMD %1" << QStringList{"NicList"}
      << QStringList{"/opt/my dir/vpncmd", "/CMD", "NicList"}
      << "\"/opt/my dir/vpncmd\" /CMD NicList";
  QTest::newRow("quoted program path keeps its quotes")
      << "\"/opt/velmo/vpncmd\" /CLIENT localhost /CSV /CMD %1" << QStringList{"NicList"}
      << QStringList{"/opt/velmo/vpncmd", "/CLIENT", "localhost", "/CSV", "/CMD", "NicList"}
      << "\"/opt/velmo/vpncmd\" /CLIENT localhost /CSV /CMD NicList";
  QTest::newRow("unquoted program stays bare")
      << "route delete %1" << QStringList{"10.0.0.0/8"}
      << QStringList{"route", "delete", "10.0.0.0/8"} << "route delete 10.0.0.0/8";
  // A placeholder with no value, %2 when only one value is given, stays as literal text.
  QTest::newRow("unfilled placeholder kept")
      << "a %2" << QStringList{"x"} << QStringList{"a", "%2"} << "a %2";
}

void TestFilledCommand::fill()
{
  QFETCH(QString, templateText);
  QFETCH(QStringList, values);
  QFETCH(QStringList, words);
  QFETCH(QString, shown);
  const FilledCommand command = FilledCommand::fromTemplate(templateText, values);
  // The program and the arguments together must equal the expected words, in order.
  QCOMPARE(QStringList{command.program()} + command.arguments(), words);
  QCOMPARE(command.toString(), shown);
  // The logged line reads back as the words that were run (QProcess drops empty words).
  QStringList nonEmpty = words;
  nonEmpty.removeAll(QString());
  // splitCommand drops the empty argument of the empty-value row, so the comparison uses the words
  // without empties.
  QCOMPARE(QProcess::splitCommand(command.toString()), nonEmpty);
}

void TestFilledCommand::wrappedInTool()
{
  const FilledCommand inner =
      FilledCommand::fromTemplate("AccountUsernameSet %1 /USERNAME:%2", {"Corvane_2", "a b"});
  // The inner command's words, with "a b" still one argument, take the place of the tool's %1 as
  // separate arguments rather than being split again; the quoted tool path becomes the program.
  const FilledCommand line = inner.wrappedIn("\"/opt/my dir/vpncmd\" /CLIENT localhost /CMD %1");
  QCOMPARE(line.program(), QString("/opt/my dir/vpncmd"));
  QCOMPARE(line.arguments(), (QStringList{"/CLIENT", "localhost", "/CMD", "AccountUsernameSet",
                                          "Corvane_2", "/USERNAME:a b"}));
  QCOMPARE(line.toString(), QString("\"/opt/my dir/vpncmd\" /CLIENT localhost /CMD "
                                    "AccountUsernameSet Corvane_2 \"/USERNAME:a b\""));
  // Another tool template gives the same result, with the quoted path kept in the display.
  QCOMPARE(inner.wrappedIn("\"/opt/velmo/vpncmd\" /CMD %1").toString(),
           QString("\"/opt/velmo/vpncmd\" /CMD AccountUsernameSet Corvane_2 \"/USERNAME:a b\""));
}

void TestFilledCommand::secretIsMasked()
{
  // The third argument, 1, marks the value at index 1 as secret; it holds a quote, a blank and a
  // %1, and the arguments that run keep it literally.
  const FilledCommand line =
      FilledCommand::fromTemplate("AccountPasswordSet %1 /PASSWORD:%2 /TYPE:standard",
                                  {"Corvane_1", "Corvane_1 s\"e %1"}, 1)
          .wrappedIn("vpncmd /CMD %1");
  QCOMPARE(line.arguments().at(3), QString("/PASSWORD:Corvane_1 s\"e %1"));
  // Only the display swaps the secret for eight asterisks, and the masked word then needs no
  // quotes; the account name, although the secret begins with the same text, is shown as it is.
  QCOMPARE(line.toString(),
           QString("vpncmd /CMD AccountPasswordSet Corvane_1 /PASSWORD:******** /TYPE:standard"));
}

QTEST_GUILESS_MAIN(TestFilledCommand)
#include "tst_filledcommand.moc"
