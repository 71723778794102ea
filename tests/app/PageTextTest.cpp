#include "PageText.h"

#include <gtest/gtest.h>

namespace
{
TEST (PageText, IndexScriptTagsAreSwappedAndRemoved)
{
    const juce::String stored (
        "<body>\n"
        "<script src=\"ui/artwork.js\"></script>\n"
        "<script src=\"../Brevant%20TANDREL/engine/analysis.js\"></script>\n"
        "<script src=\"engine/sor-metrics.js\"></script>\n"
        "<script src=\"engine/web-engine.js\"></script>\n"
        "<script src=\"ui/report.js\"></script>\n"
        "<script src=\"engine/web-engine.js\" defer></script>\n"
        "</body>");

    EXPECT_EQ (sorapp::editIndexHtmlScripts (stored),
               "<body>\n"
               "<script src=\"ui/artwork.js\"></script>\n"
               "\n"
               "\n"
               "<script src=\"ui/native-engine.js\"></script>\n"
               "<script src=\"ui/report.js\"></script>\n"
               "<script src=\"engine/web-engine.js\" defer></script>\n" // not the stored tag: left alone
               "</body>");
}

} // namespace
