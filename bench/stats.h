#pragma once
// The order statistics the benchmarks report.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace bench {

// The value below which the share p (0..1) of the samples lie; 0 without samples.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

} // namespace bench
