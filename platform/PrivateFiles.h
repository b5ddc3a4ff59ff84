// Who may open the files an installation writes. One installation serves
// one user: its databases, key and dumps are that user's alone (0600, in a
// folder only that user can enter, 0700), unless an administrator shares
// the index with one trusted group, which may then read them (0640 and
// 0750, that group). Safe to call from any thread.
#pragma once

#include <string>
#include <sys/types.h>

namespace brplatform {

// Shares the installation's files with the named group from now on; an empty
// name shares them with no one. False, with one line in reason and nothing
// shared, when the group does not exist or this user may not give files to
// it (root may give any; another user only a group it is in).
bool setShareGroup(const std::string& group, std::string* reason);

// The modes that go with the current sharing: 0600 or 0640, 0700 or 0750.
mode_t privateFileMode();
mode_t privateFolderMode();
// The umask under which new files and folders get at most those modes.
mode_t privateUmask();

// Gives an open regular file of this user's the installation's mode and,
// when shared, the group. False when it is not such a file or the change
// failed.
bool makePrivate(int fd);
// The same for a path, never through a symbolic link; false also when the
// path does not exist.
bool makePrivate(const std::string& path);
// As makePrivate, for a file that another user may have opened while its
// mode let them (an older version's, or one changed by hand): such a user
// keeps the descriptor, reading what is written later and holding locks on
// it, whatever the mode becomes. The file is therefore copied to a new one
// with the installation's mode, which takes its name; only then is it
// private. Nothing of this user's may have the file open meanwhile. False,
// with one line in warning, when it could only be changed in place.
bool renewPrivate(const std::string& path, std::string* warning);

// Closes a folder of this user's to everyone else (or to all but the share
// group). A folder that is not this user's, or one meant for everyone (the
// sticky bit, as /tmp), is left as it is: false, with one line in warning.
bool makePrivateFolder(const std::string& path, std::string* warning);

// Why someone other than root, this process's user and owner could put
// files into the folder at an absolute path, or put another folder at that
// path: a folder there or above it that is another user's, or that others
// may write in (a sticky one, as /tmp, only above a name of theirs). Empty
// when nobody else can. A symbolic link on the way is judged as a name of
// the folder holding it, and the folder it leads to as the rest. Access
// control lists are not read: the mode bits decide.
std::string whyOthersMayChange(const std::string& folder, uid_t owner);

}  // namespace brplatform
