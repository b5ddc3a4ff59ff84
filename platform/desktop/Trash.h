// The user's trash as file managers keep it (the freedesktop.org trash
// layout): a trashed item goes to files/ of a trash folder, and a
// .trashinfo file of the same name in info/ says where it came from and
// when, so that a file manager can show it and put it back. Items on the
// home's file system go to the home trash ($XDG_DATA_HOME/Trash, made with
// files/ and info/ when missing); items elsewhere go to the trash at the top
// of their own file system ($topdir/.Trash/$uid when an administrator has
// made $topdir/.Trash for it, else $topdir/.Trash-$uid). An item is moved by
// rename only, never copied, and never into any other folder: what cannot be
// trashed stays where it is, with the reason.
#pragma once

#include <QString>

namespace brplatform {

// The folders that decide where a trash lies: the value of XDG_DATA_HOME and
// of HOME (the environment's by default) and the user id.
struct TrashPlaces {
    QString dataHome;
    QString home;
    unsigned uid = 0;
    static TrashPlaces fromEnvironment();
};

// Moves path (a file, a link or a folder) into its trash; false with one
// line in reason when it was not moved. The line names the cause, such as
// "the trash folder /mnt/.Trash-1000 belongs to another user".
bool moveToTrash(const QString& path, QString* reason, const TrashPlaces& places = TrashPlaces::fromEnvironment());

}  // namespace brplatform
