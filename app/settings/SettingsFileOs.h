// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What AppSettings asks of the system about its file: one implementation per system
// (SettingsFilePosix.cpp, SettingsFileWindows.cpp), the build compiles only its own.

#include <QString>

namespace vzp::settingsfile {

enum class Presence { Absent, RegularFile, OtherKind, Unknown };

struct Lookup {
    Presence presence = Presence::Unknown;
    int error = 0; // what stopped the look, for Unknown
};

// Only a name that is certainly not there means "no settings": every missing part of the path
// must be missing itself (not a link to nowhere) inside a folder that could be searched. A
// folder that cannot be searched says nothing about what it holds.
Lookup lookUp(const QString& path);

// Created empty and private before anything is written, so the hash is never readable by
// others, not even for a moment; the settings' own save then keeps these permissions. Where
// the system cannot do that, the file is made private after it is written.
enum class Reservation { Reserved, Existed, Failed, AfterWriting };
Reservation reservePrivateFile(const QString& path);

} // namespace vzp::settingsfile
