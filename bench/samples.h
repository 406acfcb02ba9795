#ifndef VELMOVPN_SAMPLES_H
#define VELMOVPN_SAMPLES_H

#include <QString>
#include <QVector>

// Timings of repeated runs, summarised by order statistics: the machine is shared, so the
// median rather than the mean says what one run costs.
class Samples {
 public:
  void add(qint64 ns);
  int count() const;
  double percentileMs(double fraction) const;
  double medianMs() const;
  // "median 12.345 ms (p10 ..., p90 ..., n=200)"
  QString summary() const;

 private:
  QVector<qint64> values;
};

#endif
