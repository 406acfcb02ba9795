#include "filledcommand.h"

#include "protocol.h"

#include <QProcess>

#include <algorithm>

namespace {

// Fills the placeholders of one word in a single pass: "%" and one or two digits, numbered
// from 1, as QString::arg numbers them. A placeholder without a value stays as it is.
QString fillWord(const QString &word, const QStringList &values)
{
  QString result;
  for (int i = 0; i < word.size(); ++i) {
    const QChar c = word.at(i);
    if (c != QLatin1Char('%') || i + 1 >= word.size() || !word.at(i + 1).isDigit()) {
      result += c;
      continue;
    }
    int number = word.at(i + 1).digitValue();
    int length = 2;
    if (i + 2 < word.size() && word.at(i + 2).isDigit()) {
      const int twoDigits = number * 10 + word.at(i + 2).digitValue();
      if (twoDigits >= 1 && twoDigits <= values.size()) {
        number = twoDigits;
        length = 3;
      }
    }
    if (number >= 1 && number <= values.size()) {
      result += values.at(number - 1);
      i += length - 1;
    } else {
      result += c;
    }
  }
  return result;
}

// Whether the template writes its first word, the program, in double quotes.
bool startsQuoted(const QString &templateText)
{
  const QString text = templateText.trimmed();
  return text.startsWith(QLatin1Char('"'));
}

// The quoting QProcess::splitCommand reads back: a double quote stands inside a quoted stretch
// as three double quotes.
QString quoted(const QString &word, bool always = false)
{
  const bool plain = !word.isEmpty() && !word.contains(QLatin1Char('"')) &&
                     std::none_of(word.begin(), word.end(), [](QChar c) { return c.isSpace(); });
  if (plain && !always)
    return word;
  QString inner = word;
  inner.replace(QLatin1String("\""), QLatin1String("\"\"\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

}  // namespace

FilledCommand FilledCommand::fromTemplate(const QString &templateText, const QStringList &values,
                                          int secret)
{
  QStringList shownValues = values;
  if (secret >= 0 && secret < shownValues.size())
    shownValues[secret] = Protocol::passwordMask();
  FilledCommand command;
  command.programQuoted = startsQuoted(templateText);
  for (const QString &word : QProcess::splitCommand(templateText)) {
    command.words.append(fillWord(word, values));
    command.shownWords.append(fillWord(word, shownValues));
  }
  return command;
}

FilledCommand FilledCommand::wrappedIn(const QString &wrapperTemplate) const
{
  FilledCommand wrapped;
  const QStringList wrapperWords = QProcess::splitCommand(wrapperTemplate);
  wrapped.programQuoted =
      wrapperWords.value(0) == QLatin1String("%1") ? programQuoted : startsQuoted(wrapperTemplate);
  for (const QString &word : wrapperWords) {
    if (word == QLatin1String("%1")) {
      wrapped.words += words;
      wrapped.shownWords += shownWords;
    } else {
      wrapped.words.append(word);
      wrapped.shownWords.append(word);
    }
  }
  return wrapped;
}

QString FilledCommand::program() const
{
  return words.value(0);
}

QStringList FilledCommand::arguments() const
{
  return words.mid(1);
}

QString FilledCommand::toString() const
{
  QStringList line;
  for (int i = 0; i < shownWords.size(); ++i)
    line.append(quoted(shownWords.at(i), i == 0 && programQuoted));
  return line.join(QLatin1Char(' '));
}
