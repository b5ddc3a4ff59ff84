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

// The service writes the block: one that readers refuse is replaced by the
// writer's own; where that cannot be done, the writer says why.
TEST_F(CMemeryShareTest, TheWriterReplacesARefusedBlockOrSaysWhyItCannot)
{
    brplatform::FakeKernelObjects objects;
    {
        CMemeryShare planted(objects);
        planted.setState(4);  // what a planted block would show
    }
    CMemeryShare holder(objects);
    objects.refusedBlocks.insert(name);
    CMemeryShare reader(objects);
    EXPECT_EQ(reader.constData(), nullptr);
    CMemeryShare writer(objects, CMemeryShare::Writer);
    ASSERT_NE(writer.data(), nullptr);
    EXPECT_TRUE(writer.failure().isEmpty());
    EXPECT_EQ(writer.state(), 0) << "a new block, not the planted one";
    writer.setNewFiles(3);
    EXPECT_EQ(CMemeryShare(objects).newFiles(), 3);

    objects.lockedBlocks.insert(name);
    CMemeryShare refused(objects, CMemeryShare::Writer);
    EXPECT_EQ(refused.data(), nullptr);
    EXPECT_TRUE(refused.failure().contains(QStringLiteral("cannot be replaced")))
        << refused.failure().toStdString();
}

// The machine's block: a planted one (here size 0) is replaced at once.
TEST_F(CMemeryShareTest, TheWriterTakesThePlantedNameBack)
{
    ::close(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
    EXPECT_EQ(CMemeryShare().constData(), nullptr);
    CMemeryShare writer(CMemeryShare::Writer);
    ASSERT_NE(writer.data(), nullptr) << writer.failure().toStdString();
    writer.setState(4);
    CMemeryShare reader;
    EXPECT_EQ(reader.state(), 4);
}
