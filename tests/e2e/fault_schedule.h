#pragma once

#include "support/service_double.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace torva::test
{

// Which seeds a fault simulation plays: TORVA_SIM_SEED=n plays seed n alone, TORVA_SIM_SEEDS=
// first:count that many seeds from first, and without either defaultCount seeds from 1.
struct SimSeeds {
    uint64_t First = 1;
    int Count = 0;
};

// False, with a text that says why, when a variable is set but cannot be read.
bool SimSeedsFromEnvironment(int defaultCount, SimSeeds &seeds, std::string &error);

// The random choices of one simulation. A seed makes the same choices with every compiler and
// library: the standard's distributions, whose results each library picks for itself, are left
// out.
class SimRandom
{
public:
    explicit SimRandom(uint64_t seed) : engine_(seed) {}

    // A number from low to high, both included.
    int Between(int low, int high);
    // True in about percent of a hundred draws.
    bool Chance(int percent) { return Between(1, 100) <= percent; }
    // A position below count, which is above 0.
    size_t Index(size_t count);
    // A position below weights.size(), each as likely as its weight says.
    size_t Weighted(const std::vector<int> &weights);
    template <class T> const T &Pick(const std::vector<T> &items)
    {
        return items[Index(items.size())];
    }

private:
    std::mt19937_64 engine_;
};

// The faults the service and the network hold in store, on the retry clock: a stretch of a
// road's answers ends once the clock has passed its end, a fault of single calls once that many
// calls met it.
class FaultSchedule
{
public:
    explicit FaultSchedule(ServiceDouble &service) : service_(service) {}

    // Every call of road meets fault from now until the clock has passed seconds more; a
    // stretch in force on the road is replaced.
    void Stretch(const std::string &road, const ServiceFault &fault, int64_t now, int seconds);
    // The next calls of road meet fault, times of them, whenever they come.
    void Once(const std::string &road, const ServiceFault &fault, int times = 1);
    // The clock stands at now: the stretches it has passed the end of end.
    void PassTo(int64_t now);
    // Every fault ends, whether it has met a call or not, and answers held back go out.
    void StopAll();

private:
    ServiceDouble &service_;
    std::map<std::string, int64_t> ends_; // road, the clock's second its stretch ends at
};

} // namespace torva::test
