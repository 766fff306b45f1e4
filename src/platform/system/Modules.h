#pragma once

// Libraries only some features need (text recognition, phone numbers, the speech denoiser, HEIF
// pictures, filter graphs) are opened when a feature first uses them, so the program starts without
// mapping and relocating them. Our own code that links such a library is a module of its own
// ("kelvara-<name>.so"), looked for only beside the program: where `make install` and the package
// put it relative to the executable, or, for an executable of a build tree, in that build's module
// folder. Never in the working folder or a folder an environment variable names. A module or
// library stays loaded until the process ends.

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
// what is unavailable ("Text recognition") at the start of the message.
Result<void*> moduleEntry(const QString& feature, const char* name, const char* entry);

template <typename Function>
Result<Function*> moduleFunction(const QString& feature, const char* name, const char* entry)
{
    auto address = moduleEntry(feature, name, entry);
    if (!address)
        return address.error();
    return reinterpret_cast<Function*>(*address);
}

// A symbol of a system library the program does not link, opened by its `soname` through the
// system's library search. `failed` with the loader's reason when it cannot be opened or lacks it.
Result<void*> librarySymbol(const QString& feature, const char* soname, const char* symbol);

// Sets `slot` to the function `name` of the library unless `status` already holds a failure, which
// then keeps the first one: a table of functions is resolved as a whole or not at all.
template <typename Function>
void resolveLibraryFunction(Status& status, Function*& slot, const QString& feature, const char* soname, const char* name)
{
    if (!status)
        return;
    if (auto symbol = librarySymbol(feature, soname, name); !symbol)
        status = symbol.error();
    else
        slot = reinterpret_cast<Function*>(*symbol);
}

// A table of `soname`'s functions resolved as a whole: `resolveAll(table, resolve)` calls
// `resolve(table.slot, "name")` for each slot. The first failure is the result.
template <typename Table, typename ResolveAll>
Result<Table> libraryFunctions(const QString& feature, const char* soname, ResolveAll resolveAll)
{
    Table table;
    Status status = ok();
    resolveAll(table, [&](auto*& slot, const char* name) { resolveLibraryFunction(status, slot, feature, soname, name); });
    if (!status)
        return status.error();
    return table;
}

// Tests: look for modules in `folder` instead (empty: where the program's are).
void setModuleFolderForTesting(const QString& folder);

} // namespace kelvara
