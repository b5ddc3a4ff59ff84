// Records copy and move requests instead of carrying them out.
#pragma once

#include "platform/files/IFileOperations.h"

#include <vector>

namespace brplatform {

class FakeFileOperations final : public IFileOperations {
public:
    struct Call {
        QStringList sources;
        QString destFolder;
        int operation;
    };
    std::vector<Call> calls;
    // The answer for a valid operation. Setting it to false gives a failure with no entry in the
    // failures list, which is ignored here, as is progress.
    bool result = true;

    bool copyOrMove(const QStringList& sources, const QString& destFolder, int operation,
                    const FileProgress& = FileProgress(), FileFailures* = nullptr) override
    {
        // Recorded before the code is judged, so a call with operation 3 is listed too, though it
        // returns false.
        calls.push_back({sources, destFolder, operation});
        return result && (operation == FO_MOVE || operation == FO_COPY);
    }
};

}  // namespace brplatform
