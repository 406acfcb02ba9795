/*
 * Turns velmovpnctl's argument list into CtlOptions in two stages. parse() walks the arguments,
 * taking options wherever they stand and gathering everything else as command words.
 * parseCommand() then checks those words, and checkWait() checks that --wait and --timeout suit
 * the command. Each helper reports failure through fail(), which fills the error text and returns
 * false, so callers can return its result directly. A help flag makes the call valid whatever the
 * words are, but an option with a bad value is still refused, since that returns during the walk.
 */
#include "ctloptions.h"

namespace {

bool fail(QString *error, const QString &text)
{
  *error = text;
  return false;
}

bool parsePort(const QString &text, quint16 *port, QString *error)
{
  bool ok = false;
  const int value = text.toInt(&ok);
  // The trimmed comparison refuses a value with spaces around it, so only the bare number is
  // accepted; 0 and 65536 fail the range.
  if (!ok || value < 1 || value > 65535 || text.trimmed() != text)
    return fail(error,
                QStringLiteral("--port needs a number from 1 to 65535, not \"%1\"").arg(text));
  *port = quint16(value);
  return true;
}

bool parseTimeout(const QString &text, int *timeoutMs, QString *error)
{
  bool ok = false;
  // !(seconds > 0) also refuses NaN; "1.5" gives 1500 ms, and "0.0004" rounds to 0 and is raised
  // to 1 ms.
  const double seconds = text.toDouble(&ok);
  // A day is far beyond any connection attempt, and keeps the milliseconds within an int.
  if (!ok || !(seconds > 0) || seconds > 86400)
    return fail(
        error, QStringLiteral("--timeout needs a number of seconds above 0, not \"%1\"").arg(text));
  *timeoutMs = qMax(1, qRound(seconds * 1000));
  return true;
}

bool checkWait(const CtlOptions &options, bool timeoutGiven, QString *error)
{
  // --wait needs a command whose end state is known; --timeout without --wait is refused rather
  // than ignored.
  const bool changesState =
      options.command == CtlOptions::Connect || options.command == CtlOptions::Disconnect;
  if (options.wait && !changesState)
    return fail(error, QStringLiteral("--wait goes with connect or disconnect"));
  if (timeoutGiven && !options.wait)
    return fail(error, QStringLiteral("--timeout goes with --wait"));
  return true;
}

bool parseCommand(const QStringList &words, CtlOptions *options, QString *error)
{
  if (words.isEmpty())
    return fail(error, QStringLiteral("no command given"));
  const QString &name = words.first();
  const QStringList rest = words.mid(1);
  if (name == QLatin1String("connect")) {
    // Only the exact words "1" and "2" pass, so "01" is refused; the hub is an optional second
    // word.
    if (rest.isEmpty() ||
        (rest.first() != QLatin1String("1") && rest.first() != QLatin1String("2")))
      return fail(error, QStringLiteral("connect needs the connection number 1 or 2"));
    if (rest.size() > 2)
      return fail(error, QStringLiteral("connect takes a connection number and at most one hub"));
    if (rest.size() == 2 && rest.at(1).isEmpty())
      return fail(error, QStringLiteral("the hub must not be empty"));
    options->command = CtlOptions::Connect;
    // The word is "1" or "2" here, so the conversion cannot fail.
    options->id = rest.first().toInt();
    if (rest.size() == 2)
      options->hub = rest.at(1);
    return true;
  }
  // Commands that take nothing after their name share this table.
  const struct {
    const char *name;
    CtlOptions::Command command;
  } simple[] = {{"status", CtlOptions::Status},
                {"disconnect", CtlOptions::Disconnect},
                {"watch", CtlOptions::Watch}};
  for (const auto &entry : simple) {
    if (name != QLatin1String(entry.name))
      continue;
    if (!rest.isEmpty())
      return fail(error, QStringLiteral("%1 takes no arguments").arg(name));
    options->command = entry.command;
    return true;
  }
  return fail(error, QStringLiteral("unknown command \"%1\"").arg(name));
}

}  // namespace

bool CtlOptions::parse(const QStringList &args, CtlOptions *options, QString *error)
{
  *options = CtlOptions();
  QStringList words;
  bool help = false;
  bool timeoutGiven = false;
  // Options may sit anywhere, e.g. "connect --wait 1 hub" leaves the words connect, 1, hub.
  for (int i = 0; i < args.size(); ++i) {
    const QString &arg = args.at(i);
    if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
      help = true;
    } else if (arg == QLatin1String("--json")) {
      options->json = true;
    } else if (arg == QLatin1String("--wait")) {
      options->wait = true;
    } else if (arg == QLatin1String("--timeout")) {
      if (i + 1 >= args.size())
        return fail(error, QStringLiteral("--timeout needs a value"));
      if (!parseTimeout(args.at(++i), &options->waitTimeoutMs, error))
        return false;
      timeoutGiven = true;
    } else if (arg.startsWith(QLatin1String("--timeout="))) {
      // mid(10) drops "--timeout="; an empty value then fails parseTimeout.
      if (!parseTimeout(arg.mid(10), &options->waitTimeoutMs, error))
        return false;
      timeoutGiven = true;
    } else if (arg == QLatin1String("--port")) {
      if (i + 1 >= args.size())
        return fail(error, QStringLiteral("--port needs a value"));
      if (!parsePort(args.at(++i), &options->port, error))
        return false;
    } else if (arg.startsWith(QLatin1String("--port="))) {
      // mid(7) drops "--port=".
      if (!parsePort(arg.mid(7), &options->port, error))
        return false;
    } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      return fail(error, QStringLiteral("unknown option \"%1\"").arg(arg));
    } else {
      words.append(arg);
    }
  }
  if (help) {
    options->command = Help;
    return true;
  }
  // checkWait runs only once the command is known, since it judges --wait by the command.
  return parseCommand(words, options, error) && checkWait(*options, timeoutGiven, error);
}

QString CtlOptions::usage()
{
  // The exit codes listed match CtlExit.
  return QStringLiteral(
      "Usage: velmovpnctl [--port N] [--json] <command>\n"
      "\n"
      "Controls the VelmoVPN connection manager on this machine (127.0.0.1).\n"
      "\n"
      "Commands:\n"
      "  status              print the state of both connections\n"
      "  connect 1|2 [hub]   connect vpn 1 or vpn 2; hub names the route list\n"
      "                      (default operator-vpn)\n"
      "  disconnect          disconnect both connections\n"
      "  watch               print the state now and every status the manager\n"
      "                      sends, as it comes, until interrupted (asks for the\n"
      "                      state every 10 s)\n"
      "\n"
      "Options:\n"
      "  --port N            the manager's port (default 8092)\n"
      "  --json              print the manager's replies as they come, one per line\n"
      "  --wait              with connect: return once the connection reads\n"
      "                      Connected; with disconnect: once both read Offline;\n"
      "                      then print that state\n"
      "  --timeout S         how long --wait waits, in seconds (default 60)\n"
      "  -h, --help          show this help\n"
      "\n"
      "Exit codes: 0 done, 1 usage error, 2 manager unreachable, connection lost or\n"
      "no reply within 90 s, 3 credentials needed (set them up in the desktop client),\n"
      "4 --wait: the state did not come within the time-out, or the connection fell\n"
      "back to Offline.\n");
}
