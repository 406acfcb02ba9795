#include "routedocument.h"

#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>

// A route document comes from the network and its entries become arguments of the system's
// route command: whatever the document holds, only a dotted IPv4 network with a prefix length
// and a dotted IPv4 gateway may be accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const QRegularExpression octet(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
  const auto isAddress = [](const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
      return false;
    for (const QString &part : parts) {
      if (!octet.match(part).hasMatch() || part.toInt() > 255)
        return false;
    }
    return true;
  };

  const QString content = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
  const RouteDocument document = RouteDocument::parse(content);
  if (!document.valid && (!document.gateway.isEmpty() || !document.routes.isEmpty()))
    __builtin_trap();
  for (const RouteEntry &entry : document.routes) {
    const QStringList parts = entry.destination.split(QLatin1Char('/'));
    if (parts.size() != 2)
      __builtin_trap();
    if (!entry.accepted) {
      if (entry.reason.isEmpty() || entry.reason.contains(QLatin1Char('\n')))
        __builtin_trap();
      continue;
    }
    bool ok = false;
    const int prefix = parts.at(1).toInt(&ok);
    if (!isAddress(document.gateway) || !isAddress(parts.at(0)) || !ok || prefix < 0 ||
        prefix > 32 || parts.at(1).contains(QLatin1Char('+')) ||
        parts.at(1).contains(QLatin1Char(' ')))
      __builtin_trap();
  }
  return 0;
}
