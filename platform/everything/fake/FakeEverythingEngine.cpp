#include "platform/everything/fake/FakeEverythingEngine.h"

#include <chrono>
#include <thread>

const FakeEverythingEngine::Result& FakeEverythingEngine::at(uint32_t i)
{
    if (int d = delayUs_.load())
        std::this_thread::sleep_for(std::chrono::microseconds(d));
    return current_.at(int(i));
}
