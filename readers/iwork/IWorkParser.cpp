#include "readers/iwork/IWorkParser.h"

#include <iostream>

#include "extraction/ZipReader.h"

namespace brisel {

namespace {

// The main entry is read through a window of this many bytes, so that the
// check never holds the entry in memory.
constexpr int32_t kWindow = 1024;

enum class IWorkKind { NotIWork, Pages, Numbers, Keynote };

// Finds the first opening tag named with one of the iWork prefixes. The
// tokenizing follows the iWork reader's own: a tag name is the run of bytes
// 0x21..0x7F (except "/") after "<"; a blank or control byte ends it and
// leaves the tokenizer inside the tag, so the words of an attribute list
// count as further names; ">" ends the tag. Only the start of a name and of
// a text run is kept: nothing here grows with the entry.
class KindProbe {
public:
    KindProbe(ZipReader& zip, const std::string& entry) : zip_(zip), entry_(entry) {}

    IWorkKind run()
    {
        bool inside = false;
        for (;;) {
            // One token: a tag (opening unless "/" made it closing or empty)
            // or a run of text, which the probe passes over.
            std::string name;
            bool opening = true, text = false;
            for (;;) {
                if (pos_ == count_ && !refill())
                    return IWorkKind::NotIWork;
                char c = window_[pos_];
                if (c == '<') {
                    if (text)
                        break;  // the "<" starts the next token
                    inside = true;
                    ++pos_;
                } else if (c == '>') {
                    inside = false;
                    ++pos_;
                    break;
                } else if (!inside) {
                    text = true;
                    ++pos_;
                } else if (c == '/') {
                    opening = false;
                    ++pos_;
                } else if (static_cast<unsigned char>(c) >= 0x21 &&
                           static_cast<unsigned char>(c) <= 0x7F) {
                    if (name.size() < 4)
                        name += c;
                    ++pos_;
                } else {
                    ++pos_;
                    break;
                }
            }
            if (text || !opening)
                continue;
            if (name.compare(0, 3, "sl:") == 0)
                return IWorkKind::Pages;
            if (name.compare(0, 3, "ls:") == 0)
                return IWorkKind::Numbers;
            if (name.compare(0, 4, "key:") == 0)
                return IWorkKind::Keynote;
        }
    }

private:
    // The next window; false at the end of the entry or on a read error.
    bool refill()
    {
        if (ended_)
            return false;
        int32_t n = 0;
        if (!zip_.readChunk(entry_, window_, kWindow, n))
            return false;
        if (n != kWindow)
            ended_ = true;
        pos_ = 0;
        count_ = n;
        return n > 0;
    }

    ZipReader& zip_;
    const std::string& entry_;
    char window_[kWindow + 1];
    int32_t pos_ = 0, count_ = 0;
    bool ended_ = false;
};

}  // namespace

struct IWorkParser::Implementation {
    std::string file_name;
    bool error = false;
    std::ostream* log = &std::cerr;
};

IWorkParser::IWorkParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
}

IWorkParser::~IWorkParser() = default;

bool IWorkParser::checkFormat()
{
    impl->error = false;
    ZipReader zip;
    zip.setArchiveFile(impl->file_name);
    if (!zip.open()) {
        *impl->log << "Cannot unzip file.\n";
        return false;
    }
    // When several are present the last of these wins.
    std::string entry;
    for (const char* name : {"index.xml", "index.apxl", "presentation.apxl"})
        if (zip.exists(name))
            entry = name;
    if (entry.empty()) {
        zip.close();
        *impl->log << "None of the following files (index.xml, index.apxl, presentation.apxl) "
                      "could not be found.\n";
        return false;
    }
    IWorkKind kind = KindProbe(zip, entry).run();
    zip.close();
    if (kind == IWorkKind::NotIWork) {
        *impl->log << "This is not iWork file format or file is encrypted.\n";
        return false;
    }
    return true;
}

std::string IWorkParser::extractText(const OutputStyle&)
{
    impl->error = false;
    *impl->log << "The iWork reader cannot extract text yet.\n";
    impl->error = true;
    return std::string();
}

bool IWorkParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
