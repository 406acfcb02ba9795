#include "secretmask.h"

#include "protocol.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

int skipBlanks(const QString &text, int pos)
{
  while (pos < text.size() && text.at(pos).isSpace())
    ++pos;
  return pos;
}

// End (one past the closing quote, or the end of the text) of the string starting at `pos`.
int stringEnd(const QString &text, int pos)
{
  for (int i = pos + 1; i < text.size(); ++i) {
    if (text.at(i) == QLatin1Char('\\'))
      ++i;
    else if (text.at(i) == QLatin1Char('"'))
      return i + 1;
  }
  return text.size();
}

// End of the JSON value starting at `pos`: a string, a bracketed value with everything nested
// in it, or a bare word up to the next delimiter.
int valueEnd(const QString &text, int pos)
{
  if (pos >= text.size())
    return pos;
  const QChar first = text.at(pos);
  if (first == QLatin1Char('"'))
    return stringEnd(text, pos);
  if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
    int depth = 0;
    for (int i = pos; i < text.size(); ++i) {
      const QChar c = text.at(i);
      if (c == QLatin1Char('"')) {
        i = stringEnd(text, i) - 1;
      } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
        ++depth;
      } else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  int i = pos;
  while (i < text.size() && !text.at(i).isSpace() && text.at(i) != QLatin1Char(',') &&
         text.at(i) != QLatin1Char('}') && text.at(i) != QLatin1Char(']'))
    ++i;
  return i;
}

// The key a quoted JSON string stands for, escapes resolved.
QString decodedString(const QString &quotedText)
{
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray("[") + quotedText.toUtf8() + QByteArray("]"));
  return document.isArray() ? document.array().at(0).toString() : QString();
}

}  // namespace

QString SecretMask::maskRequest(const QString &text)
{
  QString masked;
  int copied = 0;
  for (int pos = 0; pos < text.size(); ++pos) {
    if (text.at(pos) != QLatin1Char('"'))
      continue;
    const int end = stringEnd(text, pos);
    const int colon = skipBlanks(text, end);
    const bool isSecretKey = colon < text.size() && text.at(colon) == QLatin1Char(':') &&
                             decodedString(text.mid(pos, end - pos)) == Protocol::Key::Pwd;
    if (!isSecretKey) {
      pos = end - 1;
      continue;
    }
    const int valueStart = skipBlanks(text, colon + 1);
    const int valueStop = valueEnd(text, valueStart);
    if (valueStop > valueStart) {
      masked += text.midRef(copied, valueStart - copied);
      masked += QLatin1Char('"') + Protocol::passwordMask() + QLatin1Char('"');
      copied = valueStop;
    }
    pos = valueStop - 1;
  }
  masked += text.midRef(copied);
  return masked;
}
