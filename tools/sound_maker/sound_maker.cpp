// Makes the notification sound the program ships: a soft two-note chime, a fifth upwards, each
// note a bell-like tone whose overtones fade faster than its fundamental. 16-bit mono PCM in a
// plain RIFF WAVE file, under a second long and well below full scale.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{

constexpr int kRate = 44100;
constexpr double kLengthSec = 0.9;
constexpr double kPi = 3.14159265358979323846;
// The loudest sample, as a share of full scale.
constexpr double kPeak = 0.5;

struct Note {
    double StartSec;
    double Frequency;
    double Gain;
};

struct Partial {
    double Multiple;
    double Gain;
    double DecaySec;
};

// A fast rise against clicks, then an exponential fall for each overtone.
double NoteSample(const Note &note, double t)
{
    static constexpr Partial kPartials[] = {{1.0, 1.0, 0.32}, {2.0, 0.28, 0.16}, {3.0, 0.08, 0.08}};
    const double local = t - note.StartSec;
    if (local < 0)
        return 0;
    constexpr double kAttackSec = 0.006;
    const double attack = std::min(1.0, local / kAttackSec);
    double sum = 0;
    for (const Partial &p : kPartials)
        sum += p.Gain * std::exp(-local / p.DecaySec) *
               std::sin(2 * kPi * note.Frequency * p.Multiple * local);
    return note.Gain * attack * sum;
}

void PutU16(std::vector<char> &out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

void PutU32(std::vector<char> &out, uint32_t v)
{
    PutU16(out, uint16_t(v & 0xFFFF));
    PutU16(out, uint16_t(v >> 16));
}

void PutTag(std::vector<char> &out, const char *tag)
{
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sound_maker <output.wav>\n");
        return 2;
    }
    const Note notes[] = {{0.0, 880.0, 0.8}, {0.11, 1318.5, 1.0}};
    const int frames = int(kRate * kLengthSec);
    std::vector<double> wave(size_t(frames), 0.0);
    double loudest = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        double v = 0;
        for (const Note &note : notes)
            v += NoteSample(note, t);
        wave[size_t(i)] = v;
        loudest = std::max(loudest, std::abs(v));
    }
    // The last stretch fades to silence, so the end makes no click either.
    constexpr int kFadeFrames = kRate / 50;
    for (int i = 0; i < kFadeFrames; ++i)
        wave[size_t(frames - 1 - i)] *= double(i) / kFadeFrames;

    std::vector<char> pcm;
    pcm.reserve(size_t(frames) * 2);
    for (double v : wave)
        PutU16(pcm, uint16_t(int16_t(std::lround(v / loudest * kPeak * 32767))));

    std::vector<char> file;
    PutTag(file, "RIFF");
    PutU32(file, uint32_t(4 + 8 + 16 + 8 + pcm.size()));
    PutTag(file, "WAVE");
    PutTag(file, "fmt ");
    PutU32(file, 16);
    PutU16(file, 1); // PCM
    PutU16(file, 1); // mono
    PutU32(file, kRate);
    PutU32(file, kRate * 2);
    PutU16(file, 2);
    PutU16(file, 16);
    PutTag(file, "data");
    PutU32(file, uint32_t(pcm.size()));
    file.insert(file.end(), pcm.begin(), pcm.end());

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(file.data(), std::streamsize(file.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "sound_maker: can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
