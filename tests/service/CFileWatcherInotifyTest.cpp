#include "service/CFileWatcherInotify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Appends one event with a name field of nameField bytes (name plus padding).
void append(std::vector<char>& buf, int wd, uint32_t mask, const char* name, uint32_t nameField,
            uint32_t claimedLen)
{
    struct inotify_event ev = {};
    ev.wd = wd;
    ev.mask = mask;
    ev.len = claimedLen;
    const char* p = reinterpret_cast<const char*>(&ev);
    buf.insert(buf.end(), p, p + sizeof ev);
    std::vector<char> field(nameField, 0);
    if (nameField > 0)
        std::memcpy(field.data(), name, std::min<size_t>(std::strlen(name), nameField));
    buf.insert(buf.end(), field.begin(), field.end());
}

std::vector<std::string> names(const std::vector<char>& buf, size_t size)
{
    std::vector<std::string> out;
    size_t pos = 0;
    struct inotify_event ev;
    QByteArray name;
    while (FW::CFileWatcherInotify::nextEvent(buf.data(), size, &pos, &ev, &name))
        out.push_back(name.toStdString());
    return out;
}

TEST(InotifyEvents, EveryEventAndNameIsCheckedAgainstTheBytesRead)
{
    std::vector<char> buf;
    append(buf, 1, IN_CREATE, "a.txt", 16, 16);
    append(buf, 1, IN_IGNORED, "", 0, 0);
    append(buf, 2, IN_MODIFY, "no-terminator-xx", 16, 16);  // name fills its field
    EXPECT_EQ(names(buf, buf.size()), (std::vector<std::string>{"a.txt", "", "no-terminator-xx"}));
    // A read that ends inside an event's header or name yields only the
    // whole events before it.
    EXPECT_EQ(names(buf, buf.size() - 1), (std::vector<std::string>{"a.txt", ""}));
    EXPECT_EQ(names(buf, sizeof(struct inotify_event) + 3), std::vector<std::string>{});
    EXPECT_EQ(names(buf, 5), std::vector<std::string>{});

    std::vector<char> lying;
    append(lying, 1, IN_CREATE, "b.txt", 16, 0xFFFFFFF0u);  // a length past the buffer
    EXPECT_EQ(names(lying, lying.size()), std::vector<std::string>{});
}

}  // namespace
