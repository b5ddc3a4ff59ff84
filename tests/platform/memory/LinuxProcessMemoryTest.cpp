#include "platform/memory/linux/LinuxProcessMemory.h"

#include <gtest/gtest.h>

using namespace brplatform;

TEST(LinuxProcessMemoryTest, ResidentSizeFromStatm)
{
    EXPECT_EQ(LinuxProcessMemory::residentFromStatm("1000 250 30 1 0 100 0\n", 4096), 250u * 4096u);
    EXPECT_EQ(LinuxProcessMemory::residentFromStatm("1000", 4096), 0u);
    EXPECT_EQ(LinuxProcessMemory::residentFromStatm("x y", 4096), 0u);
    LinuxProcessMemory m;
    EXPECT_GT(m.residentBytes(), 0u);
    m.trim();
    EXPECT_GT(m.residentBytes(), 0u);
}
