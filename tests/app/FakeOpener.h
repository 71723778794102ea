#pragma once

#include "TestSupport.h"
#include "support/juce/FakeOpener.h"

namespace sortest
{
using bmtest::FakeOpener;
}
