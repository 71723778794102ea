#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace webhosttest
{

/** Each test gets its own data home, so profiles never leak between tests or into the user's. */
class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dataHome = juce::File::createTempFile ("brevant-webhost-data");
        ASSERT_TRUE (dataHome.createDirectory());
        setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        dataHome.deleteRecursively();
    }

    juce::File dataHome;
};

/** The state letter of /proc/<pid>/stat ('R', 'S', 'T' stopped, 'Z' zombie), or 0 when gone. */
inline char processState (int pid)
{
    const juce::File stat ("/proc/" + juce::String (pid) + "/stat");
    const auto text = stat.loadFileAsString().fromLastOccurrenceOf (")", false, false).trim();
    return text.isEmpty() ? 0 : static_cast<char> (text[0]);
}

/** True when pid has ended: gone, or a zombie nobody reaps (no init in a container) because it
    is not our child. */
inline bool isProcessGone (int pid)
{
    const auto state = processState (pid);
    return state == 0 || state == 'Z';
}

} // namespace webhosttest
