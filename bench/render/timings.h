/*
 * Collects wall-clock samples of one step and prints min, median and max as one table row.
 * millisecondsOf times a callable with the steady clock, which does not jump when the system time
 * is set.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Wall-clock samples of one measured step, in milliseconds.
struct Timings
{
    std::vector<double> samples;

    void add(double ms) { samples.push_back(ms); }
    double min() const { return *std::min_element(samples.begin(), samples.end()); }
    double max() const { return *std::max_element(samples.begin(), samples.end()); }
    double median() const
    {
        // Sorts a copy, so samples keeps its order.
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        // With an even count, the two middle values are averaged: {4,1,3,2} sorts to {1,2,3,4},
        // giving (2+3)/2 = 2.5.
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

template <typename F>
double millisecondsOf(F &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline void printRow(const std::string &name, const Timings &t, const std::string &extra = {})
{
    std::printf("  %-44s %8.2f %8.2f %8.2f  %s\n", name.c_str(), t.min(), t.median(), t.max(), extra.c_str());
}
