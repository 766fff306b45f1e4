#include "AudioFiles.h"

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/system/TemporaryFolder.h"
#include "support/MediaFixtures.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kelvara::test {

std::vector<float> AudioData::channel(int which) const
{
    std::vector<float> out;
    for (size_t i = size_t(which); i < samples.size(); i += size_t(channelCount))
        out.push_back(samples[i]);
    return out;
}

void writeAudioFile(const QString& path, const AudioData& data)
{
    auto writer = AudioFileWriter::create(path, data.sampleRate, data.channelCount);
    ASSERT_TRUE(writer) << writer.error().message.toStdString();
    ASSERT_TRUE((*writer)->write(data.samples.data(), data.frameCount()));
    ASSERT_TRUE((*writer)->finish());
}

QString privatePath(const QString& name)
{
    auto folder = privateTemporaryDirectory();
    EXPECT_TRUE(folder);
    return folder.valueOr(QString()) + u'/' + name;
}

AudioData readAudioFile(const QString& path)
{
    AudioData data;
    auto reader = AudioFileReader::open(path);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return data;
    }
    data.sampleRate = (*reader)->sampleRate();
    data.channelCount = (*reader)->channelCount();
    auto all = (*reader)->readAll();
    EXPECT_TRUE(all);
    if (all)
        data.samples = std::move(*all);
    return data;
}

double peakDb(const std::vector<float>& samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    return 20 * std::log10(std::max(double(peak), 1e-15));
}

double rmsDb(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return 10 * std::log10(std::max(sum / std::max<double>(double(samples.size()), 1), 1e-30));
}

AudioData sine(double frequency, double amplitude, double seconds, int channelCount, int sampleRate)
{
    AudioData data;
    data.sampleRate = sampleRate;
    data.channelCount = channelCount;
    data.samples = fixtureTone(frequency, sampleRate, channelCount, 0, std::llround(seconds * sampleRate), amplitude);
    return data;
}

QStringList privateFilesStartingWith(const QString& prefix)
{
    auto folder = privateTemporaryDirectory();
    if (!folder)
        return {};
    return QDir(*folder).entryList({prefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace kelvara::test
