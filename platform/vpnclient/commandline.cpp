/*
 * Parses the argument list of one vpncmd call into an Invocation, checked against a fixed table of
 * commands. parse handles the fixed prefix: /CLIENT localhost, an optional /CSV, then /CMD and the
 * command name, looked up without regard to case. It hands the remaining arguments to
 * parseCommandArgs, which separates "/NAME:value" parameters from the single target name. That
 * function then checks that the target and every listed parameter are present and that a /SERVER
 * value splits into host and port. Every failure returns false with one message in *error, and
 * canonicalCommand and usage read the same table.
 */
#include "commandline.h"

namespace {

// One row of the command table: whether a target name is taken, how messages name that target, the
// exact set of parameters, and whether the command only reads state.
struct CommandSyntax {
  const char *name;
  bool takesTarget;
  const char *targetWhat;
  QStringList params;  // every parameter the command takes; all of them are required
  bool readOnly;
};

const QList<CommandSyntax> &commands()
{
  // Built once, on first use. The order here is the order usage() lists the commands in. A command
  // with takesTarget false and no params accepts no arguments at all after its name.
  static const QList<CommandSyntax> table = {
      {"AccountCreate",
       true,
       "VPN connection setting name",
       {"SERVER", "HUB", "NICNAME", "USERNAME"},
       false},
      {"AccountSet", true, "VPN connection setting name", {"SERVER", "HUB"}, false},
      {"AccountUsernameSet", true, "VPN connection setting name", {"USERNAME"}, false},
      {"AccountPasswordSet", true, "VPN connection setting name", {"PASSWORD", "TYPE"}, false},
      {"AccountConnect", true, "VPN connection setting name", {}, false},
      {"AccountDisconnect", true, "VPN connection setting name", {}, false},
      {"AccountDelete", true, "VPN connection setting name", {}, false},
      {"AccountList", false, "", {}, true},
      {"NicCreate", true, "virtual network adapter name", {}, false},
      {"NicDelete", true, "virtual network adapter name", {}, false},
      {"NicList", false, "", {}, true},
      {"RemoteDisable", false, "", {}, false},
  };
  return table;
}

const QStringList &knownParams()
{
  // Every parameter name any command uses. A name outside this list is reported as unknown; a name
  // in it but missing from the command's own list is reported as not taken by that command.
  static const QStringList names = {"SERVER", "HUB", "NICNAME", "USERNAME", "PASSWORD", "TYPE"};
  return names;
}

const CommandSyntax *findCommand(const QString &name)
{
  for (const CommandSyntax &syntax : commands()) {
    // Letter case is ignored, so "accountlist" finds AccountList. The returned pointer lives in
    // the static table and stays valid for the whole run.
    if (name.compare(QLatin1String(syntax.name), Qt::CaseInsensitive) == 0)
      return &syntax;
  }
  return nullptr;
}

bool fail(QString *error, const QString &text)
{
  *error = text;
  return false;
}

// Reads "/NAME:value" into a parameter; anything else starting with "/" is an error, so a
// misspelt parameter never silently becomes the object name.
bool parseParam(const QString &arg, const CommandSyntax &syntax, Invocation *invocation,
                QString *error)
{
  const int colon = arg.indexOf(QLatin1Char(':'));
  // The name is the text between the slash and the first colon, upper-cased: "/hub:Main" gives HUB
  // with value "Main", and "/SERVER:host:443" keeps "host:443" whole. Without a colon the rest of
  // the argument is the name, and the check for a value below then rejects it.
  const QString name = (colon < 0 ? arg.mid(1) : arg.mid(1, colon - 1)).toUpper();
  if (!knownParams().contains(name))
    return fail(error, QStringLiteral("unknown parameter \"%1\"").arg(arg));
  if (!syntax.params.contains(name))
    return fail(error, QStringLiteral("%1 takes no parameter /%2").arg(syntax.name, name));
  if (colon < 0)
    return fail(error, QStringLiteral("parameter /%1 needs a value: /%1:value").arg(name));
  // A repeated parameter is refused rather than letting the later value win.
  if (invocation->params.contains(name))
    return fail(error, QStringLiteral("parameter /%1 is given twice").arg(name));
  invocation->params.insert(name, arg.mid(colon + 1));
  return true;
}

bool parseCommandArgs(const QStringList &args, const CommandSyntax &syntax, Invocation *invocation,
                      QString *error)
{
  bool haveTarget = false;
  // Any argument not starting with '/' is the target. A second such argument is refused, and so is
  // any such argument for a command without a target.
  for (const QString &arg : args) {
    if (arg.startsWith(QLatin1Char('/'))) {
      if (!parseParam(arg, syntax, invocation, error))
        return false;
      continue;
    }
    if (!syntax.takesTarget || haveTarget)
      return fail(error, QStringLiteral("unexpected argument \"%1\" for %2").arg(arg, syntax.name));
    invocation->target = arg;
    haveTarget = true;
  }
  if (syntax.takesTarget && !haveTarget)
    return fail(error, QStringLiteral("%1 needs the %2").arg(syntax.name, syntax.targetWhat));
  // An empty argument counts as given, so it needs its own check.
  if (syntax.takesTarget && invocation->target.isEmpty())
    return fail(error, QStringLiteral("the %1 must not be empty").arg(syntax.targetWhat));
  for (const QString &name : syntax.params) {
    if (!invocation->params.contains(name))
      return fail(error, QStringLiteral("%1 needs the parameter /%2:").arg(syntax.name, name));
  }
  QString host;
  int port = 0;
  // Checked here so that a malformed server value never reaches the command handlers, which split
  // it again without looking at the result.
  if (invocation->params.contains(QStringLiteral("SERVER")) &&
      !CommandLine::splitServer(invocation->param("SERVER"), &host, &port))
    return fail(error, QStringLiteral("malformed /SERVER:%1 (expected host:port, port 1..65535)")
                           .arg(invocation->param("SERVER")));
  return true;
}

}  // namespace

namespace CommandLine {

bool parse(const QStringList &args, Invocation *invocation, QString *error)
{
  *invocation = Invocation();
  // *invocation is reset first, so no field from an earlier parse survives a failure.
  if (args.isEmpty() || args.first().compare(QLatin1String("/CLIENT"), Qt::CaseInsensitive) != 0)
    return fail(error, QStringLiteral("the first argument must be /CLIENT"));
  if (args.size() < 2 || args.at(1).startsWith(QLatin1Char('/')))
    return fail(error, QStringLiteral("/CLIENT needs a host name"));
  // Only localhost, in any letter case, is accepted as the host.
  if (args.at(1).compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    return fail(error,
                QStringLiteral("cannot reach the VPN client on \"%1\": only localhost is served")
                    .arg(args.at(1)));
  int i = 2;
  // Between the host and /CMD only /CSV may appear, and only once. The loop stops at the first
  // /CMD and leaves i on it.
  for (; i < args.size(); ++i) {
    const QString &arg = args.at(i);
    if (arg.compare(QLatin1String("/CMD"), Qt::CaseInsensitive) == 0)
      break;
    if (arg.compare(QLatin1String("/CSV"), Qt::CaseInsensitive) != 0)
      return fail(error, QStringLiteral("unexpected argument \"%1\" before /CMD").arg(arg));
    if (invocation->csv)
      return fail(error, QStringLiteral("/CSV is given twice"));
    invocation->csv = true;
  }
  if (i >= args.size())
    return fail(error, QStringLiteral("missing /CMD <command>"));
  if (i + 1 >= args.size())
    return fail(error, QStringLiteral("/CMD needs a command name"));
  const CommandSyntax *syntax = findCommand(args.at(i + 1));
  if (!syntax)
    return fail(error, QStringLiteral("unknown command \"%1\"").arg(args.at(i + 1)));
  // The stored spelling comes from the table, not from the argument.
  invocation->command = QLatin1String(syntax->name);
  invocation->readOnly = syntax->readOnly;
  return parseCommandArgs(args.mid(i + 2), *syntax, invocation, error);
}

QString canonicalCommand(const QString &name)
{
  const CommandSyntax *syntax = findCommand(name);
  return syntax ? QLatin1String(syntax->name) : QString();
}

bool splitServer(const QString &value, QString *host, int *port)
{
  // Splitting at the last colon keeps colons in the host: "a:b:8080" gives host "a:b" and port
  // 8080. A colon at index 0, or no colon at all, means there is no host, so the result is false.
  const int colon = value.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0)
    return false;
  const QString portText = value.mid(colon + 1);
  bool ok = false;
  const int number = portText.toInt(&ok);
  // toInt accepts a sign and surrounding blanks; a port is plain digits only.
  for (const QChar c : portText) {
    // Rejects " 443" and "+443" even though toInt accepts them, and digits outside ASCII as well.
    // Leading zeros pass: "0443" is port 443.
    if (!c.isDigit() || c.unicode() > 127)
      ok = false;
  }
  // An empty port text fails toInt, so "host:" is refused. Ports 0 and 70000 are refused by the
  // range check.
  if (!ok || number < 1 || number > 65535)
    return false;
  *host = value.left(colon);
  *port = number;
  return true;
}

QString usage()
{
  QStringList names;
  for (const CommandSyntax &syntax : commands())
    names.append(QLatin1String(syntax.name));
  return QStringLiteral(
             "usage: vpncmd /CLIENT localhost [/CSV] /CMD <command> [name] [/PARAM:value ...]\n"
             "commands: %1\n")
      .arg(names.join(QLatin1String(", ")));
}

}  // namespace CommandLine
