/*
 * Carries out one parsed command against a ClientState held by pointer, and returns the output,
 * exit code and whether the state changed. run dispatches on the canonical command name. Every
 * Account command except AccountList has its values checked first. Each handler then checks
 * existence, duplicates and connection rules before it changes the state, and reports success
 * through done(), the only place here that sets changed. Status is not stored: an online account
 * counts as Connecting until connectDelayMs have passed since connectStartedMs, measured against
 * the nowMs given at construction.
 */
#include "vpnclient.h"

#include "clientstate.h"
#include "commandline.h"
#include "table.h"

#include <QRandomGenerator>
#include <QStringList>

namespace {

// The time between AccountConnect and a status of Connected, unless the environment gives another
// delay.
constexpr qint64 DefaultConnectDelayMs = 2000;
constexpr int MaxNameLength = 255;
constexpr int MaxAdapterNameLength = 31;

// Every successful change returns through here, with the fixed confirmation text and changed set
// to true.
CommandResult done()
{
  CommandResult result;
  result.output = "The command completed successfully.\n";
  result.changed = true;
  return result;
}

// A refusal carries no output. Its exit code defaults to ExitRefused, used for a well-formed
// command that the current state does not allow; bad values are refused with ExitUsage.
CommandResult refused(const QString &why, int code = ExitRefused)
{
  CommandResult result;
  result.exitCode = code;
  result.error = why;
  return result;
}

// Control characters would break the one-object-per-line lists that callers parse.
bool hasControl(const QString &text)
{
  for (const QChar c : text) {
    // Other_Control is the Cc category: tab, newline and the other C0 and C1 control codes.
    if (c.category() == QChar::Other_Control)
      return true;
  }
  return false;
}

QString checkText(const QString &what, const QString &value, bool mayBeEmpty)
{
  if (value.isEmpty() && !mayBeEmpty)
    return QStringLiteral("the %1 must not be empty").arg(what);
  if (hasControl(value))
    return QStringLiteral("the %1 must not contain control characters").arg(what);
  // Length is counted in UTF-16 units, so a character outside the Basic Multilingual Plane counts
  // as two.
  if (value.size() > MaxNameLength)
    return QStringLiteral("the %1 is longer than %2 characters").arg(what).arg(MaxNameLength);
  return QString();
}

QString checkAdapterName(const QString &name)
{
  // Adapter names are ASCII only, 1 to 31 characters long: "VPN_2" passes, while "VPN 2" fails on
  // the blank.
  if (name.isEmpty() || name.size() > MaxAdapterNameLength)
    return QStringLiteral("a virtual network adapter name has 1 to %1 characters")
        .arg(MaxAdapterNameLength);
  for (const QChar c : name) {
    const ushort u = c.unicode();
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                    u == '_' || u == '-';
    if (!ok)
      return QStringLiteral(
                 "a virtual network adapter name holds only letters A-Z, digits, "
                 "'_' and '-': \"%1\"")
          .arg(name);
  }
  return QString();
}

// Checks every named value of an account command; the first problem found, or empty.
QString checkAccountValues(const Invocation &invocation)
{
  QString host;
  int port = 0;
  // The target is checked first. Each later check runs only while no problem has been found, so at
  // most one message comes back.
  QString problem =
      checkText(QStringLiteral("VPN connection setting name"), invocation.target, false);
  if (problem.isEmpty() && invocation.params.contains(QStringLiteral("SERVER"))) {
    // parse has already checked the server value, so the result is ignored here and only the host
    // part gets the text rules.
    CommandLine::splitServer(invocation.param("SERVER"), &host, &port);
    problem = checkText(QStringLiteral("server host name"), host, false);
  }
  if (problem.isEmpty() && invocation.params.contains(QStringLiteral("HUB")))
    problem = checkText(QStringLiteral("virtual hub name"), invocation.param("HUB"), false);
  if (problem.isEmpty() && invocation.params.contains(QStringLiteral("NICNAME")))
    problem = checkAdapterName(invocation.param("NICNAME"));
  if (problem.isEmpty() && invocation.params.contains(QStringLiteral("USERNAME")))
    problem = checkText(QStringLiteral("user name"), invocation.param("USERNAME"), true);
  return problem;
}

void applyServerAndHub(const Invocation &invocation, Account *account)
{
  // Called only for AccountCreate and AccountSet, and both require /SERVER and /HUB, so both
  // values are present.
  CommandLine::splitServer(invocation.param("SERVER"), &account->serverHost, &account->serverPort);
  account->hub = invocation.param("HUB");
}

QString newMac()
{
  // 5E is a locally administered unicast prefix, as virtual adapters use.
  QStringList bytes{QStringLiteral("5E")};
  // Five random bytes, each written as two upper-case hex digits (10 becomes "0A"), give six
  // dash-separated groups with the prefix.
  for (int i = 0; i < 5; ++i)
    bytes.append(QStringLiteral("%1")
                     .arg(QRandomGenerator::global()->bounded(256), 2, 16, QLatin1Char('0'))
                     .toUpper());
  return bytes.join(QLatin1Char('-'));
}

}  // namespace

VpnClient::VpnClient(ClientState *state, qint64 nowMs, qint64 connectDelayMs)
    : state(state), nowMs(nowMs), connectDelayMs(connectDelayMs)
{
}

qint64 VpnClient::connectDelayFromEnvironment()
{
  bool ok = false;
  const int ms = qEnvironmentVariableIntValue("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS", &ok);
  // Unset, unparsable or negative values give the two-second default.
  return ok && ms >= 0 ? ms : DefaultConnectDelayMs;
}

QString VpnClient::statusWord(const Account &account) const
{
  if (!account.online)
    return QStringLiteral("Offline");
  // With the default delay, an account connected at 10000 ms shows Connecting when asked at 11500,
  // and Connected at 12000 or later.
  return nowMs - account.connectStartedMs >= connectDelayMs ? QStringLiteral("Connected")
                                                            : QStringLiteral("Connecting");
}

CommandResult VpnClient::run(const Invocation &invocation)
{
  const QString &c = invocation.command;
  // AccountList is left out: it takes no target and no values to check.
  if (c.startsWith(QLatin1String("Account")) && c != QLatin1String("AccountList")) {
    const QString problem = checkAccountValues(invocation);
    if (!problem.isEmpty())
      return refused(problem, ExitUsage);
  }
  if (c == QLatin1String("AccountCreate"))
    return accountCreate(invocation);
  if (c == QLatin1String("AccountSet"))
    return accountSet(invocation);
  if (c == QLatin1String("AccountUsernameSet"))
    return accountUsernameSet(invocation);
  if (c == QLatin1String("AccountPasswordSet"))
    return accountPasswordSet(invocation);
  if (c == QLatin1String("AccountConnect"))
    return accountConnect(invocation);
  if (c == QLatin1String("AccountDisconnect"))
    return accountDisconnect(invocation);
  if (c == QLatin1String("AccountDelete"))
    return accountDelete(invocation);
  if (c == QLatin1String("AccountList"))
    return accountList(invocation);
  if (c == QLatin1String("NicCreate"))
    return nicCreate(invocation);
  if (c == QLatin1String("NicDelete"))
    return nicDelete(invocation);
  if (c == QLatin1String("NicList"))
    return nicList(invocation);
  if (c == QLatin1String("RemoteDisable"))
    return remoteDisable();
  // Reached only for a name that none of the branches above handles.
  return refused(QStringLiteral("unknown command \"%1\"").arg(c), ExitUsage);
}

Account *VpnClient::existingAccount(const Invocation &invocation, CommandResult *result)
{
  // On a miss *result holds the refusal, and the caller returns it unchanged.
  Account *account = state->findAccount(invocation.target);
  if (!account)
    *result = refused(
        QStringLiteral("the VPN connection setting \"%1\" does not exist").arg(invocation.target));
  return account;
}

CommandResult VpnClient::accountCreate(const Invocation &invocation)
{
  // Duplicates ignore letter case: if "Work" exists, creating "WORK" is refused.
  if (state->findAccount(invocation.target))
    return refused(QStringLiteral("a VPN connection setting named \"%1\" already exists")
                       .arg(invocation.target));
  Account account;
  account.name = invocation.target;
  applyServerAndHub(invocation, &account);
  // The adapter does not have to exist yet; AccountConnect is the first command that requires it.
  account.adapter = invocation.param("NICNAME");
  account.username = invocation.param("USERNAME");
  state->accounts.append(account);
  return done();
}

CommandResult VpnClient::accountSet(const Invocation &invocation)
{
  CommandResult result;
  Account *account = existingAccount(invocation, &result);
  if (!account)
    return result;
  applyServerAndHub(invocation, account);
  return done();
}

CommandResult VpnClient::accountUsernameSet(const Invocation &invocation)
{
  CommandResult result;
  Account *account = existingAccount(invocation, &result);
  if (!account)
    return result;
  account->username = invocation.param("USERNAME");
  return done();
}

CommandResult VpnClient::accountPasswordSet(const Invocation &invocation)
{
  const QString type = invocation.param("TYPE");
  // The type is checked but never stored; only the password changes the account.
  if (type.compare(QLatin1String("standard"), Qt::CaseInsensitive) != 0 &&
      type.compare(QLatin1String("radius"), Qt::CaseInsensitive) != 0)
    return refused(QStringLiteral("/TYPE must be standard or radius, not \"%1\"").arg(type),
                   ExitUsage);
  CommandResult result;
  Account *account = existingAccount(invocation, &result);
  if (!account)
    return result;
  // An empty /PASSWORD: value clears both the salt and the hash.
  account->setPassword(invocation.param("PASSWORD"));
  return done();
}

CommandResult VpnClient::accountConnect(const Invocation &invocation)
{
  CommandResult result;
  Account *account = existingAccount(invocation, &result);
  if (!account)
    return result;
  // Refused whether the account currently shows Connecting or Connected.
  if (account->online)
    return refused(QStringLiteral("the VPN connection setting \"%1\" is already connected")
                       .arg(account->name));
  // The adapter is looked up by the name stored in the account, ignoring letter case.
  if (!state->findAdapter(account->adapter))
    return refused(QStringLiteral("the virtual network adapter \"%1\" of \"%2\" does not exist")
                       .arg(account->adapter, account->name));
  if (account->username.isEmpty() || !account->passwordSet())
    return refused(QStringLiteral("the VPN connection setting \"%1\" has no user name or no "
                                  "password: set both before connecting")
                       .arg(account->name));
  // Only one account may be online on each adapter. This account is still offline at this point,
  // so it never matches itself.
  for (const Account &other : qAsConst(state->accounts)) {
    if (other.online && other.adapter.compare(account->adapter, Qt::CaseInsensitive) == 0)
      return refused(QStringLiteral("the virtual network adapter \"%1\" is in use by \"%2\"")
                         .arg(account->adapter, other.name));
  }
  account->online = true;
  // Only the start time is recorded; statusWord later turns it into Connecting or Connected.
  account->connectStartedMs = nowMs;
  return done();
}

CommandResult VpnClient::accountDisconnect(const Invocation &invocation)
{
  CommandResult result;
  Account *account = existingAccount(invocation, &result);
  if (!account)
    return result;
  if (!account->online)
    return refused(
        QStringLiteral("the VPN connection setting \"%1\" is not connected").arg(account->name));
  account->online = false;
  // The start time is reset together with online, so the next connect records a new one.
  account->connectStartedMs = 0;
  return done();
}

CommandResult VpnClient::accountDelete(const Invocation &invocation)
{
  // The account is removed whether or not it is online.
  const int index = state->accountIndex(invocation.target);
  if (index < 0)
    return refused(
        QStringLiteral("the VPN connection setting \"%1\" does not exist").arg(invocation.target));
  state->accounts.removeAt(index);
  return done();
}

CommandResult VpnClient::accountList(const Invocation &invocation) const
{
  Table table({QStringLiteral("VPN Connection Setting Name"), QStringLiteral("Status"),
               QStringLiteral("VPN Server Hostname"),
               QStringLiteral("Virtual Network Adapter Name")});
  for (const Account &account : qAsConst(state->accounts)) {
    // The server column reads, for example, "host:443 (Direct TCP/IP Connection)".
    table.addRow({account.name, statusWord(account),
                  QStringLiteral("%1:%2 (Direct TCP/IP Connection)")
                      .arg(account.serverHost)
                      .arg(account.serverPort),
                  account.adapter});
  }
  CommandResult result;
  // /CSV selects the CSV form; without it the aligned text table is returned.
  result.output = invocation.csv ? table.csv() : table.text();
  return result;
}

CommandResult VpnClient::nicCreate(const Invocation &invocation)
{
  // The name rules are checked before duplicates, so an invalid name is always a usage error.
  const QString problem = checkAdapterName(invocation.target);
  if (!problem.isEmpty())
    return refused(problem, ExitUsage);
  if (state->findAdapter(invocation.target))
    return refused(QStringLiteral("a virtual network adapter named \"%1\" already exists")
                       .arg(invocation.target));
  // Each new adapter gets a fresh random MAC address and a fixed version string.
  state->adapters.append(Adapter{invocation.target, newMac(), QStringLiteral("1.0.0.1")});
  return done();
}

CommandResult VpnClient::nicDelete(const Invocation &invocation)
{
  const int index = state->adapterIndex(invocation.target);
  if (index < 0)
    return refused(
        QStringLiteral("the virtual network adapter \"%1\" does not exist").arg(invocation.target));
  // Accounts online on this adapter are taken offline before it is removed. They keep its name, so
  // connecting them is refused until an adapter of that name exists again.
  for (Account &account : state->accounts) {
    if (account.online && account.adapter.compare(invocation.target, Qt::CaseInsensitive) == 0) {
      account.online = false;
      account.connectStartedMs = 0;
    }
  }
  state->adapters.removeAt(index);
  return done();
}

CommandResult VpnClient::nicList(const Invocation &invocation) const
{
  Table table({QStringLiteral("Virtual Network Adapter Name"), QStringLiteral("Status"),
               QStringLiteral("MAC Address"), QStringLiteral("Version")});
  for (const Adapter &adapter : qAsConst(state->adapters))
    table.addRow({adapter.name, QStringLiteral("Enabled"), adapter.mac, adapter.version});
  CommandResult result;
  result.output = invocation.csv ? table.csv() : table.text();
  return result;
}

CommandResult VpnClient::remoteDisable()
{
  // Always succeeds and always counts as a change, even when the flag is already false.
  state->remoteAdministration = false;
  return done();
}
