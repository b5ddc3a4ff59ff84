// GLib and libgsf headers only here: no Qt in this file.
#include "tests/extraction/ole/GsfFixture.h"

#include <gsf/gsf.h>

#include <map>

namespace brtest {

// Closing order matters: each stream is closed as soon as it is written, then the storages from
// the last made to the first, then the root, then the sink. A failure is remembered in ok while
// the work goes on, so the objects are still closed and released.
bool writeGsfCompoundFile(const std::string& path, const std::vector<GsfStream>& streams)
{
    GError* error = nullptr;
    GsfOutput* file = gsf_output_stdio_new(path.c_str(), &error);
    if (!file) {
        if (error)
            g_error_free(error);
        return false;
    }
    GsfOutfile* root = gsf_outfile_msole_new(file);
    std::map<std::string, GsfOutfile*> storages;  // folder path -> storage
    std::vector<GsfOutfile*> opened;              // in creation order
    bool ok = true;

    // Walks a folder path and makes the storages that do not exist yet: for "ObjectPool/deeper" it
    // looks up "ObjectPool", then the whole path. The key is the full path, so equal folder names
    // under different parents stay apart.
    auto storageFor = [&](const std::string& folder) {
        GsfOutfile* parent = root;
        std::string sofar;
        size_t from = 0;
        while (from < folder.size()) {
            size_t slash = folder.find('/', from);
            std::string part = folder.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            sofar += (sofar.empty() ? "" : "/") + part;
            auto it = storages.find(sofar);
            if (it == storages.end()) {
                GsfOutput* dir = gsf_outfile_new_child(parent, part.c_str(), TRUE);
                it = storages.emplace(sofar, GSF_OUTFILE(dir)).first;
                opened.push_back(GSF_OUTFILE(dir));
            }
            parent = it->second;
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
        return parent;
    };

    for (const GsfStream& stream : streams) {
        size_t slash = stream.first.rfind('/');
        GsfOutfile* parent = slash == std::string::npos ? root : storageFor(stream.first.substr(0, slash));
        std::string name = slash == std::string::npos ? stream.first : stream.first.substr(slash + 1);
        GsfOutput* child = gsf_outfile_new_child(parent, name.c_str(), FALSE);
        // An empty stream skips the write but is still created. The call stands left of && ok, so
        // an earlier failure does not prevent it.
        if (!stream.second.empty())
            ok = gsf_output_write(child, stream.second.size(),
                                  reinterpret_cast<const guint8*>(stream.second.data())) && ok;
        ok = gsf_output_close(child) && ok;
        g_object_unref(child);
    }
    // A parent is made before its children, so going backwards closes the children first.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        ok = gsf_output_close(GSF_OUTPUT(*it)) && ok;
        g_object_unref(*it);
    }
    ok = gsf_output_close(GSF_OUTPUT(root)) && ok;
    g_object_unref(root);
    // Closing the compound file closes its sink as well.
    if (!gsf_output_is_closed(file))
        ok = gsf_output_close(file) && ok;
    g_object_unref(file);
    return ok;
}

}  // namespace brtest
