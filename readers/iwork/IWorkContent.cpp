#include "readers/iwork/IWorkContent.h"

namespace brisel {

void registerIWorkHandlers(IWorkHandlerMap&) {}

IWorkContent::IWorkContent(IWorkTagReader& tag_reader) : output(&main_text), reader(tag_reader)
{
    registerIWorkHandlers(handlers);
}

IWorkContent::~IWorkContent() = default;

bool IWorkContent::walk() { return true; }
void IWorkContent::flushElements() {}
void IWorkContent::deleteElements()
{
    elements.clear();
}

}  // namespace brisel
