// extract-text PATH: prints the text that extractFileText gives for the file
// on standard output, leaves the extraction log on standard error and exits
// with extractFileText's result (0 or 1; 2 for a wrong command line). A
// developer and test tool: it makes an extraction reproducible from a shell.
#include <cstdio>
#include <iostream>
#include <string>

#include "extraction/entry/TextExtractor.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    std::string text;
    int32_t result = extractFileText(argv[1], text);
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    return result;
}
