#include "routedocument.h"

#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cctype>

namespace {

bool isAsciiDecimal(const QString &text, int maxDigits)
{
  if (text.isEmpty() || text.size() > maxDigits)
    return false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      return false;
  }
  return true;
}

// Four decimal octets 0..255. A leading zero is refused because the route tools read such an
// octet as octal, so "010" would not be the address the document's author meant.
bool isDottedQuad(const QString &text)
{
  const QStringList octets = text.split(QLatin1Char('.'));
  if (octets.size() != 4)
    return false;
  for (const QString &octet : octets) {
    if (!isAsciiDecimal(octet, 3) || octet.toInt() > 255)
      return false;
    if (octet.size() > 1 && octet.at(0) == QLatin1Char('0'))
      return false;
  }
  return true;
}

// The text in double quotes, with quotes, backslashes and control characters escaped: it comes
// from the network and must not be able to forge or break log lines.
QString quoted(const QString &text)
{
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
      continue;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    out += c;
  }
  return out + QLatin1Char('"');
}

// Why `parts` (address and prefix length) may not become a route through `gateway`, or empty.
QString refusal(const QString &destination, const QStringList &parts, const QString &gateway)
{
  const QString entry = QStringLiteral("skipped route %1: ").arg(quoted(destination));
  if (!isDottedQuad(gateway))
    return entry + QStringLiteral("gateway %1 is not a dotted IPv4 address").arg(quoted(gateway));
  if (!isDottedQuad(parts.at(0)))
    return entry + QStringLiteral("destination is not a dotted IPv4 address");
  if (!isAsciiDecimal(parts.at(1), 2) || parts.at(1).toInt() > 32)
    return entry + QStringLiteral("prefix length not in 0..32");
  return QString();
}

}  // namespace

RouteDocument RouteDocument::parse(const QString &content)
{
  RouteDocument document;
  QJsonParseError error;
  const QJsonDocument json = JsonText::parse(content.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError)
    return document;
  document.valid = true;

  const QJsonObject top = json.object();
  document.gateway = top.value(QLatin1String("gw")).toString();
  const QJsonArray routes = top.value(QLatin1String("routes")).toArray();
  for (const QJsonValue &element : routes) {
    RouteEntry entry;
    entry.destination = element.toObject().value(QLatin1String("net")).toString();
    const QStringList parts = entry.destination.split(QLatin1Char('/'));
    if (parts.size() != 2)
      continue;
    entry.reason = refusal(entry.destination, parts, document.gateway);
    entry.accepted = entry.reason.isEmpty();
    document.routes.append(entry);
  }
  return document;
}
