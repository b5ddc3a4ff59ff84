/*
 * Each operation opens the archive on a local ZipReader, picks the main entry, stacks an entry
 * reader, a tag reader and a consumer over it, and closes the archive when the consumer is done.
 * Each layer is built on the one declared before it, so the order of the declarations matters, and
 * the whole stack lives within one call. What outlasts an operation sits in Implementation: the
 * input, the log, the error flag and the name of the main entry. Text extraction first probes the
 * document kind and then walks the content; metadata goes straight to its own walk.
 */
#include "readers/iwork/IWorkParser.h"

#include <iostream>

#include "extraction/ZipReader.h"
#include "readers/iwork/IWorkContent.h"
#include "readers/iwork/IWorkEntryReader.h"
#include "readers/iwork/IWorkMetadata.h"
#include "readers/iwork/IWorkTagReader.h"
#include "support/Limits.h"

namespace brisel {

struct IWorkParser::Implementation {
    bool error = false;
    std::string file_name;
    bool verbose = false;
    std::string main_entry;
    std::ostream* log = &std::cerr;
    // A non-null pointer selects the memory block; otherwise the archive is opened by file name.
    const char* buffer = nullptr;
    std::size_t buffer_size = 0;

    // Opens the archive over the buffer or the file.
    bool open(ZipReader& zip) const
    {
        if (buffer) {
            // ZIP offsets are 32-bit; a larger block cannot be an archive
            // the reader could walk.
            if (buffer_size > limits::kMaxStreamFileSize)
                return false;
            zip.setBuffer(buffer, static_cast<uint32_t>(buffer_size));
        } else {
            zip.setArchiveFile(file_name);
        }
        return zip.open();
    }

    // When several are present the last of these wins.
    bool findMainEntry(ZipReader& zip)
    {
        for (const char* name : {"index.xml", "index.apxl", "presentation.apxl"})
            if (zip.exists(name))
                main_entry = name;
        return !main_entry.empty();
    }

    // Opens the archive and finds its main entry; on failure logs the
    // line that says which step failed and sets the error flag.
    bool openMain(ZipReader& zip, const char* missingMainMessage)
    {
        if (!open(zip)) {
            *log << "Cannot unzip file.\n";
            error = true;
            return false;
        }
        if (!findMainEntry(zip)) {
            *log << missingMainMessage;
            error = true;
            // Callers return at once on false, so the archive opened above has to be closed here.
            zip.close();
            return false;
        }
        return true;
    }

    void parseIWorkText(ZipReader& zip, std::string& text);
    void parseIWorkMetadata(ZipReader& zip, DocumentMetadata& metadata);
};

void IWorkParser::Implementation::parseIWorkText(ZipReader& zip, std::string& text)
{
    IWorkEntryReader entry(zip, main_entry, log);
    IWorkTagReader reader(entry);
    IWorkContent content(reader);
    content.log = log;
    if (!zip.loadDirectory()) {
        error = true;
        *log << "Error while loading directory.\n";
        return;
    }
    const IWorkDocumentKind kind = probeIWorkKind(reader);
    if (kind == IWorkDocumentKind::NotIWork) {
        error = true;
        *log << "File is corrupted or encrypted.\n";
        return;
    }
    // The kind must be set before the walk, because the table handlers choose by it where a
    // table's text goes.
    content.setDocumentKind(kind);
    text.clear();
    if (!content.walk()) {
        error = true;
        return;
    }
    std::string& header = content.longest_header;
    std::string& body = content.main_text;
    const std::string& footer = content.longest_footer;
    // A header gets its break even when no body follows, while the body gets one only if a footer
    // follows and neither side has a break at the seam. Header "H", body "B" and footer "F" come
    // out as three lines, the last without a break.
    if (!header.empty() && header.back() != '\n')
        header += '\n';
    if (!body.empty() && !footer.empty() && body.back() != '\n' && footer.front() != '\n')
        body += '\n';
    // References are decoded last, over the joined string, so the break tests above look at the
    // text as it was collected.
    text = decodeIWorkReferences(header + body + footer);
}

void IWorkParser::Implementation::parseIWorkMetadata(ZipReader& zip, DocumentMetadata& metadata)
{
    IWorkEntryReader entry(zip, main_entry, log);
    IWorkTagReader reader(entry);
    IWorkMetadata pass(reader, metadata, log);
    if (!zip.loadDirectory()) {
        error = true;
        *log << "Error while loading directory.\n";
        return;
    }
    // Only the flag records the failure; fields the pass stored before it failed stay in the
    // record that getMetadata() returns.
    if (!pass.walk())
        error = true;
}

IWorkParser::IWorkParser(const std::string& file_name) : impl(new Implementation)
{
    impl->file_name = file_name;
}

IWorkParser::IWorkParser(const char* data, std::size_t size) : impl(new Implementation)
{
    impl->file_name = "Memory buffer";
    impl->buffer = data;
    impl->buffer_size = size;
}

// Defined here, where Implementation is complete, because unique_ptr needs the full type to delete
// it.
IWorkParser::~IWorkParser() = default;

void IWorkParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void IWorkParser::setLogOutput(std::ostream* log)
{
    impl->log = log;
}

bool IWorkParser::checkFormat()
{
    impl->error = false;
    ZipReader zip;
    // Uses open() and findMainEntry() directly, since openMain() would set the error flag, which a
    // failed check must leave clear.
    if (!impl->open(zip)) {
        *impl->log << "Cannot unzip file.\n";
        return false;
    }
    if (!impl->findMainEntry(zip)) {
        zip.close();
        *impl->log << "None of the following files (index.xml, index.apxl, presentation.apxl) "
                      "could not be found.\n";
        return false;
    }
    IWorkEntryReader entry(zip, impl->main_entry, impl->log);
    IWorkTagReader reader(entry);
    const IWorkDocumentKind kind = probeIWorkKind(reader);
    // Closed before the verdict is looked at, so that both outcomes leave the archive closed.
    zip.close();
    if (kind == IWorkDocumentKind::NotIWork) {
        *impl->log << "This is not iWork file format or file is encrypted.\n";
        return false;
    }
    return true;
}

std::string IWorkParser::extractText(const OutputStyle&)
{
    std::string text;
    ZipReader zip;
    impl->error = false;
    if (!impl->openMain(zip, "File cannot be processed, because none of the following files "
                             "(index.xml, index.apxl, presentacion.apxl) could not be found.\n"))
        return text;
    // Failures inside come back through the error flag and not as a result, so the close below
    // runs either way; the text is then still empty, as it is assembled only after a successful
    // walk.
    impl->parseIWorkText(zip, text);
    zip.close();
    return text;
}

DocumentMetadata IWorkParser::getMetadata()
{
    DocumentMetadata metadata;
    ZipReader zip;
    if (!impl->openMain(zip, "File cannot be processed, because none of the following files "
                             "(index.xml, index.apxl, presentation.apxl) could not be found.\n"))
        return metadata;
    impl->parseIWorkMetadata(zip, metadata);
    zip.close();
    return metadata;
}

void IWorkParser::takeLinks(std::vector<Link>&) const {}

bool IWorkParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
