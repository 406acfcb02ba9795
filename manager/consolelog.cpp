#include "consolelog.h"

#include <QDateTime>
#include <QString>
#include <QTextStream>

#include <cstdio>

void writeLog(const QString &text)
{
  // A fresh stream per line, flushed when it goes out of scope: a reader of the pipe (the
  // service host, a terminal, a test) sees each line as soon as it is written.
  QTextStream out(stdout);
  out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
      << QLatin1String("  ") << text << QLatin1Char('\n');
  out.flush();
  std::fflush(stdout);
}
