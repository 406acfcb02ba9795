#include "jsontext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// Qt 5.15's JSON parser keeps one of several members with the same name but never frees the
// others when they hold a non-empty array or object, so every such text from outside would cost
// a long-running program memory for good. Those members are cut from the text before Qt builds
// the result. The walk here only finds where members and their names begin and end; Qt itself
// decides everything else, so that the result is exactly Qt's:
// - which members of an object share a name, and which one of them is kept: asked of Qt with an
//   object of the names alone, whose values are numbers and cost nothing. Qt keeps names as
//   UTF-8 or as UTF-16 (when they hold an escape) and compares the two forms differently, and
//   its sort may reorder equal names, so no comparison made here could match it in every case;
// - whether the text is JSON at all: Qt reads the whole text with every member that is to be cut
//   renamed, so that no name repeats and nothing is lost.
class DuplicateMemberFilter {
 public:
  explicit DuplicateMemberFilter(QByteArray text) : text(std::move(text)) { scan(); }

  bool hasRepeats() const { return !cuts.isEmpty(); }
  // The text with a name of its own for every member that is to be cut.
  QByteArray renamed() const;
  QByteArray withoutRepeats() const;
  // Where a position in renamed() lies in the text.
  int originalOffset(int renamedOffset) const;

 private:
  struct Member {
    int start = 0;    // the name's opening quote
    int nameEnd = 0;  // just after the name's closing quote
    int end = 0;      // the comma or the brace after the value
    QString key;
  };
  struct Container {
    bool isObject = false;
    QVector<Member> members;
    // Every name in a form that Qt's equal names share (see nameKey).
    QSet<QString> keys;
    bool mayRepeat = false;
  };

  static constexpr int NestingLimit = 1024;

  const QByteArray text;
  int pos = 0;
  QVector<Container> open;
  QVector<std::pair<int, int>> cuts;
  // Sorted by position: the escapes that rename a member, put in after its opening quote.
  QVector<std::pair<int, QByteArray>> renames;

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

  bool readString(QString *name);
  static bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }
  static QString decoded(const QByteArray &utf8);
  static QString nameKey(const QString &name);
  bool skipNumber();
  bool skipWord(const char *word);
  bool skipScalar();
  bool readMemberName();
  void scan();
  bool readValueStart(bool *wantValue);
  bool readValueEnd(bool *wantValue);
  void close();
  QVector<bool> keptMembers(const Container &object) const;
  static QByteArray renaming(Container *object, const QString &key, int *tag);
};

// A string, from its opening quote, as Qt reads it: an escape JSON does not define stands for
// the byte after the backslash, read as a signed char and so, for a byte of 0x80 or more, as the
// pair of code units Qt makes of that large a number.
bool DuplicateMemberFilter::readString(QString *name)
{
  ++pos;
  int run = pos;
  while (!atEnd() && current() != '"') {
    if (current() != '\\') {
      ++pos;
      continue;
    }
    if (name)
      *name += decoded(text.mid(run, pos - run));
    if (++pos >= text.size())
      return false;
    const char letter = text.at(pos++);
    uint unit = uint(int(letter));
    if (letter == 'u') {
      const QByteArray digits = text.mid(pos, 4);
      if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), isHexDigit))
        return false;
      unit = digits.toUInt(nullptr, 16);
      pos += 4;
    } else {
      const char *const letters = "bfnrt";
      const char *const units = "\b\f\n\r\t";
      const char *found = std::strchr(letters, letter);
      if (found && letter != '\0')
        unit = uchar(units[found - letters]);
    }
    if (name && QChar::requiresSurrogates(unit))
      *name += QString(QChar(QChar::highSurrogate(unit))) + QChar(QChar::lowSurrogate(unit));
    else if (name)
      *name += QChar(ushort(unit));
    run = pos;
  }
  if (atEnd())
    return false;
  if (name)
    *name += decoded(text.mid(run, pos - run));
  ++pos;
  return true;
}

// UTF-8 as Qt's parser reads it: unlike QString::fromUtf8, it keeps a leading byte-order mark.
QString DuplicateMemberFilter::decoded(const QByteArray &utf8)
{
  return QString::fromUtf8(QByteArray(1, ' ') + utf8).mid(1);
}

// Qt compares a name kept as UTF-8 with one kept as UTF-16 code point by code point, reading an
// unpaired surrogate as U+FFFD, and two of one form unit by unit: names Qt takes as equal always
// have the same key, though two with one key are not always equal to Qt.
QString DuplicateMemberFilter::nameKey(const QString &name)
{
  QString key = name;
  for (int i = 0; i < key.size(); ++i) {
    const bool paired =
        key.at(i).isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate();
    if (paired)
      ++i;
    else if (key.at(i).isSurrogate())
      key[i] = QChar::ReplacementCharacter;
  }
  return key;
}

// Qt takes a sign, digits, a fraction and an exponent, each optional, and then wants the whole
// to read as a finite double: "1." and ".5" pass, "-" and "1e999" do not.
bool DuplicateMemberFilter::skipNumber()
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

bool DuplicateMemberFilter::skipWord(const char *word)
{
  const int length = int(std::strlen(word));
  if (text.mid(pos, length) != word)
    return false;
  pos += length;
  return true;
}

bool DuplicateMemberFilter::skipScalar()
{
  switch (current()) {
  case '"': return readString(nullptr);
  case 't': return skipWord("true");
  case 'f': return skipWord("false");
  case 'n': return skipWord("null");
  default: return skipNumber();
  }
}

bool DuplicateMemberFilter::readMemberName()
{
  Container &object = open.last();
  Member member;
  member.start = pos;
  QString name;
  if (atEnd() || current() != '"' || !readString(&name))
    return false;
  member.nameEnd = pos;
  skipBlanks();
  if (atEnd() || current() != ':')
    return false;
  ++pos;
  member.key = nameKey(name);
  object.mayRepeat = object.mayRepeat || object.keys.contains(member.key);
  object.keys.insert(member.key);
  object.members.append(member);
  return true;
}

// Walks the text as far as it reads as one JSON object or array, without recursion however
// deeply it nests. Where it stops does not matter: Qt gives the verdict.
void DuplicateMemberFilter::scan()
{
  if (text.startsWith("\xEF\xBB\xBF"))
    pos = 3;
  skipBlanks();
  if (atEnd() || (current() != '{' && current() != '['))
    return;
  bool wantValue = true;
  while (wantValue || !open.isEmpty()) {
    skipBlanks();
    if (atEnd() || !(wantValue ? readValueStart(&wantValue) : readValueEnd(&wantValue)))
      break;
  }
  std::sort(cuts.begin(), cuts.end());
  std::sort(renames.begin(), renames.end());
}

// A whole scalar, or the opening of a container; `wantValue` says what comes next.
bool DuplicateMemberFilter::readValueStart(bool *wantValue)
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
bool DuplicateMemberFilter::readValueEnd(bool *wantValue)
{
  const char c = current();
  if (open.last().isObject)
    open.last().members.last().end = pos;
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

// A member that is not kept is cut up to the next member's name, with its comma. Those after
// the last member kept are cut from the end of that member's value, with the comma before them.
void DuplicateMemberFilter::close()
{
  Container object = open.takeLast();
  if (!object.mayRepeat)
    return;
  const QVector<bool> kept = keptMembers(object);
  const int lastKept = int(kept.lastIndexOf(true));
  if (lastKept < 0)
    return;
  const QVector<Member> &members = object.members;
  int tag = 0;
  for (int i = 0; i < members.size(); ++i) {
    if (kept.at(i))
      continue;
    if (i < lastKept)
      cuts.append({members.at(i).start, members.at(i + 1).start});
    renames.append({members.at(i).start + 1, renaming(&object, members.at(i).key, &tag)});
  }
  if (lastKept + 1 < members.size())
    cuts.append({members.at(lastKept).end, members.last().end});
}

// Which members Qt keeps, read from Qt's result for the names alone, each numbered.
QVector<bool> DuplicateMemberFilter::keptMembers(const Container &object) const
{
  QByteArray names = "{";
  for (int i = 0; i < object.members.size(); ++i) {
    const Member &member = object.members.at(i);
    names +=
        text.mid(member.start, member.nameEnd - member.start) + ':' + QByteArray::number(i) + ',';
  }
  names.back() = '}';
  QVector<bool> kept(object.members.size(), false);
  for (const QJsonValue &index : QJsonDocument::fromJson(names).object())
    kept[index.toInt()] = true;
  return kept;
}

// Escapes that, put in front of the name with `key`, make it unlike every name of the object.
QByteArray DuplicateMemberFilter::renaming(Container *object, const QString &key, int *tag)
{
  const QChar mark(1);
  QString renamedKey;
  do {
    renamedKey = mark + QString::number(++*tag) + mark + key;
  } while (object->keys.contains(renamedKey));
  object->keys.insert(renamedKey);
  return "\\u0001" + QByteArray::number(*tag) + "\\u0001";
}

QByteArray DuplicateMemberFilter::renamed() const
{
  QByteArray out;
  int kept = 0;
  for (const auto &rename : renames) {
    out += text.mid(kept, rename.first - kept) + rename.second;
    kept = rename.first;
  }
  return out + text.mid(kept);
}

// Cuts in an inner object lie inside a cut of an outer one, or not at all.
QByteArray DuplicateMemberFilter::withoutRepeats() const
{
  QByteArray out;
  int kept = 0;
  for (const auto &cut : cuts) {
    if (cut.first < kept)
      continue;
    out += text.mid(kept, cut.first - kept);
    kept = cut.second;
  }
  return out + text.mid(kept);
}

int DuplicateMemberFilter::originalOffset(int renamedOffset) const
{
  int inserted = 0;
  for (const auto &rename : renames) {
    const int at = rename.first + inserted;
    if (at >= renamedOffset)
      break;
    inserted += std::min(int(rename.second.size()), renamedOffset - at);
  }
  return renamedOffset - inserted;
}

}  // namespace

namespace JsonText {

QJsonDocument parse(const QByteArray &utf8, QJsonParseError *error)
{
  const DuplicateMemberFilter filter(utf8);
  if (!filter.hasRepeats())
    return QJsonDocument::fromJson(utf8, error);
  QJsonParseError verdict;
  QJsonDocument::fromJson(filter.renamed(), &verdict);
  if (verdict.error != QJsonParseError::NoError) {
    verdict.offset = filter.originalOffset(verdict.offset);
    if (error)
      *error = verdict;
    return QJsonDocument();
  }
  return QJsonDocument::fromJson(filter.withoutRepeats(), error);
}

}  // namespace JsonText
