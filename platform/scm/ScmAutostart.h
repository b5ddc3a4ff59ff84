// The service manager stand-in has no daemon that starts the automatic
// services when the machine starts; "scmctl boot" does, and this entry runs
// it at the start of the user's session: a systemd user unit when a systemd
// user manager runs for the user, else an XDG autostart entry.
//
// Both are files below the user's configuration folder ($XDG_CONFIG_HOME,
// else ~/.config); the systemd unit is enabled by its link in
// default.target.wants, as "systemctl --user enable" makes it. The entry
// carries the installer's BR_* variables, so that the boot reaches the same
// service manager root as the installation.
#pragma once

#include <string>
#include <vector>

namespace scm {
namespace autostart {

enum class Form { SystemdUserUnit, XdgAutostart };

struct Entry {
    Form form;
    std::string path;     // where the entry goes
    std::string content;  // the file's text
};

// The form this session takes: a systemd user unit when the user's manager
// runs (its private socket in $XDG_RUNTIME_DIR, else /run/user/<uid>).
Form sessionForm();

// The entry of a form that runs scmctl (an absolute path) with "boot", with
// environment ("NAME=value") set. False when a value cannot be written in
// the form (a line break; in a systemd unit also a backslash in the
// program's path).
bool entry(Form form, const std::string& scmctl, const std::vector<std::string>& environment,
           Entry* out);

// The installer's BR_* variables (the manager's own hand-over variables
// excepted), sorted.
std::vector<std::string> carriedEnvironment();

// Writes the entry of sessionForm() for scmctl, else the XDG entry when the
// unit cannot name it (and removes one of the other form). False with errno when it cannot be written.
bool install(const std::string& scmctl);

// Removes the entry of either form; true when none is left.
bool remove();

}  // namespace autostart
}  // namespace scm
