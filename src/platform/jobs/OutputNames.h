#pragma once
// The names a PDF job is published under: the file asked for, numbered where that is taken (or
// for a job each sheet), and the hidden temporaries in the same folder that become them.
#include <QString>
#include <string>

// `wanted` (".pdf" added when it has no suffix, "Pagepair.pdf" when empty) for number 1,
// else <stem>-<number>.<suffix>; `numbered`: number 1 too is <stem>-1.<suffix>.
QString NumberedFileName(const QString& wanted, int number, bool numbered = false);
// The first number from `from` on whose name is free (no file, no link).
QString FindFreeFileName(const QString& wanted, int* number, int from, bool numbered = false);

// A path as the system takes it.
std::string LocalPath(const QString& path);

// A job's temporary in `dir`, open for writing: with `unnamed`, where the file system allows,
// a file of no name (`path` empty); else hidden, its path in `path`. Its mode is the umask's,
// as for any file the user makes, not mkstemp's 0600. Throws std::runtime_error with the
// system's reason.
int CreateJobTemporary(const std::string& dir, std::string& path, bool unnamed);
// Removes the temporaries of ours that a killed run left in the folder.
void RemoveStaleJobTemporaries(const std::string& dir);

// Gives the whole temporary its name: `planned`, or where a file of that name appeared
// meanwhile the next free number of `wanted`, never replacing a file. An unnamed temporary
// (`temporary` empty) is linked from its descriptor `fd`, still open. Returns the path;
// throws std::runtime_error with the system's reason.
std::string PublishTemporary(const std::string& temporary, int fd, const QString& planned,
                             int plannedNumber, const QString& wanted, bool numbered);
