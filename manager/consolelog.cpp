#include "consolelog.h"

#include "consoleoutput.h"

#include <QDateTime>
#include <QString>

void writeLog(const QString &text)
{
  // Written and flushed line by line: a reader of the pipe (the service host, a terminal, a
  // test) sees each line as soon as it is written.
  ConsoleOutput::print(stdout, QDateTime::currentDateTime().toString(
                                   QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                                   QLatin1String("  ") + text + QLatin1Char('\n'));
}
