#include "samples.h"

#include <algorithm>
#include <cmath>

void Samples::add(qint64 ns)
{
  values.append(ns);
}

int Samples::count() const
{
  return values.size();
}

double Samples::percentileMs(double fraction) const
{
  if (values.isEmpty())
    return 0.0;
  QVector<qint64> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // Linear interpolation between the two nearest ranks, so the median of an even count is the
  // mean of the middle pair.
  const double rank = fraction * (sorted.size() - 1);
  const int low = int(std::floor(rank));
  const int high = int(std::ceil(rank));
  const double ns = sorted.at(low) + (sorted.at(high) - sorted.at(low)) * (rank - low);
  return ns / 1e6;
}

double Samples::medianMs() const
{
  return percentileMs(0.5);
}

QString Samples::summary() const
{
  return QStringLiteral("median %1 ms (p10 %2 ms, p90 %3 ms, n=%4)")
      .arg(medianMs(), 0, 'f', 3)
      .arg(percentileMs(0.1), 0, 'f', 3)
      .arg(percentileMs(0.9), 0, 'f', 3)
      .arg(count());
}
