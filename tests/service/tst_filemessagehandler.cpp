/*
 * Tests fileMessageHandler, which appends to velmovpnman.log in the folder named by
 * VELMOVPN_LOG_DIR. init points that variable at a fresh temporary folder for each test. Each
 * message must become one LF-terminated line: a timestamp, " - ", a type label and the text. A
 * missing folder or a link in the log's place must leave nothing written. Non-ASCII text must come
 * out as UTF-8 whatever the locale codec. Eight threads logging at once must still produce whole,
 * distinct lines.
 */
#include "filemessagehandler.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Group 1 captures the type label and message after the date, time and " - " prefix.
const QRegularExpression LineForm(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - (.*)$"));

}  // namespace

class TestFileMessageHandler : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void writesOneLinePerMessage_data();
  void writesOneLinePerMessage();
  void dropsMessagesWithoutDirectory();
  void writesUtf8WhateverTheCodePage();
  void writesNothingThroughALink();
  void keepsLinesWholeUnderManyThreads();

 private:
  QByteArray logBytes() const;
  std::unique_ptr<QTemporaryDir> logDir;
};

void TestFileMessageHandler::init()
{
  // A fresh folder for every test, so earlier log files never add lines; cleanup deletes it.
  logDir = std::make_unique<QTemporaryDir>();
  qputenv("VELMOVPN_LOG_DIR", logDir->path().toLocal8Bit());
}

void TestFileMessageHandler::cleanup()
{
  logDir.reset();
}

QByteArray TestFileMessageHandler::logBytes() const
{
  QFile file(logDir->filePath(QStringLiteral("velmovpnman.log")));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestFileMessageHandler::writesOneLinePerMessage_data()
{
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("text");
  QTest::newRow("debug") << int(QtDebugMsg) << "started"
                         << "Debug: started";
  QTest::newRow("info") << int(QtInfoMsg) << "i"
                        << "Info: i";
  QTest::newRow("warning") << int(QtWarningMsg) << "w"
                           << "Warning: w";
  QTest::newRow("critical") << int(QtCriticalMsg) << "stopping (x)"
                            << "Critical: stopping (x)";
  QTest::newRow("fatal") << int(QtFatalMsg) << "f"
                         << "Fatal: f";
  QTest::newRow("placeholder in text stays") << int(QtDebugMsg) << "%1 %2"
                                             << "Debug: %1 %2";
  // The expected text is empty, so the first line must yield no capture.
  QTest::newRow("unknown type") << 42 << "lost" << QString();
}

void TestFileMessageHandler::writesOneLinePerMessage()
{
  QFETCH(int, type);
  QFETCH(QString, message);
  QFETCH(QString, text);
  fileMessageHandler(QtMsgType(type), QMessageLogContext(), message);
  // The second message shows that the first ended with a newline and that the file is appended to,
  // not replaced. Splitting then gives three parts: two lines and the empty piece after the last
  // newline.
  fileMessageHandler(QtDebugMsg, QMessageLogContext(), QStringLiteral("next"));

  const QByteArray bytes = logBytes();
  QVERIFY(!bytes.contains('\r'));
  const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 3);
  QCOMPARE(lines.at(2), QString());
  QCOMPARE(LineForm.match(lines.at(0)).captured(1), text);
  QCOMPARE(LineForm.match(lines.at(1)).captured(1), QStringLiteral("Debug: next"));
}

void TestFileMessageHandler::dropsMessagesWithoutDirectory()
{
  const QString missing = logDir->filePath(QStringLiteral("missing"));
  qputenv("VELMOVPN_LOG_DIR", missing.toLocal8Bit());
  // The handler must not create the missing folder.
  fileMessageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("lost"));
  QVERIFY(!QFileInfo::exists(missing));
}

void TestFileMessageHandler::writesUtf8WhateverTheCodePage()
{
  QTextCodec *previous = QTextCodec::codecForLocale();
  // ISO-8859-5 would encode the Cyrillic differently, so matching UTF-8 bytes shows the handler
  // ignores the locale codec. The codec is restored before the check, so a failure does not leave
  // it changed.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-5"));
  fileMessageHandler(QtDebugMsg, QMessageLogContext(),
                     QStringLiteral("C:/Служба/velmovpnmansrv.exe"));
  QTextCodec::setCodecForLocale(previous);
  QVERIFY(logBytes().endsWith(" - Debug: C:/Служба/velmovpnmansrv.exe\n"));
}

void TestFileMessageHandler::writesNothingThroughALink()
{
  QTemporaryDir elsewhere;
  const QString target = elsewhere.filePath(QStringLiteral("other"));
  // The log's name becomes a link to a file in another folder that does not exist yet; a write
  // through the link would create it.
  QVERIFY(QFile::link(target, logDir->filePath(QStringLiteral("velmovpnman.log"))));
  fileMessageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("planted"));
  QVERIFY(!QFileInfo::exists(target));
}

void TestFileMessageHandler::keepsLinesWholeUnderManyThreads()
{
  const int threadCount = 8;
  const int perThread = 200;
  // Installed as the process handler so that qDebug from every thread goes through it; the
  // previous handler returns once all threads are joined.
  const QtMessageHandler previous = qInstallMessageHandler(fileMessageHandler);
  std::vector<std::unique_ptr<QThread>> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back(QThread::create([t] {
      for (int i = 0; i < perThread; ++i)
        qDebug("thread %d message %d %s", t, i, QByteArray(100, 'x').constData());
    }));
  }
  for (auto &thread : threads)
    thread->start();
  for (auto &thread : threads)
    QVERIFY(thread->wait(30000));
  qInstallMessageHandler(previous);

  const QStringList lines =
      QString::fromUtf8(logBytes()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // 8 × 200 = 1600 lines. Matching the form and 1600 distinct texts shows no line was split,
  // merged or lost.
  QCOMPARE(lines.size(), threadCount * perThread);
  QSet<QString> texts;
  for (const QString &line : lines) {
    const QRegularExpressionMatch match = LineForm.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    texts.insert(match.captured(1));
  }
  QCOMPARE(texts.size(), threadCount * perThread);
  // The last message of the last thread must survive with all 100 x's.
  QVERIFY(texts.contains(QStringLiteral("Debug: thread 7 message 199 ") + QString(100, 'x')));
}

QTEST_GUILESS_MAIN(TestFileMessageHandler)
#include "tst_filemessagehandler.moc"
