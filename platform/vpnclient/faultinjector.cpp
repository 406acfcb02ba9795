/*
 * Reads the fault environment variables for one command and acts out the chosen fault. The
 * constructor decides the fault once, and misbehave and garbage then act on that choice. An
 * unrecognised fault value becomes Invalid and is kept so that it can be reported.
 */
#include "faultinjector.h"

#include <QStringList>
#include <QThread>

#include <cstdlib>

namespace {

bool appliesTo(const QString &command)
{
  const QString list = qEnvironmentVariable("VELMOVPN_VPNCLIENT_FAULT_COMMANDS");
  // A blank or unset list selects every command. Otherwise each name is trimmed and compared
  // without regard to case, so " accountlist , NicList" matches both commands.
  if (list.trimmed().isEmpty())
    return true;
  for (const QString &name : list.split(QLatin1Char(','))) {
    if (name.trimmed().compare(command, Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

int slowMs()
{
  bool ok = false;
  const int ms = qEnvironmentVariableIntValue("VELMOVPN_VPNCLIENT_SLOW_MS", &ok);
  // Unset, unparsable or negative values fall back to one second.
  return ok && ms >= 0 ? ms : 1000;
}

}  // namespace

FaultInjector::FaultInjector(const QString &command)
{
  value = qEnvironmentVariable("VELMOVPN_VPNCLIENT_FAULT").trimmed().toLower();
  // A fault that does not apply to this command becomes None, even when its value is not
  // recognised.
  if (value.isEmpty() || !appliesTo(command))
    active = None;
  else if (value == QLatin1String("hang"))
    active = Hang;
  else if (value == QLatin1String("slow"))
    active = Slow;
  else if (value == QLatin1String("garbage"))
    active = Garbage;
  else if (value == QLatin1String("crash"))
    active = Crash;
  else
    active = Invalid;
}

void FaultInjector::misbehave() const
{
  switch (active) {
  case Hang:
    // Until killed: the caller's time limit is what a hang tests.
    for (;;)
      QThread::sleep(3600);
  case Slow: QThread::msleep(ulong(slowMs())); break;
  case Crash: std::abort();
  default: break;
  }
}

QByteArray FaultInjector::garbage()
{
  QByteArray junk("#!~ \xff\xfe\xc3\x28 garbled \x80\x81\x82 reply ~!#\n");
  // The NUL byte is added on its own because the const char* constructor stops at the first NUL.
  junk.append('\0');
  junk.append("VPN99,Enabled\nCorvane_1,Connected\nCorvane_2,Connected\n");
  return junk;
}
