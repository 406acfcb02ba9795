/*
 * Checks how the Qt translation loader picks its folders and installs the Russian qtbase
 * catalogue. The folder list puts the program's own directory before Qt's translations directory,
 * and install takes the first listed folder that holds the file. Each data row either copies the
 * file into a temporary directory or leaves it out, and either lists Qt's folder or leaves it out.
 * The row then compares the translator's file path and the text a real Cancel button shows.
 */
#include "qttranslation.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

QString qtFolder()
{
  return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
}

// Builds a real button box, so the returned text reflects whatever translators the application has
// installed at that moment.
QString cancelText()
{
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  return box.button(QDialogButtonBox::Cancel)->text();
}

}  // namespace

class TestQtTranslation : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void foldersBesideProgramFirst();
  void loadsFromFirstFolderHoldingIt_data();
  void loadsFromFirstFolderHoldingIt();

 private:
  QTemporaryDir beside;
  QTranslator *translator = nullptr;
};

void TestQtTranslation::init()
{
  QVERIFY(beside.isValid());
  // The temporary directory lives as long as the test object, so a copy left by an earlier row is
  // removed to keep rows independent; QFile::copy would also fail on an existing target.
  QFile::remove(beside.filePath(QStringLiteral("qtbase_ru.qm")));
}

void TestQtTranslation::cleanup()
{
  // A QTreeslator removes itself from the application when destroyed, so the next row's Cancel
  // text starts untranslated again.
  delete translator;
  translator = nullptr;
}

void TestQtTranslation::foldersBesideProgramFirst()
{
  QCOMPARE(QtTranslation::folders(),
           QStringList({QCoreApplication::applicationDirPath(), qtFolder()}));
}

void TestQtTranslation::loadsFromFirstFolderHoldingIt_data()
{
  QTest::addColumn<bool>("fileBeside");
  QTest::addColumn<bool>("qtFolderListed");
  QTest::addColumn<QString>("loadedFrom");
  QTest::addColumn<QString>("cancel");

  QTest::newRow("beside the program") << true << true << "beside"
                                      << "Отмена";
  QTest::newRow("Qt's folder") << false << true << "qt"
                               << "Отмена";
  QTest::newRow("nowhere") << false << false << ""
                           << "Cancel";
}

void TestQtTranslation::loadsFromFirstFolderHoldingIt()
{
  QFETCH(bool, fileBeside);
  QFETCH(bool, qtFolderListed);
  QFETCH(QString, loadedFrom);
  QFETCH(QString, cancel);

  const QString installed = qtFolder() + QStringLiteral("/qtbase_ru.qm");
  // The installed catalogue is the source of every row's file, so the test stops early when the
  // system lacks it.
  QVERIFY2(QFile::exists(installed), "qttranslations5-l10n is not installed");
  if (fileBeside)
    QVERIFY(QFile::copy(installed, beside.filePath(QStringLiteral("qtbase_ru.qm"))));
  // The temporary directory comes first, so a copy there wins over Qt's folder.
  QStringList folders{beside.path()};
  if (qtFolderListed)
    folders.append(qtFolder());

  translator = QtTranslation::install(qApp, folders);
  // A null translator is expected exactly when the row names no folder; in the "nowhere" row only
  // the empty temporary directory is listed.
  QCOMPARE(translator != nullptr, !loadedFrom.isEmpty());
  if (translator) {
    const QString folder = loadedFrom == QLatin1String("beside") ? beside.path() : qtFolder();
    QCOMPARE(translator->filePath(), folder + QStringLiteral("/qtbase_ru.qm"));
  }
  QCOMPARE(cancelText(), cancel);
}

QTEST_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
