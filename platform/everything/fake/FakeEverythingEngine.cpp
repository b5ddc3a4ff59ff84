/*
 * Each result accessor in the header that reads a row comes through here, so a hook that blocks
 * holds the reading thread before the row is touched.
 */
#include "platform/everything/fake/FakeEverythingEngine.h"

const FakeEverythingEngine::Result& FakeEverythingEngine::at(uint32_t i)
{
    if (readHook_)
        readHook_(i);
    return current_.at(int(i));
}
