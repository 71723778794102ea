#include "CommandLineFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
class CommandLineFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto* name : { "a b.wav", "c.wav", "-dash.wav", "~tilde.wav", "\"odd\".wav", "sub/d.wav" })
        {
            temp.child (name).getParentDirectory().createDirectory();
            temp.child (name).replaceWithText ("x");
        }

        temp.child ("dir.wav").createDirectory();
        ASSERT_TRUE (juce::FileOutputStream (juce::File (path (latin1))).openedOk());
        ASSERT_EQ (::mkfifo (temp.child ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    }

    juce::StringArray parsed (const juce::StringArray& args) const
    {
        juce::StringArray paths;

        for (const auto& f : sorapp::parseCommandLineFiles (args, temp.get()))
            paths.add (f.getFullPathName());

        return paths;
    }

    juce::String path (const char* name) const { return temp.child (name).getFullPathName(); }
    juce::String path (const juce::String& name) const { return temp.get().getFullPathName() + "/" + name; }

    // A Latin-1 "caf\xe9.wav" from an older disk; and an overlong encoding of '/'.
    const juce::String latin1 = juce::String::fromUTF8 ("caf\xe9.wav", 8);
    const juce::String overlong = juce::String::fromUTF8 ("x\xc0\xaf\xc1\xbf.wav", 9);

    sortest::TempFolder temp;
};

TEST_F (CommandLineFiles, ArgumentsKeepTheirBytes)
{
    const char* argv[] { "brevant-sorlin", "caf\xe9.wav", "x\xc0\xaf\xc1\xbf.wav", "plain.wav" };
    const auto arguments = sorapp::argumentsFromArgv (4, argv);
    ASSERT_EQ (arguments.size(), 3);

    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ (arguments[i].toRawUTF8(), argv[i + 1]);
}

TEST_F (CommandLineFiles, Table)
{
    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::StringArray expected;
    };

    const Case cases[] {
        { "absolute path with a space, an option, another absolute path",
          { path ("a b.wav"), "--verbose", path ("c.wav") }, { path ("a b.wav"), path ("c.wav") } },
        { "an option naming an existing file is still an option", { "-dash.wav" }, {} },
        { "after -- every token is a path", { "--", "-dash.wav", "c.wav" }, { path ("-dash.wav"), path ("c.wav") } },
        { "a lone dash is an option", { "-" }, {} },
        { "relative paths resolve against the working folder", { "c.wav", "sub/d.wav", "./sub/../c.wav" },
          { path ("c.wav"), path ("sub/d.wav"), path ("c.wav") } },
        { "a leading tilde is part of a relative name", { "~tilde.wav" }, { path ("~tilde.wav") } },
        { "launcher quotes are removed when the quoted name does not exist",
          { "\"c.wav\"", "'c.wav'", "\"" + path ("a b.wav") + "\"" }, { path ("c.wav"), path ("c.wav"), path ("a b.wav") } },
        { "a name that really has quotes is kept as given", { "\"odd\".wav" }, { path ("\"odd\".wav") } },
        { "a lone quote character names nothing", { "\"" }, {} },
        { "missing files and empty tokens are dropped", { "missing.wav", "", path ("missing.wav") }, {} },
        { "what exists but is no audio file is kept, for the library to skip and say so",
          { "dir.wav", "pipe.wav", "/dev/null" }, { path ("dir.wav"), path ("pipe.wav"), "/dev/null" } },
        { "a name that is not UTF-8 keeps its bytes", { latin1 }, { path (latin1) } },
        { "a name JUCE's strings cannot hold counts as a skipped file", { overlong }, { "" } },
        { "duplicates are kept", { "c.wav", path ("c.wav") }, { path ("c.wav"), path ("c.wav") } },
        { "no arguments", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (parsed (c.args), c.expected);
    }
}
} // namespace
