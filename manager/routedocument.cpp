#include "routedocument.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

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

// Qt 5.15's JSON parser keeps the last of several members with the same name but never frees
// an earlier one that holds a non-empty array or object, so every such document would cost a
// long-running manager memory for good. The earlier members are cut from the text before Qt
// sees it, which leaves Qt's result as it was. The walk follows Qt's own reading of the text
// (its lenient escapes and numbers, its nesting limit) so that a cut never turns text Qt
// refuses into text it accepts; text with repeated names that is not JSON at all is refused
// whole.
class DuplicateMemberFilter {
 public:
  explicit DuplicateMemberFilter(QByteArray text) : text(std::move(text)) {}

  QByteArray filtered()
  {
    const bool wellFormed = scan();
    if (cuts.isEmpty())
      return text;
    return wellFormed ? withoutCuts() : QByteArray();
  }

 private:
  struct Container {
    bool isObject = false;
    QHash<QString, int> lastMember;
    QVector<int> memberStarts;
    QVector<int> shadowed;
  };

  static constexpr int NestingLimit = 1024;

  const QByteArray text;
  int pos = 0;
  QVector<Container> open;
  QVector<std::pair<int, int>> cuts;

  bool atEnd() const { return pos >= text.size(); }
  char current() const { return text.at(pos); }

  void skipBlanks()
  {
    while (!atEnd() && std::strchr(" \t\n\r", current()) && current() != '\0')
      ++pos;
  }

  void skipDigits()
  {
    while (!atEnd() && current() >= '0' && current() <= '9')
      ++pos;
  }

  // A string, from its opening quote, decoded as Qt decodes it: "\u0061" and "a" name the same
  // member, and an escape JSON does not define stands for its letter.
  bool readString(QString *value)
  {
    ++pos;
    QByteArray raw;
    while (!atEnd() && current() != '"') {
      if (current() != '\\') {
        raw += current();
        ++pos;
        continue;
      }
      if (++pos >= text.size())
        return false;
      const char letter = text.at(pos++);
      if (letter == 'u') {
        const QByteArray digits = text.mid(pos, 4);
        if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), isHexDigit))
          return false;
        *value +=
            QString::fromUtf8(raw.constData(), raw.size()) + QChar(digits.toUShort(nullptr, 16));
        raw.clear();
        pos += 4;
      } else if (static_cast<unsigned char>(letter) >= 0x80) {
        return false;
      } else {
        raw += unescaped(letter);
      }
    }
    if (atEnd())
      return false;
    *value += QString::fromUtf8(raw.constData(), raw.size());
    ++pos;
    return true;
  }

  static bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }

  static char unescaped(char letter)
  {
    switch (letter) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return letter;
    }
  }

  // Qt takes a sign, digits, a fraction and an exponent, each optional, and then wants the
  // whole to read as a finite double: "1." and ".5" pass, "-" and "1e999" do not.
  bool skipNumber()
  {
    const int begin = pos;
    if (!atEnd() && current() == '-')
      ++pos;
    if (!atEnd() && current() == '0')
      ++pos;
    else
      skipDigits();
    if (!atEnd() && current() == '.') {
      ++pos;
      skipDigits();
    }
    if (!atEnd() && (current() == 'e' || current() == 'E')) {
      ++pos;
      if (!atEnd() && (current() == '-' || current() == '+'))
        ++pos;
      skipDigits();
    }
    bool ok = false;
    text.mid(begin, pos - begin).toDouble(&ok);
    return ok && !atEnd();
  }

  bool skipWord(const char *word)
  {
    const int length = int(std::strlen(word));
    if (text.mid(pos, length) != word)
      return false;
    pos += length;
    return true;
  }

  bool skipScalar()
  {
    switch (current()) {
    case '"': {
      QString ignored;
      return readString(&ignored);
    }
    case 't': return skipWord("true");
    case 'f': return skipWord("false");
    case 'n': return skipWord("null");
    default: return skipNumber();
    }
  }

  bool readMemberName()
  {
    Container &object = open.last();
    const int start = pos;
    QString name;
    if (atEnd() || current() != '"' || !readString(&name))
      return false;
    skipBlanks();
    if (atEnd() || current() != ':')
      return false;
    ++pos;
    const int index = object.memberStarts.size();
    const auto earlier = object.lastMember.constFind(name);
    if (earlier != object.lastMember.constEnd())
      object.shadowed.append(*earlier);
    object.lastMember.insert(name, index);
    object.memberStarts.append(start);
    return true;
  }

  // A shadowed member always has a successor (the one that shadows it), so cutting up to that
  // successor's name removes the member with its comma and leaves valid text.
  void close()
  {
    const Container &container = open.last();
    for (const int member : container.shadowed)
      cuts.append({container.memberStarts.at(member), container.memberStarts.at(member + 1)});
    open.removeLast();
  }

  // Whether the text is one JSON object or array, as Qt would accept it. Walks without
  // recursion, however deeply the text nests.
  bool scan()
  {
    if (text.startsWith("\xEF\xBB\xBF"))
      pos = 3;
    skipBlanks();
    if (atEnd() || (current() != '{' && current() != '['))
      return false;
    bool wantValue = true;
    while (wantValue || !open.isEmpty()) {
      skipBlanks();
      if (atEnd() || !(wantValue ? readValueStart(&wantValue) : readValueEnd(&wantValue)))
        return false;
    }
    skipBlanks();
    return atEnd();
  }

  // A whole scalar, or the opening of a container; `wantValue` says what comes next.
  bool readValueStart(bool *wantValue)
  {
    if (!open.isEmpty() && open.last().isObject && !readMemberName())
      return false;
    skipBlanks();
    if (atEnd())
      return false;
    const char c = current();
    *wantValue = false;
    if (c != '{' && c != '[')
      return skipScalar();
    if (open.size() >= NestingLimit)
      return false;
    ++pos;
    skipBlanks();
    if (!atEnd() && current() == (c == '{' ? '}' : ']')) {
      ++pos;
      return true;
    }
    open.append(Container());
    open.last().isObject = c == '{';
    *wantValue = true;
    return true;
  }

  // The comma before the next value, or the bracket that closes the innermost container.
  bool readValueEnd(bool *wantValue)
  {
    if (open.isEmpty())
      return false;
    const char c = current();
    ++pos;
    if (c == ',') {
      *wantValue = true;
      return true;
    }
    if (c != (open.last().isObject ? '}' : ']'))
      return false;
    close();
    return true;
  }

  // Cuts in an inner object may lie inside a cut of an outer one; those are covered already.
  QByteArray withoutCuts()
  {
    std::sort(cuts.begin(), cuts.end());
    QByteArray out;
    int kept = 0;
    for (const auto &cut : qAsConst(cuts)) {
      if (cut.first < kept)
        continue;
      out += text.mid(kept, cut.first - kept);
      kept = cut.second;
    }
    return out + text.mid(kept);
  }
};

}  // namespace

RouteDocument RouteDocument::parse(const QString &content)
{
  RouteDocument document;
  QJsonParseError error;
  const QJsonDocument json =
      QJsonDocument::fromJson(DuplicateMemberFilter(content.toUtf8()).filtered(), &error);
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
