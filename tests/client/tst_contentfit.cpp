#include "creddialog.h"
#include "highdpi.h"
#include "scriptedmanager.h"
#include "velmovpn.h"
#include "windowfixture.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QtTest>

namespace {

QString describe(QWidget *widget, const QSize &needed, const QRect &room)
{
  return QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
      .arg(widget->objectName(), widget->property("text").toString())
      .arg(needed.width())
      .arg(needed.height())
      .arg(room.width())
      .arg(room.height());
}

// The labels and buttons of `window` whose text its widget cuts, by the text's own font
// metrics: at its natural width, and word-wrapped labels at the height they take for their
// width.
QStringList clippedTexts(QWidget *window)
{
  QStringList clipped;
  const QList<QLabel *> labels = window->findChildren<QLabel *>();
  for (QLabel *label : labels) {
    if (!label->isVisible() || label->text().isEmpty())
      continue;
    const QRect room = label->contentsRect();
    const QFontMetrics metrics(label->font());
    // A label with a buddy shows its "&" as the underline of its shortcut.
    const int flags = (label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine) |
                      (label->buddy() ? Qt::TextShowMnemonic : 0);
    const QSize needed =
        metrics
            .boundingRect(QRect(0, 0, label->wordWrap() ? room.width() : 100000, 100000), flags,
                          label->text())
            .size();
    if (needed.width() > room.width() || needed.height() > room.height())
      clipped << describe(label, needed, room);
  }
  const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
  for (QPushButton *button : buttons) {
    if (!button->isVisible() || button->text().isEmpty())
      continue;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->isFlat())
      option.features |= QStyleOptionButton::Flat;
    const QRect room =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QSize needed = QFontMetrics(button->font()).size(Qt::TextShowMnemonic, button->text());
    if (needed.width() > room.width() || needed.height() > room.height())
      clipped << describe(button, needed, room);
  }
  return clipped;
}

// The status bar's message, when its text is wider than the bar can show.
QString clippedMessage(QStatusBar *bar)
{
  const int needed = QFontMetrics(bar->font()).horizontalAdvance(bar->currentMessage());
  // QStatusBar leaves a few pixels on the left, and the size grip takes its corner.
  const int room =
      bar->width() - 2 * bar->style()->pixelMetric(QStyle::PM_SizeGripSize, nullptr, bar);
  if (needed <= room)
    return QString();
  return QStringLiteral("status bar \"%1\" needs %2, has %3")
      .arg(bar->currentMessage())
      .arg(needed)
      .arg(room);
}

}  // namespace

class TestContentFit : public WindowFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void formsFitHere();
  void formsFitAtEachScale_data();
  void formsFitAtEachScale();
};

void TestContentFit::init()
{
  setUpManager();
  listenForClient();
}

void TestContentFit::cleanup()
{
  tearDown();
}

// At the scale and font resolution this process was started with.
void TestContentFit::formsFitHere()
{
  openWindow();
  QVERIFY2(clippedTexts(window).isEmpty(), qPrintable(clippedTexts(window).join("; ")));
  // The longest words of the status lines, one of them bold.
  QTRY_COMPARE(manager->clients.size(), 1);
  manager->reply(QStringLiteral(
      R"({"action":"status","msg_id":1,"status1":"Connected","status2":"Connecting"})"));
  QTRY_COMPARE(label("label_status2")->text(), QStringLiteral("Подключение..."));
  QTRY_VERIFY2(clippedTexts(window).isEmpty(), qPrintable(clippedTexts(window).join("; ")));
  manager->reply(QStringLiteral(
      R"({"action":"routes","count":0,"id":1,"msg_id":0,"reason":"timed out","state":"failed"})"));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Подключено, маршруты не получены"));
  QTRY_VERIFY2(clippedTexts(window).isEmpty(), qPrintable(clippedTexts(window).join("; ")));
  // Without the manager: the lines and the status bar's next step.
  manager->close();
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Нет связи со службой"));
  QTRY_VERIFY2(clippedTexts(window).isEmpty(), qPrintable(clippedTexts(window).join("; ")));
  QVERIFY2(clippedMessage(window->statusBar()).isEmpty(),
           qPrintable(clippedMessage(window->statusBar())));
  // The hint of a cancelled credentials dialog, the longest message the window gives.
  window->statusBar()->showMessage(
      QStringLiteral("Нужны логин и пароль: меню «Настройка» → «Логин / Пароль»"));
  QVERIFY2(clippedMessage(window->statusBar()).isEmpty(),
           qPrintable(clippedMessage(window->statusBar())));

  CredDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QTRY_VERIFY2(clippedTexts(&dialog).isEmpty(), qPrintable(clippedTexts(&dialog).join("; ")));
  QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("pushButton_advanced")),
                    Qt::LeftButton);
  QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("label_hint2"))->isVisible());
  QTRY_VERIFY2(clippedTexts(&dialog).isEmpty(), qPrintable(clippedTexts(&dialog).join("; ")));
}

void TestContentFit::formsFitAtEachScale_data()
{
  // clang-format off
  QTest::addColumn<QStringList>("environment");

  QTest::newRow("100 %") << QStringList{"QT_SCALE_FACTOR=1"};
  QTest::newRow("125 %") << QStringList{"QT_SCALE_FACTOR=1.25"};
  QTest::newRow("150 %") << QStringList{"QT_SCALE_FACTOR=1.5"};
  QTest::newRow("200 %") << QStringList{"QT_SCALE_FACTOR=2"};
  QTest::newRow("120 dpi") << QStringList{"QT_FONT_DPI=120"};
  QTest::newRow("144 dpi") << QStringList{"QT_FONT_DPI=144"};
  // As a Qt 5 program without high-DPI scaling gets it on Windows at 125 % and 150 %.
  QTest::newRow("120 dpi, fonts only") << QStringList{"QT_FONT_DPI=120", "QT_ENABLE_HIGHDPI_SCALING=0"};
  QTest::newRow("144 dpi, fonts only") << QStringList{"QT_FONT_DPI=144", "QT_ENABLE_HIGHDPI_SCALING=0"};
  // clang-format on
}

void TestContentFit::formsFitAtEachScale()
{
  QFETCH(QStringList, environment);

  QProcess child;
  child.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  QProcessEnvironment settings = child.processEnvironment();
  for (const QString &variable : environment)
    settings.insert(variable.section(QLatin1Char('='), 0, 0),
                    variable.section(QLatin1Char('='), 1));
  child.setProcessEnvironment(settings);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("formsFitHere")});
  QVERIFY(child.waitForFinished(60000));
  QVERIFY2(child.exitCode() == 0, child.readAll().constData());
}

int main(int argc, char *argv[])
{
  HighDpi::enableScaling();
  QApplication app(argc, argv);
  TestContentFit test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_contentfit.moc"
