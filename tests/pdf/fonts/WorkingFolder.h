// Runs part of a test in another working folder and comes back: the PDF
// reader looks for its CMap resources under the working folder. ctest runs
// every test in a process of its own, so the change is not seen by others.
#pragma once

#include <filesystem>
#include <string>

namespace brtest {

class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace brtest
