#include "accountstatus.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// The VPN client's account list is whatever its tool printed, garbage included: each status
// taken from it must be one field of one line of an account-naming line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
  const QStringList accounts{QStringLiteral("Corvane_1"), QStringLiteral("Corvane_2")};
  for (const AccountStatus &found : AccountStatus::parse(output, accounts)) {
    if (!accounts.contains(found.account) || found.status.contains(QLatin1Char(',')) ||
        found.status.contains(QLatin1Char('\n')) || !output.contains(found.status))
      __builtin_trap();
  }
  return 0;
}
