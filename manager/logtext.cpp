/*
 * Copies outside text for the log: characters below 0x20, DEL and the line and paragraph
 * separators become \xNN, and backslashes are doubled. Past `limit` the text is cut, and its full
 * length is appended.
 */
#include "logtext.h"

namespace LogText {

QString escaped(const QString &text, int limit)
{
  QString out;
  const int shown = qMin(text.size(), limit);
  out.reserve(shown + 16);
  for (int i = 0; i < shown; ++i) {
    const QChar c = text.at(i);
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else
      out += c;
  }
  if (shown < text.size())
    out += QStringLiteral("... (%1 characters in all)").arg(text.size());
  return out;
}

}  // namespace LogText
