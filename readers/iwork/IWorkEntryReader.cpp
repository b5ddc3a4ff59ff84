#include "readers/iwork/IWorkEntryReader.h"

#include "extraction/ZipReader.h"
#include "support/Limits.h"

namespace brisel {

IWorkEntryReader::IWorkEntryReader(ZipReader& zip, const std::string& entry_name,
                                   std::ostream* log)
    : zip_(zip), log_(log), entry_name_(entry_name)
{
}

bool IWorkEntryReader::read(char* buffer, int32_t length, bool data_required, int32_t& count)
{
    buffer[0] = 0;
    count = 0;
    if (!end_reached_) {
        if (!zip_.readChunk(entry_name_, buffer, length, count)) {
            count = 0;
            *log_ << "Error while reading file: " << entry_name_ << ".\n";
            return false;
        }
        if (count != length)
            end_reached_ = true;
        // The entry is streamed, so its size never has to fit in memory; but
        // a compressed entry can inflate far beyond any real document, and
        // reading it to its end would keep the service busy for minutes.
        delivered_ += static_cast<uint64_t>(count);
        if (delivered_ > limits::kMaxZipEntrySize) {
            end_reached_ = true;
            count = 0;
            buffer[0] = 0;
            *log_ << "Entry " << entry_name_ << " is larger than " << limits::kMaxZipEntrySize
                  << " bytes.\n";
            return false;
        }
    }
    if (data_required && count == 0) {
        *log_ << "Read past EOF during reading " << entry_name_ << ".\n";
        return false;
    }
    return true;
}

}  // namespace brisel
