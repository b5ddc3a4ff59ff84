// The document file links the extraction entry; these tests index plain
// text only, which the document file reads itself, so the store tests'
// stand-in serves.
#include "tests/store/ExtractFileTextStub.cpp"
