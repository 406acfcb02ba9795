/*
 * Formats a header and rows either as CSV or as a text table, both returned as UTF-8. CSV quotes
 * only the fields that need it. The text table pads every column except the last to its widest
 * cell and puts a dashed rule under the header.
 */
#include "table.h"

#include <algorithm>

namespace {

QString csvField(const QString &field)
{
  // Only fields containing a comma, a quote or a line break are quoted, with inner quotes doubled:
  // a"b,c becomes "a""b,c".
  if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
      !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
    return field;
  QString quoted = field;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvLine(const QStringList &fields)
{
  QStringList quoted;
  for (const QString &field : fields)
    quoted.append(csvField(field));
  return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}

QString textLine(const QStringList &fields, const QList<int> &widths)
{
  QStringList cells;
  for (int i = 0; i < fields.size(); ++i)
    cells.append(i + 1 < fields.size() ? fields.at(i).leftJustified(widths.at(i)) : fields.at(i));
  return cells.join(QLatin1String(" | ")) + QLatin1Char('\n');
}

}  // namespace

Table::Table(const QStringList &header) : header(header) {}

void Table::addRow(const QStringList &row)
{
  rows.append(row);
}

QByteArray Table::csv() const
{
  QString out = csvLine(header);
  for (const QStringList &row : rows)
    out += csvLine(row);
  return out.toUtf8();
}

QByteArray Table::text() const
{
  QList<int> widths;
  // Each width is the longest cell in its column, counted in UTF-16 units: a header "Status" (6)
  // and a cell "Connecting" (10) give a width of 10. Cells beyond the header's column count are
  // left out of the widths.
  for (const QString &title : header)
    widths.append(title.size());
  for (const QStringList &row : rows) {
    for (int i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths.at(i), int(row.at(i).size()));
  }
  QStringList rules;
  for (int width : widths)
    rules.append(QString(width, QLatin1Char('-')));
  // The rule joins its dash runs with "-+-", which has the same width as the " | " separator
  // between cells.
  QString out = textLine(header, widths) + rules.join(QLatin1String("-+-")) + QLatin1Char('\n');
  for (const QStringList &row : rows)
    out += textLine(row, widths);
  return out.toUtf8();
}
