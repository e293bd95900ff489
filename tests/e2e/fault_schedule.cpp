/*
 * Reads a simulation's seeds, makes its random choices and times its faults. The choices all come
 * down to Index, which takes one engine draw, so an added or dropped call shifts every later
 * choice of the seed. A stretch is held both by the service double and in ends_, which have to
 * change together.
 */
#include "fault_schedule.h"

#include <QByteArray>
#include <QList>

#include <numeric>

namespace torva::test
{

bool SimSeedsFromEnvironment(int defaultCount, SimSeeds &seeds, std::string &error)
{
    seeds = {1, defaultCount};
    const QByteArray one = qgetenv("TORVA_SIM_SEED");
    const QByteArray range = qgetenv("TORVA_SIM_SEEDS");
    bool ok = true;
    // A single seed wins when both variables are set; an empty variable counts as unset.
    if (!one.isEmpty()) {
        seeds = {one.toULongLong(&ok), 1};
    } else if (!range.isEmpty()) {
        const QList<QByteArray> parts = range.split(':');
        bool countOk = parts.size() == 2;
        if (countOk) {
            seeds.First = parts[0].toULongLong(&ok);
            seeds.Count = parts[1].toInt(&countOk);
        }
        ok = ok && countOk && seeds.Count > 0;
    }
    if (!ok)
        error = "TORVA_SIM_SEED wants a number, TORVA_SIM_SEEDS first:count (count above 0); "
                "they are \"" +
                one.toStdString() + "\" and \"" + range.toStdString() + "\"";
    return ok;
}

int SimRandom::Between(int low, int high)
{
    return low + int(Index(size_t(high - low) + 1));
}

size_t SimRandom::Index(size_t count)
{
    // The remainder leans towards low positions by at most count / 2^64: nothing a schedule
    // would show.
    return size_t(engine_() % count);
}

size_t SimRandom::Weighted(const std::vector<int> &weights)
{
    // The weights must sum to more than 0, since Index takes a remainder by that sum. With weights
    // 3, 0, 2 a draw of 3 gives position 0 and a draw of 4 position 2; a weight of 0 is never
    // picked.
    int left = Between(1, std::accumulate(weights.begin(), weights.end(), 0));
    for (size_t i = 0; i < weights.size(); ++i) {
        left -= weights[i];
        if (left <= 0)
            return i;
    }
    return weights.size() - 1;
}

void FaultSchedule::Stretch(const std::string &road, const ServiceFault &fault, int64_t now,
                            int seconds)
{
    service_.SetLastingFault(road, fault);
    ends_[road] = now + seconds;
}

void FaultSchedule::Once(const std::string &road, const ServiceFault &fault, int times)
{
    service_.InjectFault(road, fault, times);
}

void FaultSchedule::PassTo(int64_t now)
{
    for (auto it = ends_.begin(); it != ends_.end();) {
        // A stretch set at 10 for 5 seconds ends when now is 15.
        if (it->second > now) {
            ++it;
            continue;
        }
        service_.EndLastingFault(it->first);
        it = ends_.erase(it);
    }
}

void FaultSchedule::StopAll()
{
    service_.ClearFaults();
    service_.ReleaseLateSoFar();
    ends_.clear();
}

} // namespace torva::test
