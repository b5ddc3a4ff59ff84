/*
 * Builds the text of a login entry that runs a given program with "boot", and puts it into or
 * takes it out of the user's configuration folder. install collects the environment, lets
 * sessionForm choose, has entry fill in path and text, writes the file and then clears the other
 * form. Paths are worked out from the environment at each call, so remove looks in the folder that
 * XDG_CONFIG_HOME or HOME names at that moment.
 */
#include "platform/scm/ScmAutostart.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace scm {
namespace autostart {

namespace {

// Shared by the unit, its link and the desktop file. Under a changed name, remove would no longer
// find entries installed before.
const char kName[] = "brisel-scm-boot";

std::string variable(const char* name, const std::string& fallback)
{
    // A variable that is set but empty counts as unset.
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string configHome()
{
    std::string home = variable("XDG_CONFIG_HOME", "");
    // A relative XDG_CONFIG_HOME is ignored, since it would make the entry's place depend on the
    // working directory.
    if (!home.empty() && home[0] == '/')
        return home;
    return variable("HOME", "/") + "/.config";
}

std::string unitFolder() { return configHome() + "/systemd/user"; }
std::string unitPath() { return unitFolder() + "/" + kName + ".service"; }
std::string wantsLink() { return unitFolder() + "/default.target.wants/" + kName + ".service"; }
std::string desktopPath() { return configHome() + "/autostart/" + kName + ".desktop"; }

// systemd's quoting: double quotes with C escapes; "%" starts a specifier
// everywhere. "$" is not expanded in the program's path, the one command
// word quoted here.
std::string systemdQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// The desktop entry's Exec quoting: double quotes, with '"', '`', '$' and
// '\' escaped by a backslash; then the string escape of the value doubles
// every backslash, and field codes make "%" "%%".
std::string execQuoted(const std::string& text)
{
    // The order of the two passes matters: "$" becomes \$ in the first and \\$ in the second, and
    // a single backslash ends as four.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

// A line break would end the key's line early, and the rest would be read as a line of its own.
bool hasLineBreak(const std::string& text) { return text.find_first_of("\n\r") != std::string::npos; }

bool makeFolders(const std::string& path)
{
    // The search starts at 1 to skip the root's slash. For /a/b/c the loop makes /a and /a/b, and
    // the last call makes the whole path; folders that exist already are no failure.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Writes beside the final name and renames over it, never through a link.
bool writeFile(const std::string& path, const std::string& content)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!makeFolders(folder))
        return false;
    // In the same folder, so that the rename stays on one file system and replaces the old file in
    // one step. A leftover of the same name is unlinked first, because O_EXCL refuses an existing
    // file.
    const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // close stands before "&& ok", so the descriptor is closed even after a failed write.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // unlink may change errno, and the caller needs the first error.
        int err = errno;
        unlink(temp.c_str());
        errno = err;
    }
    return ok;
}

// A file that is already missing counts as removed.
bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

Form sessionForm()
{
    std::string runtime = variable("XDG_RUNTIME_DIR", "/run/user/" + std::to_string(getuid()));
    struct stat st;
    // lstat does not follow a link: the path itself must be a socket owned by this user, else the
    // XDG form is taken.
    if (lstat((runtime + "/systemd/private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_uid == getuid())
        return Form::SystemdUserUnit;
    return Form::XdgAutostart;
}

bool entry(Form form, const std::string& scmctl, const std::vector<std::string>& environment,
           Entry* out)
{
    if (scmctl.empty() || scmctl[0] != '/' || hasLineBreak(scmctl))
        return false;
    // The "=" is required because env would take a word without one as the program to run.
    for (const std::string& variable : environment) {
        if (hasLineBreak(variable) || variable.find('=') == std::string::npos)
            return false;
    }
    // From here on out is changed even if the backslash check below fails, so its contents count
    // only after true.
    out->form = form;
    std::string& text = out->content;
    text.clear();
    if (form == Form::SystemdUserUnit) {
        // systemd takes no backslash in a program's path.
        if (scmctl.find('\\') != std::string::npos)
            return false;
        out->path = unitPath();
        // Type exec with RemainAfterExit: the unit is started at once (boot
        // waits for the delayed services), and the services that boot starts
        // stay in it until the session's manager stops, which sends them
        // SIGTERM, their shutdown.
        text += "[Unit]\n"
                "Description=Brisel Searcher: start the automatic services\n"
                "\n"
                "[Service]\n"
                "Type=exec\n"
                "RemainAfterExit=yes\n";
        // Name and value are quoted as one word, so blanks in the value survive.
        for (const std::string& variable : environment)
            text += "Environment=" + systemdQuoted(variable) + "\n";
        text += "ExecStart=" + systemdQuoted(scmctl) + " boot\n"
                "\n"
                "[Install]\n"
                "WantedBy=default.target\n";
    } else {
        out->path = desktopPath();
        std::string exec;
        // The variables are set through env in the command itself, as in /usr/bin/env "BR_X=1"
        // "/opt/scmctl" boot.
        if (!environment.empty()) {
            exec = "/usr/bin/env";
            for (const std::string& variable : environment)
                exec += " " + execQuoted(variable);
            exec += " ";
        }
        exec += execQuoted(scmctl) + " boot";
        text += "[Desktop Entry]\n"
                "Type=Application\n"
                "Name=Brisel Searcher services\n"
                "Comment=Starts the automatic services of the Brisel Searcher service manager\n"
                "Exec=" + exec + "\n"
                "Terminal=false\n"
                "NoDisplay=true\n"
                "X-GNOME-Autostart-enabled=true\n";
    }
    return true;
}

std::vector<std::string> carriedEnvironment()
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        // The compared lengths include the "=", so just the exact names are left out:
        // BR_SCM_SERVICE_X=1 would be carried.
        if (std::strncmp(*e, "BR_", 3) == 0 && std::strncmp(*e, "BR_SCM_START_FD=", 16) != 0 &&
            std::strncmp(*e, "BR_SCM_LOCK_FD=", 15) != 0 &&
            std::strncmp(*e, "BR_SCM_SERVICE=", 15) != 0)
            out.push_back(*e);
    }
    // Makes the entry's text independent of the order in environ.
    std::sort(out.begin(), out.end());
    return out;
}

bool install(const std::string& scmctl)
{
    Entry e;
    const std::vector<std::string> environment = carriedEnvironment();
    // A backslash in the path fails the unit but passes as XDG; a relative path or a line break
    // fails both and ends in EINVAL.
    if (!entry(sessionForm(), scmctl, environment, &e) &&
        !entry(Form::XdgAutostart, scmctl, environment, &e)) {
        errno = EINVAL;
        return false;
    }
    // Written before the other form is removed, so a failed write leaves an existing entry of that
    // form in place.
    if (!writeFile(e.path, e.content))
        return false;
    if (e.form == Form::SystemdUserUnit) {
        const std::string link = wantsLink();
        if (!makeFolders(link.substr(0, link.rfind('/'))))
            return false;
        // symlink fails on an existing name, so a link from an earlier install has to go first.
        removeFile(link);
        if (symlink(e.path.c_str(), link.c_str()) != 0)
            return false;
        // With both forms left in place, boot could run twice in one session. A failure to remove
        // the old one does not fail the install.
        removeFile(desktopPath());
    } else {
        removeFile(wantsLink());
        removeFile(unitPath());
    }
    return true;
}

bool remove()
{
    bool ok = removeFile(wantsLink());
    // The call stands before "&& ok", so each file is tried even when an earlier removal failed.
    ok = removeFile(unitPath()) && ok;
    return removeFile(desktopPath()) && ok;
}

}  // namespace autostart
}  // namespace scm
