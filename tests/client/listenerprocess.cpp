/*
 * Starts the recordinglistener helper from the test binary's directory, either as the current user
 * or through setpriv as nobody. It reads the helper's standard output line by line: the first line
 * gives the port, and each later line is a request the helper recorded.
 */
#include "listenerprocess.h"

#include <QCoreApplication>
#include <QTest>

#include <unistd.h>

ListenerProcess::ListenerProcess(Owner owner) : owner(owner) {}

ListenerProcess::~ListenerProcess()
{
  process.kill();
  process.waitForFinished();
}

bool ListenerProcess::canRunAsOtherUser()
{
  // setpriv can switch users only when the effective user is root.
  return ::geteuid() == 0;
}

bool ListenerProcess::start()
{
  const QString program =
      QCoreApplication::applicationDirPath() + QStringLiteral("/recordinglistener");
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  if (owner == OtherUser)
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                   QStringLiteral("--clear-groups"), program});
  else
    process.start(program, QStringList());
  if (!QTest::qWaitFor([this] { return !lines().isEmpty(); }, 10000))
    return false;
  // toUInt gives 0 for a line that is not a number, which makes start fail.
  listenPort = quint16(lines().first().toUInt());
  return listenPort != 0;
}

QStringList ListenerProcess::lines()
{
  output += process.readAllStandardOutput();
  // Only complete lines count: for the output "8080\nGET", complete is 5 and only "8080" is
  // returned.
  const int complete = output.lastIndexOf('\n') + 1;
  return QString::fromUtf8(output.left(complete)).split('\n', Qt::SkipEmptyParts);
}

QStringList ListenerProcess::requests()
{
  // The first line names the port.
  return lines().mid(1);
}

bool ListenerProcess::waitForRequest(const QString &text)
{
  return QTest::qWaitFor([&] { return requests().join('\n').contains(text); }, 10000);
}
