/*
 * Holds measurements in microseconds and summarises them: nearest-rank percentiles taken from a
 * sorted copy, the maximum, the count above a threshold, and text in a readable unit.
 */
#include "bench/bridge/Samples.h"

#include <algorithm>
#include <cmath>

void Samples::append(const Samples &other)
{
    values.insert(values.end(), other.values.begin(), other.values.end());
}

double Samples::percentile(double p) const
{
    if (values.empty())
        return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: with four values, p 50 gives rank 2, the second smallest. The clamp maps p 0
    // to rank 1 and anything above 100 to the largest value.
    const auto rank = size_t(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

double Samples::max() const
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

int Samples::countAbove(double microseconds) const
{
    return int(std::count_if(values.begin(), values.end(), [=](double v) { return v > microseconds; }));
}

QString Samples::format(double microseconds)
{
    // Values below 10 ms are shown in microseconds with one decimal, so 9999.5 stays "9999.5 us",
    // while 12500 becomes "12.50 ms".
    if (microseconds < 10000)
        return QStringLiteral("%1 us").arg(microseconds, 0, 'f', 1);
    return QStringLiteral("%1 ms").arg(microseconds / 1000.0, 0, 'f', 2);
}
