#pragma once

// Our code that links a library only some features need (text recognition, phone numbers, the
// speech denoiser, HEIF pictures) is a module of its own ("kelvara-<name>.so"), opened when a
// feature first uses it, so the program starts without mapping and relocating that library. The
// only way the program loads code at run time. A module is looked for only beside the program:
// where `make install` and the package put it relative to the executable, or, for an executable of
// a build tree, in that build's module folder. Never in the working folder or a folder an
// environment variable names. A module stays loaded until the process ends; one that cannot be
// loaded is an error naming the feature, which is then unavailable. So is one built against other
// headers than the program (of another build: a program left from before a change to them would
// read the module's calls otherwise).

#include "core/Result.h"

#include <QString>

namespace kelvara {

// Where the modules of the program at `executable` are: `buildModules` when the executable lies
// in `buildRoot` (a build tree), else `relativeFolder` from the executable's folder. Pure.
QString moduleFolderFor(const QString& executable, const QString& buildRoot, const QString& buildModules,
                        const QString& relativeFolder);

// The folder this process loads its modules from.
QString moduleFolder();

// The address of `entry` in module `name` ("ocr": "kelvara-ocr.so"). Errors: `notFound` when the
// module is not installed, `failed` when it does not load or lacks the entry; `feature` names
// what is unavailable ("Text recognition") at the start of the message. A module the process has
// no memory to map is no fault of the installation: `outOfMemory` ("There was not enough memory
// for text recognition."), and a later call tries again.
Result<void*> moduleEntry(const QString& feature, const char* name, const char* entry);

template <typename Function>
Result<Function*> moduleFunction(const QString& feature, const char* name, const char* entry)
{
    auto address = moduleEntry(feature, name, entry);
    if (!address)
        return address.error();
    return reinterpret_cast<Function*>(*address);
}

// Tests: look for modules in `folder` instead (empty: where the program's are).
void setModuleFolderForTesting(const QString& folder);

} // namespace kelvara
