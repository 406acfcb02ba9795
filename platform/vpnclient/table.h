#ifndef VELMOVPN_TABLE_H
#define VELMOVPN_TABLE_H

#include <QByteArray>
#include <QList>
#include <QStringList>

// A list result: a header and one row per object, printed either as CSV (header line, then one
// line per row) or as a column-aligned text table for people.
class Table {
 public:
  explicit Table(const QStringList &header);

  void addRow(const QStringList &row);
  QByteArray csv() const;
  QByteArray text() const;

 private:
  QStringList header;
  QList<QStringList> rows;
};

#endif
