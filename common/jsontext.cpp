#include "jsontext.h"

#include <QHash>
#include <QJsonDocument>
#include <QVector>

#include <cctype>
#include <cstring>
#include <utility>

namespace {

// Qt 5.15's JSON parser keeps the last of several members with the same name but never frees
// an earlier one that holds a non-empty array or object, so every such text from outside would
// cost a long-running program memory for good. The earlier members are cut from the text before Qt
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

namespace JsonText {

QJsonDocument parse(const QByteArray &utf8, QJsonParseError *error)
{
  return QJsonDocument::fromJson(DuplicateMemberFilter(utf8).filtered(), error);
}

}  // namespace JsonText
