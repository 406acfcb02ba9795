/*
 * Reads the VPN client's state through the command runner. The status request runs the CSV account
 * list and hands its text to statusFrom, which starts both statuses at "unknown" and overwrites
 * each with what AccountStatus::parse found. Because statusFrom is static, a reading run elsewhere
 * can build the same object. The adapter check runs the NIC list inside the CSV vpncmd command and
 * looks for lines naming the adapter.
 */
#include "statusprobe.h"

#include "accountstatus.h"
#include "commandrunner.h"
#include "consolelog.h"
#include "filledcommand.h"
#include "protocol.h"
#include "vpnconstants.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString UnknownStatus = QStringLiteral("unknown");

}  // namespace

StatusProbe::StatusProbe(CommandRunner *runner) : runner(runner), nicName(NIC_NAME) {}

QJsonObject StatusProbe::CMD_get_vpn_status()
{
  writeLog(QStringLiteral("== CMD_get_vpn_status =="));
  return statusFrom(runner->runCmd(runner->filled(CommandRunner::AccountListCsv)));
}

QJsonObject StatusProbe::statusFrom(const QString &accountList)
{
  QJsonObject result{{Protocol::Key::Action, Protocol::Action::Status},
                     {Protocol::Key::Status1, UnknownStatus},
                     {Protocol::Key::Status2, UnknownStatus}};
  for (const AccountStatus &found : AccountStatus::parse(accountList, {ACCOUNT_1, ACCOUNT_2})) {
    // Only ACCOUNT_1 fills status1; any other account that parse returns fills status2.
    const QLatin1String key =
        found.account == ACCOUNT_1 ? Protocol::Key::Status1 : Protocol::Key::Status2;
    result.insert(key, found.status);
    writeLog(QStringLiteral("== status %1: %2 ==").arg(found.account, found.status));
  }
  return result;
}

StatusProbe::AdapterState StatusProbe::checkAdapter()
{
  writeLog(QStringLiteral("== CMDV_NicList =="));
  const FilledCommand command =
      runner->filled(CommandRunner::NicList).wrappedIn(runner->getCmd(CommandRunner::VpncmdCsv));
  const CommandOutput result = runner->run(command);
  // A command that never started leaves the adapter unknown rather than missing, so callers can
  // tell the two apart.
  if (!result.started)
    return ToolFailed;
  const QStringList lines = result.output.split(QLatin1Char('\n'));
  const auto count = std::count_if(lines.begin(), lines.end(),
                                   [this](const QString &line) { return line.contains(nicName); });
  // One matching line anywhere in the output is enough.
  return count >= 1 ? AdapterPresent : AdapterMissing;
}

bool StatusProbe::CMDV_NicList()
{
  return checkAdapter() == AdapterPresent;
}
