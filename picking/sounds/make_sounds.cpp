// Writes the work form's short sounds as WAV files (mono, 16-bit PCM, 22,050 Hz) into the folder
// named on the command line. Each sound is a few tones with soft edges, so that it does not click.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 22050;
constexpr double Pi = 3.14159265358979323846;
constexpr double Level = 0.5; // of full scale
constexpr double EdgeMs = 8;

struct Tone {
    double Hz;
    double Ms;
    int Harmonics = 1; // odd harmonics added, for a rough buzz
};
struct Pause {
    double Ms;
};

class Sound {
public:
    Sound& operator<<(const Tone& tone) {
        const int count = int(tone.Ms * Rate / 1000);
        const int edge = int(EdgeMs * Rate / 1000);
        std::vector<double> wave(size_t(count), 0.0);
        for (int i = 0; i < count; ++i)
            for (int h = 1; h <= 2 * tone.Harmonics - 1; h += 2)
                wave[size_t(i)] += std::sin(2 * Pi * tone.Hz * h * i / Rate) / h;
        // Every tone peaks at the same level, however many harmonics it has.
        double peak = 0;
        for (double v : wave)
            peak = std::max(peak, std::abs(v));
        for (int i = 0; i < count; ++i) {
            const double ramp = std::min({1.0, double(i) / edge, double(count - 1 - i) / edge});
            Samples.push_back(
                std::int16_t(std::lround(32767 * Level * ramp * wave[size_t(i)] / peak)));
        }
        return *this;
    }
    Sound& operator<<(const Pause& pause) {
        Samples.insert(Samples.end(), size_t(pause.Ms * Rate / 1000), 0);
        return *this;
    }

    bool Write(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        const auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out.put(char((v >> (8 * i)) & 0xff));
        };
        const auto u16 = [&](std::uint16_t v) {
            out.put(char(v & 0xff));
            out.put(char(v >> 8));
        };
        const std::uint32_t bytes = std::uint32_t(Samples.size() * 2);
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1); // PCM
        u16(1); // mono
        u32(Rate);
        u32(Rate * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(bytes);
        for (std::int16_t s : Samples)
            u16(std::uint16_t(s));
        return bool(out);
    }

private:
    std::vector<std::int16_t> Samples;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Marked: one short high beep, as a scanner's good read.
    Sound marked;
    marked << Tone{1760, 110};
    // Question: two tones rising, as a voice asking.
    Sound question;
    question << Tone{660, 120} << Pause{40} << Tone{990, 170};
    // Refused: two low, rough buzzes.
    Sound refused;
    refused << Tone{180, 170, 4} << Pause{70} << Tone{180, 170, 4};
    // The log-off is near: three quick beeps.
    Sound lockWarning;
    lockWarning << Tone{1175, 80} << Pause{80} << Tone{1175, 80} << Pause{80} << Tone{1175, 80};

    const bool written =
        marked.Write(folder + "/marked.wav") && question.Write(folder + "/question.wav") &&
        refused.Write(folder + "/refused.wav") && lockWarning.Write(folder + "/lock-warning.wav");
    if (!written) {
        std::fprintf(stderr, "make_sounds: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
