#include "store/CMemeryShare.h"

#include "platform/kobj/fake/FakeKernelObjects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Every test uses a block name of its own: tests run in parallel.
class CMemeryShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = "/brtest-status-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::setenv("BR_SHM_NAME", name.c_str(), 1);
    }
    void TearDown() override
    {
        ::shm_unlink(name.c_str());
        ::unsetenv("BR_SHM_NAME");
    }
    std::string name;
};

}  // namespace

TEST_F(CMemeryShareTest, WindowCreatesServiceWritesValuesOutliveTheWriter)
{
    CMemeryShare window;
    ASSERT_NE(window.constData(), nullptr);
    for (std::size_t i = 0; i < CMemeryShare::kSize; ++i)
        ASSERT_EQ(window.constData()[i], 0);
    {
        CMemeryShare service;  // opens the existing block and does not clear it
        ASSERT_NE(service.data(), nullptr);
        service.setState(4);
        EXPECT_EQ(window.state(), 4);
        service.setNewFiles(123456);
        service.setInserted(-7);
        service.setState(3);
        CMemeryShare second;
        EXPECT_EQ(second.state(), 3);
        EXPECT_EQ(second.newFiles(), 123456);
    }
    EXPECT_EQ(window.state(), 3);
    EXPECT_EQ(window.newFiles(), 123456);
    EXPECT_EQ(window.inserted(), -7);
    // The layout other programs read: byte 0 and little-endian words at 4 and 8.
    int32_t at4 = 0;
    std::memcpy(&at4, window.constData() + 4, 4);
    EXPECT_EQ(at4, 123456);
    EXPECT_EQ(window.constData()[1], 0);
}

TEST_F(CMemeryShareTest, PlantedBlockIsNeitherMappedNorWritten)
{
    // Size 0: mapping it and writing would raise SIGBUS.
    ::close(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
    CMemeryShare share;
    EXPECT_EQ(share.data(), nullptr);
    EXPECT_EQ(share.constData(), nullptr);
    share.setState(4);  // does nothing
    EXPECT_EQ(share.state(), 0);
    EXPECT_FALSE(share.openOrCreate());
}

TEST_F(CMemeryShareTest, WorksOverAnyKernelObjects)
{
    brplatform::FakeKernelObjects objects;
    CMemeryShare a(objects);
    a.setNewFiles(5);
    CMemeryShare b(objects);
    EXPECT_EQ(b.newFiles(), 5);
    objects.refusedBlocks.insert(name);
    CMemeryShare refused(objects);
    EXPECT_EQ(refused.data(), nullptr);
}
